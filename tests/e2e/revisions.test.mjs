// Every protocol revision the helper speaks, each through a client that speaks it:
// the stateless revision through the newest client library, the handshake
// revisions through the SDK releases that agree them, and raw pipes for the
// shape of each revision's answers.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { Client as ModernClient } from '@modelcontextprotocol/client';
import { StdioClientTransport as ModernStdioTransport } from '@modelcontextprotocol/client/stdio';
import { Client as Client2025 } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as Stdio2025 } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as Client0326 } from 'sdk-2025-03-26/client/index.js';
import { StdioClientTransport as Stdio0326 } from 'sdk-2025-03-26/client/stdio.js';
import { Client as Client1105 } from 'sdk-2024-11-05/client/index.js';
import { StdioClientTransport as Stdio1105 } from 'sdk-2024-11-05/client/stdio.js';
import { helperBinary, helperEnvironment, makeHome, spawnRawHelper, startBroker } from './harness.mjs';

const STATELESS = '2026-07-28';
const SUPPORTED = ['2026-07-28', '2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05'];
const capture = { name: 'capture_window', arguments: { window_id: 101, expected_bundle_id: 'com.example.ledger', preview_max_edge: 320 } };
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function connect(Client, Transport, home, options) {
  const transport = new Transport({ command: helperBinary, args: [], env: helperEnvironment(home), stderr: 'pipe' });
  const client = new Client({ name: 'vantora-e2e', version: '1.0.0' }, options ?? { capabilities: {} });
  await client.connect(transport);
  return { client, transport };
}

const modernOptions = (mode) => ({ versionNegotiation: { mode } });
const textJSON = (result) => JSON.parse(result.content[0].text);

describe('protocol revisions', () => {
  let home, broker;
  before(async () => { home = makeHome(); broker = await startBroker(home); });
  after(async () => { await broker.stop(); home.remove(); });

  test('each revision over raw pipes: content types of a capture, resultType, discovery and refusals', async () => {
    const meta = (version) => ({
      'io.modelcontextprotocol/protocolVersion': version,
      'io.modelcontextprotocol/clientCapabilities': {},
    });
    const cases = [
      { revision: '2024-11-05', handshake: true, links: false },
      { revision: '2025-03-26', handshake: true, links: false },
      { revision: '2025-06-18', handshake: true, links: true },
      { revision: '2025-11-25', handshake: true, links: true },
      { revision: STATELESS, handshake: false, links: true },
    ];
    for (const { revision, handshake, links } of cases) {
      const raw = spawnRawHelper(home);
      try {
        const params = handshake ? { ...capture } : { ...capture, _meta: meta(revision) };
        if (handshake) {
          await raw.write(`${JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'initialize', params: { protocolVersion: revision, capabilities: {}, clientInfo: { name: 'raw', version: '1' } } })}\n`);
          const init = await raw.waitFor((m) => m.id === 0);
          assert.equal(init.result.protocolVersion, revision);
        }
        await raw.write(`${JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params })}\n`);
        await raw.write(`${JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/list', params: handshake ? {} : { _meta: meta(revision) } })}\n`);
        const result = (await raw.waitFor((m) => m.id === 1)).result;
        const list = (await raw.waitFor((m) => m.id === 2)).result;
        assert.equal(result.isError, false, `${revision}: ${result.content[0].text}`);
        const types = result.content.map((c) => c.type);
        assert.deepEqual(types, links ? ['text', 'image', 'resource_link', 'resource_link'] : ['text', 'image'], revision);
        assert.equal(JSON.parse(result.content[0].text).resource_uri, result.structuredContent.resource_uri, revision);
        if (handshake) {
          assert.equal(result.resultType, undefined, revision);
          assert.equal(list.ttlMs, undefined, revision);
        } else {
          assert.equal(result.resultType, 'complete');
          assert.deepEqual(result._meta['io.modelcontextprotocol/serverInfo'], { name: 'Vantora', version: '0.1.0' });
          assert.equal(list.resultType, 'complete');
          assert.deepEqual([list.ttlMs, list.cacheScope], [86_400_000, 'public']);
          // A read's answer is written ahead as text; the envelope's members still join it.
          await raw.write(`${JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'resources/read', params: { uri: result.structuredContent.resource_uri, _meta: meta(revision) } })}\n`);
          const read = (await raw.waitFor((m) => m.id === 3)).result;
          assert.deepEqual([read.resultType, read.ttlMs, read.cacheScope], ['complete', 86_400_000, 'private']);
          assert.deepEqual(read._meta, { 'io.modelcontextprotocol/serverInfo': { name: 'Vantora', version: '0.1.0' } });
          assert.equal(sha256(Buffer.from(read.contents[0].blob, 'base64')), result.structuredContent.sha256);
        }
        assert.equal(list.tools.length, 15, revision);
      } finally {
        await raw.close();
      }
    }

    const raw = spawnRawHelper(home);
    try {
      const send = (message) => raw.write(`${JSON.stringify({ jsonrpc: '2.0', ...message })}\n`);
      await send({ id: 'v', method: 'tools/list', params: { _meta: meta('1900-01-01') } });
      await send({ id: 'caps', method: 'tools/list', params: { _meta: { 'io.modelcontextprotocol/protocolVersion': STATELESS } } });
      await send({ id: 'd', method: 'server/discover', params: { _meta: meta(STATELESS) } });
      await send({ id: 'ping', method: 'ping', params: { _meta: meta(STATELESS) } });
      await send({ id: 'r', method: 'resources/read', params: { uri: 'vantora://captures/C1/thumbnail', _meta: meta(STATELESS) } });
      assert.deepEqual((await raw.waitFor((m) => m.id === 'v')).error,
        { code: -32022, message: 'Unsupported protocol version', data: { supported: SUPPORTED, requested: '1900-01-01' } });
      assert.equal((await raw.waitFor((m) => m.id === 'caps')).error.code, -32602);
      const discovered = (await raw.waitFor((m) => m.id === 'd')).result;
      assert.deepEqual(discovered, {
        supportedVersions: SUPPORTED,
        capabilities: { tools: { listChanged: false }, resources: { subscribe: false, listChanged: false } },
        resultType: 'complete',
        _meta: { 'io.modelcontextprotocol/serverInfo': { name: 'Vantora', version: '0.1.0' } },
        ttlMs: 86_400_000,
        cacheScope: 'public',
      });
      assert.equal((await raw.waitFor((m) => m.id === 'ping')).error.code, -32601);
      assert.deepEqual((await raw.waitFor((m) => m.id === 'r')).error, {
        code: -32602, message: 'Unknown resource URI: vantora://captures/C1/thumbnail', data: { uri: 'vantora://captures/C1/thumbnail' },
      });
      assert.deepEqual(raw.unparsable, []);
    } finally {
      await raw.close();
    }
  });

  test('the newest client pinned to the stateless revision: a full session', async () => {
    const { client, transport } = await connect(ModernClient, ModernStdioTransport, home, modernOptions({ pin: STATELESS }));
    try {
      assert.equal(client.getProtocolEra(), 'modern');
      assert.deepEqual(client.getDiscoverResult().supportedVersions, SUPPORTED);
      assert.equal((await client.listTools()).tools.length, 15);

      const captured = await client.callTool({ ...capture, arguments: { ...capture.arguments, ocr: true } });
      assert.equal(captured.isError, false, captured.content[0].text);
      const manifest = captured.structuredContent;
      const links = captured.content.filter((c) => c.type === 'resource_link');
      assert.equal(links.length, 3);
      const image = (await client.readResource({ uri: manifest.resource_uri })).contents[0];
      assert.equal(sha256(Buffer.from(image.blob, 'base64')), manifest.sha256);
      for (const link of links) {
        const read = (await client.readResource({ uri: link.uri })).contents[0];
        assert.equal(read.uri, link.uri);
      }
      await assert.rejects(client.readResource({ uri: 'vantora://captures/no-such-capture/image' }),
        (e) => e.code === -32602 && e.message.includes('resource_not_found'));

      const progress = [];
      const application = await client.callTool(
        { name: 'capture_application', arguments: { bundle_id: 'com.example.console', window_policy: 'allOnScreenWindows', preview_max_edge: 320 } },
        { onprogress: (p) => progress.push(p) });
      assert.equal(application.isError, false, application.content[0].text);
      assert.ok(progress.length >= 1 && progress.every((p) => p.total === application.structuredContent.requested), JSON.stringify(progress));

      const refused = await client.callTool({ name: 'capture_window', arguments: { window_id: 101 } });
      assert.equal(refused.isError, true);
      assert.equal(textJSON(refused).code, 'invalid_argument');

      const session = textJSON(await client.callTool({ name: 'documentation_session_begin', arguments: {
        bundle_id: 'com.example.ledger', display_name: 'Modern tour', mode: 'interactive' } }));
      const snapshot = textJSON(await client.callTool({ name: 'inspect_ui', arguments: { session_id: session.session_id, max_depth: 6 } }));
      const nodes = [];
      const walk = (n) => { nodes.push(n); n.children.forEach(walk); };
      walk(snapshot.root);
      const sync = nodes.find((n) => n.title === 'Sync');
      const pressed = textJSON(await client.callTool({ name: 'perform_ui_action', arguments: { session_id: session.session_id, element_ref: sync.ref, action: 'press' } }));
      assert.equal(pressed.performed, true);

      const controller = new AbortController();
      const started = Date.now();
      const waiting = client.callTool(
        { name: 'wait_for_ui', arguments: { session_id: session.session_id, predicate: 'element_appears', title_query: 'Never there', timeout_ms: 1500 } },
        { signal: controller.signal });
      setTimeout(() => controller.abort('changed my mind'), 200);
      await assert.rejects(waiting);
      assert.ok(Date.now() - started < 1200, 'the client is released at once');
      const ended = textJSON(await client.callTool({ name: 'documentation_session_end', arguments: { session_id: session.session_id } }));
      assert.equal(ended.status, 'stopped');
    } finally {
      await client.close();
      await transport.close?.();
    }
  });

  test('the newest client in auto mode settles on the stateless revision', async () => {
    const { client } = await connect(ModernClient, ModernStdioTransport, home, modernOptions('auto'));
    try {
      assert.equal(client.getProtocolEra(), 'modern');
      assert.equal(client.getNegotiatedProtocolVersion(), STATELESS);
      const status = await client.callTool({ name: 'permissions_status', arguments: {} });
      assert.equal(status.isError, false, status.content[0].text);
      assert.deepEqual(client.getDiscoverResult().supportedVersions, SUPPORTED);
    } finally {
      await client.close();
    }
  });

  for (const { label, Client, Transport, agreed, links } of [
    { label: 'SDK 1.32', Client: Client2025, Transport: Stdio2025, agreed: '2025-11-25', links: 2 },
    { label: 'SDK 1.11', Client: Client0326, Transport: Stdio0326, agreed: '2025-03-26', links: 0 },
    { label: 'SDK 1.0', Client: Client1105, Transport: Stdio1105, agreed: '2024-11-05', links: 0 },
  ]) {
    test(`${label} agrees ${agreed}, captures and reads the image through its resource_uri`, async () => {
      const { client } = await connect(Client, Transport, home);
      try {
        if (client.getNegotiatedProtocolVersion) assert.equal(client.getNegotiatedProtocolVersion(), agreed);
        assert.equal((await client.listTools()).tools.length, 15);
        const result = await client.callTool(capture);
        assert.equal(result.isError, false);
        assert.equal(result.content.filter((c) => c.type === 'resource_link').length, links);
        const manifest = textJSON(result);
        const image = (await client.readResource({ uri: manifest.resource_uri })).contents[0];
        assert.equal(sha256(Buffer.from(image.blob, 'base64')), manifest.sha256);
      } finally {
        await client.close();
      }
    });
  }
});
