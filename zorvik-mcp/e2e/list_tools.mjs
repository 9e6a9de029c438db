// Starts zorvik-mcp (path in argv[2]) with the official MCP client library against a
// stand-in local API on 127.0.0.1, lists the tools and makes two calls. Exits non-zero on
// the first mismatch. HOME and the XDG data folder point into a temporary folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const bin = process.argv[2];
assert.ok(bin, 'usage: node list_tools.mjs PATH_TO_ZORVIK_MCP');

const seen = [];
const server = http.createServer((req, res) => {
  seen.push({ method: req.method, url: req.url, headers: req.headers });
  res.setHeader('content-type', 'application/json');
  res.end(req.url === '/api/projects' ? '{"data":[],"ok":true}' : '{"ok":false,"error":{"code":"not_found","message":"nope"}}');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-mcp-e2e-'));
const transport = new StdioClientTransport({
  command: bin,
  args: [],
  env: {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    ZORVIK_API_PORT: String(server.address().port),
    ZORVIK_API_TOKEN: 'e2e-token',
  },
  stderr: 'inherit',
});
const client = new Client({ name: 'zorvik-e2e', version: '1.0.0' });

try {
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'zorvik', version: '0.9.5' });

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    'zorvik_cli_list', 'zorvik_cli_report_install', 'zorvik_create', 'zorvik_list', 'zorvik_logs',
    'zorvik_restart', 'zorvik_start', 'zorvik_status', 'zorvik_stop', 'zorvik_update', 'zorvik_url',
  ]);

  const listed = await client.callTool({ name: 'zorvik_list', arguments: {} });
  assert.equal(listed.isError, false);
  assert.deepEqual(listed.content, [{ type: 'text', text: '[]' }]);
  assert.equal(seen.length, 1);
  assert.equal(seen[0].headers['x-zorvik-token'], 'e2e-token');
  assert.equal(seen[0].headers['x-zorvik-client'], 'mcp');

  const bad = await client.callTool({ name: 'zorvik_status', arguments: {} });
  assert.equal(bad.isError, true);
  assert.equal(bad.content[0].text, 'failed to deserialize parameters: missing field `id`');
  console.log(`zorvik-mcp answered the MCP client: ${tools.length} tools listed, 2 calls checked`);
} finally {
  await client.close();
  server.close();
  fs.rmSync(home, { recursive: true, force: true });
}
