// An agent browsing through the official MCP SDK client and `brindlemor-zor browser-mcp`,
// relayed to the desktop program's agent browser service: open, state, screenshots,
// click, typing, page text, tabs and closing. Between phases it prints "phase:<name>"
// and waits for a line on standard input, so the test can check the user's focus.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { createInterface } from 'node:readline';

const sdk = createRequire(join(resolve(process.env.BM_TEST_PACKAGES), 'package.json'));
const { Client } = await import(pathToFileURL(sdk.resolve('@modelcontextprotocol/sdk/client/index.js')));
const { StdioClientTransport } = await import(
  pathToFileURL(sdk.resolve('@modelcontextprotocol/sdk/client/stdio.js')));

const page = process.env.BM_PAGE;
const lines = createInterface({ input: process.stdin })[Symbol.asyncIterator]();
async function phase(name) {
  console.log(`phase:${name}`);
  await lines.next();
}

const transport = new StdioClientTransport({ command: process.env.BM_ZOR, args: ['browser-mcp'], env: process.env });
const client = new Client({ name: 'bm-agent-browser-e2e', version: '1.0.0' });
await client.connect(transport);

const text = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('');
const image = (result) => result.content.find((c) => c.type === 'image');
async function call(name, args) {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
  return result;
}
async function ok(name, args) {
  const result = await call(name, args);
  assert.notEqual(result.isError, true, `${name} ${JSON.stringify(args)}: ${text(result)}`);
  return result;
}
function field(result, key) {
  const line = text(result).split('\n').find((l) => l.startsWith(`${key}: `));
  return line === undefined ? undefined : line.slice(key.length + 2);
}
// The JPEG's own size, from its start-of-frame marker.
function jpegSize(base64) {
  const bytes = Buffer.from(base64, 'base64');
  assert.equal(bytes[0], 0xff);
  assert.equal(bytes[1], 0xd8);
  for (let at = 2; at < bytes.length;) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xc2) return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    at += 2 + length;
  }
  throw new Error('no frame marker');
}
let seen = '';
async function until(what, check, seconds = 60) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last seen: ${seen}`);
    await new Promise((r) => setTimeout(r, 300));
  }
}

// The ten tools, browser_do among them.
const names = (await client.listTools()).tools.map((t) => t.name);
assert.deepEqual(names, ['browser_open', 'browser_profiles', 'browser_state', 'browser_read_text', 'browser_tabs',
  'browser_click', 'browser_type', 'browser_do', 'browser_screenshot', 'browser_close']);

// Restricted pages and search words, before any window exists.
for (const [url, answer] of [
  ['chrome://settings', 'refusing non-http(s) URL scheme: chrome'],
  ['file:///etc/passwd', 'refusing non-http(s) URL scheme: file'],
  ['javascript:alert(1)', 'refusing non-http(s) URL scheme: javascript'],
]) {
  const refused = await call('browser_open', { url });
  assert.equal(refused.isError, true, url);
  assert.equal(text(refused), answer);
}

const opened = await ok('browser_open', { url: page });
const id = Number(field(opened, 'window'));
assert.ok(id > 0, text(opened));
assert.ok(field(opened, 'title').startsWith('agent page'), text(opened));
const shot = image(opened);
assert.equal(shot.mimeType, 'image/jpeg');
const size = jpegSize(shot.data);
assert.ok(Math.max(size.width, size.height) <= 1280, JSON.stringify(size));
assert.equal(field(opened, 'size'), `${size.width}x${size.height}`);
await phase('opened');

// A screenshot shows the window once it was drawn anew after the open's own picture (the
// user's window has taken the focus since); a second one of the unchanged page is skipped.
await until('a screenshot with a picture', async () => {
  const shot = await ok('browser_screenshot', {});
  seen = text(shot);
  return image(shot);
});
const again = await ok('browser_screenshot', {});
assert.equal(text(again), 'unchanged');
assert.equal(image(again), undefined);

// A click in the lower middle of the picture reaches the page at the mapped point.
const clicked = await ok('browser_click', { x: Math.round(size.width / 2), y: Math.round(size.height * 0.75) });
const clickTitle = await until('the click title', async () => {
  const state = await ok('browser_state', {});
  const title = field(state, 'title');
  return title.startsWith('click:') ? title : null;
});
assert.ok(image(clicked));
assert.match(clickTitle, /^click:\d+,\d+/);
const typed = await ok('browser_type', { text: 'héllo 한글', window: id });
assert.ok(image(typed));
await until('the typed title', async () => (seen = field(await ok('browser_state', {}), 'title')).startsWith('typed:héllo 한글 '));
const toolbar = await call('browser_click', { x: 10, y: 5 });
assert.equal(text(toolbar), 'blocked pointer action in browser toolbar/address bar region; target the web viewport instead');
const read = await call('browser_read_text', {});
assert.equal(read.isError, true);
assert.equal(text(read), 'page text extraction via accessibility is not available on X11 Linux yet; use browser_screenshot');
// Several steps in one call, each through the same input as its own tool; the answer
// lists them, then the window's state with a picture.
const did = await ok('browser_do', { window: id, steps: [
  { action: 'click', x: Math.round(size.width / 2), y: Math.round(size.height * 0.6) },
  { kind: 'fill', value: ' dö' },
  { action: 'sleep', seconds: 0.2 },
  { action: 'scroll', direction: 'down', amount: 120 },
  { action: 'screenshot' },
] });
assert.match(text(did), new RegExp(`^step 1: click ok\nstep 2: type ok\nstep 3: wait 200ms\nstep 4: scroll ok\n` +
  `step 5: screenshot\nwindow: ${id}\n`), text(did));
assert.equal(image(did).mimeType, 'image/jpeg');
await until('the title after browser_do', async () =>
  (seen = field(await ok('browser_state', {}), 'title')).startsWith('typed:héllo 한글 dö'));
const tooMany = await call('browser_do', { steps: Array.from({ length: 65 }, () => ({ action: 'screenshot' })) });
assert.equal(tooMany.isError, true);
assert.equal(text(tooMany), 'browser_do accepts at most 64 steps (got 65)');
const refusedStep = await call('browser_do', { steps: [{ action: 'key', key: 'ctrl+l' }] });
assert.equal(text(refusedStep), 'blocked browser shortcut: ctrl+l');
await phase('typed');

// Tabs: Chrome's own shortcuts.
const newTab = await ok('browser_tabs', { action: 'new' });
assert.equal(field(newTab, 'opened_tab'), '1', text(newTab));
const listed = await ok('browser_tabs', {});
assert.match(text(listed), new RegExp(`^window: ${id}\\ntabs: 1\\n1\\. \\[active\\] `));
const back = await ok('browser_tabs', { action: 'switch', index: 1 });
assert.equal(field(back, 'switched_to'), '1', text(back));
assert.equal(text(await call('browser_tabs', { action: 'switch' })),
  'browser_tabs switch requires a 1-based `index` (>= 1)');
const closedTab = await ok('browser_tabs', { action: 'close', index: 2 });
assert.equal(field(closedTab, 'remaining_tabs'), '1', text(closedTab));
assert.equal(text(await call('browser_tabs', { action: 'reload' })), 'unsupported browser_tabs action: reload');

// browser_do in the open window: an "open" step after the first loads the page in place;
// as the first step, with no window named, it opens (here: reuses) the agent's window.
const stepped = await ok('browser_do', { window: id, steps: [
  { action: 'screenshot' },
  { action: 'open', url: `${page}?in-place` },
  { action: 'hover', x: 100, y: 300 },
  { action: 'key', key: 'End' },
  { action: 'drag', x1: 100, y1: 300, x2: 200, y2: 320 },
  { action: 'switch_tab', index: 1 },
] });
assert.match(text(stepped), new RegExp(`^step 1: screenshot\nstep 2: open ok \\(window: ${id}\\)\nstep 3: hover ok\n` +
  `step 4: key ok\nstep 5: drag ok\nstep 6: switch_tab 1 \\(.*\\)\nwindow: ${id}\n`), text(stepped));
const fresh = await ok('browser_do', { steps: [{ action: 'navigate', href: `${page}?fresh` }] });
assert.match(text(fresh), new RegExp(`^step 1: open ok \\(.+\\)\nwindow: ${id}\n`), text(fresh));
assert.equal(text(await call('browser_do', { window: id, steps: [{ action: 'drag', x: 100, y: 300 }] })),
  'drag requires x2, y2');
// Closing: the window goes; closing it again is no error.
assert.equal(text(await ok('browser_close', { window: id })), `closed window ${id}`);
assert.equal(text(await ok('browser_close', { window: id })), `window ${id} was already closed; nothing to do`);
assert.equal(text(await ok('browser_close', {})), 'no agent Chrome window is open; nothing to close');
// Opening again while the window is there loads the page into that same window.
const first = await ok('browser_open', { url: page });
const kept = Number(field(first, 'window'));
const second = await ok('browser_open', { url: `${page}?second` });
assert.equal(Number(field(second, 'window')), kept, text(second));
// The user takes the window over from the panel: it is no agent window any more.
console.log(`phase:handoff:${kept}`);
await lines.next();
assert.equal(text(await call('browser_screenshot', { window: kept })), `window ${kept} is not open`);
await client.close();
console.log(`done:${id}`);
process.exit(0);
