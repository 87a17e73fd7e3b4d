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
    run.host = await startHost({ args: ["--project", run.repo] });
    const hubs = readdirSync(join(run.host.dataDir, "hub")).filter((n) => !n.startsWith(".") && n !== "_all");
    assert.equal(hubs.length, 1, `hubs: ${hubs}`);
    run.key = hubs[0];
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

  it("opens the missions list from the worktree row and the sessions page from History", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1300, height: 800 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const rows = page.getByTestId(`rows-${run.key}`);
    await page.locator(`[data-project="${run.key}"] .side-project`).click();

    // The worktree row opens the list of every mission of the project.
    await rows.locator(".side-worktree .side-row-name").first().click();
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
});
