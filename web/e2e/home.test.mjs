import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startBrowser, startHost } from "./host.mjs";

// The page's tagged log lines, as it writes them to the console.
function collectLines(page) {
  const lines = [];
  page.on("console", (message) => lines.push(message.text()));
  return lines;
}

async function waitForLine(lines, prefix, page) {
  for (let i = 0; i < 150; i++) {
    const line = lines.find((text) => text.startsWith(prefix));
    if (line) return line;
    await page.waitForTimeout(100);
  }
  assert.fail(`no line starting with ${prefix}; saw ${JSON.stringify(lines)}`);
}

describe("front end over the loopback transport", () => {
  let host;
  let browser;

  before(async () => {
    host = await startHost();
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  it("holds the application back while diagnostics consent cannot be read", async () => {
    const page = await browser.newPage();
    const lines = collectLines(page);
    await page.goto(`${host.origin}/?bmToken=${host.token}`);
    const alert = page.getByRole("alert");
    await alert.waitFor({ timeout: 15000 });
    const line = await waitForLine(lines, "[reporting] consent read failed", page);
    // The desktop side answered the call itself: the command is not there yet.
    assert.match(line, /mac_permissions_status/);
    assert.equal(await page.getByTestId("frame").count(), 0);

    const before = lines.filter((text) => text.startsWith("[reporting] consent read failed")).length;
    await page.getByRole("button", { name: "Try again" }).click();
    await alert.waitFor({ timeout: 15000 });
    for (let i = 0; i < 50 && lines.filter((t) => t.startsWith("[reporting] consent read failed")).length === before; i++) {
      await page.waitForTimeout(100);
    }
    assert.ok(lines.filter((text) => text.startsWith("[reporting] consent read failed")).length > before);
    assert.equal(await page.getByTestId("frame").count(), 0);
    await page.close();
  });

  it("shows the refusal when the page holds a wrong token", async () => {
    const page = await browser.newPage();
    const lines = collectLines(page);
    await page.goto(`${host.origin}/?bmToken=wrong`);
    const error = page.getByRole("alert");
    await error.waitFor({ timeout: 15000 });
    assert.ok((await error.textContent()).length > 0);
    const line = await waitForLine(lines, "[reporting] consent read failed", page);
    assert.match(line, /refused the call/);
    assert.equal(await page.getByTestId("frame").count(), 0);
    await page.close();
  });
});
