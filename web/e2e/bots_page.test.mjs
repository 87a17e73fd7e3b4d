import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject, waitUntil } from "./page.mjs";

function projectKey(dataDir) {
  const names = readdirSync(join(dataDir, "hub")).filter((n) => !n.startsWith(".") && n !== "_all");
  assert.equal(names.length, 1, `hubs: ${names}`);
  return names[0];
}

function writeJson(path, value) {
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, JSON.stringify(value));
}

describe("the bots page", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-bots-e2e-"));
    run.repo = gitProject(run.work, "bot-shop");
    run.host = await startHost({
      args: ["--project", run.repo],
      env: { BRINDLEMOR_NO_BOT_WATCH: "1" },
      // As after an update restart, the page the window last showed comes back.
      prepareHome: (home) => {
        mkdirSync(join(home, ".brindlemor"), { recursive: true });
        writeFileSync(join(home, ".brindlemor", "restarting-for-update"), `${Math.floor(Date.now() / 1000)}\n`);
      },
    });
    run.hub = join(run.host.dataDir, "hub", projectKey(run.host.dataDir));
    run.bots = join(run.hub, "bots");
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("shows a project's bots, switches, asks, publishes an event, stops a share and deletes", async () => {
    writeJson(join(run.bots, "scout.json"), { name: "Scout", role: "Looks after the release.", engine: "codex", created: 8.0e8 });
    writeJson(join(run.bots, "wf-3.json"), { name: "wf-3", role: "A workflow's watcher.", engine: "claude", created: 8.0e8 });
    const shares = join(run.host.dataDir, "mobile", "bot-shares.json");
    const folder = JSON.parse(readFileSync(join(run.hub, "folder.json"), "utf8")).path;
    writeJson(shares, {
      guests: [
        { id: "g1", name: "Dana", bot: "scout", project: folder, joined: "2026-01-01T00:00:00Z", seen: "2026-01-02T00:00:00Z", requests: [] },
        { id: "g2", name: "Eli", bot: "scout", project: realpathSync(run.work), joined: "x", seen: "y", requests: [] },
      ],
    });

    const page = await run.browser.newPage();
    await page.addInitScript(() => localStorage.setItem("page", "bots"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);

    const card = page.locator('.bot-card[data-bot="Scout"]');
    await card.waitFor({ timeout: 20000 });
    await card.getByText("Runs on Codex").waitFor();
    // The workflow's watcher is no bot of the page; the pill counts the one that acts on its own.
    assert.equal(await page.locator('.bot-card[data-bot="wf-3"]').count(), 0);
    await page.getByTestId("autonomous-pill").filter({ hasText: "Autonomous watch 1/1" }).waitFor();

    // The switch writes the bot's file; the filter then shows it among the named-only bots.
    // Run now: one pass of this bot's watch at once; its first look only takes the baseline.
    await card.getByRole("button", { name: "Run now" }).click();
    await card.getByRole("status").filter({ hasText: /^Ran: / }).waitFor({ timeout: 30000 });

    // The switch shows what the file says, so it turns only once the save came back.
    const own = card.getByRole("switch", { name: "@Scout acts on its own" });
    await own.click();
    await waitUntil(() => JSON.parse(readFileSync(join(run.bots, "scout.json"), "utf8")).autonomous === false,
      "the switch never reached the bot's file");
    await waitUntil(async () => !(await own.isChecked()), "the switch never turned off");
    await page.getByRole("tab", { name: /Named only 1/ }).click();
    await card.waitFor();
    await page.getByRole("tab", { name: /Watching 0/ }).click();
    await page.getByText("No bots match this filter.").waitFor();
    await page.getByRole("tab", { name: /All 1/ }).click();

    // Asking: the bot takes it on as a mission and says so in #general.
    await card.getByLabel("Ask @Scout to…").fill("Check the release notes");
    await card.getByRole("button", { name: "Ask", exact: true }).click();
    await card.getByText("Sent to @Scout in #general").waitFor({ timeout: 20000 });
    const missions = readdirSync(join(run.hub, "missions")).filter((n) => n.endsWith(".json"));
    assert.equal(missions.length, 1);
    assert.equal(JSON.parse(readFileSync(join(run.hub, "missions", missions[0]), "utf8")).title, "Check the release notes");

    // Only the guest of this project's folder is listed; stopping asks first.
    const guests = card.getByRole("list", { name: "Shared" });
    await guests.getByRole("button", { name: "Dana", exact: true }).click();
    await guests.getByText("No requests yet").waitFor();
    assert.equal(await guests.getByText("Eli").count(), 0);
    await guests.getByRole("button", { name: "Stop sharing with Dana" }).click();
    await guests.getByRole("button", { name: "Yes, stop sharing" }).click();
    await waitUntil(() => JSON.parse(readFileSync(shares, "utf8")).guests.length === 1, "the share was never stopped");
    await guests.waitFor({ state: "detached" });

    // The event bus: a topic without a message sends nothing; a whole event is stored and listed.
    const bus = page.getByRole("region", { name: "Event Bus" });
    await bus.getByText("No project events yet.").waitFor();
    await bus.getByLabel("Topic (e.g. deploy.failed)").fill("deploy.failed");
    await bus.getByRole("button", { name: "Emit" }).click();
    await waitUntil(async () => (await bus.getByLabel("What happened, in a line").evaluate((el) => el === document.activeElement)),
      "the message field never took the focus");
    assert.equal(existsSync(join(run.hub, "events", "events.jsonl")), false);
    await bus.getByLabel("What happened, in a line").fill("build 42 is red");
    await bus.getByLabel("Ref (optional)").fill("url:https://ci.example/42");
    await bus.getByLabel("What happened, in a line").press("Enter");
    await bus.getByText("Published event #1 (deploy.failed)").waitFor();
    const stored = JSON.parse(readFileSync(join(run.hub, "events", "events.jsonl"), "utf8").trim());
    assert.equal(stored.source, "desktop");
    assert.equal(stored.ref, "url:https://ci.example/42");
    await bus.locator('.bus-event[data-event="1"]', { hasText: "build 42 is red" }).waitFor();
    await bus.getByLabel("Filter events by topic").fill("other.*");
    await bus.getByText("No project events yet.").waitFor();
    await bus.getByLabel("Filter events by topic").fill("DEPLOY.*");
    await bus.locator('.bus-event[data-event="1"]').waitFor();
    // A refused topic shows the bus's sentence.
    await bus.getByLabel("Topic (e.g. deploy.failed)").fill("two words");
    await bus.getByLabel("What happened, in a line").fill("x");
    await bus.getByRole("button", { name: "Emit" }).click();
    await bus.getByRole("alert").filter({ hasText: "The topic is one word of at most 64 letters" }).waitFor();
    await page.screenshot({ path: join(run.work, "bots.png") });

    // Delete arms on the first click and removes on the second.
    await card.getByRole("button", { name: "Delete" }).click();
    await card.getByRole("button", { name: "Remove?" }).click();
    await page.getByText("No bots yet. Pick one role and a backbone agent to make your first.").waitFor();
    assert.equal(existsSync(join(run.bots, "scout.json")), false);
  });

  it("offers a polling workflow a trigger that runs it only on a change", async () => {
    const flows = join(run.host.dataDir, "workflows", projectKey(run.host.dataDir));
    const file = join(flows, "7.json");
    writeJson(file, {
      id: 7, name: "Sync", created: 8.0e8, routine: { kind: "every", minutes: 30 },
      steps: [{ kind: "shell", command: "git fetch" }, { kind: "shell", command: "make" }],
    });
    const page = await run.browser.newPage();
    await page.addInitScript(() => {
      localStorage.setItem("page", "workflows");
      localStorage.setItem("target", "7");
    });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    const hint = page.locator(".wf-hint");
    await hint.getByText("Runs every 30 min even when nothing changed. A trigger watching repository files runs it only on a change.")
      .waitFor({ timeout: 20000 });
    await hint.getByRole("button", { name: "Switch to trigger" }).click();
    await page.getByText("Moved to @sync. The workflow and its runs are kept.").waitFor();
    const stored = JSON.parse(readFileSync(file, "utf8"));
    assert.deepEqual(stored.trigger, { sources: ["files"] });
    assert.equal(stored.watcher, "sync");
    assert.equal(stored.routine.kind, "none");
  });

  it("shows a bot's activity, checks its watch, creates and edits bots and hands an event to a bot", async () => {
    writeJson(join(run.bots, "prober.json"), {
      name: "Prober", role: "Watches the build.", engine: "claude", created: 8.0e8,
      watch: { sources: ["probe"], probe: "echo build red; exit 1", cooldown: 60 },
    });
    // Its mind: a judgment long ago, woken by a push.
    writeJson(join(run.hub, "minds", "Prober.json"), { looked: 1000, last: "Nothing new on main.", last_trigger: "push to main" });

    const page = await run.browser.newPage();
    await page.addInitScript(() => localStorage.setItem("page", "bots"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    const card = page.locator('.bot-card[data-bot="Prober"]');
    await card.waitFor({ timeout: 20000 });
    await card.getByTestId("bot-thought").filter({ hasText: "Nothing new on main." }).waitFor();
    await card.getByTestId("bot-timing").filter({ hasText: "Woke on: push to main" }).waitFor();
    await card.getByTestId("bot-timing").filter({ hasText: "Next check Check now" }).waitFor();
    await card.getByTestId("bot-meta").filter({ hasText: "Worked 0 times" }).waitFor();

    // A dry run: the check command runs, nothing is saved and no bot wakes.
    const mind = readFileSync(join(run.hub, "minds", "Prober.json"), "utf8");
    await card.getByRole("button", { name: "Check now" }).click();
    const result = card.getByTestId("check-result");
    await result.filter({ hasText: "1 new signal, Check command exited 1" }).waitFor({ timeout: 30000 });
    await result.getByText("probe exited 1: build red").waitFor();
    assert.equal(readFileSync(join(run.hub, "minds", "Prober.json"), "utf8"), mind);

    // Access: four ways to reach the bot; Escape closes the menu (the copy itself is
    // checked in the real window, which has a clipboard).
    await card.getByRole("button", { name: "Access" }).click();
    const items = await page.getByRole("menuitem").allTextContents();
    assert.deepEqual(items, ["Copy @mention", "Copy deep link", "Copy webhook ask", "Copy webhook check"]);
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });

    // The composer: a new bot from a preset with a keyword.
    await page.getByLabel("Name", { exact: true }).fill("mailer");
    await page.getByLabel("Role", { exact: true }).fill("Sorts the mail.");
    await page.getByRole("button", { name: "Watch", exact: true }).click();
    await page.getByRole("button", { name: "Triage new mail" }).click();
    await page.getByLabel("Keywords, comma separated (empty: all)").fill("urgent, invoice");
    await page.getByLabel("Debounce (sec, 5-3600)").fill("2");
    await page.getByRole("button", { name: "Create", exact: true }).click();
    await page.locator('.bot-card[data-bot="mailer"]').waitFor({ timeout: 20000 });
    const mailer = JSON.parse(readFileSync(join(run.bots, "mailer.json"), "utf8"));
    assert.deepEqual(mailer.watch.sources, ["mail"]);
    assert.deepEqual(mailer.watch.keywords, ["urgent", "invoice"]);
    assert.equal(mailer.watch.cooldown, 180);
    assert.equal(mailer.watch.debounce, 5);

    // Edit keeps the watch's own keys and changes the role.
    await card.getByRole("button", { name: "Edit", exact: true }).click();
    await page.getByText("Edit @Prober").waitFor();
    await page.getByLabel("Role", { exact: true }).fill("Watches the build and the tests.");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await waitUntil(() => JSON.parse(readFileSync(join(run.bots, "prober.json"), "utf8")).role === "Watches the build and the tests.",
      "the edit never reached the bot's file");
    const prober = JSON.parse(readFileSync(join(run.bots, "prober.json"), "utf8"));
    assert.equal(prober.watch.probe, "echo build red; exit 1");
    assert.equal(prober.watch.cooldown, 60);
    await page.getByText("Edit @Prober").waitFor({ state: "detached" });

    // An event row's picker hands the event to a bot, which takes it on as a mission.
    const bus = page.getByRole("region", { name: "Event Bus" });
    await bus.getByLabel("Topic (e.g. deploy.failed)").fill("deploy.failed");
    await bus.getByLabel("What happened, in a line").fill("deploy 7 failed");
    await bus.getByRole("button", { name: "Emit" }).click();
    const row = bus.locator(".bus-event", { hasText: "deploy 7 failed" });
    await row.waitFor();
    await row.getByRole("button", { name: "Hand to a bot" }).click();
    const menu = page.getByRole("menu", { name: "Hand to a bot" });
    await menu.getByLabel("What to do, in a line (empty: the default request)").fill("Find out why");
    await menu.getByRole("menuitem", { name: /@Prober/ }).click();
    await row.getByText("Handed to @Prober").waitFor({ timeout: 20000 });
    const handed = readdirSync(join(run.hub, "missions")).filter((n) => n.endsWith(".json"))
      .map((n) => JSON.parse(readFileSync(join(run.hub, "missions", n), "utf8")))
      .find((m) => m.bot === "Prober");
    assert.ok(handed, "no mission of Prober");
    await page.screenshot({ path: join(run.work, "bots-activity.png") });
  });

  it("turns a scheduled workflow into a bot watch prepared on the bots page", async () => {
    const flows = join(run.host.dataDir, "workflows", projectKey(run.host.dataDir));
    const file = join(flows, "8.json");
    writeJson(file, {
      id: 8, name: "Deploy Site", created: 8.0e8, routine: { kind: "daily", hour: 9, minute: 0 },
      steps: [{ kind: "shell", command: "make deploy" }],
    });
    const page = await run.browser.newPage();
    await page.addInitScript(() => {
      localStorage.setItem("page", "workflows");
      localStorage.setItem("target", "8");
    });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await page.getByRole("button", { name: "Switch to bot watch" }).click({ timeout: 20000 });
    await waitUntil(async () => (await page.getByLabel("Name", { exact: true }).inputValue()) === "deploy-site",
      "the bots page never took the workflow's name");
    assert.equal(await page.getByLabel("Role", { exact: true }).inputValue(), "Runs the workflow 'Deploy Site' when events come.");
    await page.getByTestId("watch-editor").locator(".watch-sources").getByRole("button", { name: "Events", exact: true }).click();
    await page.getByLabel("Topics to watch, comma separated (e.g. deploy.*)").fill("deploy.*");
    await page.getByRole("button", { name: "Create", exact: true }).click();
    await waitUntil(() => JSON.parse(readFileSync(file, "utf8")).trigger !== undefined, "the workflow never got its trigger");
    const stored = JSON.parse(readFileSync(file, "utf8"));
    assert.deepEqual(stored.trigger.sources, ["events"]);
    assert.deepEqual(stored.trigger.topics, ["deploy.*"]);
    assert.equal(stored.watcher, "deploy-site");
    assert.equal(stored.routine.kind, "none");
    assert.equal(existsSync(join(run.bots, "deploy-site.json")), false);
  });

  it("shows the model a bot's engine refused, opens its editor, and opens the workflow that calls the bot", async () => {
    const flows = join(run.host.dataDir, "workflows", projectKey(run.host.dataDir));
    writeJson(join(flows, "9.json"), {
      id: 9, name: "Release notes", created: 8.0e8, routine: { kind: "none" },
      steps: [{ kind: "bot", bot: "@Writer", prompt: "Write the notes." }],
    });
    writeJson(join(run.bots, "writer.json"), { name: "Writer", role: "Writes notes.", engine: "codex", created: 8.0e8 });
    // As the workflow runner leaves it after codex turned its model away.
    writeFileSync(join(run.host.dataDir, "agent-model-refusals.json"), JSON.stringify({ codex: "gpt-9-mini" }));
    const page = await run.browser.newPage();
    await page.addInitScript(() => {
      localStorage.setItem("page", "bots");
      localStorage.setItem("target", "");
    });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    const card = page.locator('.bot-card[data-bot="Writer"]');
    const refusal = card.getByTestId("model-refusal");
    await refusal.getByText("Codex refused the model gpt-9-mini.").waitFor({ timeout: 20000 });
    await refusal.getByRole("button", { name: "Open editor" }).click();
    await page.getByText("Edit @Writer").waitFor();
    assert.equal(await page.getByLabel("Name", { exact: true }).inputValue(), "Writer");
    await page.getByRole("button", { name: "Cancel" }).first().click();
    await page.screenshot({ path: join(run.work, "bots-refusal.png") });

    // The refusal goes once the file no longer names the engine (a later run went fine).
    writeFileSync(join(run.host.dataDir, "agent-model-refusals.json"), "{}");
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await waitUntil(async () => (await card.getByTestId("model-refusal").count()) === 0, "the refusal panel stayed");

    await card.getByTestId("bot-workflows").getByRole("button", { name: /Workflow #9 · Release notes/ }).click();
    await page.locator('.wf-detail[data-workflow="9"]').waitFor({ timeout: 20000 });
  });
});
