// A web page of our own (tests/desktop/web/fixture-page.html) in Chromium on a
// real X11 session (run under scripts/desktop-session), driven through
// VantoraMCP and the official MCP client: one browser start, every check in
// it. Chromium joins the accessibility bus only while the session's
// accessibility flag is on, which the broker turns on and off again itself.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { callJSON, connectHelper, makeHome, sourceDir, startBroker, find, nodes } from './harness.mjs';
import { decodePNG, near } from './pixels.mjs';

const BROWSER = 'chromium';
const PAGE = `file://${join(sourceDir, 'tests/desktop/web/fixture-page.html')}`;
const RED = [220, 40, 40], BLUE = [30, 120, 200];
// Browsers start slowly, the more so on a loaded machine: conditions are
// waited for, within this.
const START_MS = 120_000;



// The window's origin on the screen: where the capture's pixels start.
function clientOrigin(windowID) {
  const info = execFileSync('xwininfo', ['-id', String(windowID)], { encoding: 'utf8' });
  return { x: +/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1], y: +/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1] };
}

// The session's accessibility flag, as the bus reports it.
const flagOn = () => /true/.test(execFileSync('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
  '--method', 'org.freedesktop.DBus.Properties.Get', 'org.a11y.Status', 'IsEnabled'], { encoding: 'utf8' }));

const installed = spawnSync('sh', ['-c', `command -v ${BROWSER}`]).status === 0;

describe('a web page in a browser through the helper', { skip: !installed && `${BROWSER} is not installed (scripts/bootstrap)` }, () => {
  let home, broker, helper, browser, profile, bundle;
  const started = performance.now();
  const call = (name, args) => callJSON(helper.client, name, args);
  const success = async (name, args) => {
    const answer = await call(name, args);
    assert.equal(answer.isError, false, `${name}: ${JSON.stringify(answer.json)}`);
    return answer.json;
  };
  const begin = async () => (await success('documentation_session_begin', { bundle_id: bundle, display_name: 'Browser', mode: 'interactive' })).session_id;
  const inspect = (session_id) => success('inspect_ui', { session_id, max_depth: 12, max_nodes: 500 });
  const act = (session_id, node, action, value) =>
    call('perform_ui_action', { session_id, element_ref: node.ref, action, ...(value !== undefined && { value }) });
  const waitFor = (session_id, title_query, timeout_ms = 10_000) =>
    success('wait_for_ui', { session_id, predicate: 'element_appears', title_query, timeout_ms });

  before(async () => {
    assert.equal(flagOn(), false, 'the session starts with the accessibility flag off');
    home = makeHome();
    const config = join(home.dataHome, 'broker.json');
    writeFileSync(config, JSON.stringify({ documentationApplications: [BROWSER] }));
    broker = await startBroker(home, { desktop: 'x11', config });
    helper = await connectHelper(home);
    assert.equal(flagOn(), true, 'the broker turned the flag on');
    profile = mkdtempSync(join(tmpdir(), 'vantora-browser-'));
    // As root Chromium runs only without its sandbox. Web content reaches the
    // accessibility bus only with the renderer's accessibility forced on.
    browser = spawn(BROWSER, ['--no-sandbox', `--user-data-dir=${profile}`, '--no-first-run', '--disable-gpu',
      '--force-renderer-accessibility', '--window-position=0,0', '--window-size=1000,900', PAGE], { stdio: 'ignore' });
  });
  after(async () => {
    await helper?.close();
    await broker?.stop();
    browser?.kill();
    if (browser && browser.exitCode === null && browser.signalCode === null) await new Promise((r) => browser.once('exit', r));
    if (profile) rmSync(profile, { recursive: true, force: true });
    home?.remove();
    console.log(`# the browser test took ${Math.round(performance.now() - started)} ms`);
  });

  test('listed, inspected with frames on the pixels, operated, waited on, refused, a modal dialog answered; the flag put back', async () => {
    let app;
    for (const until = performance.now() + START_MS; !app && performance.now() < until;) {
      app = (await success('list_applications', {})).applications.find((a) => a.id === BROWSER && a.window_count > 0);
      if (!app) await sleep(250);
    }
    assert.ok(app, `${BROWSER} is listed`);
    bundle = app.id;
    const session = await begin();

    // The page reaches the bus some time after the window shows.
    let tree;
    for (const until = performance.now() + START_MS; performance.now() < until; await sleep(500)) {
      const answer = await call('inspect_ui', { session_id: session, max_depth: 12, max_nodes: 500 });
      if (!answer.isError && find(answer.json.root, 'Answer: none')) {
        tree = answer.json;
        break;
      }
    }
    assert.ok(tree, 'the page\'s controls are in the tree');
    const expected = [
      ['Quarterly Harbour Report', 'AXHeading'],
      ['Password', 'AXTextField', 'AXSecureTextField'],
      ['Name', 'AXTextField'],
      ['Amount', 'AXTextField'],
      ['Count', 'AXButton'],
      ['Delete All Records', 'AXButton'],
      ['Send payment', 'AXButton'],
      ['Later', 'AXButton'],
      ['Close report', 'AXButton'],
    ];
    for (const [title, role, subrole] of expected) {
      const node = find(tree.root, title, role);
      assert.ok(node?.frame, `${title} (${role}) with a frame`);
      if (subrole) assert.equal(node.subrole, subrole, title);
    }

    // Frames are where the pixels are: the red and blue blocks, each 160x80.
    const window = (await success('list_windows', { bundle_id: bundle })).windows.find((w) => w.title.startsWith('Fixture Page'));
    const blocks = nodes(tree.root).filter((n) => n.frame && n.frame.width === 160 && n.frame.height === 80);
    assert.equal(blocks.length, 2, 'the two coloured blocks are laid out in the tree');
    const captured = await call('capture_window', { window_id: window.id, expected_bundle_id: bundle, redaction_style: 'solid' });
    assert.equal(captured.isError, false, JSON.stringify(captured.json));
    const manifest = captured.result.structuredContent;
    const image = decodePNG(Buffer.from((await helper.client.readResource({ uri: manifest.resource_uri })).contents[0].blob, 'base64'));
    const [red, blue] = blocks.sort((a, b) => a.frame.x - b.frame.x);
    const origin = clientOrigin(window.id);
    for (const [block, colour, what] of [[red, RED, 'red'], [blue, BLUE, 'blue']]) {
      const x = Math.round(block.frame.x - origin.x + 80), y = Math.round(block.frame.y - origin.y + 40);
      assert.ok(near(image.at(x, y), colour), `the ${what} block's frame centre (${x},${y}) is ${image.at(x, y)}`);
    }
    // The password field is found and painted over.
    assert.equal(manifest.redaction_status, 'applied', JSON.stringify(manifest));

    // A press seen in the page. (No setValue: Chromium's text fields offer no
    // editable text on the bus, and its number fields take a value but still
    // hold the old one when it is read back.)
    const pressed = await act(session, find(tree.root, 'Count', 'AXButton'), 'press');
    assert.deepEqual([pressed.isError, pressed.json.performed], [false, true], JSON.stringify(pressed.json));
    assert.equal((await waitFor(session, 'Count: 1')).satisfied, true);

    // A change that shows 1.5 s after the press is waited for.
    await act(session, find(tree.root, 'Later', 'AXButton'), 'press');
    const later = await waitFor(session, 'Status: done');
    assert.equal(later.satisfied, true, JSON.stringify(later));

    // A destructive control and one with an outside effect are refused, and nothing in the page changes.
    for (const title of ['Delete All Records', 'Send payment']) {
      const refused = await act(session, find(tree.root, title, 'AXButton'), 'press');
      assert.deepEqual([refused.isError, refused.json.code], [true, 'action_blocked'], `${title}: ${JSON.stringify(refused.json)}`);
    }

    // A modal dialog opened by a press and answered by a press.
    await act(session, find(tree.root, 'Close report', 'AXButton'), 'press');
    assert.equal((await waitFor(session, 'Keep')).satisfied, true, 'the dialog shows');
    const inDialog = await inspect(session);
    const keep = await act(session, find(inDialog.root, 'Keep', 'AXButton'), 'press');
    assert.deepEqual([keep.isError, keep.json.performed], [false, true], JSON.stringify(keep.json));
    assert.equal((await waitFor(session, 'Answer: keep')).satisfied, true, 'the dialog was answered');

    await success('documentation_session_end', { session_id: session });
    await helper.close();
    helper = undefined;
    await broker.stop();
    broker = undefined;
    assert.equal(flagOn(), false, 'the broker put the flag back as it found it');
  });
});
