// A short real session: the official MCP client drives VantoraMCP against the
// reference broker and its sample desktop, and keeps the capture on disk.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { callJSON, connectHelper, makeHome, startBroker } from './harness.mjs';

const outDir = resolve(process.argv[2] ?? 'out');
mkdirSync(outDir, { recursive: true });
const home = makeHome();
const broker = await startBroker(home);
const helper = await connectHelper(home, { clientName: 'vantora-demo' });
const say = (label, value) => console.log(`\n# ${label}\n${typeof value === 'string' ? value : JSON.stringify(value, null, 2)}`);

try {
  const { tools } = await helper.client.listTools();
  say(`tools/list: ${tools.length} tools`, tools.map((t) => t.name).join(', '));
  say('permissions_status', (await callJSON(helper.client, 'permissions_status', {})).json);

  const apps = (await callJSON(helper.client, 'list_applications', { limit: 10 })).json;
  say('list_applications', apps.applications.map((a) => `${a.id} (${a.application_name}, ${a.window_count} windows)`).join('\n'));

  const allowed = apps.applications.find((a) => a.window_count > 0);
  const windows = (await callJSON(helper.client, 'list_windows', { bundle_id: allowed.id })).json;
  say(`list_windows ${allowed.id}`, windows.windows.map((w) => `${w.id}: ${w.title}`).join('\n'));

  const capture = await helper.client.callTool({
    name: 'capture_window',
    arguments: { window_id: windows.windows[0].id, expected_bundle_id: allowed.id, ocr: true, preview_max_edge: 640 },
  });
  if (capture.isError) throw new Error(`capture_window failed: ${capture.content[0].text}`);
  const manifest = capture.structuredContent;
  const preview = capture.content.find((c) => c.type === 'image');
  writeFileSync(join(outDir, 'preview.png'), Buffer.from(preview.data, 'base64'));
  const image = await helper.client.readResource({ uri: manifest.resource_uri });
  writeFileSync(join(outDir, 'capture.png'), Buffer.from(image.contents[0].blob, 'base64'));
  say('capture_window', {
    capture_id: manifest.capture_id,
    size: `${manifest.pixel_width}x${manifest.pixel_height}`,
    redaction: `${manifest.redaction_status} (${manifest.redaction_region_count} regions)`,
    links: capture.content.filter((c) => c.type === 'resource_link').map((c) => c.uri),
    saved: [join(outDir, 'preview.png'), join(outDir, 'capture.png')],
  });

  const session = (await callJSON(helper.client, 'documentation_session_begin', {
    bundle_id: allowed.id, display_name: 'Demo walkthrough', mode: 'interactive',
  })).json;
  if (!session.session_id) throw new Error(`documentation_session_begin failed: ${JSON.stringify(session)}`);
  say('documentation_session_begin', `${session.session_id} status=${session.status} policy=${session.redaction_policy}`);
  const snapshot = (await callJSON(helper.client, 'inspect_ui', { session_id: session.session_id, max_depth: 3 })).json;
  say('inspect_ui', `window "${snapshot.window_title}", root ${snapshot.root.role} with ${snapshot.root.child_count} children`);
  const step = (await callJSON(helper.client, 'documentation_session_capture_step', {
    session_id: session.session_id, window_id: windows.windows[0].id, feature: 'Main window', verification: 'verified',
  })).json;
  say('documentation_session_capture_step', `${step.steps?.length} step(s), artifacts ${step.artifact_count}/${step.max_artifacts}`);
  const ended = (await callJSON(helper.client, 'documentation_session_end', { session_id: session.session_id })).json;
  say('documentation_session_end', `status=${ended.status}, coverage verified: ${ended.coverage.verified.join(', ')}`);
} finally {
  await helper.close();
  await broker.stop();
  home.remove();
}
console.log(`\nPreview and full image written to ${outDir}`);
