// The helper driven by the official MCP client: catalogue, argument errors,
// a missing broker, and every non-capture tool against the reference broker.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { callJSON, connectHelper, makeHome, startBroker } from './harness.mjs';

const UNAVAILABLE = { code: 'vantora_unavailable', message: 'Vantora is not running or MCP integration is not enabled' };

describe('without a broker', () => {
  let home, helper;
  before(async () => { home = makeHome(); helper = await connectHelper(home); });
  after(async () => { await helper.close(); home.remove(); });

  test('initialize reports the server identity and capabilities', () => {
    assert.deepEqual(helper.client.getServerVersion(), { name: 'Vantora', version: '0.1.0' });
    const caps = helper.client.getServerCapabilities();
    assert.deepEqual(caps.tools, { listChanged: false });
    assert.deepEqual(caps.resources, { subscribe: false, listChanged: false });
    assert.equal(caps.prompts, undefined);
  });

  test('tools/list gives the 15 tools in catalogue order', async () => {
    const { tools, nextCursor } = await helper.client.listTools();
    assert.equal(tools.length, 15);
    assert.equal(tools[0].name, 'permissions_status');
    assert.equal(tools[14].name, 'wait_for_ui');
    assert.equal(nextCursor, undefined);
    for (const tool of tools) assert.equal(tool.inputSchema.additionalProperties, false, tool.name);
  });

  test('resources/list is empty', async () => {
    assert.deepEqual((await helper.client.listResources()).resources, []);
  });

  test('bad arguments are refused before any broker contact', async () => {
    const cases = [
      ['permissions_status', { x: 1 }, 'permissions_status takes no arguments'],
      ['capture_window', {}, 'window_id is required'],
      ['capture_window', { window_id: -1 }, 'window_id must be an unsigned 32-bit integer'],
      ['list_applications', { limit: 0 }, 'limit must be between 1 and 100'],
      ['documentation_session_begin', { redaction_policy: 'none' }, 'Unknown argument: redaction_policy'],
      ['List_Windows', {}, 'Unknown tool: List_Windows'],
    ];
    for (const [name, args, message] of cases) {
      const { isError, json, result } = await callJSON(helper.client, name, args);
      assert.equal(isError, true, name);
      assert.deepEqual(json, { code: 'invalid_argument', message }, name);
      assert.equal(result.structuredContent, undefined, name);
    }
    assert.equal(helper.log.filter((l) => l.includes('IPC request failed')).length, 0);
  });

  test('a broker-backed tool reports Vantora as unavailable', async () => {
    const { isError, json, result } = await callJSON(helper.client, 'list_windows', { bundle_id: 'com.example.ledger' });
    assert.equal(isError, true);
    assert.deepEqual(json, UNAVAILABLE);
    assert.equal(result.structuredContent, undefined);
    assert.ok(helper.log.some((l) => / error com\.orrin\.vantora\.mcp: error=\S+ tool=list_windows \[VantoraMCP\] IPC request failed$/.test(l)),
      helper.log.join('\n'));
  });
});

describe('with the reference broker', () => {
  let home, broker, helper;
  before(async () => { home = makeHome(); broker = await startBroker(home); helper = await connectHelper(home); });
  after(async () => { await helper.close(); await broker.stop(); home.remove(); });
  const call = (name, args) => callJSON(helper.client, name, args);

  test('permissions and listing', async () => {
    const status = await call('permissions_status', {});
    assert.equal(status.isError, false);
    assert.deepEqual(status.result.structuredContent, status.json);
    assert.equal(status.json.broker_protocol_version, 1);

    const page1 = await call('list_applications', { limit: 1 });
    assert.equal(page1.json.applications.length, 1);
    assert.ok(page1.json.next_cursor);
    const page2 = await call('list_applications', { limit: 1, cursor: page1.json.next_cursor });
    assert.notEqual(page2.json.applications[0].id, page1.json.applications[0].id);

    const windows = await call('list_windows', { bundle_id: 'com.example.ledger' });
    assert.ok(windows.json.windows.length > 0);
    assert.ok(windows.json.windows.every((w) => w.bundle_id === 'com.example.ledger'));

    const missing = await call('get_capture_manifest', { capture_id: 'no-such-capture' });
    assert.equal(missing.isError, true);
    assert.equal(missing.json.code, 'resource_not_found');
  });

  test('a documentation session from begin to end', async () => {
    const refused = await call('documentation_session_begin', { bundle_id: 'com.example.console', display_name: 'x', mode: 'readOnly' });
    assert.equal(refused.json.code, 'bundle_not_allowed');

    const begun = await call('documentation_session_begin', {
      bundle_id: 'com.example.ledger', display_name: 'Ledger tour', mode: 'interactive', ttl_seconds: 600,
    });
    assert.equal(begun.isError, false, JSON.stringify(begun.json));
    const session_id = begun.json.session_id;
    assert.equal(begun.json.status, 'active');
    assert.equal(begun.json.redaction_policy, 'required');

    assert.equal((await call('documentation_session_status', { session_id })).json.session_id, session_id);
    assert.equal((await call('launch_application', { session_id, approve: true })).json.code, 'launch_not_approved');
    const activated = await call('activate_application', { session_id });
    assert.equal(activated.json.bundle_id, 'com.example.ledger');
    assert.equal(activated.json.is_active, true);

    const snapshot = (await call('inspect_ui', { session_id, max_depth: 6, max_nodes: 500 })).json;
    assert.equal(snapshot.bundle_id, 'com.example.ledger');
    const nodes = [];
    const walk = (n) => { nodes.push(n); n.children.forEach(walk); };
    walk(snapshot.root);
    const byTitle = (t) => nodes.find((n) => n.title === t);

    const pin = await call('perform_ui_action', { session_id, element_ref: byTitle('PIN').ref, action: 'setValue', value: '1234' });
    assert.equal(pin.json.code, 'action_blocked');

    const sync = await call('perform_ui_action', { session_id, element_ref: byTitle('Sync').ref, action: 'press' });
    assert.deepEqual([sync.json.performed, sync.json.role], [true, 'AXButton']);
    const waited = await call('wait_for_ui', { session_id, predicate: 'window_title_contains', title_query: 'synced', timeout_ms: 2000 });
    assert.equal(waited.json.satisfied, true);
    assert.equal(waited.json.timed_out, false);

    const step = await call('documentation_session_capture_step', {
      session_id, window_id: 101, feature: 'Accounts overview', verification: 'verified', notes: ['synced first'],
    });
    assert.equal(step.isError, false, JSON.stringify(step.json));
    assert.equal(step.json.artifact_count, 1);
    assert.deepEqual(step.json.coverage.verified, ['Accounts overview']);

    // The next inspection makes the earlier references stale.
    await call('inspect_ui', { session_id });
    const stale = await call('perform_ui_action', { session_id, element_ref: byTitle('Sync').ref, action: 'press' });
    assert.equal(stale.json.code, 'element_stale');

    const ended = await call('documentation_session_end', { session_id });
    assert.equal(ended.json.status, 'stopped');
    assert.equal((await call('inspect_ui', { session_id })).json.code, 'session_stopped');
  });

  test('a cancelled wait_for_ui ends the call and the helper keeps serving', async () => {
    const { session_id } = (await call('documentation_session_begin', {
      bundle_id: 'com.example.ledger', display_name: 'Waits', mode: 'readOnly',
    })).json;
    const controller = new AbortController();
    const started = Date.now();
    const waiting = helper.client.callTool(
      { name: 'wait_for_ui', arguments: { session_id, predicate: 'element_appears', title_query: 'Never there', timeout_ms: 1500 } },
      undefined, { signal: controller.signal });
    setTimeout(() => controller.abort('changed my mind'), 200);
    await assert.rejects(waiting);
    assert.ok(Date.now() - started < 1200, 'the client is released at once');
    await helper.client.ping();
    // The broker still runs the wait to its timeout; the next call is served after it.
    const after = await call('permissions_status', {});
    assert.equal(after.isError, false);
  });
});
