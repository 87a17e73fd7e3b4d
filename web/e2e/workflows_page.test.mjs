import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { mkdirSync, writeFileSync } from "node:fs";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject, waitUntil } from "./page.mjs";

// The project key the host gave the project: its hub folder's name.
function projectKey(dataDir) {
  const names = readdirSync(join(dataDir, "hub")).filter((n) => !n.startsWith(".") && n !== "_all");
  assert.equal(names.length, 1, `hubs: ${names}`);
  return names[0];
}

describe("the workflows page", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-workflows-e2e-"));
    run.repo = gitProject(run.work, "flow-shop");
    run.host = await startHost({
      args: ["--project", run.repo],
      // Triggers here are looked at by "Trigger now" alone, not by the background watch.
      env: { BRINDLEMOR_NO_BOT_WATCH: "1" },
      // As after an update restart, the page the window last showed comes back.
      prepareHome: (home) => {
        mkdirSync(join(home, ".brindlemor"), { recursive: true });
        writeFileSync(join(home, ".brindlemor", "restarting-for-update"), `${Math.floor(Date.now() / 1000)}\n`);
      },
    });
    run.flows = join(run.host.dataDir, "workflows", projectKey(run.host.dataDir));
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("creates, edits, runs and deletes a workflow whose files are on disk", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(() => localStorage.setItem("page", "workflows"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);

    // An empty project opens the composer; a refused step keeps the form.
    await page.getByText("No workflows yet.").waitFor({ timeout: 20000 });
    const composer = page.getByRole("region", { name: "New workflow" });
    await composer.getByLabel("Workflow name").fill("Nightly");
    await composer.locator("textarea").fill("echo built > built.txt");
    await composer.getByRole("button", { name: "Add step" }).click();
    await composer.getByRole("button", { name: "Create" }).click();

    const detail = page.locator('.wf-detail[data-workflow="1"]');
    await detail.waitFor();
    const file = join(run.flows, "1.json");
    let stored = JSON.parse(readFileSync(file, "utf8"));
    assert.equal(stored.name, "Nightly");
    assert.deepEqual(stored.steps, [{ kind: "shell", command: "echo built > built.txt" }]);
    assert.deepEqual(stored.routine, { kind: "none" });

    // A typed name saves itself; a new schedule saves at once.
    await detail.getByLabel("Workflow name").fill("Nightly build");
    await waitUntil(() => JSON.parse(readFileSync(file, "utf8")).name === "Nightly build", "the name never reached the disk");
    await detail.getByRole("combobox", { name: "Schedule" }).selectOption("every");
    await waitUntil(() => JSON.parse(readFileSync(file, "utf8")).routine.kind === "every", "the schedule never reached the disk");
    stored = JSON.parse(readFileSync(file, "utf8"));
    assert.deepEqual(stored.routine, { kind: "every", minutes: 60 });
    await page.locator(".wf-row", { hasText: "Nightly build" }).waitFor();

    // Run: a run record is written, carried to its end and shown in the recent runs.
    await detail.getByRole("button", { name: "Run", exact: true }).click();
    await detail.locator('.wf-run[data-run="1"]').waitFor({ timeout: 20000 });
    await waitUntil(() => {
      const record = join(run.flows, "runs", "1", "1.json");
      return existsSync(record) && JSON.parse(readFileSync(record, "utf8")).ended !== undefined;
    }, "the run never ended");
    const record = JSON.parse(readFileSync(join(run.flows, "runs", "1", "1.json"), "utf8"));
    assert.equal(record.source, "button");
    assert.equal(record.steps[0].state, "succeeded", JSON.stringify(record));
    assert.equal(readFileSync(join(run.repo, "built.txt"), "utf8"), "built\n");
    await detail.locator('.wf-run[data-run="1"]', { hasText: "succeeded" }).waitFor();
    await detail.getByRole("button", { name: "Run", exact: true }).waitFor();

    // Delete: the definition and its runs leave the disk and the list.
    await detail.getByRole("button", { name: "Delete", exact: true }).click();
    await page.getByText("No workflows yet.").waitFor();
    assert.equal(existsSync(file), false);
    assert.equal(existsSync(join(run.flows, "runs", "1")), false);
    await page.screenshot({ path: join(run.work, "workflows.png") });
  });

  it("composes a bot step from the project's bots and edits it in the step editor", async () => {
    const bots = join(run.host.dataDir, "hub", projectKey(run.host.dataDir), "bots");
    mkdirSync(bots, { recursive: true });
    writeFileSync(join(bots, "scout.json"), JSON.stringify({ name: "scout", role: "Reviews changes.", engine: "codex", created: 8.0e8 }));
    const page = await run.browser.newPage();
    await page.addInitScript(() => localStorage.setItem("page", "workflows"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);

    await page.getByText("No workflows yet.").waitFor({ timeout: 20000 });
    const composer = page.getByRole("region", { name: "New workflow" });
    await composer.getByLabel("Workflow name").fill("Review");
    // Bot steps are offered once the project's bots are read.
    await composer.getByRole("combobox", { name: "kind" }).locator('option[value="bot"]').waitFor({ state: "attached" });
    await composer.getByRole("combobox", { name: "kind" }).selectOption("bot");
    await composer.getByRole("combobox", { name: "Bot", exact: true }).locator("option", { hasText: "@scout" }).waitFor({ state: "attached" });
    await composer.getByRole("combobox", { name: "Bot", exact: true }).selectOption("scout");
    await composer.locator("textarea").fill("Review the release notes");
    await composer.getByLabel("Wait until merged").check();
    await composer.getByRole("button", { name: "Create" }).click();

    const detail = page.locator(".wf-detail").first();
    await detail.waitFor();
    const id = Number(await detail.getAttribute("data-workflow"));
    const file = join(run.flows, `${id}.json`);
    assert.deepEqual(JSON.parse(readFileSync(file, "utf8")).steps,
      [{ kind: "bot", bot: "scout", prompt: "Review the release notes", wait: true }]);

    // The saved step opens in the editor; its wait, under Edit, is switched off and saves itself.
    const step = detail.locator(".wf-step").first();
    assert.equal(await step.getByRole("combobox", { name: "Bot" }).inputValue(), "scout");
    await step.locator(".wf-chip", { hasText: "Wait until merged" }).waitFor();
    await step.getByRole("button", { name: "Edit" }).click();
    await step.getByLabel("Wait until merged").uncheck();
    await step.locator("textarea").fill("Review the release notes and the changelog");
    await waitUntil(() => JSON.parse(readFileSync(file, "utf8")).steps[0].prompt === "Review the release notes and the changelog",
      "the edited bot step never reached the disk");
    assert.deepEqual(JSON.parse(readFileSync(file, "utf8")).steps,
      [{ kind: "bot", bot: "scout", prompt: "Review the release notes and the changelog" }]);

    // A question for the bot to decide joins as its own step, asking the first bot.
    await detail.getByRole("button", { name: "+ Ask a bot to decide" }).click();
    const question = detail.locator('.wf-step[data-kind="decide"]');
    await question.locator(".wf-chip", { hasText: "?" }).waitFor();
    await question.getByPlaceholder("Question to ask (a no skips the remaining steps)").fill("Are the notes ready?");
    await waitUntil(() => JSON.parse(readFileSync(file, "utf8")).steps.length === 2, "the decide step never reached the disk");
    assert.deepEqual(JSON.parse(readFileSync(file, "utf8")).steps[1], { kind: "decide", bot: "scout", prompt: "Are the notes ready?" });
    await page.screenshot({ path: join(run.work, "workflow-bot-step.png") });
    await detail.getByRole("button", { name: "Delete", exact: true }).click();
    await page.getByText("No workflows yet.").waitFor();
  });

  it("gives a workflow a trigger whose check, triggered now, starts a run", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(() => localStorage.setItem("page", "workflows"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    // Consent was given on the first page of this host.

    await page.getByText("No workflows yet.").waitFor({ timeout: 20000 });
    const composer = page.getByRole("region", { name: "New workflow" });
    await composer.getByLabel("Workflow name").fill("Restart");
    await composer.locator("textarea").fill("echo restarted > restarted.txt");
    await composer.getByRole("button", { name: "Add step" }).click();
    await composer.getByRole("button", { name: "Create" }).click();
    const detail = page.locator(".wf-detail").first();
    await detail.waitFor();
    const id = Number(await detail.getAttribute("data-workflow"));
    const file = join(run.flows, `${id}.json`);

    const trigger = detail.getByRole("region", { name: "Trigger" });
    await trigger.getByRole("button", { name: "Add trigger" }).click();
    await waitUntil(() => JSON.parse(readFileSync(file, "utf8")).trigger?.sources?.[0] === "files", "the trigger never reached the disk");
    const sources = trigger.getByRole("group", { name: "Sources" });
    await sources.getByRole("button", { name: "Check command", exact: true }).click();
    await sources.getByRole("button", { name: "Changed files", exact: true }).click();
    await trigger.getByLabel("Check command", { exact: true }).fill("echo service down; exit 2");
    await trigger.getByLabel("Regex filter (e.g. panic|fatal)").fill("down|dead");
    await trigger.getByLabel("Debounce (sec, 5-3600)").fill("9999");
    await waitUntil(() => {
      const saved = JSON.parse(readFileSync(file, "utf8")).trigger ?? {};
      return saved.probe === "echo service down; exit 2" && saved.regex === "down|dead" && saved.debounce === 3600;
    }, "the check command and filters never reached the disk");
    const saved = JSON.parse(readFileSync(file, "utf8")).trigger;
    assert.deepEqual(saved.sources, ["probe"]);
    assert.equal(saved.action, undefined);

    await trigger.getByRole("button", { name: "Trigger now" }).click();
    await trigger.getByRole("status").filter({ hasText: `wf-${id}: workflow` }).waitFor({ timeout: 30000 });
    await waitUntil(() => {
      const dir = join(run.flows, "runs", String(id));
      if (!existsSync(dir)) return false;
      const records = readdirSync(dir).filter((n) => n.endsWith(".json"));
      return records.some((n) => {
        const record = JSON.parse(readFileSync(join(dir, n), "utf8"));
        return record.source === "trigger" && record.ended !== undefined;
      });
    }, "the triggered run never ended");
    assert.equal(readFileSync(join(run.repo, "restarted.txt"), "utf8"), "restarted\n");
    await page.screenshot({ path: join(run.work, "workflow-trigger.png") });
  });

  it("composes a checked routine, points to a bot for it, and creates it with its trigger and schedule", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(() => localStorage.setItem("page", "workflows"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await page.getByRole("button", { name: "+ New workflow" }).click({ timeout: 20000 });
    const composer = page.getByRole("region", { name: "New workflow" });
    await composer.getByLabel("Workflow name").fill("Health");
    await composer.getByRole("combobox", { name: "kind" }).selectOption("agent");
    await composer.locator("textarea").first().fill("Bring the service back");
    await composer.getByLabel("Skip when this check ends with 0 (optional)").fill("curl -fs http://127.0.0.1:9/health");
    await composer.getByRole("combobox", { name: "Effort" }).selectOption("high");
    await composer.getByRole("combobox", { name: "How it starts" }).selectOption("goal");
    await composer.getByRole("combobox", { name: "Schedule" }).selectOption("every");
    const hint = composer.getByTestId("use-bot-hint");
    await hint.getByText("Monitoring with a routine and an unless check works more efficiently as a watching bot.").waitFor();
    await composer.getByRole("region", { name: "Trigger" }).getByRole("button", { name: "Add trigger" }).click();
    await composer.getByRole("button", { name: "Create" }).click();
    const detail = page.locator(".wf-detail").first();
    await detail.waitFor();
    const id = Number(await detail.getAttribute("data-workflow"));
    const stored = JSON.parse(readFileSync(join(run.flows, `${id}.json`), "utf8"));
    assert.deepEqual(stored.routine, { kind: "every", minutes: 60 });
    assert.equal(stored.steps[0].unless, "curl -fs http://127.0.0.1:9/health");
    assert.deepEqual(stored.trigger.sources, ["files"]);
    assert.equal(stored.steps[0].effort, "high");
    assert.equal(stored.steps[0].goalLoop, true);
    const card = detail.locator(".wf-step").first();
    await card.locator(".wf-chip", { hasText: "high" }).waitFor();
    await card.locator(".wf-chip", { hasText: "Goal" }).waitFor();
    await page.screenshot({ path: join(run.work, "workflow-composer.png") });

    await page.getByRole("button", { name: "+ New workflow" }).click();
    await composer.getByRole("combobox", { name: "kind" }).selectOption("agent");
    await composer.locator("textarea").first().fill("Look");
    await composer.getByLabel("Skip when this check ends with 0 (optional)").fill("true");
    await composer.getByRole("combobox", { name: "Schedule" }).selectOption("daily");
    await composer.getByTestId("use-bot-hint").getByRole("button", { name: "Use a bot" }).click();
    await page.locator('[data-testid="center-page"][data-page="bots"]').waitFor();
  });

  it("opens on a new workflow from the project menu", async () => {
    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    // Consent was given on the first page of this host.
    const key = projectKey(run.host.dataDir);
    const head = page.locator(`[data-project="${key}"] .side-head`).first();
    await head.waitFor({ timeout: 20000 });
    await head.hover();
    await page.getByRole("button", { name: "Manage flow-shop" }).click();
    await page.getByRole("menuitem", { name: "New workflow" }).click();
    const composer = page.getByRole("region", { name: "New workflow" });
    await composer.getByLabel("Workflow name").waitFor({ timeout: 20000 });
    assert.equal(await page.getByTestId("center-page").getAttribute("data-page"), "workflows");
    await page.close();
  });
});
