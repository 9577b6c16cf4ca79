// Input no MCP client should send, written straight to the helper's standard
// input. The helper must answer what can be answered, keep its memory bounded,
// write nothing but JSON-RPC to standard output, and go on serving.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { makeHome, spawnRawHelper, startBroker } from './harness.mjs';

const MiB = 1024 * 1024;
// The helper holds at most one line of input (16 MiB) while reading it, and
// throws away a longer one as it arrives; with the buffer's doubling and the
// process's own ~10 MiB that stays well under this.
// Sanitized binaries keep freed memory in quarantine and shadow every byte, so
// their figure says nothing about the helper's own footprint.
const MEMORY_BOUND = (process.env.VANTORA_SANITIZED ? 1024 : 64) * MiB;

const PARSE_ERROR = -32700;
const INVALID_REQUEST = -32600;

let home, broker;
before(async () => { home = makeHome(); broker = await startBroker(home); });
after(async () => { await broker.stop(); home.remove(); });

const line = (message) => `${JSON.stringify(message)}\n`;
const request = (id, method, params) => line({ jsonrpc: '2.0', id, method, ...(params && { params }) });

// Runs body against a fresh helper, then checks that it still serves, that its
// output was JSON-RPC only, and that its peak memory stayed under the bound.
async function withHelper(body) {
  const helper = spawnRawHelper(home);
  try {
    await body(helper);
    await helper.write(request('after', 'tools/list'));
    const listed = await helper.waitFor((m) => m.id === 'after');
    assert.equal(listed.result.tools.length, 15);
    const peak = helper.peakRSS();
    assert.ok(peak < MEMORY_BOUND, `peak RSS ${(peak / MiB).toFixed(1)} MiB`);
    assert.deepEqual(helper.unparsable, []);
    for (const message of helper.messages.flatMap((m) => (Array.isArray(m) ? m : [m]))) {
      assert.equal(message.jsonrpc, '2.0', JSON.stringify(message));
    }
    return peak;
  } finally {
    assert.equal(await helper.close(), 0);
  }
}

// The answer to a line that was refused before any id could be read.
const anonymousError = (helper, code) => helper.waitFor((m) => m.id === null && m.error?.code === code);

describe('lines that cannot be read as a message', () => {
  test('a line of 100 MiB is refused as too long without being held', async () => {
    await withHelper(async (helper) => {
      await helper.write('{"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":"');
      const chunk = 'a'.repeat(MiB);
      for (let i = 0; i < 100; i++) await helper.write(chunk);
      await helper.write('"}}\n');
      await helper.write(request(2, 'ping'));
      const refused = await anonymousError(helper, PARSE_ERROR);
      assert.equal(refused.error.data, 'message too long');
      assert.deepEqual((await helper.waitFor((m) => m.id === 2)).result, {});
      assert.equal(helper.messages.some((m) => m.id === 1), false);
    });
  });

  test('invalid UTF-8 is a parse error', async () => {
    const prefix = Buffer.from('{"jsonrpc":"2.0","id":"u","method":"tools/call","params":{"name":"list_windows","arguments":{"bundle_id":"');
    const suffix = Buffer.from('"}}}\n');
    const encodings = {
      'a stray continuation byte': [0xff],
      'an overlong slash': [0xc0, 0xaf],
      'a truncated sequence': [0xe2, 0x82],
      'an encoded surrogate': [0xed, 0xa0, 0x80],
    };
    await withHelper(async (helper) => {
      for (const [name, bytes] of Object.entries(encodings)) {
        const before = helper.messages.length;
        await helper.write(Buffer.concat([prefix, Buffer.from(bytes), suffix]));
        await helper.write(request(name, 'ping'));
        await helper.waitFor((m) => m.id === name);
        const answers = helper.messages.slice(before);
        assert.deepEqual(answers.map((m) => [m.id, m.error?.code]), [[null, PARSE_ERROR], [name, undefined]], name);
      }
    });
  });

  test('JSON nested 100,000 deep is refused before parsing', async () => {
    const depth = 100_000;
    const cases = {
      arrays: '['.repeat(depth) + ']'.repeat(depth),
      objects: '{"a":'.repeat(depth) + '1' + '}'.repeat(depth),
      'inside the arguments': `{"jsonrpc":"2.0","id":"deep","method":"tools/call","params":{"name":"list_windows","arguments":${'['.repeat(depth)}${']'.repeat(depth)}}}`,
    };
    await withHelper(async (helper) => {
      for (const [name, text] of Object.entries(cases)) {
        const before = helper.messages.length;
        await helper.write(`${text}\n`);
        const refused = await anonymousError(helper, PARSE_ERROR);
        assert.equal(refused.error.data, 'nesting too deep', name);
        assert.equal(helper.messages.length, before + 1, name);
        helper.messages.length = before;  // so the next case waits for its own answer
      }
    });
  });
});

describe('messages that are not valid requests', () => {
  test('an id that is an object or an array is an invalid request with id null', async () => {
    await withHelper(async (helper) => {
      await helper.write(line({ jsonrpc: '2.0', id: { a: 1 }, method: 'ping' }));
      await helper.write(line({ jsonrpc: '2.0', id: [1], method: 'tools/list' }));
      await helper.write(request('next', 'ping'));
      await helper.waitFor((m) => m.id === 'next');
      assert.deepEqual(helper.messages.map((m) => [m.id, m.error?.code]), [[null, INVALID_REQUEST], [null, INVALID_REQUEST], ['next', undefined]]);
    });
  });

  test('a million-element batch is refused as too long', async () => {
    await withHelper(async (helper) => {
      const element = (i) => JSON.stringify({ jsonrpc: '2.0', id: i, method: 'ping' });
      const block = 10_000;
      await helper.write('[');
      for (let start = 0; start < 1_000_000; start += block) {
        const text = Array.from({ length: block }, (_, k) => element(start + k)).join(',');
        await helper.write(start === 0 ? text : `,${text}`);
      }
      await helper.write(']\n');
      const refused = await anonymousError(helper, PARSE_ERROR);
      assert.equal(refused.error.data, 'message too long');
    });
  });

  test('a batch that fits in a line but holds millions of values is refused whole', async () => {
    // Two bytes a value: within the line limit, yet each element would cost
    // a parsed value and an error answer.
    const elements = 6_000_000;
    await withHelper(async (helper) => {
      await helper.write(`[${'1,'.repeat(elements - 1)}1]\n`);
      const refused = await anonymousError(helper, INVALID_REQUEST);
      assert.equal(refused.error.data, 'batch too large');
    });
  });

  test('a batch of pings is answered as one array', async () => {
    await withHelper(async (helper) => {
      const batch = Array.from({ length: 1000 }, (_, i) => ({ jsonrpc: '2.0', id: i, method: 'ping' }));
      await helper.write(line(batch));
      const answers = await helper.waitFor(Array.isArray);
      assert.deepEqual(answers.map((a) => a.id).sort((a, b) => a - b), batch.map((m) => m.id));
    });
  });
});

test('a flood of notifications does not hold up the calls running beside it', async () => {
  const calls = 20;
  const notifications = 100_000;
  await withHelper(async (helper) => {
    const flood = [];
    for (let i = 0; i < notifications; i++) {
      flood.push(line(i % 2 ? { jsonrpc: '2.0', method: 'notifications/initialized' }
        : { jsonrpc: '2.0', method: 'notifications/unknown', params: { i } }));
      if (i % (notifications / calls) === 0) flood.push(request(`call-${flood.length}`, 'tools/call', { name: 'permissions_status', arguments: {} }));
    }
    const started = Date.now();
    await helper.write(flood.join(''));
    const ids = flood.filter((l) => l.includes('"tools/call"')).map((l) => JSON.parse(l).id);
    assert.equal(ids.length, calls);
    const answers = await Promise.all(ids.map((id) => helper.waitFor((m) => m.id === id)));
    for (const answer of answers) assert.equal(answer.result.isError, false, JSON.stringify(answer));
    assert.ok(Date.now() - started < 30_000);
    // Notifications get no answer of any kind.
    assert.equal(helper.messages.length, calls);
  });
});
