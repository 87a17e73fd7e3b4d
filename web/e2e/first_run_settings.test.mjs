import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

const readJson = (file) => (existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null);

describe("a new user's first run and settings over the loopback transport", () => {
  const run = {};
  before(async () => {
    // One repository waits in the projects folder.
    run.host = await startHost({
      firstRun: true,
      prepareHome: (home) => mkdirSync(join(home, "Brindlemor", "projects", "shop", ".git"), { recursive: true }),
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
  });

  it("passes the first-run dialog and the tour, and records both", async () => {
    const { host, browser } = run;
    const page = await browser.newPage();
    await page.goto(`${host.origin}/?bmToken=${host.token}`);
    await giveConsent(page);

    const dialog = page.getByRole("dialog", { name: "Get started with Brindlemor" });
    await dialog.waitFor({ timeout: 20000 });
    // The real companion answers; the found repository starts chosen.
    await dialog.getByText(/^brindlemor-zor \d/).waitFor({ timeout: 15000 });
    assert.equal(await dialog.getByRole("checkbox", { name: /shop/ }).isChecked(), true);
    assert.equal(await dialog.getByRole("button", { name: "Import 1 project" }).count(), 1);
    assert.equal(existsSync(join(host.dataDir, "onboarding.json")), false);

    await dialog.getByRole("button", { name: "Skip" }).click();
    const tour = page.getByRole("dialog", { name: "Brindlemor Tour" });
    await tour.waitFor({ timeout: 15000 });
    assert.deepEqual(readJson(join(host.dataDir, "onboarding.json")), { firstRunDone: true, toured: false });
    assert.equal(readJson(join(host.dataDir, "settings.json")).tourOpen, true);

    await page.keyboard.press("ArrowRight");
    await tour.getByRole("heading", { name: "The app checks the work" }).waitFor();
    await page.keyboard.press("Escape");
    await tour.waitFor({ state: "detached", timeout: 15000 });
    await waitUntil(() => readJson(join(host.dataDir, "onboarding.json"))?.toured === true, "tour not recorded");
    await waitUntil(() => readJson(join(host.dataDir, "settings.json"))?.toured === true, "tour not closed in settings");
    const settings = readJson(join(host.dataDir, "settings.json"));
    assert.equal(settings.tourOpen, undefined);

    // Neither comes back on the next start.
    await page.reload();
    await page.getByTestId("frame").waitFor({ timeout: 15000 });
    await page.waitForTimeout(1500);
    assert.equal(await dialog.count(), 0);
    assert.equal(await tour.count(), 0);
    await page.close();
  });

  it("changes settings through the real commands into their files", async () => {
    const { host, browser } = run;
    const page = await browser.newPage();
    await page.goto(`${host.origin}/?bmToken=${host.token}`);
    await page.getByTestId("frame").waitFor({ timeout: 15000 });

    // The shortcut works once the window's first-run layer has loaded.
    const open = async () => {
      const screen = page.getByRole("dialog", { name: "Settings" });
      await waitUntil(async () => {
        if ((await screen.count()) === 0) await page.keyboard.press("Control+Comma");
        return (await screen.getByLabel("Appearance").count()) === 1;
      }, "the settings screen did not open");
      return screen;
    };
    let screen = await open();
    assert.equal(await screen.getByLabel("Alert sound").inputValue(), "loud");
    await screen.getByLabel("Appearance").selectOption("dark");
    await waitUntil(() => readJson(join(host.dataDir, "settings.json"))?.appearance === "dark", "appearance not saved");
    await screen.getByLabel("New mission effort").selectOption("high");
    await waitUntil(
      () => existsSync(join(host.dataDir, "mission-effort")) &&
        readFileSync(join(host.dataDir, "mission-effort"), "utf8") === "high",
      "mission effort not saved",
    );
    await screen.getByLabel("Merge celebration").selectOption("quiet");
    await waitUntil(() => readJson(join(host.dataDir, "tailoring.json"))?.celebration === "quiet", "celebration not saved");

    // Read back after a reload: the screen shows what the files hold.
    await page.reload();
    await page.getByTestId("frame").waitFor({ timeout: 15000 });
    screen = await open();
    assert.equal(await screen.getByLabel("Appearance").inputValue(), "dark");
    assert.equal(await screen.getByLabel("New mission effort").inputValue(), "high");
    assert.equal(await screen.getByLabel("Merge celebration").inputValue(), "quiet");
    await page.keyboard.press("Escape");
    await screen.waitFor({ state: "detached" });
    await page.close();
  });
});
