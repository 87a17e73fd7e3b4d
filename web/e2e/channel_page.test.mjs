import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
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
});
