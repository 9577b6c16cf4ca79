// cmake --install into a temporary prefix: the installed helper, started by
// the official MCP client through its link in bin/, reaches a broker started
// the way the systemd unit and the autostart entry start it, and gets a capture
// preview (so it found its preview module). A second start of the broker while
// one serves changes nothing.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { accessSync, constants, lstatSync, mkdtempSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { binDir, callJSON, connectHelper, makeHome, readDescriptor } from './harness.mjs';

const buildDir = dirname(binDir);  // the build puts its executables in <build>/bin

function startSession(launcher, home, args) {
  const env = { ...process.env, XDG_DATA_HOME: home.dataHome };
  const proc = spawn(launcher, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((r) => proc.once('close', (code, signal) => r({ code, signal })));
  return { proc, exited, stderr: () => stderr };
}

function hasSystemdAnalyze() {
  return spawnSync('systemd-analyze', ['--version']).status === 0;
}

// Key=value lines of an ini-like file (unit, desktop entry).
function entries(path) {
  return Object.fromEntries(readFileSync(path, 'utf8').split('\n')
    .filter((l) => /^[A-Za-z-]+=/.test(l)).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
}

describe('install', () => {
  let prefix, home, broker, helper;
  before(() => {
    prefix = mkdtempSync(join(tmpdir(), 'vantora-install-'));
    execFileSync('cmake', ['--install', buildDir, '--prefix', prefix], { stdio: ['ignore', 'ignore', 'pipe'] });
    home = makeHome();
  });
  after(async () => {
    await helper?.close();
    if (broker && broker.proc.exitCode === null) broker.proc.kill('SIGKILL');
    home?.remove();
    rmSync(prefix, { recursive: true, force: true });
  });

  test('the unit and the autostart entry run the installed session launcher, which runs the installed broker', () => {
    const launcher = join(prefix, 'libexec', 'vantora', 'vantora-broker-session');
    accessSync(launcher, constants.X_OK);
    const unit = entries(join(prefix, 'lib', 'systemd', 'user', 'vantora-broker.service'));
    assert.equal(unit.ExecStart, launcher);
    assert.equal(unit.PartOf, 'graphical-session.target');
    assert.equal(unit.WantedBy, 'graphical-session.target');
    assert.equal(unit.Restart, 'on-failure');
    assert.equal(unit.KillMode, 'process', 'applications the broker launched outlive a restart of the broker');
    const autostart = entries(join(prefix, 'share', 'vantora', 'vantora-broker.desktop'));
    assert.equal(autostart.Exec, launcher);
    assert.equal(autostart['X-systemd-skip'], 'true');
    assert.match(readFileSync(launcher, 'utf8'), new RegExp(`^broker='${join(prefix, 'bin', 'vantora-broker')}'$`, 'm'));
    assert.ok(lstatSync(join(prefix, 'bin', 'VantoraMCP')).isSymbolicLink());
    assert.equal(realpathSync(join(prefix, 'bin', 'VantoraMCP')), realpathSync(join(prefix, 'libexec', 'vantora', 'VantoraMCP')));
    accessSync(join(prefix, 'libexec', 'vantora', 'libVantoraPreview.so'), constants.R_OK);
  });

  test('systemd accepts the unit', { skip: !hasSystemdAnalyze() && 'no systemd-analyze here' }, () => {
    const runtime = mkdtempSync(join(tmpdir(), 'vantora-runtime-'));
    try {
      const unit = join(prefix, 'lib', 'systemd', 'user', 'vantora-broker.service');
      const verified = spawnSync('systemd-analyze', ['--user', 'verify', unit],
        { env: { ...process.env, XDG_RUNTIME_DIR: runtime }, encoding: 'utf8' });
      // It names what it ignores (an unknown setting, a missing program) on stderr.
      assert.equal(verified.status, 0, verified.stderr);
      assert.equal(verified.stderr, '');
    } finally {
      rmSync(runtime, { recursive: true, force: true });
    }
  });

  test('the installed helper captures through the installed broker, which runs once per folder', async () => {
    const launcher = join(prefix, 'libexec', 'vantora', 'vantora-broker-session');
    // The simulated desktop stands in for the X11 session; a later --desktop wins.
    const desktopArgs = ['--desktop', join(prefix, 'share', 'vantora', 'sample-desktop.json')];
    broker = startSession(launcher, home, desktopArgs);
    for (let i = 0; i < 400 && readDescriptor(home)?.gui_pid !== broker.proc.pid; i++) {
      if (broker.proc.exitCode !== null) assert.fail(`the broker exited: ${broker.stderr()}`);
      await sleep(25);
    }
    const descriptor = readDescriptor(home);
    assert.equal(descriptor?.gui_pid, broker.proc.pid, `no descriptor from the launched broker: ${broker.stderr()}`);

    const second = startSession(launcher, home, desktopArgs);
    const ended = await Promise.race([second.exited, sleep(10_000, undefined, { ref: false }).then(() => 'still running')]);
    if (ended === 'still running') second.proc.kill('SIGKILL');
    assert.deepEqual(ended, { code: 0, signal: null }, second.stderr());
    assert.match(second.stderr(), /a broker already serves /);
    assert.deepEqual(readDescriptor(home), descriptor);

    helper = await connectHelper(home, { binary: join(prefix, 'bin', 'VantoraMCP') });
    const status = await callJSON(helper.client, 'permissions_status', {});
    assert.equal(status.isError, false, JSON.stringify(status.json));
    const capture = await helper.client.callTool({
      name: 'capture_window',
      arguments: { window_id: 101, expected_bundle_id: 'com.example.ledger', preview_max_edge: 320 },
    });
    assert.equal(capture.isError, false, capture.content[0].text);
    const preview = capture.content.find((c) => c.type === 'image');
    assert.equal(preview?.mimeType, 'image/png');
    const png = Buffer.from(preview.data, 'base64');
    assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
    assert.ok(Math.max(png.readUInt32BE(16), png.readUInt32BE(20)) <= 320);
    await helper.close();
    helper = undefined;

    broker.proc.kill('SIGTERM');
    assert.deepEqual(await broker.exited, { code: 0, signal: null }, broker.stderr());
    assert.equal(readDescriptor(home), undefined, 'the broker removes its descriptor on exit');
  });
});
