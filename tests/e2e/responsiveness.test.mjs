// Requests the broker has no part in are answered at once, even while every
// worker of the helper waits on the broker.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeHome, spawnRawHelper, startBroker } from './harness.mjs';

const WORKERS = 8;
const WAIT_MS = 2000;

let home, broker;
before(async () => { home = makeHome(); broker = await startBroker(home); });
after(async () => { await broker.stop(); home.remove(); });

const line = (message) => `${JSON.stringify(message)}\n`;
const request = (id, method, params) => line({ jsonrpc: '2.0', id, method, ...(params && { params }) });
const toolCall = (id, name, args) => request(id, 'tools/call', { name, arguments: args });

test('the catalogue, argument errors and ping do not wait behind waits on the broker', async (t) => {
  const helper = spawnRawHelper(home);
  try {
    await helper.write(toolCall('begin', 'documentation_session_begin',
      { bundle_id: 'com.example.ledger', display_name: 'Busy', mode: 'readOnly' }));
    const begun = await helper.waitFor((m) => m.id === 'begin');
    const { session_id } = JSON.parse(begun.result.content[0].text);
    for (let i = 0; i < WORKERS; i++) {
      await helper.write(toolCall(`wait${i}`, 'wait_for_ui',
        { session_id, predicate: 'element_appears', title_query: 'Never there', timeout_ms: WAIT_MS }));
    }
    // The waits reach the workers; the broker runs them one at a time.
    await sleep(200);
    const timed = async (id, text) => {
      const sent = performance.now();
      await helper.write(text);
      const answer = await helper.waitFor((m) => m.id === id);
      return { answer, ms: performance.now() - sent };
    };
    const listed = await timed('list', request('list', 'tools/list'));
    const refused = await timed('bad', toolCall('bad', 'wait_for_ui', { session_id }));
    const pinged = await timed('ping', request('ping', 'ping'));
    t.diagnostic(`tools/list ${listed.ms.toFixed(1)} ms, argument error ${refused.ms.toFixed(1)} ms, ping ${pinged.ms.toFixed(1)} ms`);

    assert.equal(listed.answer.result.tools.length, 15);
    assert.equal(refused.answer.result.isError, true);
    assert.equal(JSON.parse(refused.answer.result.content[0].text).code, 'invalid_argument');
    assert.deepEqual(pinged.answer.result, {});
    // Answered while the first wait still held the broker.
    assert.equal(helper.messages.filter((m) => String(m.id).startsWith('wait')).length, 0);
    for (let i = 0; i < WORKERS; i++) await helper.waitFor((m) => m.id === `wait${i}`);
  } finally {
    assert.equal(await helper.close(), 0);
  }
});
