import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject } from "./page.mjs";

// A project's missions and sessions, written into the data folder as the programs write
// them, opened from the sidebar's rows.
describe("the missions list and the sessions page", () => {
  const run = {};
  before(async () => {
    run.work = realpathSync(mkdtempSync(join(tmpdir(), "bm-center-lists-e2e-")));
    run.repo = gitProject(run.work, "list-shop");
    run.other = join(run.work, "elsewhere");
    mkdirSync(run.other);
    // A folder that is no repository: its map is the stored one, never redrawn.
    run.plain = join(run.work, "plain-shop");
    mkdirSync(run.plain);
    run.host = await startHost({ args: ["--project", run.repo, "--project", run.plain] });
    const hubs = readdirSync(join(run.host.dataDir, "hub")).filter((n) => !n.startsWith(".") && n !== "_all");
    assert.equal(hubs.length, 2, `hubs: ${hubs}`);
    run.key = hubs.find((n) => n.startsWith("list-shop"));
    run.plainKey = hubs.find((n) => n.startsWith("plain-shop"));
    mkdirSync(join(run.host.dataDir, "hub", run.plainKey, "archmap"), { recursive: true });
    writeFileSync(join(run.host.dataDir, "hub", run.plainKey, "archmap", "map.json"), JSON.stringify({
      commit: "abc1234", head: "abc1234ffff", branch: "main", fingerprint: "f", updatedAt: 1700000000000, day: "2026-12-28",
      totalFiles: 1234, totalLines: 12345, autoUpdated: true,
      ir: {
        title: "plain-shop",
        groups: [],
        nodes: [
          { id: "src/cart", label: "cart", size: 1200, files: 3, lang: "TypeScript" },
          { id: "src/pay", label: "pay", size: 300, files: 1, lang: "Rust" },
        ],
        edges: [{ from: "src/cart", to: "src/pay", weight: 2 }],
      },
      files: { "src/cart": 3, "src/pay": 1 },
    }));
    const missions = join(run.host.dataDir, "hub", run.key, "missions");
    mkdirSync(missions, { recursive: true });
    writeFileSync(join(missions, "3.json"), JSON.stringify({ id: 3, title: "Fix the cart", goal: "g", status: "running" }));
    writeFileSync(join(missions, "4.json"), JSON.stringify({ id: 4, title: "Paint the shelves", goal: "g", status: "planning" }));
    const session = (id, meta, screen) => {
      const folder = join(run.host.dataDir, "sessions", id);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, "meta.json"), JSON.stringify({ id, kind: "Claude", ...meta }));
      if (screen) writeFileSync(join(folder, "screen.ansi"), screen);
    };
    session("s-nap1", { project: run.repo, directory: run.repo, slept: "conv-1", author: "Claude", desktop: true }, "$ make\nall 12 passed\n");
    session("s-flow1", {
      project: run.repo, directory: run.repo, workflow: "Nightly", workflowId: 1, workflowProject: run.key, workflowRun: 1,
      workflowTasks: ["Build the shop"], workflowRunning: true, lastActive: 1,
    });
    const flows = join(run.host.dataDir, "workflows", run.key);
    mkdirSync(join(flows, "runs", "1"), { recursive: true });
    const step = { kind: "shell", command: "make" };
    writeFileSync(join(flows, "1.json"), JSON.stringify({ id: 1, name: "Nightly", steps: [step], routine: { kind: "none" }, created: 800000000 }));
    writeFileSync(join(flows, "runs", "1", "1.json"), JSON.stringify({
      id: 1, workflow: 1, source: "button", started: 800000000, ended: 800000075, stopped: false,
      steps: [{ step, state: "succeeded", exitCode: 0, output: "made the shop", truncated: false }],
    }));
    session("s-away", { project: run.other, directory: run.other, slept: "conv-2", author: "Codex" }, "elsewhere\n");
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("shows the worktree of its row, keeps the missions list at a restart, and opens the sessions page from History", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1300, height: 800 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const rows = page.getByTestId(`rows-${run.key}`);
    await page.locator(`[data-project="${run.key}"] .side-project`).click();

    // The worktree row makes that worktree the active one and shows its files on the right.
    // It is the project's own folder, whose session the head brought back: a click on it
    // flips the right pane between files and changes.
    const worktree = rows.locator(".side-worktree").first();
    await worktree.locator(".side-row-name").click();
    await page.waitForFunction((key) => document.querySelector(`[data-testid="rows-${key}"] .side-worktree`)?.getAttribute("aria-current") === "true", run.key);
    const files = page.locator('[data-testid="right-pane-body"][data-mode="files"]');
    await page.locator('[data-testid="right-pane-body"][data-mode="files"], [data-testid="right-pane-body"][data-mode="changes"]').waitFor();
    if ((await files.count()) === 0) await worktree.locator(".side-row-name").click();
    await files.waitFor();

    // The list of every mission of the project, from a tab the project's bar (its own
    // folder's) kept at the last run.
    await page.evaluate((scope) => {
      const bars = JSON.parse(localStorage.getItem("barTabs") ?? "{}");
      bars[scope] = [...(bars[scope] ?? []), "item missions"];
      localStorage.setItem("barTabs", JSON.stringify(bars));
    }, run.key);
    await page.reload();
    await page.locator('.tab[data-tab-key="item missions"]').click({ timeout: 20000 });
    const list = page.getByTestId("missions-page");
    await list.waitFor({ timeout: 20000 });
    await list.getByTestId("mission-row-3").getByText("Fix the cart").waitFor();
    await list.getByTestId("mission-row-4").getByText("Paint the shelves").waitFor();
    assert.equal(await list.locator(".missions-row").count(), 2);
    // A row opens that mission's own page.
    await list.getByRole("button", { name: "#4 Paint the shelves" }).click();
    await page.getByTestId("mission-page").waitFor();

    // History opens the project's sessions: only those in its folder, the asleep one with its kept screen.
    await rows.locator(".side-history .side-row-name").click();
    const sessions = page.getByTestId("sessions-page");
    await sessions.waitFor({ timeout: 20000 });
    await sessions.getByTestId("session-row-s-nap1").waitFor();
    await sessions.getByTestId("session-row-s-nap1").click();
    assert.equal(await sessions.getByTestId("session-row-s-away").count(), 0);
    assert.equal((await sessions.getByTestId("session-row-s-nap1").textContent()).trim(), "C list-shop");
    const asleep = sessions.getByTestId("session-asleep");
    await asleep.getByText("all 12 passed").waitFor();
    await asleep.getByText("This session is asleep. Click it or press Enter to wake it and pick up its conversation.").waitFor();
    await asleep.getByRole("button", { name: "Wake" }).waitFor();
    // A workflow's session shows its run's steps as the workflow store keeps them.
    await sessions.getByTestId("session-row-s-flow1").click();
    const flow = sessions.getByTestId("session-workflow");
    await flow.getByText("made the shop").waitFor();
    await flow.getByText("Build the shop").waitFor();
    assert.equal((await flow.locator("h2").textContent()).trim(), "Nightly Working");
    assert.match(await flow.locator(".sessions-steps li").first().textContent(), /^shell succeeded/);
    // The page kept what it showed.
    assert.equal(await page.evaluate(() => localStorage.getItem("page")), "sessions");
    assert.ok(readFileSync(join(run.host.dataDir, "sessions", "s-nap1", "screen.ansi"), "utf8").includes("all 12 passed"));
    await page.close();
  });

  it("opens the architecture map from the search palette with the map stored in the hub", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1300, height: 800 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    // Consent was given in the first page.
    await page.getByTestId("frame").waitFor({ timeout: 15000 });
    await page.locator(`[data-project="${run.plainKey}"] .side-project`).click();
    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Search everything" });
    await palette.waitFor({ timeout: 15000 });
    await palette.getByRole("textbox").fill("architecture");
    await palette.getByRole("option", { name: /Architecture Map/ }).waitFor();
    await page.keyboard.press("Enter");
    const map = page.getByTestId("archmap-page");
    await map.waitFor({ timeout: 20000 });
    const summary = map.getByTestId("archmap-summary");
    await summary.getByText("2 Modules").waitFor();
    assert.match(await summary.textContent(), /1 Links.*1,234 Files.*12\.3k Lines/);
    assert.equal(await map.locator(".dg-node").count(), 2);
    // Without a repository there is nothing to redraw.
    assert.equal(await map.getByRole("button", { name: /Refresh map/ }).isDisabled(), true);
    await map.locator('.dg-node[data-id="src/cart"]').click();
    const inspector = map.getByTestId("archmap-inspector");
    await inspector.getByText("Uses (1)").waitFor();
    await map.getByRole("tab", { name: "Table" }).click();
    await map.locator('tr[data-id="src/pay"]', { hasText: "Rust" }).waitFor();
    await page.close();
  });
});
