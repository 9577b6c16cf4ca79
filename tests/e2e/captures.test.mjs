// Captures through the official MCP client: the bounded preview, the three
// artifact resources, and application capture with progress notifications.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { callJSON, connectHelper, helperBinary, makeHome, startBroker } from './harness.mjs';

function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe('captures', () => {
  let home, broker, helper;
  before(async () => { home = makeHome(); broker = await startBroker(home); helper = await connectHelper(home); });
  after(async () => { await helper.close(); await broker.stop(); home.remove(); });

  test('capture_window answers a bounded preview and links that resources/read serves', async () => {
    const result = await helper.client.callTool({
      name: 'capture_window',
      arguments: { window_id: 101, expected_bundle_id: 'com.example.ledger', ocr: true, preview_max_edge: 480 },
    });
    assert.equal(result.isError, false, result.content[0].text);
    assert.deepEqual(result.content.map((c) => c.type), ['text', 'image', 'resource_link', 'resource_link', 'resource_link']);
    const manifest = result.structuredContent;
    assert.deepEqual(JSON.parse(result.content[0].text), manifest);
    assert.ok(Math.max(manifest.pixel_width, manifest.pixel_height) > 480, 'the sample window is larger than the preview');

    const preview = Buffer.from(result.content[1].data, 'base64');
    assert.equal(result.content[1].mimeType, 'image/png');
    const size = pngSize(preview);
    assert.equal(Math.max(size.width, size.height), 480);

    const [imageLink, manifestLink, ocrLink] = result.content.slice(2);
    assert.deepEqual(
      [imageLink.name, manifestLink.name, ocrLink.name],
      ['capture-image-', 'capture-manifest-', 'capture-ocr-'].map((p) => p + manifest.capture_id));

    const image = (await helper.client.readResource({ uri: imageLink.uri })).contents[0];
    assert.equal(image.uri, imageLink.uri);
    const imageBytes = Buffer.from(image.blob, 'base64');
    assert.equal(createHash('sha256').update(imageBytes).digest('hex'), manifest.sha256);
    assert.deepEqual(pngSize(imageBytes), { width: manifest.pixel_width, height: manifest.pixel_height });

    const manifestText = (await helper.client.readResource({ uri: manifestLink.uri })).contents[0];
    assert.equal(manifestText.mimeType, 'application/json');
    assert.equal(JSON.parse(manifestText.text).capture_id, manifest.capture_id);

    const ocr = (await helper.client.readResource({ uri: ocrLink.uri })).contents[0];
    assert.equal(ocr.mimeType, 'text/plain');
    assert.ok(ocr.text.length > 0);
  });

  test('a window smaller than the preview edge comes back byte for byte, without OCR link', async () => {
    const windows = (await callJSON(helper.client, 'list_windows', { bundle_id: 'com.example.console' })).json.windows;
    const results = [];
    for (const w of windows) {
      const r = await helper.client.callTool({ name: 'capture_window', arguments: { window_id: w.id, expected_bundle_id: 'com.example.console' } });
      assert.equal(r.isError, false, r.content[0].text);
      results.push(r);
    }
    const small = results.find((r) => Math.max(r.structuredContent.pixel_width, r.structuredContent.pixel_height) <= 960);
    assert.ok(small, 'the sample desktop has a small window');
    assert.equal(small.content.length, 4);
    const full = (await helper.client.readResource({ uri: small.structuredContent.resource_uri })).contents[0];
    assert.equal(small.content[1].data, full.blob);
  });

  test('unknown resource URIs are refused as invalid params', async () => {
    await assert.rejects(helper.client.readResource({ uri: 'vantora://captures/C1/thumbnail' }),
      (e) => e.code === -32602 && e.message.includes('Unknown resource URI: vantora://captures/C1/thumbnail'));
    await assert.rejects(helper.client.readResource({ uri: 'vantora://captures/no-such-capture/image' }),
      (e) => e.code === -32602 && e.message.includes('resource_not_found: '));
  });

  test('capture_application reports progress for every window when asked', async () => {
    // The client library drops progress that arrives in the same read as the
    // response, so the notifications are taken off the transport itself.
    const progress = [];
    const deliver = helper.transport.onmessage;
    helper.transport.onmessage = (message, extra) => {
      if (message.method === 'notifications/progress') progress.push(message.params);
      deliver(message, extra);
    };
    const result = await helper.client.callTool(
      { name: 'capture_application', arguments: { bundle_id: 'com.example.console', window_policy: 'allOnScreenWindows', preview_max_edge: 320 } },
      undefined, { onprogress: () => {} });
    helper.transport.onmessage = deliver;
    const token = progress[0]?.progressToken;
    assert.ok(progress.every((p) => p.progressToken === token && token !== undefined));
    const summary = result.structuredContent;
    assert.equal(result.isError, false);
    assert.equal(summary.requested, summary.windows.length);
    assert.equal(summary.succeeded, summary.requested);
    assert.equal(result.content[0].text, `Captured ${summary.succeeded}/${summary.requested} window(s) for com.example.console.`);
    assert.deepEqual(progress.map((p) => [p.progress, p.total, p.message]),
      summary.windows.map((_, i) => [i + 1, summary.requested, `Captured window ${i + 1} of ${summary.requested}`]));

    const frontmost = await callJSON(helper.client, 'capture_application', { bundle_id: 'com.example.clock', window_policy: 'frontmostWindow' });
    assert.deepEqual(frontmost.json, { code: 'window_not_available', message: 'No eligible on-screen windows for this application' });
  });
});

// The image library is loaded with the first preview from beside the
// executable; a helper installed without it still serves everything else.
test('a helper without its preview module reports the preview failure and keeps serving', async () => {
  const home = makeHome();
  const broker = await startBroker(home);
  const lonely = join(home.dataHome, 'VantoraMCP');
  copyFileSync(helperBinary, lonely);
  const helper = await connectHelper(home, { binary: lonely });
  try {
    const capture = await callJSON(helper.client, 'capture_window',
      { window_id: 101, expected_bundle_id: 'com.example.ledger', preview_max_edge: 480 });
    assert.equal(capture.result.isError, true);
    assert.deepEqual(capture.json,
      { code: 'internal_error', message: 'The capture succeeded, but its preview could not be prepared' });
    assert.equal(helper.log.filter((l) => l.includes('Preview module could not be loaded')).length, 1, helper.log.join('\n'));
    assert.ok(helper.log.some((l) => l.includes('Failed to build capture preview') && l.includes('error=previewFailed(decodeFailed)')));

    const status = await callJSON(helper.client, 'permissions_status', {});
    assert.equal(status.result.isError, false);
  } finally {
    await helper.close();
    await broker.stop();
    home.remove();
  }
});
