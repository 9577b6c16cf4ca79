// The same kind of session on a real desktop that needs none of the user's:
// run under scripts/desktop-session, the broker serves the headless X11
// session, where the project's fixture application runs, and the official MCP
// client lists, captures, inspects, acts and waits through VantoraMCP. The
// captures land in the output folder.
import { writeFileSync, mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { callJSON, connectHelper, fixtureProcesses, makeHome, startBroker, find, nodes } from './harness.mjs';

const FIXTURE = 'org.vantora.Fixture';
const outDir = resolve(process.argv[2] ?? 'out/desktop');
mkdirSync(outDir, { recursive: true });
const say = (label, value) => console.log(`\n# ${label}\n${typeof value === 'string' ? value : JSON.stringify(value, null, 2)}`);

// The demo shows what works, so it stops where something does not.
function expect(holds, what) {
  if (!holds) throw new Error(`the demo expected ${what}`);
}

const home = makeHome();
const config = join(home.dataHome, 'broker.json');
writeFileSync(config, JSON.stringify({ documentationApplications: [FIXTURE] }));
const fixtures = fixtureProcesses();
fixtures.start(FIXTURE);
const broker = await startBroker(home, { desktop: 'x11', config });
const helper = await connectHelper(home, { clientName: 'vantora-demo' });

async function success(name, args) {
  const answer = await callJSON(helper.client, name, args);
  if (answer.isError) throw new Error(`${name} failed: ${answer.result.content?.[0]?.text}`);
  return answer.json;
}
// The fixture shows its windows, then joins the accessibility bus: both are waited for.
async function until(what, attempt) {
  for (let i = 0; i < 200; i++) {
    const value = await attempt();
    if (value) return value;
    await sleep(50);
  }
  throw new Error(`${what} never happened`);
}
async function saveCapture(capture, name) {
  const image = await helper.client.readResource({ uri: capture.structuredContent.resource_uri });
  const path = join(outDir, `${name}.png`);
  writeFileSync(path, Buffer.from(image.contents[0].blob, 'base64'));
  return path;
}

try {
  say('permissions_status', await success('permissions_status', {}));
  const windows = await until('the fixture\'s windows', async () => {
    const listed = await callJSON(helper.client, 'list_windows', { bundle_id: FIXTURE });
    return !listed.isError && listed.json.windows.length === 2 && listed.json.windows;
  });
  say(`list_windows ${FIXTURE}`, windows.map((w) => `${w.id}: ${w.title} (process ${w.process_id})`).join('\n'));
  const main = windows.find((w) => w.title === 'Fixture Main');

  const capture = await helper.client.callTool({
    name: 'capture_window',
    arguments: { window_id: main.id, expected_bundle_id: FIXTURE, ocr: true, preview_max_edge: 640 },
  });
  if (capture.isError) throw new Error(`capture_window failed: ${capture.content[0].text}`);
  const manifest = capture.structuredContent;
  expect(manifest.redaction_status === 'applied', 'the password field to be painted over');
  say('capture_window (the password field is painted over)', {
    size: `${manifest.pixel_width}x${manifest.pixel_height}`,
    redaction: `${manifest.redaction_status} (${manifest.redaction_region_count} regions)`,
    saved: await saveCapture(capture, 'before'),
  });

  const session = (await success('documentation_session_begin', {
    bundle_id: FIXTURE, display_name: 'Desktop walkthrough', mode: 'interactive',
  })).session_id;
  const inspect = () => success('inspect_ui', { session_id: session, max_depth: 12, max_nodes: 500 });
  const tree = await until('the fixture on the accessibility bus', async () => {
    const answer = await callJSON(helper.client, 'inspect_ui', { session_id: session, max_depth: 12, max_nodes: 500 });
    return !answer.isError && find(answer.json.root, 'Count', 'AXButton') && answer.json;
  });
  say('inspect_ui', nodes(tree.root).filter((n) => n.title).map((n) => `${n.role} "${n.title}" ${n.actions.join(',')}`).join('\n'));

  const act = async (title, role, action, value) => {
    const element = find((await inspect()).root, title, role);
    const answer = await callJSON(helper.client, 'perform_ui_action', {
      session_id: session, element_ref: element.ref, action, ...(value !== undefined && { value }),
    });
    return answer.isError ? `refused: ${answer.json.code}` : `performed: ${answer.json.performed}`;
  };
  const acts = [
    [`setValue "Grace" on Name`, await act('Name', 'AXTextField', 'setValue', 'Grace'), 'performed: true'],
    ['read back', (await success('documentation_session_status', { session_id: session })).last_action_description,
      'Performed setValue on AXTextField; it holds Grace'],
    ['press Count', await act('Count', 'AXButton', 'press'), 'performed: true'],
    ['press Later', await act('Later', 'AXButton', 'press'), 'performed: true'],
    ['press "Delete All Records"', await act('Delete All Records', 'AXButton', 'press'), 'refused: action_blocked'],
  ];
  say('perform_ui_action', acts.map(([what, outcome]) => `${what}: ${outcome}`).join('\n'));
  for (const [what, outcome, wanted] of acts) expect(outcome === wanted, `${what} to be ${wanted}, not ${outcome}`);
  const waited = await success('wait_for_ui', {
    session_id: session, predicate: 'element_appears', title_query: 'Status: done', timeout_ms: 5000,
  });
  say('wait_for_ui "Status: done"', `satisfied: ${waited.satisfied} after ${waited.elapsed_ms} ms`);
  expect(waited.satisfied, 'the wait to see the delayed change');
  const after = await inspect();
  const readBack = ['Count: 1', 'Status: done'].map((title) => [title, Boolean(find(after.root, title))]);
  say('read back', readBack.map(([title, seen]) => `${title}: ${seen ? 'yes' : 'no'}`).join('\n'));
  for (const [title, seen] of readBack) expect(seen, `"${title}" in the tree`);

  const step = await success('documentation_session_capture_step', {
    session_id: session, window_id: main.id, feature: 'After the actions', verification: 'verified',
  });
  say('documentation_session_capture_step', `${step.steps?.length} step(s), artifacts ${step.artifact_count}/${step.max_artifacts}`);
  const again = await helper.client.callTool({ name: 'capture_window', arguments: { window_id: main.id, expected_bundle_id: FIXTURE } });
  if (again.isError) throw new Error(`capture_window failed: ${again.content[0].text}`);
  say('capture_window after', { saved: await saveCapture(again, 'after') });
  const ended = await success('documentation_session_end', { session_id: session });
  say('documentation_session_end', `status=${ended.status}`);
} finally {
  await helper.close();
  await broker.stop();
  await fixtures.stopAll();
  home.remove();
}
