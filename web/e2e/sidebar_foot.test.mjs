import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

// Written as the programs write their files: a hidden sibling renamed into place.
function writeLikeTheHub(folder, name, text) {
  mkdirSync(folder, { recursive: true });
  const temp = join(folder, `.${name}.${process.pid}.tmp`);
  writeFileSync(temp, text);
  renameSync(temp, join(folder, name));
}

// Local dates as the program keys its days.
const dayKey = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
const today = () => dayKey(new Date());
const yesterday = () => {
  const d = new Date();
  d.setDate(d.getDate() - 1);
  return dayKey(d);
};

// The foot of the sidebar follows the momentum record and the missions as they change
// underneath the window, through the program's own watcher.
describe("the sidebar's foot", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-foot-e2e-"));
    const folder = join(run.work, "orchard");
    mkdirSync(folder);
    run.host = await startHost({ args: ["--project", folder] });
    const hubRoot = join(run.host.dataDir, "hub");
    run.hub = join(hubRoot, readdirSync(hubRoot)[0]);
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("shows memory at once, then today's momentum and reads again on mission changes", async () => {
    const page = await run.browser.newPage();
    let footReads = 0;
    page.on("request", (request) => {
      if (request.url().endsWith("/invoke") && JSON.parse(request.postData() ?? "{}").name === "side_foot") footReads++;
    });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const foot = page.getByTestId("side-foot");
    const memory = foot.locator(".side-foot-memory");
    await memory.waitFor();
    // This program and its web process hold memory; nothing happened today yet.
    assert.match(await memory.textContent(), /^Memory \d+(MB|\.\dGB), largest .+ \d+(MB|\.\dGB)(CPU (\d+|<1)%)?$/);
    assert.equal(await foot.locator(".side-foot-momentum").count(), 0);

    writeLikeTheHub(
      run.host.dataDir,
      "momentum.json",
      JSON.stringify({ days: { [today()]: { landed: 2, merged: 1 }, [yesterday()]: { landed: 1, merged: 1 } } }),
    );
    const momentum = foot.locator(".side-foot-momentum");
    await waitUntil(async () => (await momentum.count()) > 0 && (await momentum.textContent()) === "1 of 2 merged today, 2-day streak", "today's momentum shown");
    assert.equal(await momentum.getAttribute("title"), "3 missions, 0 workflows and 2 merged in all · agents worked 0m today");
    assert.match(await momentum.getAttribute("class"), /\bhot\b/);

    // A mission's change asks for the foot again, well before the 30-second poll.
    const before = footReads;
    writeLikeTheHub(join(run.hub, "missions"), "7.json", JSON.stringify({ id: 7, title: "Graft the pears", goal: "g", status: "running" }));
    await waitUntil(async () => footReads > before, "the foot read again after a mission change", 8000);

    writeLikeTheHub(run.host.dataDir, "momentum.json", JSON.stringify({ days: { [today()]: { landed: 3, merged: 3 } } }));
    await waitUntil(async () => (await momentum.textContent()) === "3 merged today", "the new count replaces the old");

    // The line opens the alerts page.
    await momentum.click();
    await waitUntil(async () => (await page.locator('.side-top-button[data-page="alerts"]').getAttribute("aria-current")) === "page", "the alerts page opened");
    await page.close();
  });

  it("speaks Korean on a Korean desktop", async () => {
    const context = await run.browser.newContext({ locale: "ko-KR" });
    const page = await context.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    const foot = page.getByTestId("side-foot");
    await foot.locator(".side-foot-momentum").waitFor({ timeout: 30000 });
    assert.equal(await foot.locator(".side-foot-momentum").textContent(), "오늘 3개 병합");
    assert.match(await foot.locator(".side-foot-memory").textContent(), /^메모리 \d+(MB|\.\dGB), 가장 큰 것 /);
    await context.close();
  });
});
