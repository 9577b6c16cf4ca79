// The toolkit trial: one small window of a toolkit (gtk4-window.py,
// qt5-window.py) driven by the broker through the real helper, as an agent
// would: list, inspect, press, setValue, increment, and the password field.
// It prints what works; it is run by hand (README.md), not by ctest.
//
//   scripts/desktop-session node tests/desktop/toolkits/trial.mjs gtk4|qt5
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { callJSON, connectHelper, makeHome, startBroker } from '../../e2e/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const toolkits = {
  gtk4: { program: 'gtk4-window.py', id: 'org.vantora.Gtk4Trial', env: {} },
  // Qt joins the accessibility bus only when asked to (a screen reader sets
  // org.a11y.Status.IsEnabled); VANTORA_TRIAL_PLAIN=1 tries it as it comes.
  qt5: { program: 'qt5-window.py', id: 'org.vantora.QtTrial', env: process.env.VANTORA_TRIAL_PLAIN ? {} : { QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1' } },
};
const toolkit = toolkits[process.argv[2]];
if (!toolkit) {
  console.error('usage: trial.mjs gtk4|qt5');
  process.exit(2);
}

const results = [];
const record = (step, ok, detail = '') => {
  results.push({ step, ok, detail });
  console.log(`${ok ? 'yes' : 'NO '}  ${step}${detail ? `: ${detail}` : ''}`);
};

const home = makeHome();
const config = join(home.dataHome, 'broker.json');
writeFileSync(config, JSON.stringify({ documentationApplications: [toolkit.id] }));
// A desktop file, as an installed application has: it names the window's
// WM_CLASS, so the broker knows the window by this id and not by the
// interpreter that runs it.
mkdirSync(join(home.dataHome, 'applications'), { recursive: true });
writeFileSync(join(home.dataHome, 'applications', `${toolkit.id}.desktop`),
  `[Desktop Entry]\nType=Application\nName=${process.argv[2]} trial\nExec=/usr/bin/python3 ${join(here, toolkit.program)}\nStartupWMClass=${toolkit.id}\n`);
const window = spawn('/usr/bin/python3', [join(here, toolkit.program), toolkit.id], {
  stdio: ['ignore', 'pipe', 'inherit'],
  env: { ...process.env, ...toolkit.env },
});
window.on('exit', (code, signal) => { if (!stopping) console.log(`the window exited (${code ?? signal})`); });
let stopping = false;
const said = [];
let pending = '';
window.stdout.on('data', (d) => {
  pending += d;
  const lines = pending.split('\n');
  pending = lines.pop();
  said.push(...lines);
});
// Whether the window printed this line (its own account of a change) in time.
async function saw(line, ms = 2000) {
  for (let waited = 0; waited < ms; waited += 50) {
    if (said.includes(line)) return true;
    await sleep(50);
  }
  return said.includes(line);
}

const broker = await startBroker(home, { desktop: 'x11', config, env: { ...process.env, XDG_DATA_HOME: home.dataHome } });
const helper = await connectHelper(home);
const call = async (name, args) => (await callJSON(helper.client, name, args)).json;
const flatten = (node, depth = 0, out = []) => {
  out.push({ ...node, depth });
  node.children.forEach((child) => flatten(child, depth + 1, out));
  return out;
};

try {
  let app;
  // Python toolkits take a while to start on a busy machine.
  for (let i = 0; i < 300 && !app; i++) {
    app = (await call('list_applications', {})).applications.find((a) => a.id === toolkit.id);
    if (!app) await sleep(100);
  }
  record('listed', Boolean(app), app ? `${app.window_count} window(s), pid ${app.process_id}`
    : `not in list_applications: ${JSON.stringify((await call('list_applications', {})).applications.map((a) => a.id))}`);
  if (!app) throw new Error('nothing to drive');

  const session = await call('documentation_session_begin', { bundle_id: toolkit.id, display_name: 'Toolkit trial', mode: 'interactive' });
  const session_id = session.session_id;
  const inspect = async () => call('inspect_ui', { session_id, max_depth: 12, max_nodes: 200 });
  let snapshot, nodes = [];
  for (let i = 0; i < 100; i++) {
    snapshot = await inspect();
    nodes = snapshot.root ? flatten(snapshot.root) : [];
    if (nodes.some((n) => n.title === 'Greet')) break;
    await sleep(200);
  }
  const byTitle = (title) => nodes.find((n) => n.title === title && n.role !== 'AXStaticText');
  if (!snapshot.root) {
    const status = await call('permissions_status', {});
    record('inspected', false, `${snapshot.code}: ${snapshot.message} (accessibility ${status.accessibility})`);
    console.log(broker.stderr().slice(-2000));
    throw new Error('no tree');
  }
  console.log(nodes.map((n) => `${'  '.repeat(n.depth)}${n.role}${n.subrole ? `/${n.subrole}` : ''} ${JSON.stringify(n.title ?? '')}` +
    `${n.frame ? ` @${n.frame.x},${n.frame.y} ${n.frame.width}x${n.frame.height}` : ''}${n.actions.length ? ` [${n.actions.join(',')}]` : ''}` +
    `${(n.enabled ?? n.enabled_state) === false ? ' (disabled)' : ''}`).join('\n'));
  const framed = nodes.filter((n) => n.frame).length;
  record('inspected', nodes.length > 1, `${nodes.length} nodes, ${framed} with frames, window "${snapshot.window_title ?? snapshot.windowTitle}"`);
  const greet = byTitle('Greet');
  let name = byTitle('Name'), amount = byTitle('Amount'), password = byTitle('Password');
  record('entries named through LABELLED_BY', Boolean(name && amount && password),
    ['Name', 'Amount', 'Password'].map((t) => `${t}: ${byTitle(t) ? `${byTitle(t).role}/${byTitle(t).subrole ?? '-'}` : 'unnamed'}`).join(', '));

  const act = async (node, action, value) => {
    if (!node) return { code: 'not_found', message: 'no such element in the tree' };
    return call('perform_ui_action', { session_id, element_ref: node.ref, action, ...(value === undefined ? {} : { value }) });
  };
  const describe = (r) => (r.code ? `${r.code}: ${r.message}` : `performed ${r.performed}`);

  let r = await act(greet, 'press');
  let took = await saw('greeting Greeting: pressed 1');
  snapshot = await inspect();
  nodes = flatten(snapshot.root);
  record('press', took && nodes.some((n) => n.title === 'Greeting: pressed 1'), `${describe(r)}; the label ${took ? 'changed and the next inspection shows it' : 'did not change'}`);
  // That inspection made the earlier references stale.
  name = byTitle('Name'); amount = byTitle('Amount'); password = byTitle('Password');
  const again = byTitle('Greet');
  r = await act(again, 'press');
  const waited = await call('wait_for_ui', { session_id, predicate: 'element_appears', title_query: 'Greeting: pressed 2', timeout_ms: 3000 });
  const never = await call('wait_for_ui', { session_id, predicate: 'element_appears', title_query: 'Greeting: never', timeout_ms: 500 });
  record('wait_for_ui', waited.satisfied === true && never.satisfied === false,
    `a second press: ${waited.code ?? `satisfied ${waited.satisfied}`}; a label that never comes: ${never.code ?? `satisfied ${never.satisfied}`}`);
  snapshot = await inspect();
  nodes = flatten(snapshot.root);
  name = byTitle('Name'); amount = byTitle('Amount'); password = byTitle('Password');

  r = await act(name, 'setValue', 'Grace');
  record('setValue on a text field', await saw('name Grace'), describe(r));
  r = await act(amount, 'setValue', '42');
  record('setValue on a number field', await saw('amount 42'), describe(r));
  r = await act(amount, 'increment');
  record('increment', await saw('amount 43'), describe(r));
  r = await act(amount, 'setValue', '250');
  record('out-of-range setValue is clamped', await saw('amount 100'), describe(r));
  r = await act(password, 'setValue', 'guess');
  const changed = await saw('password changed', 500);
  record('password field refused and untouched', r.code === 'action_blocked' && !changed, `${describe(r)}${changed ? '; the field CHANGED' : ''}`);
  await call('documentation_session_end', { session_id });
} catch (error) {
  console.log(`stopped: ${error.message}`);
} finally {
  await helper.close();
  await broker.stop();
  stopping = true;
  window.kill('SIGTERM');
  home.remove();
}
console.log(`${results.filter((r) => r.ok).length} of ${results.length} steps work on ${process.argv[2]}`);
