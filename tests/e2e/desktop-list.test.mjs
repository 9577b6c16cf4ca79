// The rows of a GTK 3 list (tests/desktop/gtk3-list.py) through the helper, on
// a real X11 session (run under scripts/desktop-session): the toolkit's bulk
// cache leaves them out, so the broker reads them object by object.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { callJSON, connectHelper, makeHome, sourceDir, startBroker, nodes } from './harness.mjs';

const LIST = 'org.vantora.ListFixture';
const ROWS = ['Alpha row', 'Beta row', 'Gamma row'];

let home, broker, helper, window;
before(async () => {
  home = makeHome();
  const config = join(home.dataHome, 'broker.json');
  writeFileSync(config, JSON.stringify({ documentationApplications: [LIST] }));
  window = spawn(process.env.VANTORA_PYATSPI_PYTHON ?? '/usr/bin/python3', [join(sourceDir, 'tests/desktop/gtk3-list.py')], { stdio: 'ignore' });
  broker = await startBroker(home, { desktop: 'x11', config });
  helper = await connectHelper(home);
});
after(async () => {
  await helper?.close();
  await broker?.stop();
  window?.kill();
  home?.remove();
});

test('a list\'s rows are in the tree, placed, and can be waited for', async () => {
  const call = (name, args) => callJSON(helper.client, name, args);
  let session;
  for (let i = 0; i < 300 && !session; i++) {
    const begun = await call('documentation_session_begin', { bundle_id: LIST, display_name: 'List', mode: 'interactive' });
    if (!begun.isError) session = begun.json.session_id;
    else await sleep(100);
  }
  assert.ok(session, `${LIST} never came`);
  let tree;
  for (let i = 0; i < 100; i++) {
    tree = await call('inspect_ui', { session_id: session, max_depth: 12, max_nodes: 200 });
    if (!tree.isError && nodes(tree.json.root).some((n) => n.title === 'Above the list')) break;
    await sleep(100);
  }
  const all = nodes(tree.json.root);
  const list = all.find((n) => n.children.some((c) => c.title === 'Item'));
  assert.ok(list, `the list and its header are in ${JSON.stringify(tree.json.root)}`);
  for (const row of ROWS) {
    const node = all.find((n) => n.title === row);
    assert.ok(node?.frame && node.frame.width > 0, `${row} with a frame`);
    assert.ok(node.frame.y > list.frame.y && node.frame.y < list.frame.y + list.frame.height, `${row} inside the list`);
  }
  const waited = await call('wait_for_ui', { session_id: session, predicate: 'element_appears', title_query: 'Gamma row', timeout_ms: 2000 });
  assert.equal(waited.json.satisfied, true, JSON.stringify(waited.json));
});
