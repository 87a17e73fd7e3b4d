import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

// A project taken off the list from its menu (folder and records kept), brought back,
// then deleted completely: its folder in the user's Trash, its hub gone.
describe("leaving and deleting a project from its menu", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-e2e-leave-"));
    run.repo = join(run.work, "shop");
    run.trash = join(run.work, "xdg", "Trash");
    mkdirSync(run.repo);
    const git = (...args) => execFileSync("git", args, { cwd: run.repo });
    git("init", "-q", "-b", "main");
    writeFileSync(join(run.repo, "README.md"), "shop\n");
    git("add", "README.md");
    git("-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "first");
    run.host = await startHost({
      args: ["--project", run.repo],
      env: { BRINDLEMOR_LANGUAGE: "en", BRINDLEMOR_WORKTREES: join(run.work, "worktrees"), XDG_DATA_HOME: join(run.work, "xdg") },
    });
    const hubRoot = join(run.host.dataDir, "hub");
    run.key = readdirSync(hubRoot)[0];
    run.hub = join(hubRoot, run.key);
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    if (run.work) rmSync(run.work, { recursive: true, force: true });
  });

  const openMenuItem = async (page, name) => {
    const head = page.locator(`[data-project="${run.key}"] .side-head`).first();
    await head.waitFor({ timeout: 15000 });
    await head.hover();
    await page.getByRole("button", { name: "Manage shop" }).click();
    await page.getByRole("menuitem", { name }).click();
  };
  const pageFor = async () => {
    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    const sheet = page.getByRole("dialog", { name: "Permissions" });
    await Promise.race([sheet.waitFor({ timeout: 15000 }), page.getByTestId("frame").waitFor({ timeout: 15000 })]);
    if (await sheet.isVisible()) await giveConsent(page);
    return page;
  };

  it("removes the project from the list and keeps its folder and records", async () => {
    mkdirSync(join(run.hub, "docs"), { recursive: true });
    writeFileSync(join(run.hub, "docs", "Plan.md"), "# Plan\n");
    const page = await pageFor();
    await openMenuItem(page, "Remove from list…");
    const dialog = page.getByRole("dialog", { name: "Remove the project 'shop' from Brindlemor?" });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), new RegExp(`The folder ${run.repo}, its files and worktrees`));
    await dialog.getByRole("button", { name: "Remove", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    // The project list is read again: the project's head leaves the sidebar.
    await page.locator(`[data-project="${run.key}"]`).waitFor({ state: "detached", timeout: 15000 });
    assert.equal(readFileSync(join(run.hub, "unlisted"), "utf8"), "1\n");
    assert.ok(existsSync(join(run.repo, "README.md")));
    assert.equal(readFileSync(join(run.hub, "docs", "Plan.md"), "utf8"), "# Plan\n");
    await page.close();
  });

  it("deletes the project completely: the folder goes to the Trash and the hub data is gone", async () => {
    // Back on the list, as when the folder is added again.
    rmSync(join(run.hub, "unlisted"));
    const page = await pageFor();
    await openMenuItem(page, "Delete completely…");
    const dialog = page.getByRole("dialog", { name: "Delete the project 'shop' completely?" });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /is moved to the Trash, where you can get it back\./);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
    await dialog.getByRole("button", { name: "Delete completely" }).click();
    await dialog.waitFor({ state: "detached", timeout: 30000 });
    await page.locator(`[data-project="${run.key}"]`).waitFor({ state: "detached", timeout: 15000 });
    await waitUntil(() => !existsSync(run.hub), "the hub folder removed");
    assert.ok(!existsSync(run.repo), "the project folder left its place");
    assert.equal(readFileSync(join(run.trash, "files", "shop", "README.md"), "utf8"), "shop\n");
    assert.ok(existsSync(join(run.trash, "info", "shop.trashinfo")));
    await page.close();
  });
});
