import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject, waitUntil } from "./page.mjs";

function project(work) {
  const repo = gitProject(work, "checkout-shop");
  mkdirSync(join(repo, "src"));
  writeFileSync(join(repo, "src", "cart.js"), "const total = 0;\nexport default total;\n");
  execFileSync("git", ["add", "-A"], { cwd: repo, stdio: "pipe" });
  execFileSync("git", ["commit", "-q", "-m", "Add the cart"], { cwd: repo, stdio: "pipe" });
  return repo;
}

describe("a channel in the center beside the right pane", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-channel-e2e-"));
    run.repo = project(run.work);
    run.host = await startHost({ args: ["--project", run.repo] });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("opens from the pane, keeps what is written in the hub, and the pane lists what it mentions", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1600, height: 1000 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    await page.getByTestId("project-list").getByRole("button", { name: "checkout-shop", exact: true }).click();
    const pane = page.getByTestId("right-pane");
    await pane.getByRole("tab", { name: "Work", exact: true }).click();
    await pane.getByRole("tab", { name: /^Messages/ }).click();
    await pane.locator(".work-channels").getByRole("button", { name: "#general" }).click({ timeout: 15000 });

    // The channel opens in the center too, and the pane turns to what it mentions.
    const channel = page.getByTestId("channel-page");
    await channel.waitFor({ timeout: 15000 });
    await pane.getByText("No issue, mission or document is mentioned in this channel.").waitFor({ timeout: 15000 });

    const field = channel.getByPlaceholder("Send a message (@name to call an agent or bot)");
    await field.fill("The total in src/cart.js is wrong, see mission:7");
    await field.press("Enter");
    await channel.locator(".channel-message").filter({ hasText: "The total in src/cart.js is wrong" }).waitFor({ timeout: 15000 });
    assert.equal(await field.inputValue(), "");

    // Stored in the project's hub, as the user's own message.
    const hubs = join(run.host.dataDir, "hub");
    const [hub] = readdirSync(hubs);
    const log = () => readFileSync(join(hubs, hub, "channels", "general.jsonl"), "utf8");
    await waitUntil(() => log().includes("The total in src/cart.js is wrong"), "the message was not stored");
    assert.match(log(), /"Me"/);

    const rows = pane.getByTestId("work-context").locator(".work-title");
    await waitUntil(async () => (await rows.allTextContents()).sort().join("|") === "cart.js|mission:7", "the mentions are not listed", 15000);

    // A mention opens its file in the center.
    await pane.getByTestId("work-context").locator('[data-kind="file"]').click();
    await page.getByTestId("file-tab").waitFor({ timeout: 15000 });
    await page.close();
  });
  it("is made from the project menu's New channel and then shown", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1600, height: 1000 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    // Consent was given on the first page of this host.
    const hubs = join(run.host.dataDir, "hub");
    const [hub] = readdirSync(hubs).filter((n) => !n.startsWith(".") && n !== "_all");
    const head = page.locator(`[data-project="${hub}"] .side-head`).first();
    await head.waitFor({ timeout: 20000 });
    await head.hover();
    await page.getByRole("button", { name: "Manage checkout-shop" }).click();
    await page.getByRole("menuitem", { name: "New channel" }).click();

    const form = page.getByTestId("channel-new");
    const name = form.getByLabel("Channel name");
    await name.waitFor({ timeout: 20000 });
    await name.fill("#release plans");
    await form.getByRole("button", { name: "Create channel" }).click();

    const channel = page.getByTestId("channel-page");
    await channel.getByRole("heading", { name: "#release plans" }).waitFor({ timeout: 15000 });
    const file = join(hubs, hub, "channels", "release plans.jsonl");
    await waitUntil(() => existsSync(file), "the channel's file was not made");
    assert.equal(readFileSync(file, "utf8"), "");
    await page.close();
  });
  it("opens a thread and replies, searches, shares, reminds and answers a question", async () => {
    const hubs = join(run.host.dataDir, "hub");
    const [hub] = readdirSync(hubs).filter((n) => !n.startsWith(".") && n !== "_all");
    const channels = join(hubs, hub, "channels");
    const general = join(channels, "general.jsonl");
    const ops = join(channels, "ops.jsonl");
    writeFileSync(ops, "");
    // A message and an agent's question, as other writers append them; an id is the log's length after its line.
    const append = (record) => {
      appendFileSync(general, `${JSON.stringify(record)}\n`);
      return statSync(general).size;
    };
    const now = Date.now() / 1000;
    const root = append({ a: "ada", t: "Is the cart total right?", d: now });
    const question = append({ a: "Bolt", t: "Merge the cart fix?", d: now + 1, c: ["Yes", "Not yet"] });
    const lines = () => readFileSync(general, "utf8").trim().split("\n").map((l) => JSON.parse(l));

    const page = await run.browser.newPage({ viewport: { width: 1600, height: 1000 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await page.getByTestId("project-list").getByRole("button", { name: "checkout-shop", exact: true }).click();
    const pane = page.getByTestId("right-pane");
    await pane.getByRole("tab", { name: "Work", exact: true }).click();
    await pane.getByRole("tab", { name: /^Messages/ }).click();
    await pane.locator(".work-channels").getByRole("button", { name: "#general" }).click({ timeout: 15000 });
    const channel = page.getByTestId("channel-page");
    const feed = channel.locator(".channel-body > .channel-feed");
    const message = (text) => feed.locator(".channel-message").filter({ hasText: text });
    await message("Is the cart total right?").waitFor({ timeout: 15000 });

    // The thread opens beside the feed, and a reply in it answers the message it was opened on.
    await message("Is the cart total right?").getByRole("button", { name: "Open thread" }).click();
    const thread = channel.getByTestId("channel-thread");
    await thread.locator(".channel-message").filter({ hasText: "Is the cart total right?" }).waitFor({ timeout: 15000 });
    const reply = thread.getByPlaceholder("Reply in thread");
    await reply.fill("It is off by one");
    await reply.press("Enter");
    await thread.locator(".channel-message").filter({ hasText: "It is off by one" }).waitFor({ timeout: 15000 });
    await waitUntil(() => lines().some((l) => l.t === "It is off by one"), "the thread reply was not stored");
    const stored = lines().find((l) => l.t === "It is off by one");
    assert.equal(stored.a, "Me");
    assert.equal(stored.r, root);
    await thread.getByRole("button", { name: "Close thread" }).click();

    // Searching shows only the matches, newest first.
    const search = channel.getByRole("searchbox", { name: "Search this channel" });
    await search.fill("TOTAL right");
    await search.press("Enter");
    const found = channel.getByTestId("channel-found");
    await found.getByText("1 found", { exact: true }).waitFor({ timeout: 15000 });
    assert.deepEqual(await found.locator(".channel-message > p").allTextContents(), ["Is the cart total right?"]);
    await search.press("Escape");
    await found.waitFor({ state: "detached", timeout: 15000 });

    // Sharing quotes the message into the other channel, under the user's note.
    await message("Is the cart total right?").getByRole("button", { name: "Share", exact: true }).click();
    const share = channel.getByTestId("channel-share");
    await share.getByLabel("Share to").selectOption("ops");
    await share.getByLabel("Add a note (optional)").fill("for the on-call");
    await share.getByRole("button", { name: "Share", exact: true }).click();
    await channel.getByRole("status").filter({ hasText: "Shared to #ops" }).waitFor({ timeout: 15000 });
    await waitUntil(() => readFileSync(ops, "utf8") !== "", "nothing was shared");
    const [quoted] = readFileSync(ops, "utf8").trim().split("\n").map((l) => JSON.parse(l));
    assert.equal(quoted.a, "Me");
    assert.match(quoted.t, /^for the on-call\n\n> ada · #general\n> Is the cart total right\?\n/);
    assert.ok(quoted.t.endsWith(`msg:general/${root}`), quoted.t);

    // A reminder is a waiting task that will post the message back as a reply to it.
    await message("Is the cart total right?").getByRole("button", { name: "Remind me" }).click();
    await message("Is the cart total right?").getByRole("menuitem", { name: "Tomorrow 9:00" }).click();
    await channel.getByRole("status").filter({ hasText: "This message comes back" }).waitFor({ timeout: 15000 });
    const scheduled = join(run.host.dataDir, "scheduled.json");
    await waitUntil(() => existsSync(scheduled) && readFileSync(scheduled, "utf8").includes("Reminder: Is the cart total right?"),
      "no reminder was scheduled");
    const task = JSON.stringify(JSON.parse(readFileSync(scheduled, "utf8")));
    assert.match(task, /"kind":"message"/);
    assert.match(task, new RegExp(`"reply":${root}\\b`));

    // Pressing a choice answers the question with the user's reply, and its buttons give way to the answer.
    const asked = message("Merge the cart fix?");
    await asked.getByRole("button", { name: "Not yet" }).click();
    await asked.getByText("Answered: Not yet").waitFor({ timeout: 15000 });
    assert.equal(await asked.locator(".channel-choices button").count(), 0);
    await waitUntil(() => lines().some((l) => l.t === "Not yet"), "the answer was not stored");
    const answer = lines().find((l) => l.t === "Not yet");
    assert.equal(answer.a, "Me");
    assert.equal(answer.r, question);
    await page.close();
  });
});
