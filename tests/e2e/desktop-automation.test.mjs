// UI automation on a real X11 session (run under scripts/desktop-session):
// inspection, actions and waits on the fixture application through VantoraMCP
// and the official MCP client. The fixture's widgets, texts and positions are
// in tests/desktop/README.md.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { callJSON, connectHelper, fixtureProcesses, makeHome, startBroker, find, nodes } from './harness.mjs';

const FIXTURE = 'org.vantora.Fixture';
const STOPPED = 'org.vantora.Stopped';
const SECRET = 'Tr0ub4dor&3';
// As a pyatspi walk of the shown tree counts it: the application, two frames,
// a container in each, the main window's sixteen widgets and the second
// window's label.
const SHOWN_NODES = 22;
const DEEPEST = 4;
// How long the broker lets an application take over one call on the
// accessibility bus; "at once" is well within it.
const CALL_TIMEOUT_MS = 1000;
const AT_ONCE_MS = 0.8 * CALL_TIMEOUT_MS;

const count = (node) => 1 + node.children.reduce((sum, child) => sum + count(child), 0);
const depth = (node) => 1 + Math.max(0, ...node.children.map(depth));

// What the fixture's controls hold, read past the broker: the Name entry's
// text, the Amount spin button's value, and only the length of the password.
const PROBE = `
import json, sys, pyatspi
pid = int(sys.argv[1])
def walk(node):
    yield node
    for child in node:
        yield from walk(child)
def labelled(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return []
app = next(a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.get_process_id() == pid)
held = {}
for node in walk(app):
    role = node.getRole()
    if role == pyatspi.ROLE_TEXT and labelled(node) == ['Name']:
        held['name'] = node.queryText().getText(0, -1)
    elif role == pyatspi.ROLE_SPIN_BUTTON:
        held['amount'] = node.queryValue().currentValue
    elif role == pyatspi.ROLE_PASSWORD_TEXT:
        held['password_length'] = node.queryText().characterCount
print(json.dumps(held))
`;
const python = process.env.VANTORA_PYATSPI_PYTHON ?? '/usr/bin/python3';
const fixtureHolds = (pid) => JSON.parse(execFileSync(python, ['-c', PROBE, String(pid)], { encoding: 'utf8' }));

// The client area's origin on the screen, where the fixture's positions start.
function clientOrigin(windowID) {
  const info = execFileSync('xwininfo', ['-id', String(windowID)], { encoding: 'utf8' });
  return { x: +/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1], y: +/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1] };
}

describe('UI automation on the fixture through the helper', () => {
  const records = [];  // the text of every answer, to look for the secret in
  let home, broker, helper, fixture;

  const { start: startFixture, stop: stopProcess, stopAll } = fixtureProcesses();
  async function call(name, args, client = helper.client) {
    const answer = await callJSON(client, name, args);
    records.push(answer.result.content?.[0]?.text ?? '');
    return answer;
  }
  const success = async (name, args, client) => {
    const answer = await call(name, args, client);
    assert.equal(answer.isError, false, `${name}: ${JSON.stringify(answer.json)}`);
    return answer.json;
  };
  async function windowsOf(bundle, count) {
    for (let i = 0; i < 200; i++) {
      const listed = await callJSON(helper.client, 'list_windows', { bundle_id: bundle });
      if (!listed.isError && listed.json.windows.length === count) return listed.json.windows;
      await sleep(25);
    }
    assert.fail(`${bundle} never showed ${count} windows`);
  }
  const begin = async (bundle, mode = 'interactive') =>
    (await success('documentation_session_begin', { bundle_id: bundle, display_name: 'Automation', mode })).session_id;
  const inspect = (session_id, bounds = { max_depth: 12, max_nodes: 500 }) => success('inspect_ui', { session_id, ...bounds });
  const act = (session_id, node, action, value) =>
    call('perform_ui_action', { session_id, element_ref: node.ref, action, ...(value !== undefined && { value }) });
  const lastAction = async (session_id) => (await success('documentation_session_status', { session_id })).last_action_description;
  // The fixture joins the accessibility bus a little after its windows show.
  async function inspectOnceShown(session_id) {
    for (let i = 0; i < 100; i++) {
      const answer = await call('inspect_ui', { session_id, max_depth: 12, max_nodes: 500 });
      const shown = !answer.isError && ['Count', 'Status: idle', 'Second window'].every((title) => find(answer.json.root, title));
      if (shown) return answer.json;
      await sleep(100);
    }
    assert.fail('the fixture never showed its windows on the accessibility bus');
  }

  before(async () => {
    home = makeHome();
    const config = join(home.dataHome, 'broker.json');
    writeFileSync(config, JSON.stringify({ documentationApplications: [FIXTURE, STOPPED] }));
    fixture = startFixture(FIXTURE);
    broker = await startBroker(home, { desktop: 'x11', config });
    helper = await connectHelper(home);
    await windowsOf(FIXTURE, 2);
    const session = await begin(FIXTURE);
    await inspectOnceShown(session);
    await success('documentation_session_end', { session_id: session });
  });
  after(async () => {
    await helper?.close();
    await broker?.stop();
    await stopAll();
    home?.remove();
  });

  test('inspect_ui: the whole tree within the default bounds, labelled, placed and sanitised; each bound sets its flag', async () => {
    const session = await begin(FIXTURE);
    const full = await inspect(session);
    assert.deepEqual([full.bundle_id, full.process_id, full.window_title], [FIXTURE, fixture.pid, 'Fixture Main']);
    assert.deepEqual([full.root.role, full.root.title, full.root.child_count], ['AXApplication', FIXTURE, 2]);
    assert.deepEqual([count(full.root), depth(full.root)], [SHOWN_NODES, DEEPEST]);
    for (const node of nodes(full.root)) assert.equal(node.child_count, node.children.length, `${node.role} ${node.title}`);

    const expected = [
      { title: 'Count', role: 'AXButton', enabled: true, actions: ['press'] },
      { title: 'Disabled action', role: 'AXButton', enabled: false, actions: ['press'] },
      { title: 'Delete All Records', role: 'AXButton', enabled: true, actions: ['press'] },
      { title: 'Name', role: 'AXTextField', enabled: true, actions: ['setValue'] },
      { title: 'Amount', role: 'AXTextField', subrole: 'AXIncrementor', enabled: true, actions: ['increment', 'decrement', 'setValue'] },
      { title: 'Password', role: 'AXTextField', subrole: 'AXSecureTextField', enabled: true, actions: [] },
      { title: 'Count: 0', role: 'AXStaticText', enabled: true, actions: [] },
      { title: 'Status: idle', role: 'AXStaticText', enabled: true, actions: [] },
      { title: 'Fixture Main', role: 'AXWindow', subrole: 'AXStandardWindow', enabled: true, actions: [] },
      { title: 'Fixture Second', role: 'AXWindow', subrole: 'AXStandardWindow', enabled: true, actions: [] },
    ];
    for (const { title, role, subrole, enabled, actions } of expected) {
      const node = find(full.root, title, role);
      assert.ok(node, `${title} (${role}) in ${JSON.stringify(full.root)}`);
      assert.deepEqual([node.subrole, node.enabled, node.actions], [subrole, enabled, actions], title);
      assert.ok(node.ref && node.frame, `${title} has a reference and a frame`);
    }
    // The entries sit where the fixture puts them, in screen pixels.
    const main = (await windowsOf(FIXTURE, 2)).find((w) => w.title === 'Fixture Main');
    const origin = clientOrigin(main.id);
    for (const [title, x, y, width, height] of [['Name', 120, 300, 300, 34], ['Password', 120, 240, 300, 34], ['Amount', 120, 360, 160, 34]]) {
      const { frame } = find(full.root, title, 'AXTextField');
      assert.deepEqual([frame.x, frame.y, frame.width, frame.height], [origin.x + x, origin.y + y, width, height], title);
    }

    const cases = [
      { bounds: {}, included: SHOWN_NODES, byDepth: false, byCount: false },
      { bounds: { max_depth: 1 }, included: 1, byDepth: true, byCount: false },
      { bounds: { max_depth: 2 }, included: 3, byDepth: true, byCount: false },
      { bounds: { max_depth: DEEPEST - 1 }, included: 5, byDepth: true, byCount: false },
      { bounds: { max_nodes: 7 }, included: 7, byDepth: false, byCount: true },
      { bounds: { max_nodes: SHOWN_NODES - 1 }, included: SHOWN_NODES - 1, byDepth: false, byCount: true },
      { bounds: { max_nodes: SHOWN_NODES }, included: SHOWN_NODES, byDepth: false, byCount: false },
    ];
    let generation = full.generation;
    for (const { bounds, included, byDepth, byCount } of cases) {
      const snapshot = await success('inspect_ui', { session_id: session, ...bounds });
      const label = JSON.stringify(bounds);
      assert.equal(count(snapshot.root), included, label);
      assert.deepEqual([snapshot.truncated_by_depth, snapshot.truncated_by_node_count], [byDepth, byCount], label);
      assert.equal(snapshot.root.child_count, 2, `${label}: the root counts its windows whatever is left out`);
      assert.equal(snapshot.generation, ++generation, label);
    }
    // Started from an element: that element's subtree only.
    const secondWindow = find((await inspect(session)).root, 'Fixture Second', 'AXWindow');
    const second = await success('inspect_ui', { session_id: session, element_ref: secondWindow.ref });
    assert.deepEqual([second.window_title, second.root.title, count(second.root)], ['Fixture Second', 'Fixture Second', 3]);
    await success('documentation_session_end', { session_id: session });
  });

  test('actions take effect: a press changes a label, text and numbers are set and reported as the control holds them', async () => {
    const session = await begin(FIXTURE);
    const before = await inspect(session);
    const pressed = await act(session, find(before.root, 'Count', 'AXButton'), 'press');
    assert.deepEqual([pressed.isError, pressed.json.performed, pressed.json.role, pressed.json.action], [false, true, 'AXButton', 'press']);
    const after = await inspect(session);
    assert.ok(find(after.root, 'Count: 1', 'AXStaticText'), 'the label reads "Count: 1"');
    assert.equal(find(after.root, 'Count: 0'), undefined);

    const steps = [
      { title: 'Name', action: 'setValue', value: 'Grace', holds: 'Grace', held: { name: 'Grace' } },
      { title: 'Amount', action: 'setValue', value: '40', holds: '40', held: { amount: 40 } },
      { title: 'Amount', action: 'increment', holds: '41', held: { amount: 41 } },
      { title: 'Amount', action: 'decrement', holds: '40', held: { amount: 40 } },
      { title: 'Amount', action: 'setValue', value: '1100', holds: '100', held: { amount: 100 } },  // clamped by the control
      { title: 'Amount', action: 'setValue', value: '-3', holds: '0', held: { amount: 0 } },
    ];
    for (const { title, action, value, holds, held } of steps) {
      const label = `${action} ${value ?? ''} on ${title}`;
      const done = await act(session, find(after.root, title, 'AXTextField'), action, value);
      assert.deepEqual([done.isError, done.json.performed, done.json.role], [false, true, 'AXTextField'], `${label}: ${JSON.stringify(done.json)}`);
      assert.equal(await lastAction(session), `Performed ${action} on AXTextField; it holds ${holds}`, label);
      const now = fixtureHolds(fixture.pid);
      for (const [key, wanted] of Object.entries(held)) assert.equal(now[key], wanted, `${label}: the fixture's ${key}`);
    }
    // A number field takes numbers only, and nothing changes.
    const refused = await act(session, find(after.root, 'Amount', 'AXTextField'), 'setValue', 'many');
    assert.equal(refused.json.code, 'invalid_argument', JSON.stringify(refused.json));
    assert.equal(fixtureHolds(fixture.pid).amount, 0);
    await success('documentation_session_end', { session_id: session });
  });

  test('refusals change nothing: a disabled button, the password field, a destructive button, a read-only session, stale references', async () => {
    const session = await begin(FIXTURE);
    const readOnly = await begin(FIXTURE, 'readOnly');
    const first = await inspect(session);
    const countBefore = find(first.root, 'Count', 'AXButton');
    const label = nodes(first.root).find((n) => n.role === 'AXStaticText' && n.title?.startsWith('Count: ')).title;
    const holdsBefore = fixtureHolds(fixture.pid);
    assert.equal(holdsBefore.password_length, SECRET.length);

    // A disabled button is not pressed, and the answer says so.
    const disabled = await act(session, find(first.root, 'Disabled action', 'AXButton'), 'press');
    assert.deepEqual([disabled.isError, disabled.json.performed, disabled.json.role], [false, false, 'AXButton'], JSON.stringify(disabled.json));
    assert.equal(await lastAction(session), 'Could not perform press on AXButton');

    const password = find(first.root, 'Password', 'AXTextField');
    const refusals = [
      ...['press', 'showMenu', 'increment', 'decrement'].map((action) => ({ what: `${action} on the password field`, node: password, action })),
      { what: 'setValue on the password field', node: password, action: 'setValue', value: 'guess' },
      { what: 'a destructive button', node: find(first.root, 'Delete All Records', 'AXButton'), action: 'press' },
    ];
    for (const { what, node, action, value } of refusals) {
      const refused = await act(session, node, action, value);
      assert.deepEqual([refused.isError, refused.json.code], [true, 'action_blocked'], `${what}: ${JSON.stringify(refused.json)}`);
    }
    const inReadOnly = await inspect(readOnly);
    const readOnlyPress = await act(readOnly, find(inReadOnly.root, 'Count', 'AXButton'), 'press');
    assert.equal(readOnlyPress.json.code, 'action_blocked', JSON.stringify(readOnlyPress.json));

    // A reference from an earlier inspection, though its element is still there.
    const second = await inspect(session);
    const stale = [
      ['perform_ui_action', { element_ref: countBefore.ref, action: 'press' }],
      ['inspect_ui', { element_ref: countBefore.ref }],
      ['wait_for_ui', { predicate: 'enabled_state_equals', element_ref: countBefore.ref, expected_bool: true, timeout_ms: 500 }],
    ];
    for (const [tool, args] of stale) {
      const answer = await call(tool, { session_id: session, ...args });
      assert.equal(answer.json.code, 'element_stale', `${tool}: ${JSON.stringify(answer.json)}`);
    }
    // The references of the last inspection still serve.
    const fresh = await success('inspect_ui', { session_id: session, element_ref: find(second.root, 'Count', 'AXButton').ref });
    assert.deepEqual([fresh.root.title, fresh.root.role], ['Count', 'AXButton']);

    const after = await inspect(session);
    assert.ok(find(after.root, label, 'AXStaticText'), `the count still reads "${label}"`);
    assert.equal(find(after.root, 'Disabled action', 'AXButton').enabled, false);
    assert.deepEqual(fixtureHolds(fixture.pid), holdsBefore, 'the fields hold what they held');
    await success('documentation_session_end', { session_id: session });
    await success('documentation_session_end', { session_id: readOnly });
  });

  test('wait_for_ui: satisfied when the label changes after a delayed action, timed out otherwise, ended with the session', async (t) => {
    const session = await begin(FIXTURE);
    const tree = await inspect(session);
    const wait = async (args) => {
      const sent = performance.now();
      const json = await success('wait_for_ui', { session_id: session, ...args });
      return { ...json, wall: performance.now() - sent };
    };
    const disabled = find(tree.root, 'Disabled action', 'AXButton').ref;

    // Conditions that hold already end at once; the others run to their timeout.
    const cases = [
      { args: { predicate: 'element_appears', title_query: 'Status: idle' }, satisfied: true },
      { args: { predicate: 'element_disappears', title_query: 'Never there' }, satisfied: true },
      { args: { predicate: 'enabled_state_equals', element_ref: disabled, expected_bool: false }, satisfied: true },
      { args: { predicate: 'element_appears', title_query: 'Status: done', timeout_ms: 400 }, satisfied: false },
      { args: { predicate: 'enabled_state_equals', element_ref: disabled, expected_bool: true, timeout_ms: 400 }, satisfied: false },
    ];
    for (const { args, satisfied } of cases) {
      const waited = await wait(args);
      const label = JSON.stringify(args);
      assert.deepEqual([waited.satisfied, waited.timed_out], [satisfied, !satisfied], label);
      if (satisfied) assert.ok(waited.elapsed_ms < AT_ONCE_MS, `${label} took ${waited.elapsed_ms} ms`);
      else assert.ok(waited.elapsed_ms >= 400 && waited.wall < 400 + CALL_TIMEOUT_MS, `${label} took ${waited.elapsed_ms} ms, ${waited.wall} ms in all`);
    }

    // "Later" turns the status to "Status: done" 1.5 s after its press.
    const pressed = await act(session, find(tree.root, 'Later', 'AXButton'), 'press');
    assert.equal(pressed.json.performed, true, JSON.stringify(pressed.json));
    const done = await wait({ predicate: 'element_appears', title_query: 'Status: done', timeout_ms: 5000 });
    assert.deepEqual([done.satisfied, done.timed_out], [true, false]);
    assert.ok(done.elapsed_ms >= 1000 && done.elapsed_ms < 2500, `satisfied after ${done.elapsed_ms} ms`);
    t.diagnostic(`satisfied ${done.elapsed_ms} ms into the wait`);
    assert.ok(find((await inspect(session)).root, 'Status: done', 'AXStaticText'));

    // A second client ends the session while the wait is pending.
    const other = await connectHelper(home);
    try {
      const sent = performance.now();
      const pending = call('wait_for_ui', { session_id: session, predicate: 'element_appears', title_query: 'Never there', timeout_ms: 10_000 });
      await sleep(300);
      const ended = await success('documentation_session_end', { session_id: session }, other.client);
      assert.equal(ended.status, 'stopped');
      const waited = await pending;
      const wall = performance.now() - sent;
      assert.equal(waited.json.code, 'session_stopped', JSON.stringify(waited.json));
      assert.ok(wall < 1500, `the wait ended ${wall} ms after it began`);
      t.diagnostic(`the wait ended ${Math.round(wall)} ms after it began, the session 300 ms after`);
    } finally {
      await other.close();
    }
  });

  test('an application stopped with SIGSTOP fails its own calls within the timeout, while another is served at once', async (t) => {
    const stopped = startFixture(STOPPED, '--windows', '1');
    await windowsOf(STOPPED, 1);
    const session = await begin(FIXTURE);
    const stoppedSession = await begin(STOPPED);
    try {
      let shown;
      for (let i = 0; i < 100 && !shown; i++) {
        const answer = await call('inspect_ui', { session_id: stoppedSession });
        if (!answer.isError && find(answer.json.root, 'Count', 'AXButton')) shown = answer.json;
        else await sleep(100);
      }
      assert.ok(shown, 'the second fixture showed on the accessibility bus');
      assert.equal(shown.process_id, stopped.pid);
      await inspect(session);
      stopped.kill('SIGSTOP');

      const timed = async (session_id) => {
        const sent = performance.now();
        const answer = await call('inspect_ui', { session_id });
        return { answer, ms: performance.now() - sent };
      };
      const first = await timed(stoppedSession);
      assert.equal(first.answer.json.code, 'deadline_exceeded', JSON.stringify(first.answer.json));
      assert.ok(first.ms < 3 * CALL_TIMEOUT_MS, `the stopped application cost ${first.ms} ms`);
      const served = await timed(session);
      assert.equal(served.answer.isError, false, JSON.stringify(served.answer.json));
      assert.ok(find(served.answer.json.root, 'Count', 'AXButton'));
      assert.ok(served.ms < AT_ONCE_MS, `the running application was served in ${served.ms} ms`);
      const again = await timed(stoppedSession);
      assert.equal(again.answer.json.code, 'deadline_exceeded', JSON.stringify(again.answer.json));
      assert.ok(again.ms < AT_ONCE_MS, `the stopped application was passed over in ${again.ms} ms`);
      t.diagnostic(`stopped: ${Math.round(first.ms)} ms, then ${Math.round(again.ms)} ms; running: ${Math.round(served.ms)} ms`);
    } finally {
      await stopProcess(stopped);
    }
    await success('documentation_session_end', { session_id: session });
  });

  test('wait_for_ui: window_title_contains sees a window that opens while the wait runs', async (t) => {
    const session = await begin(FIXTURE);
    const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
    const second = xdotool('search', '--name', '^Fixture Second$').split('\n')[0];
    xdotool('windowunmap', '--sync', second);
    try {
      await windowsOf(FIXTURE, 1);
      const sent = performance.now();
      const pending = success('wait_for_ui', { session_id: session, predicate: 'window_title_contains', title_query: 'second', timeout_ms: 5000 });
      await sleep(300);  // the wait is under way, its first look made
      xdotool('windowmap', '--sync', second, 'windowactivate', '--sync', second);
      const waited = await pending;
      assert.deepEqual([waited.satisfied, waited.timed_out], [true, false], JSON.stringify(waited));
      t.diagnostic(`satisfied ${waited.elapsed_ms} ms into the wait, ${Math.round(performance.now() - sent)} ms after it was sent`);
    } finally {
      xdotool('windowmap', '--sync', second);
      xdotool('search', '--name', '^Fixture Main$', 'windowactivate', '--sync');
    }
    await windowsOf(FIXTURE, 2);
    await success('documentation_session_end', { session_id: session });
  });

  test('the password appears in no answer', () => {
    assert.ok(records.length > 50, `${records.length} answers seen`);
    for (const text of records) {
      assert.ok(!text.includes(SECRET) && !text.includes('•'), `an answer carries the password: ${text.slice(0, 400)}`);
    }
  });
});
