import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

// The window's look and the "Appearance" setting are one value: changed in the settings
// screen it turns the page, the look shortcut changes the setting, and both last.
describe("the look follows the appearance setting", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-e2e-look-"));
    run.data = join(run.work, "data");
    mkdirSync(run.data);
    writeFileSync(join(run.data, "onboarding.json"), JSON.stringify({ firstRunDone: true, toured: true }));
    run.browser = await startBrowser();
    run.host = await startHost({ env: { BRINDLEMOR_HOME: run.data, BRINDLEMOR_LANGUAGE: "en" } });
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    if (run.work) rmSync(run.work, { recursive: true, force: true });
  });

  const look = (page) => page.evaluate(() => document.documentElement.getAttribute("data-look") ?? "system");
  const stored = () => {
    try {
      return JSON.parse(readFileSync(join(run.data, "settings.json"), "utf8")).appearance ?? null;
    } catch {
      return null;
    }
  };
  const openFrame = async (page) => {
    const sheet = page.getByRole("dialog", { name: "Permissions" });
    await Promise.race([sheet.waitFor({ timeout: 15000 }), page.getByTestId("frame").waitFor({ timeout: 15000 })]);
    if (await sheet.isVisible()) await giveConsent(page);
    await page.getByTestId("frame").waitFor({ timeout: 15000 });
  };
  const openSettings = async (page) => {
    const screen = page.getByTestId("settings-screen");
    await waitUntil(async () => {
      if ((await screen.count()) === 0) await page.keyboard.press("Control+Comma");
      return (await screen.locator("li[data-setting] select:enabled").count()) > 0;
    }, "the settings screen did not open");
    return screen.locator('li[data-setting="appearance"] select');
  };

  it("turns the page when Appearance changes, keeps it over a reload, and the shortcut changes the setting", async () => {
    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await openFrame(page);
    assert.equal(await look(page), "system");

    const appearance = await openSettings(page);
    await appearance.selectOption("dark");
    await waitUntil(async () => (await look(page)) === "dark", "the page did not turn dark");
    await waitUntil(async () => stored() === "dark", "dark was not stored");

    await page.reload();
    await openFrame(page);
    assert.equal(await look(page), "dark");
    // A few moments for the settings to be read: the look stays.
    await page.waitForTimeout(500);
    assert.equal(await look(page), "dark");

    // The shortcut turns the page and saves the same setting; the open screen shows it.
    const again = await openSettings(page);
    assert.equal(await again.inputValue(), "dark");
    await page.keyboard.press("Control+Shift+L");
    await waitUntil(async () => (await look(page)) === "light", "the shortcut did not turn the page light");
    await waitUntil(async () => stored() === "light", "the shortcut's look was not stored as the setting");
    await waitUntil(async () => (await again.inputValue()) === "light", "the settings screen did not follow the shortcut");

    // The shortcut's look stands after a reload too.
    await page.reload();
    await openFrame(page);
    assert.equal(await look(page), "light");
    await page.close();
  });
});
