// launch_application on a real X11 session (run under scripts/desktop-session),
// through VantoraMCP and the official MCP client: the fixture application is
// started from a desktop file in a temporary data directory, and the session
// sees its window as soon as the call answers.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { binDir, callJSON, connectHelper, makeHome, startBroker, find } from './harness.mjs';

const LAUNCHED = 'org.vantora.Launched';
const NOT_LAUNCHABLE = 'org.vantora.Kept';


describe('launch_application on an X11 session', () => {
  const launched = new Set();  // pids to end afterwards
  let home, broker, helper;

  const call = (name, args) => callJSON(helper.client, name, args);
  const begin = async (bundle, extra = {}) => {
    const begun = await call('documentation_session_begin', { bundle_id: bundle, display_name: 'Launch', mode: 'interactive', ...extra });
    assert.equal(begun.isError, false, JSON.stringify(begun.json));
    return begun.json.session_id;
  };

  before(async () => {
    home = makeHome();
    const applications = join(home.dataHome, 'applications');
    mkdirSync(applications, { recursive: true });
    for (const id of [LAUNCHED, NOT_LAUNCHABLE]) {
      writeFileSync(join(applications, `${id}.desktop`), [
        '[Desktop Entry]', 'Type=Application', `Name=${id} Test`,
        `Exec="${join(binDir, 'vantora-fixture-app')}" --app-id ${id} --windows 1 --title Launched`, 'StartupNotify=true', '',
      ].join('\n'));
    }
    const config = join(home.dataHome, 'broker.json');
    writeFileSync(config, JSON.stringify({ documentationApplications: [LAUNCHED, NOT_LAUNCHABLE], launchableApplications: [LAUNCHED] }));
    broker = await startBroker(home, { desktop: 'x11', config, env: { ...process.env, XDG_DATA_HOME: home.dataHome } });
    helper = await connectHelper(home);
  });
  after(async () => {
    await helper?.close();
    await broker?.stop();
    for (const pid of launched) {
      try { process.kill(pid, 'SIGTERM'); } catch { continue; }  // gone already
      for (let i = 0; i < 100 && existsSync(`/proc/${pid}`); i++) await sleep(20);
    }
    home?.remove();
  });

  test('an approved launch in a session that allows it starts the application, whose window and tree the session then sees', async () => {
    assert.deepEqual((await call('list_applications', {})).json.applications.filter((a) => a.id === LAUNCHED), [], 'not running yet');
    const session = await begin(LAUNCHED, { allow_launch: true });

    const result = await call('launch_application', { session_id: session, approve: true });
    assert.equal(result.isError, false, JSON.stringify(result.json));
    launched.add(result.json.process_id);
    assert.equal(result.json.bundle_id, LAUNCHED);
    assert.equal(result.json.was_already_running, false);
    assert.ok(result.json.process_id > 0);

    // No polling: the call answered once the window was listed and the application on the bus.
    const windows = (await call('list_windows', { bundle_id: LAUNCHED })).json.windows;
    assert.deepEqual(windows.map((w) => [w.title, w.process_id, w.is_on_screen]), [['Launched Main', result.json.process_id, true]]);
    const tree = await call('inspect_ui', { session_id: session, max_depth: 12, max_nodes: 200 });
    assert.equal(tree.isError, false, JSON.stringify(tree.json));
    assert.equal(tree.json.root.role, 'AXApplication');

    // The session works the launched application: the fixture's controls come with its layout.
    let count;
    for (let i = 0; i < 50 && !count; i++) {
      const snapshot = await call('inspect_ui', { session_id: session, max_depth: 12, max_nodes: 200 });
      count = find(snapshot.json.root, 'Count', 'AXButton');
      if (!count) await sleep(100);
    }
    assert.ok(count, 'the launched fixture shows its Count button');

    const again = await call('launch_application', { session_id: session, approve: true });
    assert.deepEqual([again.json.was_already_running, again.json.process_id], [true, result.json.process_id]);
    await call('documentation_session_end', { session_id: session });
  });

  test('without approval, in a session that does not allow launch, or for an application the configuration keeps, nothing starts', async () => {
    const cases = [
      { what: 'the call does not approve', bundle: LAUNCHED, allow: true, approve: false },
      { what: 'the session does not allow launch', bundle: LAUNCHED, allow: false, approve: true },
      { what: 'the configuration does not list it as launchable', bundle: NOT_LAUNCHABLE, allow: true, approve: true },
    ];
    for (const c of cases) {
      const session = await begin(c.bundle, { allow_launch: c.allow });
      const refused = await call('launch_application', { session_id: session, approve: c.approve });
      assert.equal(refused.isError, true, c.what);
      assert.equal(refused.json.code, 'launch_not_approved', `${c.what}: ${JSON.stringify(refused.json)}`);
      await call('documentation_session_end', { session_id: session });
    }
    await sleep(300);
    const listed = await call('list_windows', { bundle_id: NOT_LAUNCHABLE });
    assert.deepEqual(listed.json.windows, [], 'the kept application did not start');
  });
});
