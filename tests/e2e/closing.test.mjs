// The end of input is no cancellation: what was asked before the client closed
// the helper's input is still answered, and the helper then exits with 0.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { makeHome, spawnRawHelper, startBroker } from './harness.mjs';

let home;
before(() => { home = makeHome(); });  // no broker: Vantora is not running
after(() => home.remove());

const line = (message) => `${JSON.stringify(message)}\n`;
const toolCall = (id, name, args) =>
  line({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, ...(args && { arguments: args }) } });
const textOf = (message) => JSON.parse(message.result.content[0].text);

// Writes the lines and closes the input at once; returns the answers by id.
async function askThenClose(text) {
  const helper = spawnRawHelper(home);
  await helper.write(text);
  assert.equal(await helper.close(), 0, helper.stderr());
  assert.deepEqual(helper.unparsable, []);
  return new Map(helper.messages.map((m) => [m.id, m]));
}

test('a call still backing off from a missing broker is answered after the input ends', async () => {
  const answers = await askThenClose(toolCall(1, 'permissions_status') + toolCall(2, 'list_windows', { bundle_id: 7 }));
  assert.deepEqual(textOf(answers.get(1)), {
    code: 'vantora_unavailable', message: 'Vantora is not running or MCP integration is not enabled',
  });
  assert.equal(textOf(answers.get(2)).code, 'invalid_argument');
});

test('argument errors and unknown tools are answered however soon the input ends', async () => {
  for (let run = 0; run < 20; run++) {
    const answers = await askThenClose(toolCall(1, 'list_windows', { bundle_id: 7 }) + toolCall(2, 'No_Such_Tool'));
    assert.equal(textOf(answers.get(1)).code, 'invalid_argument', `run ${run}`);
    assert.equal(textOf(answers.get(2)).message, 'Unknown tool: No_Such_Tool', `run ${run}`);
  }
});

test('a batch whose call outlasts the end of input still answers what was ready', async () => {
  // Every answer of this broker comes 5 s late: the call outlasts the grace.
  const broker = await startBroker(home, { faults: ['slow=5000'] });
  try {
    const helper = spawnRawHelper(home);
    await helper.write(`[${JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' })},` +
      `${JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'permissions_status' } })}]\n`);
    assert.equal(await helper.close(), 0, helper.stderr());
    assert.deepEqual(helper.unparsable, []);
    assert.equal(helper.messages.length, 1, JSON.stringify(helper.messages));
    const [answers] = helper.messages;
    assert.ok(Array.isArray(answers), 'answered as a batch');
    assert.deepEqual(answers.map((m) => m.id), [1]);
    assert.ok(answers[0].result.tools.length > 0);
  } finally {
    await broker.stop();
  }
});
