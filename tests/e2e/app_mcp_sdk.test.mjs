// The app tools' server against the official TypeScript SDK client over stdio: the five
// tools listed in order, a real GTK program listed, read, typed into and driven through
// its menus, and every failure a tool result that keeps the server serving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const zor = resolve(process.env.BM_ZOR);
const sdk = createRequire(join(resolve(process.env.BM_TEST_PACKAGES), 'package.json'));
const { Client } = await import(pathToFileURL(sdk.resolve('@modelcontextprotocol/sdk/client/index.js')));
const { StdioClientTransport } = await import(pathToFileURL(sdk.resolve('@modelcontextprotocol/sdk/client/stdio.js')));

const env = {
  PATH: process.env.PATH, HOME: process.env.HOME, BRINDLEMOR_HOME: process.env.BRINDLEMOR_HOME,
  DISPLAY: process.env.DISPLAY, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
  XDG_RUNTIME_DIR: process.env.XDG_RUNTIME_DIR, XAUTHORITY: process.env.XAUTHORITY ?? "",
};
const text = (result) => result.content.map((c) => c.text).join('');
let app;
let client;

before(async () => {
  app = spawn('gtk3-demo-application', [], { env: { ...env, GTK_A11Y: 'atspi' }, stdio: 'ignore' });
  client = new Client({ name: 'bm-app-e2e', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: zor, args: ['app-mcp'], env, stderr: 'pipe' }));
  const deadline = Date.now() + 30000;
  for (;;) {
    const listed = text(await client.callTool({ name: 'list_apps', arguments: {} }));
    if (listed.includes(`gtk3-demo-application\tpid ${app.pid}`)) break;
    if (Date.now() > deadline) throw new Error(`the demo app never came onto the bus: ${listed}`);
    await new Promise((r) => setTimeout(r, 200));
  }
});

after(async () => {
  await client?.close();
  app?.kill();
});

test('the five tools are listed in their order with their schemas', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['list_apps', 'get_app_state', 'click', 'set_value', 'app_do']);
  const setValue = tools.find((t) => t.name === 'set_value');
  assert.deepEqual(setValue.inputSchema.required, ['app', 'element_index', 'text']);
  const appDo = tools.find((t) => t.name === 'app_do');
  assert.deepEqual(appDo.inputSchema.properties.steps.items.required, ['action']);
});

test('an app is read, typed into and driven by menu path', async () => {
  const page = text(await client.callTool({ name: 'get_app_state', arguments: { app: String(app.pid) } }));
  assert.match(page, /^gtk3-demo-application \| window: Application Class\n/);
  const area = Number(page.match(/\[(\d+)\] edit TextArea/)[1]);
  const again = await client.callTool({ name: 'get_app_state', arguments: { app: String(app.pid) } });
  assert.equal(text(again), 'Nothing changed since your last read.');

  const typed = await client.callTool({
    name: 'app_do',
    arguments: { app: String(app.pid), steps: [{ action: 'type', target: area, text: 'from the sdk' },
      { action: 'menu', path: 'Preferences > Shape > Oval' }, { action: 'wait', text: 'from the sdk' }] },
  });
  assert.equal(typed.isError, undefined, text(typed));
  assert.match(text(typed), new RegExp(`~ \\[${area}\\] edit TextArea \\(unlabeled\\) = from the sdk`));
  const menu = await client.callTool({ name: 'get_app_state', arguments: { app: String(app.pid), menu: 'Preferences > Shape' } });
  assert.equal(text(menu), 'Preferences > Shape\n  Square\n  Rectangle\n  Oval');
});

test('failures come back as tool results and the server keeps serving', async () => {
  const missing = await client.callTool({ name: 'click', arguments: { app: String(app.pid) } });
  assert.equal(missing.isError, true);
  assert.equal(text(missing), 'Missing argument "element_index".');
  const badStep = await client.callTool({ name: 'app_do', arguments: { app: String(app.pid), steps: [{ action: 'Click' }] } });
  assert.equal(text(badStep),
    'step 1: unknown action "Click" (click, type, scroll, key, drag, menu, wait, expand, collapse or open).');
  const unknown = await client.callTool({ name: 'get_app_state', arguments: { app: 'no-such-program' } });
  assert.equal(text(unknown), 'No app matching "no-such-program" is on the accessibility bus.');
  const own = await client.callTool({ name: 'get_app_state', arguments: { app: 'brindlemor' } });
  assert.equal(text(own), "Brindlemor's own windows cannot be read or driven by Computer Use.");
  const stillThere = await client.callTool({ name: 'list_apps', arguments: {} });
  assert.match(text(stillThere), /gtk3-demo-application\tpid \d+/);
});

test("the companion's main server hands the app tools to the same tool layer", async () => {
  const main = new Client({ name: 'bm-app-e2e-main', version: '1.0.0' });
  await main.connect(new StdioClientTransport({ command: zor, args: ['mcp'], env, stderr: 'pipe' }));
  try {
    const listed = text(await main.callTool({ name: 'list_apps', arguments: {} }));
    assert.match(listed, new RegExp(`gtk3-demo-application\\tpid ${app.pid}`));
    const refused = await main.callTool({ name: 'get_app_state', arguments: { app: 'seahorse' } });
    assert.equal(refused.isError, true);
    assert.equal(text(refused),
      'Protected system authentication and password manager windows cannot be read or driven by Computer Use.');
  } finally {
    await main.close();
  }
});
