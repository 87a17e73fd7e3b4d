// The browser MCP server of both programs against the official TypeScript SDK client:
// the ten tools, every call relayed to a real agent browser service (`brindlemor
// --browser-serve`) on 127.0.0.1, every failure a tool result, the caller's windows
// asked closed at the end and each call counted in the usage ledgers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, mkdirSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const zor = resolve(process.env.BM_ZOR);
const app = resolve(process.env.BM_APP);
const sdk = createRequire(join(resolve(process.env.BM_TEST_PACKAGES), 'package.json'));
const { Client } = await import(pathToFileURL(sdk.resolve('@modelcontextprotocol/sdk/client/index.js')));
const { StdioClientTransport } = await import(
  pathToFileURL(sdk.resolve('@modelcontextprotocol/sdk/client/stdio.js')));

const work = mkdtempSync(join(tmpdir(), 'bm-browser-mcp-'));
const data = join(work, 'home', '.brindlemor');
const env = { PATH: process.env.PATH, HOME: join(work, 'home'), BRINDLEMOR_HOME: data, TZ: 'UTC' };
const catalogOrder = ['browser_open', 'browser_profiles', 'browser_state', 'browser_read_text', 'browser_tabs',
  'browser_click', 'browser_type', 'browser_do', 'browser_screenshot', 'browser_close'];

async function connect(command, args) {
  const transport = new StdioClientTransport({ command, args, env, stderr: 'pipe' });
  const client = new Client({ name: 'bm-browser-e2e', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const text = (result) => result.content.map((c) => c.text).join('');
const log = () => {
  const file = join(data, 'logs', 'brindlemor.log');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};

async function until(what, check, seconds = 30) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

let service;
async function startService() {
  service = spawn(app, ['--browser-serve'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const file = join(data, 'desktop-browser.json');
  return until('the service file', () => {
    if (!existsSync(file)) return null;
    try {
      const parsed = JSON.parse(readFileSync(file, 'utf8'));
      return parsed.pid === service.pid ? parsed : null;
    } catch {
      return null;
    }
  });
}

before(() => mkdirSync(data, { recursive: true }));
after(async () => {
  if (service && service.exitCode === null) {
    service.kill('SIGTERM');
    await new Promise((r) => service.once('exit', r));
  }
  rmSync(work, { recursive: true, force: true });
});

test('both programs list the same ten browser tools', async () => {
  for (const [command, args] of [[zor, ['browser-mcp']], [app, ['--mcp']]]) {
    const client = await connect(command, args);
    assert.equal(client.getServerVersion().name, 'brindlemor');
    assert.equal(client.getServerVersion().version, '0.1.0');
    assert.deepEqual(await client.ping(), {});
    const listed = (await client.listTools()).tools;
    assert.deepEqual(listed.map((t) => t.name), catalogOrder, `${args[0]} lists the catalog`);
    const open = listed[0];
    assert.deepEqual(open.inputSchema.required, ['url']);
    assert.match(open.inputSchema.properties.url.description, /google\.com\/search\?q=<words>/);
    assert.deepEqual(listed[1].inputSchema.required, []);
    await client.close();
  }
});

test('without the app a call waits briefly and answers that the app is not running', async () => {
  const client = await connect(zor, ['browser-mcp']);
  const started = Date.now();
  const result = await client.callTool({ name: 'browser_state', arguments: {} });
  assert.ok(Date.now() - started >= 1400);
  assert.equal(result.isError, true);
  assert.equal(text(result), 'the Brindlemor app is not running: start it, then call this again');
  // The server goes on serving after the failure.
  assert.deepEqual(await client.ping(), {});
  await client.close();
});

test('each call reaches the desktop program, which answers with its rules', async () => {
  await startService();
  const client = await connect(zor, ['browser-mcp']);
  const cases = [
    ['browser_open', { url: 'javascript:alert(1)' }, 'refusing non-http(s) URL scheme: javascript'],
    ['browser_open', { href: 'file:///etc/passwd' }, 'refusing non-http(s) URL scheme: file'],
    ['browser_open', { url: 'localhost:3000' }, 'refusing non-http(s) URL scheme: localhost'],
    ['browser_open', { url: 'https://example.org/\tx' }, 'refusing URL containing control characters or whitespace'],
    ['browser_click', { text: 'Sign in' }, 'Use coordinates now: call browser_screenshot, then x,y'],
    ['browser_type', { selector: '#q', text: 'hi' }, 'Use coordinates now: call browser_screenshot, then x,y'],
    ['browser_screenshot', {}, 'no agent Chrome window is open; call browser_open first'],
    ['browser_screenshot', { tab: '5' }, 'no agent Chrome window is open; call browser_open first'],
    ['browser_screenshot', { window: 5 }, 'window 5 is not open'],
    ['browser_state', {}, 'no agent Chrome window is open; call browser_open first'],
    // Without an X display there is no agent monitor to open a window on.
    ['browser_open', { url: 'weather in Seoul' }, 'xrandr ["--query"] exited exit status: 1: Can\'t open display'],
    ['browser_do', { steps: [{ op: 'click', at: '1,1' }] }, 'no window open'],
    ['browser_do', { steps: [{ action: 'press', keys: ['ctrl', 'l'] }] }, 'blocked browser shortcut: ctrl+l'],
    ['browser_do', { steps: 'open' }, 'browser_do requires a `steps` array'],
    ['Browser_state', {}, 'unknown browser tool: Browser_state'],
  ];
  for (const [name, args, answer] of cases) {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, true, `${name} ${JSON.stringify(args)}`);
    assert.equal(text(result), answer, `${name} ${JSON.stringify(args)}`);
  }
  const closed = await client.callTool({ name: 'browser_close', arguments: { window: 5 } });
  assert.notEqual(closed.isError, true);
  assert.equal(text(closed), 'window 5 was already closed; nothing to do');
  await client.close();
  // Ending the server asks the service to close this caller's windows, and the calls
  // are counted into the ledgers before the process goes.
  const sent = await until('the exit clean-up', () => log().match(/browser MCP exit cleanup sent for caller=(mcp-\d+-[0-9a-f]{8})/));
  assert.ok(sent[1]);
  const usage = await until('usage.tsv', () => existsSync(join(data, 'usage.tsv')) && readFileSync(join(data, 'usage.tsv'), 'utf8'));
  assert.match(usage, /^\d{4}-\d\d-\d\d\ttool\.browser_open\t5\t5$/m);
  assert.match(usage, /^\d{4}-\d\d-\d\d\ttool\.browser_screenshot\t3\t3$/m);
  assert.doesNotMatch(usage, /Browser_state/);
  const failures = JSON.parse(readFileSync(join(data, 'tool-failures.json'), 'utf8'));
  const [day] = Object.keys(failures.days);
  assert.deepEqual(failures.days[day].browser_open, [5, 5]);
  assert.deepEqual(failures.errors[day].browser_screenshot[0], ['no agent Chrome window is open; call browser_open first', 2]);
});
