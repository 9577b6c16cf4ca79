// UI automation on a GTK 4 application of the project's own
// (tests/desktop/gtk4-fixture; layout and texts in tests/desktop/README.md),
// through VantoraMCP and the official MCP client, under
// scripts/desktop-session. GTK 4.8 marks nothing below a window as showing
// and places everything relative to its window: the tree, the frames against
// the capture's pixels, actions, waits and a modal dialog.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { callJSON, connectHelper, recordedCalls, makeHome, sourceDir, startBroker, find, nodes } from './harness.mjs';
import { decodePNG, near } from './pixels.mjs';

const APP = 'org.vantora.Gtk4Fixture';
const TITLE = 'GTK 4 Fixture';
const SECRET = 'Tr0ub4dor&3';
const RED = [220, 40, 40], PAPER = [250, 250, 250];
const RED_AREA = { x: 20, y: 20, width: 160, height: 80 };
const python = process.env.VANTORA_PYATSPI_PYTHON ?? '/usr/bin/python3';


// The client window's origin on the screen, as the X server has it.
function clientOrigin(windowID) {
  const info = execFileSync('xwininfo', ['-id', String(windowID)], { encoding: 'utf8' });
  return { x: +/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1], y: +/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1] };
}


describe('a GTK 4 application through the helper', () => {
  const records = [];  // the text of every answer, to look for the secret in
  let home, broker, helper, fixture, window;
  let said = '';  // what the fixture printed: its own account of every change

  const { call, success } = recordedCalls(() => helper.client, records);
  const inspect = (session_id) => success('inspect_ui', { session_id, max_depth: 12, max_nodes: 500 });
  const act = (session_id, node, action, value) =>
    call('perform_ui_action', { session_id, element_ref: node.ref, action, ...(value !== undefined && { value }) });
  const wait = (session_id, args) => success('wait_for_ui', { session_id, timeout_ms: 5000, ...args });
  // The fixture prints a line for each change it makes; a few seconds at most.
  async function fixtureSays(line) {
    for (let i = 0; i < 100 && !said.split('\n').includes(line); i++) await sleep(50);
    assert.ok(said.split('\n').includes(line), `the fixture said ${JSON.stringify(line)}; it said ${JSON.stringify(said)}`);
  }

  before(async () => {
    home = makeHome();
    const config = join(home.dataHome, 'broker.json');
    // The pixels are proved on a capture without redaction; the default floor's is taken too.
    writeFileSync(config, JSON.stringify({ documentationApplications: [APP], minimumRedactionPolicy: 'none' }));
    fixture = spawn(python, [join(sourceDir, 'tests/desktop/gtk4-fixture/gtk4-fixture.py')], { stdio: ['ignore', 'pipe', 'ignore'] });
    fixture.stdout.on('data', (d) => { said += d; });
    broker = await startBroker(home, { desktop: 'x11', config });
    helper = await connectHelper(home);
    for (let i = 0; i < 200 && !window; i++) {
      const listed = await callJSON(helper.client, 'list_windows', { bundle_id: APP });
      if (!listed.isError && listed.json.windows.length === 1) [window] = listed.json.windows;
      else await sleep(25);
    }
    assert.ok(window, `${APP} never showed its window`);
  });
  after(async () => {
    await helper?.close();
    await broker?.stop();
    if (fixture && fixture.exitCode === null) {
      const exited = new Promise((r) => fixture.once('exit', r));
      fixture.kill('SIGTERM');
      await exited;
    }
    home?.remove();
  });

  test('listed, inspected with frames where the capture shows them, operated, waited on, and a modal dialog answered', async (t) => {
    assert.deepEqual([window.title, window.process_id], [TITLE, fixture.pid]);
    const session = (await success('documentation_session_begin', { bundle_id: APP, display_name: 'GTK 4', mode: 'interactive' })).session_id;

    await fixtureSays('stack turned');
    // The application joins the accessibility bus a little after its window shows.
    let tree, answer;
    for (let i = 0; i < 100 && !tree; i++) {
      answer = await call('inspect_ui', { session_id: session, max_depth: 12, max_nodes: 500 });
      if (!answer.isError && find(answer.json.root, 'Count', 'AXButton')) tree = answer.json;
      else await sleep(100);
    }
    assert.ok(tree, `the controls below the window are shown: ${JSON.stringify(answer.json)}`);
    assert.equal(tree.window_title, TITLE);
    // Only the page a stack shows: the other reports the place it last had.
    assert.ok(find(tree.root, 'Shown page', 'AXStaticText'), 'the stack\'s shown page');
    assert.equal(find(tree.root, 'Hidden page'), undefined, 'the stack\'s hidden page');
    const expected = [
      { title: 'Count', role: 'AXButton', actions: ['press'] },
      { title: 'Delete All Records', role: 'AXButton', actions: ['press'] },
      { title: 'Name', role: 'AXTextField', actions: ['setValue'] },
      { title: 'Amount', role: 'AXTextField', subrole: 'AXIncrementor', actions: ['increment', 'decrement', 'setValue'] },
      { title: 'Password', role: 'AXTextField', subrole: 'AXSecureTextField', actions: [] },
      { title: 'Status: idle', role: 'AXStaticText', actions: [] },
      { title: TITLE, role: 'AXWindow', subrole: 'AXStandardWindow', actions: [] },
    ];
    for (const { title, role, subrole, actions } of expected) {
      const node = find(tree.root, title, role);
      assert.ok(node, `${title} (${role}) in ${JSON.stringify(tree.root)}`);
      assert.deepEqual([node.subrole, node.enabled, node.actions], [subrole, true, actions], title);
      assert.ok(node.ref && node.frame, `${title} has a reference and a frame`);
    }

    // Frames are on the screen: the red area's is where the fixture puts it
    // and where the capture has its pixels, and every frame lies in the window.
    const captured = await call('capture_window', { window_id: window.id, expected_bundle_id: APP, redaction_policy: 'none' });
    assert.equal(captured.isError, false, JSON.stringify(captured.json));
    const stored = await helper.client.readResource({ uri: captured.result.structuredContent.resource_uri });
    const image = decodePNG(Buffer.from(stored.contents[0].blob, 'base64'));
    const origin = clientOrigin(window.id);
    const red = find(tree.root, 'Red area').frame;
    const inImage = { x: red.x - origin.x, y: red.y - origin.y, width: red.width, height: red.height };
    assert.deepEqual(inImage, RED_AREA, 'the red area in the window');
    const { x, y, width, height } = inImage;
    for (const [px, py] of [[x, y], [x + width - 1, y], [x, y + height - 1], [x + width - 1, y + height - 1], [x + width / 2, y + height / 2]]) {
      assert.ok(near(image.at(px, py), RED), `(${px},${py}) is ${image.at(px, py)}, inside the red area's frame`);
    }
    for (const [px, py] of [[x - 1, y + 10], [x + width, y + 10], [x + 10, y - 1], [x + 10, y + height]]) {
      assert.ok(near(image.at(px, py), PAPER), `(${px},${py}) is ${image.at(px, py)}, just outside the red area's frame`);
    }
    // Where redaction is required the password field is found by walking the window
    // (GTK 4.8 offers no query for it) and painted over, bullets and all.
    const safe = await call('capture_window', { window_id: window.id, expected_bundle_id: APP, redaction_policy: 'required' });
    assert.equal(safe.isError, false, JSON.stringify(safe.json));
    assert.equal(safe.result.structuredContent.redaction_status, 'applied');
    const painted = decodePNG(Buffer.from((await helper.client.readResource({ uri: safe.result.structuredContent.resource_uri })).contents[0].blob, 'base64'));
    const field = find(tree.root, 'Password', 'AXTextField').frame;
    const paint = painted.at(field.x - origin.x, field.y - origin.y);
    assert.notDeepEqual(paint, image.at(field.x - origin.x, field.y - origin.y), 'the field looks different painted');
    for (let py = field.y - origin.y; py < field.y - origin.y + field.height; py += 3) {
      for (let px = field.x - origin.x; px < field.x - origin.x + field.width; px += 3) {
        assert.deepEqual(painted.at(px, py), paint, `the password field at (${px},${py}) is painted over`);
      }
    }
    for (const node of nodes(tree.root).filter((n) => n.frame && n.role !== 'AXApplication')) {
      const f = node.frame;
      assert.ok(f.x >= origin.x && f.y >= origin.y && f.x + f.width <= origin.x + image.width && f.y + f.height <= origin.y + image.height,
        `${node.role} ${node.title} at ${JSON.stringify(f)} lies in the window at ${JSON.stringify(origin)}`);
    }

    // Text and numbers are set and read back; a press changes a label.
    const setName = await act(session, find(tree.root, 'Name', 'AXTextField'), 'setValue', 'Grace');
    assert.deepEqual([setName.isError, setName.json.performed], [false, true], JSON.stringify(setName.json));
    await fixtureSays('name Grace');
    const setAmount = await act(session, find(tree.root, 'Amount', 'AXTextField'), 'setValue', '40');
    assert.deepEqual([setAmount.isError, setAmount.json.performed], [false, true], JSON.stringify(setAmount.json));
    await fixtureSays('amount 40');
    const status = await success('documentation_session_status', { session_id: session });
    assert.equal(status.last_action_description, 'Performed setValue on AXTextField; it holds 40');
    const pressed = await act(session, find(tree.root, 'Count', 'AXButton'), 'press');
    assert.deepEqual([pressed.isError, pressed.json.performed], [false, true], JSON.stringify(pressed.json));
    await fixtureSays('count 1');
    // An inspection hands out new references: the ones before it are stale.
    tree = await inspect(session);
    assert.ok(find(tree.root, 'Count: 1', 'AXStaticText'), 'the label reads "Count: 1"');

    // A destructive control and one with an outside effect are refused, and nothing happens.
    for (const title of ['Delete All Records', 'Send payment']) {
      const refused = await act(session, find(tree.root, title, 'AXButton'), 'press');
      assert.deepEqual([refused.isError, refused.json.code], [true, 'action_blocked'], `${title}: ${JSON.stringify(refused.json)}`);
    }

    // A wait satisfied by the change "Later" makes 1.5 s after its press.
    const later = await act(session, find(tree.root, 'Later', 'AXButton'), 'press');
    assert.equal(later.json.performed, true, JSON.stringify(later.json));
    const done = await wait(session, { predicate: 'element_appears', title_query: 'Status: done' });
    assert.deepEqual([done.satisfied, done.timed_out], [true, false]);
    assert.ok(done.elapsed_ms >= 1000, `satisfied ${done.elapsed_ms} ms into the wait, before the change`);
    t.diagnostic(`the wait was satisfied ${done.elapsed_ms} ms in`);

    // A press opens a modal dialog; a press on one of its buttons answers it.
    const ask = await act(session, find(tree.root, 'Ask', 'AXButton'), 'press');
    assert.equal(ask.json.performed, true, JSON.stringify(ask.json));
    const asked = await wait(session, { predicate: 'element_appears', title_query: 'Keep the draft?' });
    assert.deepEqual([asked.satisfied, asked.timed_out], [true, false]);
    const withDialog = await inspect(session);
    const dialog = find(withDialog.root, 'Question', 'AXWindow');
    assert.ok(dialog && dialog.frame, `the dialog in ${JSON.stringify(withDialog.root)}`);
    const yes = find(dialog, (title) => title.startsWith('Yes'), 'AXButton');
    assert.ok(yes && yes.frame, 'the dialog\'s "Yes" button, with its frame');
    const inDialog = (f) => f.x >= dialog.frame.x && f.y >= dialog.frame.y &&
      f.x + f.width <= dialog.frame.x + dialog.frame.width && f.y + f.height <= dialog.frame.y + dialog.frame.height;
    assert.ok(inDialog(yes.frame), `"Yes" at ${JSON.stringify(yes.frame)} lies in the dialog at ${JSON.stringify(dialog.frame)}`);
    const answered = await act(session, yes, 'press');
    assert.deepEqual([answered.isError, answered.json.performed], [false, true], JSON.stringify(answered.json));
    await fixtureSays('answer yes');
    const gone = await wait(session, { predicate: 'element_disappears', title_query: 'Keep the draft?' });
    assert.equal(gone.satisfied, true);

    assert.ok(!said.includes('deleted') && !said.includes('payment sent'), 'the refused controls did nothing');
    await success('documentation_session_end', { session_id: session });
    for (const text of records) assert.ok(!text.includes(SECRET), `an answer carries the password: ${text.slice(0, 400)}`);
  });
});
