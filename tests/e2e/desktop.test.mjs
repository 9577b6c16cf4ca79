// The broker on a real X11 session (run under scripts/desktop-session): the
// fixture application listed, activated and captured through VantoraMCP and
// the official MCP client. Colours and positions are the fixture's own
// (tests/desktop/README.md).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { callJSON, connectHelper, fixtureProcesses, makeHome, startBroker } from './harness.mjs';
import { assertColour, decodePNG } from './pixels.mjs';

const FIXTURE = 'org.vantora.Fixture';
const OTHER = 'org.vantora.Other';
const SPINNER = 'org.vantora.Spinner';
const RED = [220, 40, 40], BLUE = [30, 120, 200], GREEN = [40, 160, 80], PAPER = [250, 250, 250];
const PASSWORD = { x: 120, y: 240, width: 300, height: 34 };

const xprop = (...args) => execFileSync('xprop', args, { encoding: 'utf8' });
const activeWindow = () => Number.parseInt(/window id # (0x[0-9a-f]+)/.exec(xprop('-root', '_NET_ACTIVE_WINDOW'))[1], 16);

describe('the broker on an X11 session', () => {
  let home, broker, helper, fixture;

  const { start: startFixture, stop: stopProcess, stopAll } = fixtureProcesses();
  const call = async (name, args) => (await callJSON(helper.client, name, args)).json;
  async function windowsOf(bundle, count) {
    for (let i = 0; i < 200; i++) {
      const listed = await callJSON(helper.client, 'list_windows', { bundle_id: bundle });
      if (!listed.isError && listed.json.windows.length === count) return listed.json.windows;
      await sleep(25);
    }
    assert.fail(`${bundle} never showed ${count} windows`);
  }
  const capture = (window, extra = {}) => callJSON(helper.client, 'capture_window',
    { window_id: window.id, expected_bundle_id: window.bundle_id, ...extra });
  const storedImage = async (manifest) =>
    decodePNG(Buffer.from((await helper.client.readResource({ uri: manifest.resource_uri })).contents[0].blob, 'base64'));

  before(async () => {
    home = makeHome();
    const config = join(home.dataHome, 'broker.json');
    writeFileSync(config, JSON.stringify({ documentationApplications: [FIXTURE, SPINNER] }));
    fixture = startFixture(FIXTURE);
    broker = await startBroker(home, { desktop: 'x11', config });
    helper = await connectHelper(home);
  });
  after(async () => {
    await helper?.close();
    await broker?.stop();
    await stopAll();
    home?.remove();
  });

  test('listing finds the fixture with its two windows, and the permissions tell the truth', async () => {
    const windows = await windowsOf(FIXTURE, 2);
    assert.deepEqual(windows.map((w) => [w.title, w.process_id, w.is_on_screen]),
      [['Fixture Main', fixture.pid, true], ['Fixture Second', fixture.pid, true]]);
    const apps = (await call('list_applications', {})).applications;
    const app = apps.find((a) => a.id === FIXTURE);
    assert.deepEqual([app.process_id, app.window_count], [fixture.pid, 2]);
    // The fixture joins the accessibility bus a little after its windows show.
    let status;
    for (let i = 0; i < 100; i++) {
      status = await call('permissions_status', {});
      if (status.accessibility === 'granted') break;
      await sleep(100);
    }
    assert.deepEqual(status, { accessibility: 'granted', broker_protocol_version: 1, screen_capture: 'granted', vantora_running: true });
  });

  test('capture_window: the preview and the stored image have the fixture colours, the password field is painted over and unread', async () => {
    const [main] = await windowsOf(FIXTURE, 2);
    const result = await capture(main, { ocr: true, preview_max_edge: 400, redaction_style: 'solid' });
    assert.equal(result.isError, false, JSON.stringify(result.json));
    const manifest = result.result.structuredContent;
    assert.deepEqual([manifest.pixel_width, manifest.pixel_height, manifest.redaction_status], [800, 600, 'applied']);
    assert.ok(manifest.redaction_region_count >= 1);

    const preview = decodePNG(Buffer.from(result.result.content[1].data, 'base64'));
    assert.deepEqual([preview.width, preview.height], [400, 300]);
    assertColour(preview, 50, 30, RED, 'the red area in the preview');
    assertColour(preview, 140, 30, BLUE, 'the blue area in the preview');

    const image = await storedImage(manifest);
    assertColour(image, 100, 60, RED, 'the red area');
    assertColour(image, 280, 60, BLUE, 'the blue area');
    assertColour(image, 500, 60, PAPER, 'the background');
    const paint = image.at(PASSWORD.x + 2, PASSWORD.y + 2);
    for (let y = PASSWORD.y; y < PASSWORD.y + PASSWORD.height; y += 3) {
      for (let x = PASSWORD.x; x < PASSWORD.x + PASSWORD.width; x += 3) {
        assert.deepEqual(image.at(x, y), paint, `the password field at (${x},${y}) is one solid colour`);
      }
    }

    const ocr = (await helper.client.readResource({ uri: manifest.ocr_uri })).contents[0].text;
    for (const words of ['Quarterly Harbour Report', 'Seven green lanterns glow', 'Delete All Records']) {
      assert.ok(ocr.includes(words), `OCR read "${words}": ${ocr}`);
    }
    assert.ok(!/Tr0ub|•{3}|\*{3}|[eo°]{6}/.test(ocr), `nothing of the password is read: ${ocr}`);
  });

  test('OCR under concurrent captures: every one reads the window, and one image always reads the same', async () => {
    const [main] = await windowsOf(FIXTURE, 2);
    const results = await Promise.all(Array.from({ length: 4 }, () => capture(main, { ocr: true })));
    const readOf = new Map();  // image digest -> its OCR text
    for (const result of results) {
      assert.equal(result.isError, false, JSON.stringify(result.json));
      const manifest = result.result.structuredContent;
      const ocr = (await helper.client.readResource({ uri: manifest.ocr_uri })).contents[0].text;
      for (const words of ['Quarterly Harbour Report', 'Seven green lanterns glow', 'Delete All Records', 'Status: idle']) {
        assert.ok(ocr.includes(words), `OCR read "${words}": ${ocr}`);
      }
      if (readOf.has(manifest.sha256)) assert.equal(ocr, readOf.get(manifest.sha256), 'the same pixels read the same');
      readOf.set(manifest.sha256, ocr);
    }
  });

  test('a window that never stops drawing: a press shows in the very next capture', async () => {
    const spinner = startFixture(SPINNER, '--windows', '1', '--spinner', 'on');
    const [window] = await windowsOf(SPINNER, 1);
    const find = (node, title, role) => node.title === title && node.role === role ? node
      : node.children.reduce((found, child) => found ?? find(child, title, role), undefined);
    const { session_id } = await call('documentation_session_begin', { bundle_id: SPINNER, display_name: 'Spinner', mode: 'interactive' });
    let button;
    for (let i = 0; i < 100 && !button; i++) {
      const tree = await call('inspect_ui', { session_id, max_depth: 12, max_nodes: 500 });
      button = tree.root && find(tree.root, 'Count', 'AXButton');
      if (!button) await sleep(100);
    }
    assert.ok(button, 'the Count button is on the accessibility bus');
    // The label "Count: N" beside the button.
    const label = async () => {
      const result = await capture(window, { redaction_policy: 'none' });
      assert.equal(result.isError, false, JSON.stringify(result.json));
      const image = await storedImage(result.result.structuredContent);
      const rows = [];
      for (let y = 426; y < 450; y++) for (let x = 140; x < 240; x++) rows.push(image.at(x, y).join());
      return rows.join(' ');
    };
    let shown = await label();
    for (let press = 1; press <= 3; press++) {
      const pressed = await call('perform_ui_action', { session_id, element_ref: button.ref, action: 'press' });
      assert.equal(pressed.performed, true, JSON.stringify(pressed));
      const now = await label();
      assert.notEqual(now, shown, `press ${press}: the capture right after it shows the new count`);
      shown = now;
    }
    await call('documentation_session_end', { session_id });
    await stopProcess(spinner);
  });

  test('activation inside a documentation session moves the active window, and a covered window is captured whole', async () => {
    const other = startFixture(OTHER, '--windows', '1');
    const [otherWindow] = await windowsOf(OTHER, 1);
    for (let i = 0; i < 100 && activeWindow() !== otherWindow.id; i++) await sleep(20);
    assert.equal(activeWindow(), otherWindow.id, 'the newest window is active');

    const session = await call('documentation_session_begin', { bundle_id: FIXTURE, display_name: 'Desktop', mode: 'readOnly' });
    assert.ok(session.session_id, JSON.stringify(session));
    const activated = await call('activate_application', { session_id: session.session_id });
    const [main, second] = await windowsOf(FIXTURE, 2);
    assert.equal(activated.is_active, true, JSON.stringify(activated));
    assert.equal(activeWindow(), main.id);
    assert.equal((await call('list_applications', {})).applications.find((a) => a.id === FIXTURE).is_frontmost, true);
    await call('documentation_session_end', { session_id: session.session_id });

    // The other application's larger window over the second one.
    execFileSync('xdotool', ['windowmove', '--sync', String(second.id), '0', '0', 'windowmove', '--sync', String(otherWindow.id), '0', '0',
      'windowactivate', '--sync', String(otherWindow.id)]);
    const result = await capture(second, { redaction_policy: 'none' });
    assert.equal(result.isError, false, JSON.stringify(result.json));
    const image = await storedImage(result.result.structuredContent);
    assert.deepEqual([image.width, image.height], [400, 300]);
    for (const [x, y] of [[5, 5], [200, 150], [395, 295], [10, 290], [390, 10]]) assertColour(image, x, y, GREEN, 'the covered window');
    await stopProcess(other);
  });

  test('a minimised window is not available, and is not captured', async () => {
    const [, second] = await windowsOf(FIXTURE, 2);
    execFileSync('xdotool', ['windowminimize', '--sync', String(second.id)]);
    const result = await capture(second);
    assert.equal(result.json.code, 'window_not_available', JSON.stringify(result.json));
    execFileSync('xdotool', ['windowactivate', '--sync', String(second.id)]);
  });

  test('an application started under a reused window id is not captured as the one before it', async () => {
    const before = await windowsOf(FIXTURE, 2);
    await stopProcess(fixture);
    const replacement = startFixture('org.vantora.Replacement');
    const after = await windowsOf('org.vantora.Replacement', 2);
    const reused = before.filter((w) => after.some((a) => a.id === w.id));
    assert.ok(reused.length > 0, `the X server reused a window id (${before.map((w) => w.id)} then ${after.map((w) => w.id)})`);
    for (const old of reused) {
      const result = await capture(old);
      assert.equal(result.json.code, 'window_identity_changed', JSON.stringify(result.json));
    }
    await stopProcess(replacement);
  });
});

// A broker started before its display: screen capture denied, nothing listed,
// then served once the display answers.
test('without a display the broker starts, says screen capture is denied, and connects when the display appears', async () => {
  let number = 90;
  while (existsSync(`/tmp/.X11-unix/X${number}`) || existsSync(`/tmp/.X${number}-lock`)) number++;
  const home = makeHome();
  const config = join(home.dataHome, 'broker.json');
  writeFileSync(config, '{}');
  const broker = await startBroker(home, { desktop: 'x11', config, env: { ...process.env, DISPLAY: `:${number}` } });
  const helper = await connectHelper(home);
  let display;
  try {
    const status = (await callJSON(helper.client, 'permissions_status', {})).json;
    assert.equal(status.screen_capture, 'denied');
    assert.deepEqual((await callJSON(helper.client, 'list_applications', {})).json.applications, []);
    const refused = await callJSON(helper.client, 'capture_window', { window_id: 4194315, expected_bundle_id: FIXTURE });
    assert.equal(refused.json.code, 'permission_denied', JSON.stringify(refused.json));

    display = spawn('Xvfb', [`:${number}`, '-screen', '0', '640x480x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    let now;
    for (let i = 0; i < 100 && now !== 'granted'; i++) {
      await sleep(100);
      now = (await callJSON(helper.client, 'permissions_status', {})).json.screen_capture;
    }
    assert.equal(now, 'granted', 'the broker connected to the display once it answered');
  } finally {
    await helper.close();
    await broker.stop();
    if (display && display.exitCode === null) {
      const exited = new Promise((r) => display.once('exit', r));
      display.kill('SIGTERM');
      await exited;
    }
    home.remove();
  }
});
