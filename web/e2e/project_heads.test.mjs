import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, invoke, waitUntil } from "./page.mjs";

// Two real projects: their boosts live in the hubs' boost files, the one-off missions in
// the data folder's scheduled.json, all changed through the real commands.
describe("project heads on real projects", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-heads-e2e-"));
    run.folders = ["garden", "orchard"].map((name) => {
      const folder = join(run.work, name);
      mkdirSync(folder);
      return folder;
    });
    run.host = await startHost({ args: run.folders.flatMap((folder) => ["--project", folder]) });
    const hubRoot = join(run.host.dataDir, "hub");
    run.hubs = Object.fromEntries(readdirSync(hubRoot).map((key) => [key, join(hubRoot, key)]));
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  const keyOf = (name) => Object.keys(run.hubs).find((key) => key.startsWith(name));
  const scheduled = () => {
    const path = join(run.host.dataDir, "scheduled.json");
    return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : [];
  };

  it("turns a boost off by its bolt, pauses and resumes all from the total, and moves and cancels a one-off mission", async () => {
    const garden = keyOf("garden");
    const orchard = keyOf("orchard");
    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const due = Date.now() + 2 * 3600_000;
    const added = await invoke(run.host, "add_scheduled_task", {
      kind: "mission", at: due, text: "Prune the hedges\nbefore the frost", project: run.folders[0],
    });
    assert.equal(added.project, run.folders[0]);

    // The clock reads the tasks when the sidebar is shown.
    await page.reload();
    const head = (key) => page.locator(`[data-project="${key}"] > .side-head`);
    const bolt = (key) => head(key).locator(".side-bolt");
    const total = page.locator(".side-boost-total");
    await bolt(garden).waitFor();

    // No boost file: each project keeps four missions going.
    await waitUntil(async () => (await bolt(orchard).textContent()) === "⚡0/4", "both projects' rows read");
    await waitUntil(async () => (await bolt(garden).getAttribute("aria-pressed")) === "true", "the garden's boost read");
    assert.equal(await bolt(garden).textContent(), "⚡0/4");
    assert.match(await bolt(garden).getAttribute("title"), /^Boost mode: 0\/4 missions running\. When one ends/);
    assert.equal(await total.textContent(), "⚡0/8");
    assert.equal(await total.getAttribute("title"), "2 boosted projects: 0/8 missions running. Click to go to them");

    await bolt(garden).click();
    await waitUntil(async () => (await bolt(garden).getAttribute("aria-pressed")) === "false", "the garden's boost off");
    assert.equal(await bolt(garden).getAttribute("title"), "Boost mode is off. Click to turn it on");
    assert.ok(existsSync(join(run.hubs[garden], "boost")), "the bolt wrote the garden's boost file");
    await waitUntil(async () => (await total.textContent()) === "⚡0/4", "the total of the orchard alone");

    await total.click({ button: "right" });
    const pauseAll = page.getByRole("menuitem", { name: "Pause all" });
    assert.equal(await pauseAll.isEnabled(), true);
    await pauseAll.click();
    await waitUntil(async () => (await bolt(orchard).getAttribute("aria-pressed")) === "false", "the orchard paused");
    await waitUntil(async () => (await total.getAttribute("title"))?.startsWith("Boost paused in "), "the paused total");
    assert.match(await total.getAttribute("title"), /^Boost paused in \d projects?, \d+ missions? to keep\. Right-click to resume all$/);
    await total.click();
    assert.equal(await page.getByRole("menuitem", { name: "Pause all" }).isEnabled(), false, "nothing left to pause");
    await page.getByRole("menuitem", { name: "Resume all" }).click();
    await waitUntil(async () => (await bolt(orchard).getAttribute("aria-pressed")) === "true", "the orchard resumed");
    assert.equal(await bolt(orchard).textContent(), "⚡0/4");

    // The garden's clock holds the task added above; the orchard's none.
    const clock = (key) => head(key).locator(".side-later");
    assert.match(await clock(garden).getAttribute("title"), /^One-off missions scheduled: 1 · next (Today|Tomorrow) \d\d:\d\d$/);
    assert.equal(await clock(orchard).getAttribute("title"), "Schedule a one-off mission");
    await clock(garden).click();
    const task = page.locator(`.side-later-task[data-task="${added.id}"]`);
    assert.match(await task.locator(".side-later-title").textContent(), /, Prune the hedges$/);
    await task.getByRole("menuitem", { name: "Change time" }).click();
    const preset = task.locator(".side-later-move").getByRole("menuitem").first();
    assert.match(await preset.textContent(), /^Later: /);
    await preset.click();
    await waitUntil(() => Date.parse(scheduled()[0].at) !== added.at, "the task moved in scheduled.json");
    const movedTo = Date.parse(scheduled()[0].at);
    assert.equal(movedTo % 300_000, 0, "the first preset falls on five minutes");
    assert.ok(movedTo > Date.now() + 3000_000 && movedTo <= Date.now() + 3900_000, "about an hour from now");
    assert.equal(scheduled()[0].state, "waiting");

    await task.getByRole("menuitem", { name: "Cancel" }).click();
    await waitUntil(() => scheduled()[0].state === "canceled", "the task canceled in scheduled.json");
    await waitUntil(async () => (await clock(garden).getAttribute("title")) === "Schedule a one-off mission", "the clock empty again");
    await page.close();
  });
});
