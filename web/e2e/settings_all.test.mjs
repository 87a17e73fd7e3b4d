import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

// Every tailorable setting changed from the settings screen, then read back by a new
// program over the same data folder: what the screen shows then comes from the files.
describe("all the settings, changed from the window and kept in their files", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-e2e-settings-"));
    run.data = join(run.work, "data");
    mkdirSync(run.data);
    writeFileSync(join(run.data, "onboarding.json"), JSON.stringify({ firstRunDone: true, toured: true }));
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    if (run.work) rmSync(run.work, { recursive: true, force: true });
  });

  const host = () => startHost({ env: { BRINDLEMOR_HOME: run.data, BRINDLEMOR_LANGUAGE: "en" } });
  const openSettings = async () => {
    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    const sheet = page.getByRole("dialog", { name: "Permissions" });
    await Promise.race([sheet.waitFor({ timeout: 15000 }), page.getByTestId("frame").waitFor({ timeout: 15000 })]);
    if (await sheet.isVisible()) await giveConsent(page);
    const screen = page.getByTestId("settings-screen");
    await waitUntil(async () => {
      if ((await screen.count()) === 0) await page.keyboard.press("Control+Comma");
      return (await screen.locator("li[data-setting] select:enabled").count()) > 0;
    }, "the settings screen did not open");
    return { page, screen };
  };
  // The settings as the screen shows them: name to the chosen value.
  const shown = (screen) =>
    screen.evaluate((root) =>
      Object.fromEntries(
        [...root.querySelectorAll("li[data-setting]")].map((li) => [
          li.getAttribute("data-setting"),
          li.querySelector("select")?.value ?? li.querySelector("output")?.textContent ?? "",
        ]),
      ),
    );

  it("lists fifteen settings, stores a new value of each and shows them again after a restart", async () => {
    run.host = await host();
    let { page, screen } = await openSettings();
    const before = await shown(screen);
    assert.equal(Object.keys(before).length, 15, JSON.stringify(before));
    const chosen = {};
    // The language last: its change turns the screen's words.
    const names = Object.keys(before).filter((name) => name !== "tour" && name !== "language");
    for (const name of [...names, "language"]) {
      const select = screen.locator(`li[data-setting="${name}"] select`);
      const options = await select.locator("option").evaluateAll((all) => all.map((o) => o.value));
      const value = name === "language" ? "ko" : options.reverse().find((v) => v !== before[name]);
      assert.ok(value, `${name} offers another value than ${before[name]}`);
      await select.selectOption(value);
      await waitUntil(async () => (await select.isEnabled()) && (await select.inputValue()) === value, `${name} saved as ${value}`);
      chosen[name] = value;
    }
    assert.ok(readdirSync(run.data).includes("settings.json"));
    await page.close();
    await run.host.stop();
    run.host = null;

    run.host = await host();
    ({ page, screen } = await openSettings());
    const after = await shown(screen);
    for (const [name, value] of Object.entries(chosen)) assert.equal(after[name], value, `${name} after a restart`);
    await page.close();
  });
});
