import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject, hubFolder, waitUntil } from "./page.mjs";

const change = (changeId, summary, extra = {}) => ({
  changeId, timestamp: 820000000, subsystem: "merge", action: "tune", summary,
  beforeState: { wait: 10 }, afterState: { wait: 5 }, isolated: false, rolledBack: false, ...extra,
});

// The autonomy panel of the stats page over the real commands: a real project's
// finished missions are scored, and pausing, resuming and rolling back change the
// guard file the panel reads.
describe("the autonomy panel", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-autonomy-e2e-"));
    run.repo = gitProject(run.work, "shop");
    mkdirSync(join(run.repo, ".brindlemor"));
    writeFileSync(join(run.repo, ".brindlemor", "goals.json"), JSON.stringify({ maxMemoryMb: 300 }));
    run.host = await startHost({
      args: ["--project", run.repo],
      prepareHome: (home) => {
        const autonomy = join(home, ".brindlemor", "autonomy");
        mkdirSync(autonomy, { recursive: true });
        // As after an update restart, the window opens on the page it last showed.
        writeFileSync(join(home, ".brindlemor", "restarting-for-update"), `${Math.floor(Date.now() / 1000)}\n`);
        writeFileSync(join(autonomy, "guard.json"), JSON.stringify({
          paused: false,
          changes: [change("c1", "Quieter alerts", { rolledBack: true, rolledBackAt: 820000100 }), change("c2", "Wait less before merging")],
          laterKey: { kept: true },
        }));
      },
    });
    const hub = hubFolder(run.host.dataDir);
    mkdirSync(join(hub, "missions"), { recursive: true });
    writeFileSync(join(hub, "missions", "1.json"), JSON.stringify({ id: 1, title: "Cart", status: "merged", memoryMb: 200, created: 100, updated: 400 }));
    writeFileSync(join(hub, "missions", "2.json"), JSON.stringify({ id: 2, title: "Tax", status: "failed", memoryMb: 600 }));
    writeFileSync(join(hub, "missions", "3.json"), JSON.stringify({ id: 3, title: "Pay", status: "running" }));
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  const guard = () => JSON.parse(readFileSync(join(run.host.dataDir, "autonomy", "guard.json"), "utf8"));

  it("scores the missions, pauses, resumes and rolls a change back", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(() => window.localStorage.setItem("page", "stats"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const panel = page.getByTestId("autonomy-panel");
    await panel.getByText("Automation is running").waitFor({ timeout: 20000 });
    const goals = await panel.locator(".autonomy-goals tbody tr").evaluateAll((rows) =>
      rows.map((r) => [...r.children].map((c) => c.textContent).join("|")));
    assert.deepEqual(goals.slice(0, 3), [
      "One-shot autonomous completion|50%|85%|Not met",
      "Request to merge time (s)|300|900|Met",
      "Desktop memory (MB)|400|300 (project setting)|Not met",
    ]);
    assert.match(await panel.textContent(), /2 finished missions · 1 done in one go · 1 failed or stopped/);
    assert.equal(await panel.locator("[data-proposal]").count(), 2);

    await panel.getByLabel("Reason for pausing (optional)").fill("  release week ");
    await panel.getByRole("button", { name: "Pause automation" }).click();
    await panel.getByText("Automation is paused").waitFor({ timeout: 10000 });
    assert.equal(await panel.locator(".autonomy-reason").textContent(), "release week");
    assert.equal(guard().paused, true);
    assert.equal(guard().pauseReason, "release week");
    assert.deepEqual(guard().laterKey, { kept: true });

    await panel.getByRole("button", { name: "Resume automation" }).click();
    await panel.getByText("Automation is running").waitFor({ timeout: 10000 });
    assert.equal(guard().paused, false);
    assert.equal("pauseReason" in guard(), false);

    // The newest change is listed first; the one rolled back already has no button.
    assert.deepEqual(await panel.locator(".autonomy-change").evaluateAll((rows) => rows.map((r) => r.dataset.change)), ["c2", "c1"]);
    assert.equal(await panel.locator('[data-change="c1"] button').count(), 0);
    await panel.getByRole("button", { name: "Roll back Wait less before merging" }).click();
    await panel.locator('[data-change="c2"] .autonomy-rolled').waitFor({ timeout: 10000 });
    const rolled = guard().changes[1];
    assert.equal(rolled.rolledBack, true);
    assert.ok(rolled.rolledBackAt > 820000000, `rolled back at ${rolled.rolledBackAt}`);
    assert.deepEqual(rolled.beforeState, { wait: 10 });
  });

  it("shows the refusal when another writer rolled the change back first", async () => {
    const file = join(run.host.dataDir, "autonomy", "guard.json");
    writeFileSync(file, JSON.stringify({ paused: false, changes: [change("c3", "Shorter summaries")] }));
    const page = await run.browser.newPage();
    await page.addInitScript(() => window.localStorage.setItem("page", "stats"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    const panel = page.getByTestId("autonomy-panel");
    const button = panel.getByRole("button", { name: "Roll back Shorter summaries" });
    await button.waitFor({ timeout: 20000 });
    writeFileSync(file, JSON.stringify({ paused: false, changes: [change("c3", "Shorter summaries", { rolledBack: true, rolledBackAt: 5 })] }));
    await button.click();
    await panel.getByRole("alert").waitFor({ timeout: 10000 });
    assert.equal(await panel.getByRole("alert").textContent(), "change record 'c3' already rolled back");
    await waitUntil(async () => (await panel.locator(".autonomy-change").count()) === 1, "the list stays");
    assert.equal(guard().changes[0].rolledBackAt, 5);
  });
});
