// The official MCP client library drives zorvik-mcp (argv[2]) against a real local API: the
// engine and server of bench/api_host (argv[3]) on 127.0.0.1, with the port and the token
// handed to zorvik-mcp through its environment. Lists the tools, creates a project, starts
// it, reads its output and its learned URL, and stops it. Services run through a fake login
// shell; HOME and the XDG data folder point into a temporary folder.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [mcpBin, hostBin] = process.argv.slice(2);
assert.ok(mcpBin && hostBin, 'usage: node real_api.mjs PATH_TO_ZORVIK_MCP PATH_TO_API_HOST');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-mcp-real-'));
const home = path.join(root, 'home');
const work = path.join(root, 'work');
const shell = path.join(root, 'bin', 'fake-login-shell');
fs.mkdirSync(home, { recursive: true });
fs.mkdirSync(work, { recursive: true });
fs.mkdirSync(path.dirname(shell), { recursive: true });
fs.writeFileSync(shell, '#!/bin/sh\n[ "$1" = "-l" ] && shift\nexec /bin/sh "$@"\n', { mode: 0o700 });

const homeEnv = { HOME: home, XDG_DATA_HOME: path.join(home, '.local/share') };
const sanitizerEnv = Object.fromEntries(
  ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'].filter((k) => process.env[k]).map((k) => [k, process.env[k]]));
const token = crypto.randomBytes(32).toString('hex');

// Starts the host and waits for its "listening on 127.0.0.1:{port}" line.
const host = spawn(hostBin, ['--port', '0', '--token', token, '--data', path.join(root, 'data')], {
  env: { PATH: process.env.PATH, SHELL: shell, ...homeEnv, ...sanitizerEnv },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const hostExit = new Promise((resolve) => host.on('exit', resolve));
const port = await new Promise((resolve, reject) => {
  const lines = readline.createInterface({ input: host.stdout });
  lines.on('line', (line) => {
    const m = /^listening on 127\.0\.0\.1:(\d+)$/.exec(line);
    if (m) resolve(m[1]);
  });
  host.on('exit', (code) => reject(new Error(`api_host ended before listening (${code})`)));
});

const transport = new StdioClientTransport({
  command: mcpBin,
  args: [],
  env: { ...homeEnv, ...sanitizerEnv, ZORVIK_API_PORT: port, ZORVIK_API_TOKEN: token },
  stderr: 'inherit',
});
const client = new Client({ name: 'zorvik-e2e', version: '1.0.0' });

// A tool's one text; a tool whose call the API refused answers an error object.
async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name}: ${JSON.stringify(result.content)}`);
  assert.equal(result.content.length, 1);
  return result.content[0].text;
}

// Calls `name` until `accept` holds for its text (bounded: a slow machine gets 60 s).
async function callUntil(name, args, accept) {
  let text = '';
  for (let i = 0; i < 600; i++) {
    text = await call(name, args);
    if (accept(text)) return text;
    await sleep(100);
  }
  assert.fail(`${name} never gave what was expected; last: ${text}`);
}

try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  assert.equal(tools.length, 11);
  for (const name of ['zorvik_create', 'zorvik_start', 'zorvik_logs', 'zorvik_url', 'zorvik_stop']) {
    assert.ok(tools.some((t) => t.name === name), name);
  }

  assert.deepEqual(JSON.parse(await call('zorvik_list', {})), []);
  const created = JSON.parse(await call('zorvik_create', {
    name: 'e2e web',
    path: work,
    command: 'echo "Local: http://localhost:4173/"; exec sleep 120',
  }));
  const id = created.id;
  assert.match(id, /^[0-9a-f]{16}$/);

  const started = JSON.parse(await call('zorvik_start', { id }));
  assert.equal(started.status, 'running');
  assert.ok(started.pid > 0);

  const logs = await callUntil('zorvik_logs', { id, n: 20 }, (t) => t.includes('Local: http://localhost:4173/'));
  assert.ok(JSON.parse(logs).some((l) => l.text === 'Local: http://localhost:4173/' && l.stream === 'out'));
  await callUntil('zorvik_url', { id }, (t) => t === 'http://localhost:4173');

  const stopped = JSON.parse(await call('zorvik_stop', { id }));
  assert.equal(stopped.status, 'stopped');
  assert.equal(JSON.parse(await call('zorvik_status', { id })).state.status, 'stopped');
  // The group ends (its last member may still wait to be reaped for a moment).
  let groupLeft = true;
  for (let i = 0; i < 600 && groupLeft; i++) {
    try {
      process.kill(-started.pid, 0);
      await sleep(100);
    } catch {
      groupLeft = false;
    }
  }
  assert.equal(groupLeft, false, 'the service\'s process group is gone');
  console.log(`zorvik-mcp drove a real local API on 127.0.0.1:${port}: created, started, read logs and URL, stopped`);
} finally {
  await client.close();
  host.kill('SIGTERM');
  await hostExit;
  fs.rmSync(root, { recursive: true, force: true });
}
assert.equal(await hostExit, 0, 'api_host stops its services and exits cleanly');
