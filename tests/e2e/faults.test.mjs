// The helper against a broker that misbehaves: every kind of bad answer, a
// broker killed or restarted, a descriptor that must not be trusted, and a
// listen queue that never drains. Each failure must reach the client as an
// error result, be logged once, and leave the helper ready for the next call.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, chownSync, readFileSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { after, before, beforeEach, describe, test } from 'node:test';
import { callJSON, connectHelper, descriptorPath, ipcFailures, makeHome, readDescriptor, startBroker, tracedRequests } from './harness.mjs';

const UNREACHABLE = { code: 'broker_unavailable', message: 'Could not reach the Vantora broker' };
const INTERNAL = { code: 'internal_error', message: 'Internal error' };
const DEADLINE = { code: 'deadline_exceeded', message: 'The request exceeded its deadline' };
const UNAVAILABLE = { code: 'vantora_unavailable', message: 'Vantora is not running or MCP integration is not enabled' };

const TOOL = 'permissions_status';

// One helper for the whole file, so that every recovery happens in the same process.
let home, helper;
before(async () => { home = makeHome(); helper = await connectHelper(home); });
after(async () => { await helper.close(); home.remove(); });

async function withBroker(options, body) {
  const broker = await startBroker(home, options);
  try {
    return await body(broker);
  } finally {
    await broker.stop();
  }
}

// A failing call: its JSON error and the one "IPC request failed" line it logged.
async function failingCall(name = TOOL, args = {}) {
  helper.log.length = 0;
  const { isError, json, result } = await callJSON(helper.client, name, args);
  assert.equal(isError, true, JSON.stringify(json));
  assert.equal(result.structuredContent, undefined);
  const logged = ipcFailures(helper.log, name);
  assert.equal(logged.length, 1, helper.log.join('\n'));
  return { json, logged: logged[0] };
}

async function assertServed(name = TOOL, args = {}) {
  const { isError, json } = await callJSON(helper.client, name, args);
  assert.equal(isError, false, JSON.stringify(json));
  return json;
}

const recoversWithNormalBroker = () => withBroker({}, () => assertServed());

describe('a broker that answers badly on every attempt', () => {
  // A fresh helper holds no connection to an earlier broker, which would cost an attempt.
  beforeEach(async () => { await helper.close(); helper = await connectHelper(home); });
  const rows = [
    { fault: 'close', expected: UNREACHABLE, logged: 'connectionFailed' },
    { fault: 'wrong-id', expected: INTERNAL, logged: 'requestIDMismatch' },
    { fault: 'oversized', expected: UNREACHABLE, logged: 'connectionFailed' },
    { fault: 'truncated', expected: UNREACHABLE, logged: 'connectionFailed' },
    { fault: 'garbage', expected: INTERNAL, logged: 'malformedResponse' },
    // An error beside a result wins, and a broker error is passed through, not retried.
    { fault: 'both', expected: { code: 'internal_error', message: 'Injected fault: result and error' },
      logged: 'brokerError(internal_error: Injected fault: result and error)', attempts: 1 },
  ];
  for (const { fault, expected, logged, attempts = 4 } of rows) {
    test(fault, async () => {
      await withBroker({ faults: [fault], trace: true }, async (broker) => {
        const failure = await failingCall();
        assert.deepEqual(failure.json, expected);
        assert.equal(failure.logged, logged);
        await broker.stop();
        assert.equal(tracedRequests(broker.stderr()).length, attempts, 'requests the broker received');
      });
      await recoversWithNormalBroker();
    });
  }
});

// The broker numbers the requests it receives; a fault on the first one only
// costs the helper one retry.
describe('a broker that answers badly once', () => {
  for (const fault of ['close', 'wrong-id', 'oversized', 'truncated', 'garbage']) {
    test(`${fault}@1 is retried and recovers`, async () => {
      helper.log.length = 0;
      await withBroker({ faults: [`${fault}@1`] }, () => assertServed());
      assert.deepEqual(ipcFailures(helper.log, TOOL), []);
    });
  }
});

// Once the broker has read an action it may have performed it: a bad answer
// is reported, and the action never sent again.
describe('an action reaches the broker at most once', () => {
  beforeEach(async () => { await helper.close(); helper = await connectHelper(home); });
  const ACTION = { session_id: 'S-unknown', element_ref: 'E1', action: 'press' };
  const rows = [
    { fault: 'close', expected: UNREACHABLE, logged: 'connectionFailed' },
    { fault: 'wrong-id', expected: INTERNAL, logged: 'requestIDMismatch' },
    { fault: 'garbage', expected: INTERNAL, logged: 'malformedResponse' },
  ];
  for (const { fault, expected, logged } of rows) {
    test(fault, async () => {
      await withBroker({ faults: [fault], trace: true }, async (broker) => {
        const failure = await failingCall('perform_ui_action', ACTION);
        assert.deepEqual(failure.json, expected);
        assert.equal(failure.logged, logged);
        await broker.stop();
        assert.equal(tracedRequests(broker.stderr()).length, 1, 'requests the broker received');
      });
    });
  }

  // 200 characters, each with 3000 combining marks: 1.2 MB of UTF-8.
  test('one too large for a frame is refused without being sent', async () => {
    const value = ('a' + '\u0301'.repeat(3000)).repeat(200);
    await withBroker({ trace: true }, async (broker) => {
      helper.log.length = 0;
      const { isError, json } = await callJSON(helper.client, 'perform_ui_action', { ...ACTION, action: 'setValue', value });
      assert.equal(isError, true);
      assert.deepEqual(json, { code: 'invalid_argument', message: 'value is too large to send' });
      assert.deepEqual(ipcFailures(helper.log, 'perform_ui_action'), []);
      await broker.stop();
      assert.equal(tracedRequests(broker.stderr()).length, 0, 'requests the broker received');
    });
  });
});

describe('cancellation', () => {
  test('a cancelled call is not tried again', async () => {
    await withBroker({ faults: ['close'], trace: true }, async (broker) => {
      const controller = new AbortController();
      const calling = callJSON(helper.client, TOOL, {}, { signal: controller.signal });
      await new Promise((r) => setTimeout(r, 100));
      controller.abort();
      await assert.rejects(calling);
      // Past the whole back-off, in which the retries would have come.
      await new Promise((r) => setTimeout(r, 1500));
      await broker.stop();
      assert.equal(tracedRequests(broker.stderr()).length, 1, 'requests the broker received');
    });
    await recoversWithNormalBroker();
  });

  test('a cancelled resource read is not tried again', async () => {
    await withBroker({ faults: ['close'], trace: true }, async (broker) => {
      const controller = new AbortController();
      const reading = helper.client.readResource({ uri: 'vantora://captures/C1/image' }, { signal: controller.signal });
      await new Promise((r) => setTimeout(r, 100));
      controller.abort();
      await assert.rejects(reading);
      await new Promise((r) => setTimeout(r, 1500));
      await broker.stop();
      assert.equal(tracedRequests(broker.stderr()).length, 1, 'requests the broker received');
    });
    await recoversWithNormalBroker();
  });
});

describe('deadlines', () => {
  // A capture with a one-second deadline fails at about that time: as passed
  // its deadline when the broker had its request, as unreachable when the
  // broker never took the connection.
  async function assertEndsAtDeadline(expected, logged) {
    const started = Date.now();
    const failure = await failingCall('capture_window', { window_id: 101, expected_bundle_id: 'com.example.ledger', deadline_ms: 1000 });
    const elapsed = Date.now() - started;
    assert.deepEqual(failure.json, expected);
    assert.equal(failure.logged, logged);
    assert.ok(elapsed >= 900 && elapsed < 3000, `ended after ${elapsed} ms`);
  }

  test('an answer slower than the deadline ends the call at its deadline', async () => {
    await withBroker({ faults: ['slow=1500'], trace: true }, async (broker) => {
      await assertEndsAtDeadline(DEADLINE, 'deadlineExceeded');
      await broker.stop();
      assert.equal(tracedRequests(broker.stderr()).length, 1, 'requests the broker received');
    });
    await recoversWithNormalBroker();
  });

  test('a listen queue that never drains ends the call at its deadline', async () => {
    await withBroker({ faults: ['refuse-accept'] }, async () => {
      const socketPath = readDescriptor(home).socket_path;
      const fillers = await fillListenQueue(socketPath);
      try {
        await assertEndsAtDeadline(UNREACHABLE, 'connectionFailed');
      } finally {
        for (const socket of fillers) socket.destroy();
      }
    });
    await recoversWithNormalBroker();
  });
});

// Connects until the kernel refuses one more pending connection.
async function fillListenQueue(socketPath) {
  const sockets = [];
  for (let i = 0; i < 16; i++) {
    const socket = connect(socketPath);
    const accepted = await new Promise((resolve) => {
      socket.once('connect', () => resolve(true));
      socket.once('error', () => resolve(false));
    });
    if (!accepted) {
      assert.ok(sockets.length > 0, 'the queue held at least one connection');
      return sockets;
    }
    sockets.push(socket);
  }
  assert.fail('the listen queue never filled');
}

describe('a broker that goes away', () => {
  test('killed in the middle of a call, then replaced by a new broker', async () => {
    const killed = await startBroker(home, { faults: ['slow=5000'] });
    const oldToken = readDescriptor(home).session_token;
    helper.log.length = 0;
    const calling = callJSON(helper.client, TOOL, {});
    await new Promise((r) => setTimeout(r, 300));
    await killed.stop('SIGKILL');
    const { isError, json } = await calling;
    assert.equal(isError, true);
    // The retries find the descriptor left behind, naming a dead process.
    assert.deepEqual(json, UNAVAILABLE);
    assert.deepEqual(ipcFailures(helper.log, TOOL), ['descriptorInvalid(processNotAlive)']);

    await withBroker({}, async () => {
      assert.notEqual(readDescriptor(home).session_token, oldToken);
      await assertServed();
    });
  });

  test('restarted between calls', async () => {
    await withBroker({}, () => assertServed());
    helper.log.length = 0;
    await withBroker({}, () => assertServed());
    assert.deepEqual(ipcFailures(helper.log, TOOL), [], 'the stale connection is retried silently');
  });
});

describe('a descriptor that must not be trusted', () => {
  const deadPID = () => spawnSync('true').pid;
  const rows = [
    { name: 'readable by others', logged: 'groupOrOtherPermissionBitsSet', spoil: (path) => chmodSync(path, 0o644) },
    { name: 'expired', logged: 'expired', spoil: (path, d) => writeDescriptor(path, { ...d, expires_at: '2020-01-01T00:00:00Z' }) },
    { name: 'naming a dead process', logged: 'processNotAlive', spoil: (path, d) => writeDescriptor(path, { ...d, gui_pid: deadPID() }) },
    { name: 'owned by another user', logged: 'notOwnedByCurrentUser', spoil: (path) => chownSync(path, 65534, 65534),
      skip: process.getuid() !== 0 && 'changing the owner needs root' },
  ];
  for (const { name, logged, spoil, skip } of rows) {
    test(name, { skip }, async () => {
      await withBroker({}, async () => {
        const path = descriptorPath(home);
        const good = readFileSync(path);
        spoil(path, JSON.parse(good));
        // A fresh helper, since a connected one would not read the descriptor again.
        const fresh = await connectHelper(home);
        try {
          const { isError, json } = await callJSON(fresh.client, TOOL, {});
          assert.equal(isError, true);
          assert.deepEqual(json, UNAVAILABLE);
          assert.deepEqual(ipcFailures(fresh.log, TOOL), [`descriptorInvalid(${logged})`]);

          writeFileSync(path, good, { mode: 0o600 });
          chmodSync(path, 0o600);
          chownSync(path, process.getuid(), process.getgid());
          const served = await callJSON(fresh.client, TOOL, {});
          assert.equal(served.isError, false, JSON.stringify(served.json));
        } finally {
          await fresh.close();
        }
      });
    });
  }
});

function writeDescriptor(path, descriptor) {
  writeFileSync(path, JSON.stringify(descriptor), { mode: 0o600 });
}
