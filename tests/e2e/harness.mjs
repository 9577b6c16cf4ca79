// Shared set-up for the end-to-end tests and the demo: a temporary home, the
// reference broker in it, and the official MCP client driving VantoraMCP.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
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

export async function startBroker(home, { faults = [], desktop } = {}) {
  const args = ['--base-dir', home.baseDir];
  if (desktop) args.push('--desktop', desktop);
  for (const f of faults) args.push('--fault', f);
  const proc = spawn(brokerBinary, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const descriptor = join(home.baseDir, 'broker.json');
  for (let i = 0; i < 200 && !existsSync(descriptor); i++) {
    if (proc.exitCode !== null) throw new Error(`vantora-broker exited: ${stderr}`);
    await sleep(25);
  }
  if (!existsSync(descriptor)) throw new Error(`vantora-broker did not start: ${stderr}`);
  const exited = new Promise((r) => proc.once('exit', r));
  return {
    proc,
    stderr: () => stderr,
    async stop(signal = 'SIGTERM') {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
      await exited;
    },
  };
}

// Starts VantoraMCP through the official client. `log` collects its stderr lines.
export async function connectHelper(home, { clientName = 'vantora-e2e' } = {}) {
  const transport = new StdioClientTransport({
    command: helperBinary,
    args: [],
    env: { ...process.env, XDG_DATA_HOME: home.dataHome },
    stderr: 'pipe',
  });
  const log = [];
  transport.stderr?.on('data', (d) => log.push(...String(d).split('\n').filter(Boolean)));
  const client = new Client({ name: clientName, version: '1.0.0' });
  await client.connect(transport);
  return { client, transport, log, close: () => client.close() };
}

// A tool call's JSON payload: the text item parsed, with the error flag.
export async function callJSON(client, name, args, options) {
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  const text = result.content?.[0]?.text;
  return { result, isError: result.isError === true, json: text === undefined ? undefined : JSON.parse(text) };
}
