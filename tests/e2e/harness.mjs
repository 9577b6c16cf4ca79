// Shared set-up for the end-to-end tests and the demo: a temporary home, the
// reference broker in it, and the official MCP client driving VantoraMCP.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = new URL('.', import.meta.url).pathname;
export const sourceDir = process.env.VANTORA_SOURCE_DIR ?? resolve(here, '../..');
export const binDir = process.env.VANTORA_BIN_DIR ?? join(sourceDir, 'build', 'bin');
export const helperBinary = join(binDir, 'VantoraMCP');
export const brokerBinary = join(binDir, 'vantora-broker');

// A data home whose Vantora/MCP folder is where the helper looks for the broker.
export function makeHome() {
  const dataHome = mkdtempSync(join(tmpdir(), 'vantora-e2e-'));
  return {
    dataHome,
    baseDir: join(dataHome, 'Vantora', 'MCP'),
    remove: () => rmSync(dataHome, { recursive: true, force: true }),
  };
}

// trace: the broker logs each request with the requests waiting behind it.
export async function startBroker(home, { faults = [], desktop, config, env, trace = false } = {}) {
  const args = ['--base-dir', home.baseDir];
  if (desktop) args.push('--desktop', desktop);
  if (config) args.push('--config', config);
  for (const f of faults) args.push('--fault', f);
  if (trace) args.push('--trace-requests');
  const proc = spawn(brokerBinary, args, { stdio: ['ignore', 'ignore', 'pipe'], env: env ?? process.env });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  // A broker killed earlier may have left its descriptor behind: wait for ours.
  const ours = () => readDescriptor(home)?.gui_pid === proc.pid;
  for (let i = 0; i < 200 && !ours(); i++) {
    if (proc.exitCode !== null) throw new Error(`vantora-broker exited: ${stderr}`);
    await sleep(25);
  }
  if (!ours()) throw new Error(`vantora-broker did not start: ${stderr}`);
  // 'close', not 'exit': the last stderr lines may arrive after the exit.
  const exited = new Promise((r) => proc.once('close', (code, signal) => r({ code, signal })));
  return {
    proc,
    stderr: () => stderr,
    // A broker asked to stop must exit cleanly: a sanitizer report or a crash
    // on the way out fails the test that stopped it.
    async stop(signal = 'SIGTERM') {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
      const status = await exited;
      if (signal === 'SIGTERM' && status.code !== 0) {
        throw new Error(`vantora-broker exited with ${status.code ?? status.signal}:\n${stderr.slice(-4000)}`);
      }
    },
  };
}

export const descriptorPath = (home) => join(home.baseDir, 'broker.json');

export function readDescriptor(home) {
  try {
    return JSON.parse(readFileSync(descriptorPath(home), 'utf8'));
  } catch {
    return undefined;  // not written yet
  }
}

export const helperEnvironment = (home) => ({ ...process.env, XDG_DATA_HOME: home.dataHome });

// Starts VantoraMCP through the official client. `log` collects its stderr lines.
export async function connectHelper(home, { clientName = 'vantora-e2e', binary = helperBinary } = {}) {
  const transport = new StdioClientTransport({
    command: binary,
    args: [],
    env: helperEnvironment(home),
    stderr: 'pipe',
  });
  const log = [];
  transport.stderr?.on('data', (d) => log.push(...String(d).split('\n').filter(Boolean)));
  const client = new Client({ name: clientName, version: '1.0.0' });
  await client.connect(transport);
  return { client, transport, log, close: () => client.close() };
}

// A tool call's JSON payload: the text item parsed, with the error flag.
// An inspected tree's nodes, depth first, and the first of them with this
// title (or whose title passes a test) and, if given, this role.
export const nodes = (node) => [node, ...(node.children ?? []).flatMap(nodes)];
export function find(root, wanted, role) {
  const fits = (title) => (typeof wanted === 'function' ? wanted(title ?? '') : title === wanted);
  return nodes(root).find((node) => fits(node.title) && (role === undefined || node.role === role));
}

export async function callJSON(client, name, args, options) {
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  const text = result.content?.[0]?.text;
  return { result, isError: result.isError === true, json: text === undefined ? undefined : JSON.parse(text) };
}

// Tool calls whose answers are kept (`records`, the text of each) so that a
// test can look for a secret in everything it was told; `success` fails the
// test on an error answer.
export function recordedCalls(clientOf, records) {
  async function call(name, args, client = clientOf()) {
    const answer = await callJSON(client, name, args);
    records.push(answer.result.content?.[0]?.text ?? '');
    return answer;
  }
  async function success(name, args, client) {
    const answer = await call(name, args, client);
    assert.equal(answer.isError, false, `${name}: ${JSON.stringify(answer.json)}`);
    return answer.json;
  }
  return { call, success };
}

// The "error" metadata of each "IPC request failed" line logged for a tool.
export function ipcFailures(log, tool) {
  const line = new RegExp(` error com\\.orrin\\.vantora\\.mcp: error=(.*) tool=${tool} \\[VantoraMCP\\] IPC request failed$`);
  return log.map((l) => line.exec(l)?.[1]).filter((e) => e !== undefined);
}

// The broker's trace: one { number, connection, waiting } per request received.
export function tracedRequests(stderr) {
  return [...stderr.matchAll(/^vantora-broker: request (\d+) connection (\d+) waiting (\d+)$/gm)]
    .map(([, number, connection, waiting]) => ({ number: +number, connection: +connection, waiting: +waiting }));
}

// VantoraMCP on raw pipes, for input no MCP client would send. Every stdout
// line is parsed as it arrives; a line that is not JSON is kept in `unparsable`.
export function spawnRawHelper(home) {
  const proc = spawn(helperBinary, [], { env: helperEnvironment(home), stdio: ['pipe', 'pipe', 'pipe'] });
  const messages = [];
  const unparsable = [];
  const waiters = new Set();
  let pending = '';
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  proc.stdout.on('data', (d) => {
    const lines = (pending + d).split('\n');
    pending = lines.pop();
    for (const line of lines) {
      try {
        messages.push(JSON.parse(line));
      } catch {
        unparsable.push(line);
      }
    }
    for (const waiter of waiters) waiter();
  });
  const exited = new Promise((r) => proc.once('exit', (code) => r(code)));
  return {
    proc,
    messages,
    unparsable,
    stderr: () => stderr,
    // Writes respecting the pipe's back-pressure.
    async write(data) {
      if (!proc.stdin.write(data)) await new Promise((r) => proc.stdin.once('drain', r));
    },
    // Resolves with the first message that satisfies the predicate.
    waitFor(predicate, timeoutMs = 60_000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = messages.find(predicate);
          if (found === undefined) return;
          waiters.delete(check);
          clearTimeout(timer);
          resolve(found);
        };
        const timer = setTimeout(() => { waiters.delete(check); reject(new Error('no such message on stdout')); }, timeoutMs);
        waiters.add(check);
        check();
      });
    },
    // Peak resident memory in bytes so far.
    peakRSS() {
      const kib = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${proc.pid}/status`, 'utf8'))[1];
      return Number(kib) * 1024;
    },
    async close() {
      proc.stdin.end();
      return exited;
    },
  };
}

// Fixture applications of a desktop suite, each ended by its pid when the
// suite stops them, whatever happened (a stopped one is continued first).
export function fixtureProcesses() {
  const started = [];
  async function stop(proc) {
    if (proc.exitCode !== null || proc.signalCode !== null) return;
    const exited = new Promise((r) => proc.once('exit', r));
    proc.kill('SIGCONT');
    proc.kill('SIGTERM');
    await exited;
  }
  return {
    start(appID, ...args) {
      const proc = spawn(join(binDir, 'vantora-fixture-app'), ['--app-id', appID, ...args], { stdio: 'ignore' });
      started.push(proc);
      return proc;
    },
    stop,
    async stopAll() {
      for (const proc of started) await stop(proc);
    },
  };
}
