// The Qt 5 fixture (tests/desktop/qt5-fixture, described in
// tests/desktop/README.md) on a real X11 session, through VantoraMCP and the
// official MCP client: listed, captured with its password field painted,
// inspected, operated and waited on, its destructive control refused and its
// modal dialog answered. Run under scripts/desktop-session.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { callJSON, connectHelper, recordedCalls, makeHome, sourceDir, startBroker, find, nodes } from './harness.mjs';
import { assertColour, decodePNG } from './pixels.mjs';

const QT = 'org.vantora.QtFixture';
const SCRIPT = join(sourceDir, 'tests', 'desktop', 'qt5-fixture', 'qt5-fixture.py');
const SECRET = 'Tr0ub4dor&3';
const RED = [220, 40, 40], BLUE = [30, 120, 200], PAPER = [250, 250, 250];
const PYTHON = '/usr/bin/python3';


// The client area's origin on the screen, where the fixture's positions start.
function clientOrigin(windowID) {
  const info = execFileSync('xwininfo', ['-id', String(windowID)], { encoding: 'utf8' });
  return { x: +/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1], y: +/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1] };
}

describe('the Qt 5 fixture through the helper', () => {
  const records = [];  // the text of every answer, to look for the secret in
  const said = [];  // the fixture's own account of its changes
  let home, broker, helper, fixture, session, main;

  const { call, success } = recordedCalls(() => helper.client, records);
  const inspect = async () => (await success('inspect_ui', { session_id: session, max_depth: 12, max_nodes: 500 })).root;
  const act = (node, action, value) =>
    call('perform_ui_action', { session_id: session, element_ref: node.ref, action, ...(value !== undefined && { value }) });
  // Whether the fixture printed this line, waiting for it a while.
  async function saw(line, ms = 5000) {
    for (let waited = 0; !said.includes(line) && waited < ms; waited += 25) await sleep(25);
    return said.includes(line);
  }
  const storedImage = async (manifest) =>
    decodePNG(Buffer.from((await helper.client.readResource({ uri: manifest.resource_uri })).contents[0].blob, 'base64'));

  before(async () => {
    home = makeHome();
    const config = join(home.dataHome, 'broker.json');
    writeFileSync(config, JSON.stringify({ documentationApplications: [QT] }));
    // As an installed application has: its desktop file names the window's
    // class, so the window is known by the fixture's id, not the interpreter's.
    mkdirSync(join(home.dataHome, 'applications'), { recursive: true });
    writeFileSync(join(home.dataHome, 'applications', `${QT}.desktop`),
      `[Desktop Entry]\nType=Application\nName=Qt Fixture\nExec=${PYTHON} ${SCRIPT}\nStartupWMClass=${QT}\n`);
    fixture = spawn(PYTHON, [SCRIPT, QT], { stdio: ['ignore', 'pipe', 'ignore'] });
    let pending = '';
    fixture.stdout.on('data', (d) => {
      const lines = (pending + d).split('\n');
      pending = lines.pop();
      said.push(...lines);
    });
    broker = await startBroker(home, { desktop: 'x11', config, env: { ...process.env, XDG_DATA_HOME: home.dataHome } });
    helper = await connectHelper(home);
    // Python and Qt take a while to start on a busy machine, and join the
    // accessibility bus a little after the window shows.
    for (let i = 0; i < 400 && !main; i++) {
      const listed = await callJSON(helper.client, 'list_windows', { bundle_id: QT });
      if (!listed.isError && listed.json.windows.length === 1) main = listed.json.windows[0];
      else await sleep(50);
    }
    assert.ok(main, `${QT} never showed its window`);
    session = (await success('documentation_session_begin', { bundle_id: QT, display_name: 'Qt', mode: 'interactive' })).session_id;
    for (let i = 0; i < 200; i++) {
      const answer = await call('inspect_ui', { session_id: session, max_depth: 12, max_nodes: 500 });
      if (!answer.isError && find(answer.json.root, 'Choose Colour')) return;
      await sleep(50);
    }
    assert.fail('the fixture never showed its controls on the accessibility bus');
  });
  after(async () => {
    await helper?.close();
    await broker?.stop();
    if (fixture && fixture.exitCode === null && fixture.signalCode === null) {
      const exited = new Promise((r) => fixture.once('exit', r));
      fixture.kill('SIGTERM');
      await exited;
    }
    home?.remove();
  });

  test('listed under its own id and process, with its one window', async () => {
    const app = (await success('list_applications', {})).applications.find((a) => a.id === QT);
    assert.deepEqual([app?.process_id, app?.window_count], [fixture.pid, 1], JSON.stringify(app));
    assert.deepEqual([main.title, main.process_id, main.is_on_screen], ['Qt Fixture Main', fixture.pid, true]);
  });

  test('a capture at the default redaction floor paints the password field where inspection places it', async () => {
    const captured = await call('capture_window', { window_id: main.id, expected_bundle_id: QT, redaction_style: 'solid' });
    assert.equal(captured.isError, false, JSON.stringify(captured.json));
    const manifest = captured.result.structuredContent;
    assert.deepEqual([manifest.pixel_width, manifest.pixel_height, manifest.redaction_status], [800, 600, 'applied']);
    assert.equal(manifest.redaction_region_count, 1);
    const image = await storedImage(manifest);
    const origin = clientOrigin(main.id);
    const root = await inspect();
    const inWindow = ({ x, y, width, height }) => ({ x: x - origin.x, y: y - origin.y, width, height });

    // The drawn areas, which have no names, are the two 160x80 objects; each
    // frame holds its colour in the capture.
    const areas = nodes(root).filter((n) => n.frame?.width === 160 && n.frame?.height === 80).map((n) => inWindow(n.frame));
    assert.deepEqual(areas.map(({ x, y }) => [x, y]).sort((a, b) => a[0] - b[0]), [[20, 20], [200, 20]]);
    for (const area of areas) {
      const colour = area.x === 20 ? RED : BLUE;
      for (const [dx, dy] of [[1, 1], [area.width - 2, 1], [1, area.height - 2], [area.width - 2, area.height - 2]]) {
        assertColour(image, area.x + dx, area.y + dy, colour, 'a drawn area inside its frame');
      }
    }
    // The password field: one solid colour over its whole frame (the bullets
    // gone), the window's background just beside it.
    const password = inWindow(find(root, 'Password', 'AXTextField').frame);
    assert.deepEqual(password, { x: 120, y: 240, width: 300, height: 34 });
    const paint = image.at(password.x, password.y);
    assert.notDeepEqual(paint, PAPER);
    for (let y = password.y; y < password.y + password.height; y++) {
      for (let x = password.x; x < password.x + password.width; x++) {
        assert.deepEqual(image.at(x, y), paint, `the password field at (${x},${y}) is painted over`);
      }
    }
    assertColour(image, password.x - 2, password.y + 17, PAPER, 'left of the password field');
    assertColour(image, password.x + password.width + 1, password.y + 17, PAPER, 'right of the password field');
  });

  test('text and numbers set, a press counted, a delayed change waited for: each read back', async () => {
    let root = await inspect();
    const steps = [
      { title: 'Name', role: 'AXTextField', action: 'setValue', value: 'Grace', line: 'name Grace' },
      { title: 'Amount', role: 'AXTextField', action: 'setValue', value: '42', line: 'amount 42' },
      { title: 'Amount', role: 'AXTextField', action: 'increment', line: 'amount 43' },
      { title: 'Count', role: 'AXButton', action: 'press', line: 'count 1' },
    ];
    for (const { title, role, action, value, line } of steps) {
      const done = await act(find(root, title, role), action, value);
      assert.equal(done.json.performed, true, `${action} on ${title}: ${JSON.stringify(done.json)}`);
      assert.ok(await saw(line), `the fixture reports "${line}" after ${action} on ${title}`);
    }
    root = await inspect();
    assert.ok(find(root, 'Count: 1', 'AXStaticText'), 'the next inspection shows "Count: 1"');

    const later = await act(find(root, 'Later', 'AXButton'), 'press');
    assert.equal(later.json.performed, true, JSON.stringify(later.json));
    const waited = await success('wait_for_ui', { session_id: session, predicate: 'element_appears', title_query: 'Status: done', timeout_ms: 8000 });
    assert.deepEqual([waited.satisfied, waited.timed_out], [true, false]);
    assert.ok(said.includes('status done'), 'satisfied once the fixture made the change');
  });

  test('the destructive control, the outside effect and the password field are refused, and nothing changes', async () => {
    const root = await inspect();
    const refusals = [
      ['Delete All Records', 'AXButton', 'press', undefined],
      ['Send payment', 'AXButton', 'press', undefined],
      ['Password', 'AXTextField', 'setValue', 'guess'],
    ];
    for (const [title, role, action, value] of refusals) {
      const refused = await act(find(root, title, role), action, value);
      assert.deepEqual([refused.isError, refused.json.code], [true, 'action_blocked'], `${action} on ${title}: ${JSON.stringify(refused.json)}`);
    }
    // A press that went through would have been reported by now: the count
    // press after it is.
    const counted = await act(find(root, 'Count', 'AXButton'), 'press');
    assert.equal(counted.json.performed, true, JSON.stringify(counted.json));
    assert.ok(await saw('count 2'));
    assert.ok(!said.includes('deleted') && !said.includes('payment sent') && !said.includes('password changed'), said.join('\n'));
  });

  test('a modal dialog opened by a press is answered by a press', async () => {
    const opened = await act(find(await inspect(), 'Choose Colour', 'AXButton'), 'press');
    assert.equal(opened.json.performed, true, JSON.stringify(opened.json));
    const shown = await success('wait_for_ui', { session_id: session, predicate: 'element_appears', title_query: 'Green', timeout_ms: 5000 });
    assert.equal(shown.satisfied, true, JSON.stringify(shown));
    const green = find(await inspect(), 'Green', 'AXButton');
    assert.ok(green, 'the dialog\'s answer is in the tree');
    const answered = await act(green, 'press');
    assert.equal(answered.json.performed, true, JSON.stringify(answered.json));
    assert.ok(await saw('answer Green'), 'the fixture reports the answer');
  });

  test('the password appears in no answer', () => {
    assert.ok(records.length > 10, `${records.length} answers seen`);
    for (const text of records) assert.ok(!text.includes(SECRET), `an answer carries the password: ${text.slice(0, 400)}`);
  });
});
