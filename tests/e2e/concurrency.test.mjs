// Many calls in flight at once: every call is answered exactly once or
// cancelled, nothing deadlocks, output lines stay whole, and the broker never
// sees a second request on a connection before it has answered the first.
import assert from 'node:assert/strict';
import { readdirSync, readlinkSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { callJSON, connectHelper, makeHome, spawnRawHelper, startBroker, tracedRequests } from './harness.mjs';

const IN_FLIGHT = 32;
const OVERALL_BOUND_MS = 30_000;

let home, broker, sessionID;
before(async () => {
  home = makeHome();
  broker = await startBroker(home, { trace: true });
  const setup = await connectHelper(home);
  sessionID = (await callJSON(setup.client, 'documentation_session_begin', {
    bundle_id: 'com.example.ledger', display_name: 'Concurrency', mode: 'readOnly',
  })).json.session_id;
  await setup.close();
});
after(async () => { await broker.stop(); home.remove(); });

const neverAppears = (timeout_ms) => ({
  name: 'wait_for_ui',
  arguments: { session_id: sessionID, predicate: 'element_appears', title_query: 'Never there', timeout_ms },
});

// The mix, by position: what each call is and what its answer must be.
function plannedCall(i) {
  switch (i % 8) {
    case 0:
    case 1: return { kind: 'served', call: { name: 'permissions_status', arguments: {} } };
    case 2: return { kind: 'served', call: { name: 'list_windows', arguments: { bundle_id: 'com.example.ledger' } } };
    case 3: return { kind: 'served', call: { name: 'inspect_ui', arguments: { session_id: sessionID, max_depth: 3 } } };
    case 4: return { kind: 'waited', call: neverAppears(200) };
    case 5: return { kind: 'refused', call: { name: 'capture_window', arguments: { window_id: 'x' } } };
    case 6: return { kind: 'aborted', call: neverAppears(400) };
    default: return { kind: 'timedOut', call: neverAppears(400) };
  }
}

function checkAnswer(kind, result) {
  const json = JSON.parse(result.content[0].text);
  if (kind === 'served') assert.equal(result.isError, false, JSON.stringify(json));
  if (kind === 'waited') assert.deepEqual([json.satisfied, json.timed_out], [false, true]);
  if (kind === 'refused') assert.equal(json.code, 'invalid_argument');
}

test('32 calls in flight from one client', async () => {
  const helper = await connectHelper(home);
  const clientErrors = [];
  helper.client.onerror = (e) => clientErrors.push(e);
  try {
    const started = Date.now();
    const settled = new Map();
    const calls = Array.from({ length: IN_FLIGHT }, async (_, i) => {
      const { kind, call } = plannedCall(i);
      const controller = new AbortController();
      if (kind === 'aborted') setTimeout(() => controller.abort(), 100);
      const options = { signal: controller.signal, ...(kind === 'timedOut' && { timeout: 100 }) };
      try {
        checkAnswer(kind, await helper.client.callTool(call, undefined, options));
        settled.set(i, settled.has(i) ? 'twice' : 'answered');
      } catch (error) {
        assert.ok(kind === 'aborted' || kind === 'timedOut', `${kind} call ${i} failed: ${error}`);
        settled.set(i, settled.has(i) ? 'twice' : 'rejected');
      }
    });
    await Promise.all(calls);
    assert.ok(Date.now() - started < OVERALL_BOUND_MS);
    assert.equal(settled.size, IN_FLIGHT);
    for (let i = 0; i < IN_FLIGHT; i++) {
      const expected = ['aborted', 'timedOut'].includes(plannedCall(i).kind) ? 'rejected' : 'answered';
      assert.equal(settled.get(i), expected, `call ${i}`);
    }
    // The helper is still fine, and it held one broker connection throughout.
    assert.equal((await callJSON(helper.client, 'permissions_status', {})).isError, false);
    assert.equal(unixSockets(helper.transport.pid), 1);
    // A cancelled call's late answer would show up here as an unknown id.
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(clientErrors.map(String), []);
  } finally {
    await helper.close();
  }
});

test('raw output stays one whole message a line, each request answered at most once', async () => {
  const helper = spawnRawHelper(home);
  try {
    const lines = [];
    const cancelled = new Set();
    for (let i = 0; i < IN_FLIGHT; i++) {
      const { call } = plannedCall(i);
      lines.push(JSON.stringify({ jsonrpc: '2.0', id: i, method: 'tools/call', params: call }));
      if (i % 8 >= 6) {
        lines.push(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: i } }));
        cancelled.add(i);
      }
    }
    lines.push(JSON.stringify({ jsonrpc: '2.0', id: 'last', method: 'ping' }));
    await helper.write(`${lines.join('\n')}\n`);
    await helper.waitFor((m) => m.id === 'last');
    const remaining = [...Array(IN_FLIGHT).keys()].filter((i) => !cancelled.has(i));
    await Promise.all(remaining.map((i) => helper.waitFor((m) => m.id === i, OVERALL_BOUND_MS)));
    await new Promise((r) => setTimeout(r, 1000));  // time for any answer that should not come

    assert.deepEqual(helper.unparsable, []);
    for (let i = 0; i < IN_FLIGHT; i++) {
      const answers = helper.messages.filter((m) => m.id === i);
      if (cancelled.has(i)) assert.ok(answers.length <= 1, `cancelled call ${i}: ${answers.length} answers`);
      else assert.equal(answers.length, 1, `call ${i}`);
    }
  } finally {
    assert.equal(await helper.close(), 0);
  }
});

test('the broker never had a request waiting behind another on one connection', async () => {
  await broker.stop();
  const traced = tracedRequests(broker.stderr());
  assert.ok(traced.length > IN_FLIGHT, `${traced.length} requests traced`);
  assert.deepEqual(traced.filter((r) => r.waiting > 0), []);
});

// Sockets the process holds open besides its standard streams (which node
// makes socket pairs too).
function unixSockets(pid) {
  return readdirSync(`/proc/${pid}/fd`)
    .filter((fd) => Number(fd) > 2 && safeReadlink(`/proc/${pid}/fd/${fd}`).startsWith('socket:'))
    .length;
}

function safeReadlink(path) {
  try {
    return readlinkSync(path);
  } catch {
    return '';  // closed meanwhile
  }
}
