// The companion's MCP server against the official TypeScript SDK client: the
// handshake, the catalogue by session kind, hub tool calls and the files they
// leave in a real hub folder, and ping.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync, readdirSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const zor = resolve(process.env.BM_ZOR);
const sdk = createRequire(join(resolve(process.env.BM_TEST_PACKAGES), 'package.json'));
const { Client } = await import(pathToFileURL(sdk.resolve('@modelcontextprotocol/sdk/client/index.js')));
const { StdioClientTransport } = await import(
  pathToFileURL(sdk.resolve('@modelcontextprotocol/sdk/client/stdio.js')));

const work = mkdtempSync(join(tmpdir(), 'bm-mcp-sdk-'));
const data = join(work, 'home', '.brindlemor');
const project = join(work, 'repos', 'demo');
const hub = join(data, 'hub', 'demo-0000abcd');
const ipc = join(data, 'sessions', 's1', 'ipc');
const sinceEpoch2001 = () => Date.now() / 1000 - 978307200;

function writeJson(path, value) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, JSON.stringify(value));
}

// The record the desktop program writes for a session it started.
function ownSession() {
  const digest = createHash('sha256').update('brindlemor-ipc:sessions/s1/ipc').digest('hex').slice(0, 32);
  writeJson(join(data, 'ipc-owners', `${digest}.json`), { directory: hub, author: 'ada', project });
}

async function connect(env) {
  const transport = new StdioClientTransport({
    command: zor,
    args: ['mcp'],
    env: { PATH: process.env.PATH, HOME: join(work, 'home'), BRINDLEMOR_HOME: data, TZ: 'UTC', ...env },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'bm-e2e', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const names = (listed) => listed.tools.map((t) => t.name);
const text = (result) => result.content.map((c) => c.text).join('');

let inside;
before(async () => {
  mkdirSync(project, { recursive: true });
  writeJson(join(hub, 'folder.json'), { path: project });
  const now = sinceEpoch2001();
  writeJson(join(hub, 'issues', '1.json'), { id: 1, title: 'Fix login', status: 'todo', body: 'The form fails.', updated: now });
  writeJson(join(hub, 'issues', '2.json'), { id: 2, title: 'Old work', status: 'done', updated: now - 8 * 86400 });
  mkdirSync(ipc, { recursive: true });
  ownSession();
  inside = await connect({ ZOR_IPC_DIR: ipc, ZOR_AGENT_ID: 'a1' });
});

after(async () => {
  await inside?.close();
  rmSync(work, { recursive: true, force: true });
});

test('the handshake names the server and the protocol', async () => {
  assert.equal(inside.getServerVersion().name, 'brindlemor');
  assert.ok(inside.getServerCapabilities().tools);
  assert.equal(typeof inside.getInstructions(), 'string');
  assert.deepEqual(await inside.ping(), {});
});

test('the catalogue follows the session kind', async () => {
  const listed = names(await inside.listTools());
  for (const name of ['issue_get', 'issue_list', 'polish', 'agent_spawn', 'agent_wait', 'agent_stop'])
    assert.ok(listed.includes(name), `${name} is listed inside the app`);

  const outside = await connect({});
  assert.deepEqual(names(await outside.listTools()), ['polish']);
  const refused = await outside.callTool({ name: 'issue_list', arguments: {} });
  assert.equal(refused.isError, true);
  assert.equal(text(refused), 'Project tools only work when the agent runs inside the Brindlemor app.');
  await outside.close();

  const helper = await connect({ ZOR_IPC_DIR: ipc, BRINDLEMOR_HELPER: '1' });
  assert.ok(!names(await helper.listTools()).includes('issue_list'));
  const polish = await helper.callTool({ name: 'polish', arguments: { text: 'x' } });
  assert.equal(text(polish), 'Helper agent sessions may only use browser_* tools.');
  await helper.close();
});

test('issue tools read the hub and archive old done issues', async () => {
  const list = await inside.callTool({ name: 'issue_list', arguments: {} });
  assert.equal(list.isError, false);
  assert.equal(text(list),
    '#1 [todo] Fix login\n(1 done issues finished over 7 days ago are archived; pass archived: true to list them)');
  assert.ok(existsSync(join(hub, 'issues', 'archive', '2.json')));
  assert.ok(!existsSync(join(hub, 'issues', '2.json')));

  const one = await inside.callTool({ name: 'issue_get', arguments: { id: 1 } });
  assert.match(text(one), /^#1 \[todo\] Fix login\n/);
  assert.match(text(one), /\n\nThe form fails\.$/);

  const mistyped = await inside.callTool({ name: 'issue_get', arguments: { id: 'one' } });
  assert.equal(mistyped.isError, true);
  assert.equal(text(mistyped), 'Argument "id" must be a number, not text.');
  const missing = await inside.callTool({ name: 'issue_get', arguments: {} });
  assert.equal(missing.isError, true);
  assert.equal(text(missing), 'Missing argument "id".');
});

test('polish answers and records its run in the data folder', async () => {
  const result = await inside.callTool({ name: 'polish', arguments: { text: 'We leverage the cache.  ', language: 'en' } });
  assert.equal(result.isError, false);
  assert.match(text(result), /^Polished text \(English;.*\nWe leverage the cache\.\n\nRewrite these 1 phrase\(s\):\n- "leverage" x1: /s);
  const lines = readFileSync(join(data, 'logs', 'polish.jsonl'), 'utf8').trim().split('\n');
  const record = JSON.parse(lines.at(-1));
  assert.equal(record.kind, 'polish');
  assert.equal(record.project, 'demo');
  assert.equal(record.agent, 'ada');
  assert.equal(record.flagged, 1);
});

test('unknown tools and bad arguments are tool errors, and the server keeps serving', async () => {
  const unknown = await inside.callTool({ name: 'no_such_tool', arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(text(unknown), 'Unknown tool "no_such_tool".');
  const bad = await inside.callTool({ name: 'polish', arguments: { text: 42 } });
  assert.equal(text(bad), 'Argument "text" must be text, not a number.');
  assert.deepEqual(await inside.ping(), {});
});

// Stands in for the desktop program's broker: takes each request file away and
// answers it under the same name.
function startBroker(answer) {
  const seen = [];
  const timer = setInterval(() => {
    const folder = join(ipc, 'requests');
    if (!existsSync(folder)) return;
    for (const name of readdirSync(folder)) {
      if (name.startsWith('.') || !name.endsWith('.json')) continue;
      const request = JSON.parse(readFileSync(join(folder, name), 'utf8'));
      rmSync(join(folder, name));
      seen.push(request);
      mkdirSync(join(ipc, 'responses'), { recursive: true });
      writeFileSync(join(ipc, 'responses', `.${name}.tmp`), JSON.stringify(answer(request)));
      renameSync(join(ipc, 'responses', `.${name}.tmp`), join(ipc, 'responses', name));
    }
  }, 5);
  return { seen, stop: () => clearInterval(timer) };
}

test('helper-agent tools reach the app and give its answers', async () => {
  const broker = startBroker((request) => ({ ok: true, text: `${request.op} done` }));
  try {
    for (const name of ['agent_spawn', 'agent_wait', 'agent_stop']) {
      const answer = await inside.callTool({ name, arguments: { name: 'prices', task: 'Read the price.', agent: 4 } });
      assert.equal(answer.isError, false, text(answer));
      assert.equal(text(answer), `${name} done`);
    }
    const incomplete = await inside.callTool({ name: 'agent_spawn', arguments: { name: 'prices' } });
    assert.equal(incomplete.isError, true);
    assert.equal(text(incomplete), 'agent_spawn needs name and task.');
  } finally {
    broker.stop();
  }
  assert.deepEqual(broker.seen.map((request) => request.op), ['agent_spawn', 'agent_wait', 'agent_stop']);
});

test('HQ tools read across projects at approval all and refuse changes', async () => {
  const refused = await inside.callTool({ name: 'hq_list', arguments: {} });
  assert.equal(refused.isError, true);
  assert.equal(text(refused), 'HQ tools span multiple projects and require approval level "all".');
  writeFileSync(join(data, 'approval'), 'all');
  writeJson(join(data, 'hqs', '.memory.json'), [{ id: 1, at: 0, text: 'prefers short answers' }]);
  const listed = await inside.callTool({ name: 'hq_list', arguments: {} });
  assert.equal(listed.isError, false);
  assert.equal(text(listed),
    'Zoderiz UD (projects in no HQ), commander @king\n  - demo (demo-0000abcd): 0 running, 0 waiting for the user, 0 blocked\n\n' +
    'The Zoderiz UD remembers:\n- [1] prefers short answers');
  const put = await inside.callTool({ name: 'hq_put', arguments: { name: 'Sales' } });
  assert.equal(put.isError, true);
  assert.match(text(put), /^Only the user can change the HQs/);
  assert.ok(!existsSync(join(data, 'hqs', '1.json')));
  rmSync(join(data, 'approval'));
});
