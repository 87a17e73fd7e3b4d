import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject, waitUntil } from "./page.mjs";

// A real git repository with a second worktree that its base has moved past, and a hub
// whose channel has messages, side files and a read mark.
describe("the sidebar's row menus on a real project", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-side-menus-e2e-"));
    run.repo = gitProject(run.work, "quarry");
    run.git = (cwd, ...args) => execFileSync("git", args, { cwd, stdio: "pipe" }).toString().trim();
    run.host = await startHost({ args: ["--project", run.repo] });
    // Where the program keeps its worktrees: a checkout elsewhere under /tmp is someone else's.
    run.feature = join(run.host.dataDir, "worktrees", "quarry-feature");
    run.git(run.repo, "worktree", "add", "-q", "-b", "feature", run.feature);
    writeFileSync(join(run.repo, "NOTES.md"), "Cut the east face first.\n");
    run.git(run.repo, "add", "NOTES.md");
    run.git(run.repo, "commit", "-q", "-m", "Note the first cut");
    const hubRoot = join(run.host.dataDir, "hub");
    [run.key] = readdirSync(hubRoot);
    run.hub = join(hubRoot, run.key);
    const channels = join(run.hub, "channels");
    mkdirSync(channels, { recursive: true });
    const line = JSON.stringify({ author: "Me", text: "Blasting at noon", ts: 1 }) + "\n";
    writeFileSync(join(channels, "design.jsonl"), line);
    writeFileSync(join(channels, "ops.jsonl"), "");
    writeFileSync(join(channels, "design.work.json"), "{}");
    writeFileSync(join(channels, "design.links.json"), "{}");
    writeFileSync(join(run.hub, "seen.json"), JSON.stringify({ design: Buffer.byteLength(line) }));
    // The worktree's mission names the branch it is based on.
    mkdirSync(join(run.hub, "missions"), { recursive: true });
    writeFileSync(
      join(run.hub, "missions", "5.json"),
      JSON.stringify({ id: 5, title: "Widen the ramp", goal: "g", status: "running", directory: run.feature, branch: "feature", baseBranch: "main" }),
    );
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("catches a worktree up, renames and deletes a channel through its menus", async () => {
    const page = await run.browser.newPage();
    const logged = [];
    page.on("console", (m) => logged.push(m.text()));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const rows = page.getByTestId(`rows-${run.key}`);
    const row = (key) => rows.locator(`.side-row[data-key="${key}"]`);
    const menu = page.getByRole("menu");
    const items = () => menu.getByRole("menuitem").allTextContents();

    // The main checkout offers no deletion; the worktree behind its base offers catching up.
    const counts = row(`t|${run.feature}`).locator(".side-counts");
    await waitUntil(async () => (await counts.getAttribute("data-behind").catch(() => null)) === "1", "the worktree is one behind");
    await row(`t|${run.repo}`).click({ button: "right" });
    assert.ok(!(await items()).includes("Delete worktree…"), "the main worktree cannot be deleted from here");
    await page.keyboard.press("Escape");
    await row(`t|${run.feature}`).click({ button: "right" });
    assert.deepEqual((await items()).slice(0, 4), ["Catch up with 'main'", "Show in file manager", "Copy path", "Delete worktree…"]);
    await menu.getByRole("menuitem", { name: "Catch up with 'main'" }).click();
    await waitUntil(async () => (await counts.getAttribute("data-behind")) === "0", "the worktree caught up");
    assert.equal(run.git(run.feature, "rev-list", "--count", "feature..main"), "0");
    assert.equal(readFileSync(join(run.feature, "NOTES.md"), "utf8"), "Cut the east face first.\n");
    assert.ok(logged.includes(`[sidebar] catching up worktree ${run.feature} with main`));

    // The default channel has no menu button; another channel renames through the dialog.
    await row(`c|${run.repo}|design`).waitFor();
    await row(`c|${run.repo}|general`).hover();
    assert.equal(await row(`c|${run.repo}|general`).locator("button.side-more").count(), 0);
    // The button shows while the pointer is over its row.
    await row(`c|${run.repo}|design`).hover();
    await row(`c|${run.repo}|design`).getByRole("button", { name: "Manage design" }).click();
    assert.deepEqual(await items(), ["Rename…", "Delete channel…"]);
    await menu.getByRole("menuitem", { name: "Rename…" }).click();
    const dialog = page.getByRole("dialog", { name: "Rename" });
    const field = dialog.getByRole("textbox");
    assert.equal(await field.inputValue(), "design");
    // The real command's refusal stays in the dialog.
    await field.fill("ops");
    await dialog.getByRole("button", { name: "Save" }).click();
    assert.equal(await dialog.getByRole("alert").textContent(), "A channel with this name already exists.");
    await field.fill("  #blasting ");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "detached" });
    await row(`c|${run.repo}|blasting`).waitFor();
    assert.equal(await row(`c|${run.repo}|design`).count(), 0);
    const channels = join(run.hub, "channels");
    assert.ok(existsSync(join(channels, "blasting.jsonl")) && !existsSync(join(channels, "design.jsonl")));
    assert.ok(existsSync(join(channels, "blasting.work.json")) && existsSync(join(channels, "blasting.links.json")));
    assert.deepEqual(Object.keys(JSON.parse(readFileSync(join(run.hub, "seen.json"), "utf8"))), ["blasting"]);
    assert.ok(logged.includes(`[sidebar] channel 'design' of ${run.key} renamed to 'blasting'`));

    // Deleting asks first, then the channel and its files are gone.
    await row(`c|${run.repo}|blasting`).click({ button: "right" });
    await menu.getByRole("menuitem", { name: "Delete channel…" }).click();
    const confirm = page.getByRole("dialog", { name: "Delete channel" });
    assert.equal(await confirm.locator("p").first().textContent(), "blasting");
    await confirm.getByRole("button", { name: "Delete" }).click();
    await confirm.waitFor({ state: "detached" });
    await waitUntil(async () => (await row(`c|${run.repo}|blasting`).count()) === 0, "the channel row is gone");
    assert.ok(!existsSync(join(channels, "blasting.jsonl")) && !existsSync(join(channels, "blasting.work.json")));
    assert.ok(logged.includes(`[sidebar] removed channel blasting of ${run.key}`));
    await page.close();
  });
});
