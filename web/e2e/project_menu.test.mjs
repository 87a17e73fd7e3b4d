import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

// The project menu on a real repository through the real window commands: merge
// settings written into the hub, a worktree made on a new branch, the work branch
// merged into main.
describe("the project menu's tuning on a real repository", () => {
  const run = {};
  const git = (...args) =>
    execFileSync("git", ["-c", "user.name=T", "-c", "user.email=t@example.invalid", ...args], { cwd: run.repo })
      .toString()
      .trim();
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-e2e-menu-"));
    run.repo = join(run.work, "shop");
    run.worktrees = join(run.work, "worktrees");
    mkdirSync(run.repo);
    git("init", "-q", "-b", "main");
    // The merge commit is made by the program's git, as this user.
    git("config", "user.name", "T");
    git("config", "user.email", "t@example.invalid");
    writeFileSync(join(run.repo, "README.md"), "shop\n");
    git("add", "README.md");
    git("commit", "-q", "-m", "first");
    git("checkout", "-q", "-b", "work");
    writeFileSync(join(run.repo, "feature.txt"), "done by a mission\n");
    git("add", "feature.txt");
    git("commit", "-q", "-m", "mission work");
    git("checkout", "-q", "main");
    run.host = await startHost({
      args: ["--project", run.repo],
      env: { BRINDLEMOR_WORK_BRANCH: "work", BRINDLEMOR_WORKTREES: run.worktrees, BRINDLEMOR_LANGUAGE: "en" },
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

  it("stores settings, makes a worktree and merges the work branch from the menu", async () => {
    const page = await run.browser.newPage();
    const answers = [];
    page.on("response", async (response) => {
      if (new URL(response.url()).pathname !== "/invoke") return;
      const call = JSON.parse(response.request().postData());
      answers.push({ name: call.name, args: call.args, body: await response.json().catch(() => null) });
    });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    // The button shows while the pointer is on the project's head.
    const head = page.locator(`[data-project="${run.key}"] .side-head`).first();
    await head.waitFor({ timeout: 15000 });
    const more = page.getByRole("button", { name: "Manage shop" });
    const openMenu = async () => {
      const before = answers.filter((a) => a.name === "project_menu_state").length;
      await head.hover();
      await more.click();
      await waitUntil(
        async () => answers.filter((a) => a.name === "project_menu_state" && a.body?.ok).length > before,
        "the menu state answered",
      );
    };

    await openMenu();
    const state = answers.find((a) => a.name === "project_menu_state").body.value;
    assert.equal(state.isRepository, true);
    assert.equal(state.workBranch, "work");
    assert.deepEqual(state.mergeChoices, ["main"]);
    await page.getByRole("menuitem", { name: "Merge settings ›" }).click();
    await page.getByRole("menuitemradio", { name: "When done: push the branch only" }).click();
    await waitUntil(() => existsSync(join(run.hub, "finish")), "the finish file written");
    assert.equal(readFileSync(join(run.hub, "finish"), "utf8"), "push\n");

    await openMenu();
    await page.getByRole("menuitem", { name: "Merge settings ›" }).click();
    await page.getByRole("menuitem", { name: "Prepared together ›" }).click();
    await page.getByRole("menuitemradio", { name: "2 at once" }).click();
    await waitUntil(() => existsSync(join(run.hub, "stack-depth")), "the stack depth written");
    assert.equal(readFileSync(join(run.hub, "stack-depth"), "utf8"), "2\n");

    // A worktree on a new branch, started from main.
    await openMenu();
    await page.getByRole("menuitem", { name: "New worktree" }).click();
    const dialog = page.getByRole("dialog", { name: "New worktree in shop" });
    await dialog.getByPlaceholder("Example: feature/login").fill("feature/login");
    await dialog.getByRole("combobox").selectOption("main");
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.waitFor({ state: "detached" });
    const made = join(run.worktrees, "shop", "feature-login");
    assert.ok(existsSync(join(made, "README.md")), "the worktree is on disk");
    assert.ok(!existsSync(join(made, "feature.txt")), "it started from main");
    assert.equal(git("-C", made, "symbolic-ref", "--short", "HEAD"), "feature/login");

    // The work branch merged into main, its sentence shown in the notice.
    await openMenu();
    await page.getByRole("menuitem", { name: "Merge settings ›" }).click();
    await page.getByRole("menuitem", { name: "Merge the work branch ›" }).click();
    await page.locator('[data-submenu="mergeWork"]').getByRole("menuitem", { name: "main" }).click();
    const notice = page.getByRole("dialog", { name: "shop" });
    await notice.waitFor();
    assert.match(await notice.textContent(), /The work on 'work' is now merged into 'main'\./);
    assert.ok(existsSync(join(run.repo, "feature.txt")), "main's checkout has the work");
    await notice.getByRole("button", { name: "Close" }).click();
    await notice.waitFor({ state: "detached" });
    await page.close();
  });

  it("stores an agent's model and effort, and renames the project in the sidebar and back", async () => {
    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    // The consent sheet shows only while nobody has answered it in this data folder.
    const sheet = page.getByRole("dialog", { name: "Permissions" });
    await Promise.race([sheet.waitFor({ timeout: 15000 }), page.getByTestId("frame").waitFor({ timeout: 15000 })]);
    if (await sheet.isVisible()) await giveConsent(page);
    const head = page.locator(`[data-project="${run.key}"] .side-head`).first();
    await head.waitFor({ timeout: 15000 });
    const openMenu = async (name) => {
      await head.hover();
      await page.getByRole("button", { name: `Manage ${name}` }).click();
      await page.locator(".project-menu").waitFor();
    };
    const defaults = () => {
      const file = join(run.hub, "agent-defaults.json");
      return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
    };

    await openMenu("shop");
    await page.getByRole("menuitem", { name: "Model and effort per agent ›" }).click();
    await page.locator('[data-opens="engine-claude"]').click();
    await page.locator('[data-submenu="engine-claude"]').getByRole("menuitemradio", { name: "High", exact: true }).click();
    await waitUntil(() => defaults()?.agents?.claude?.effort === "high", "claude's effort stored");
    await openMenu("shop");
    await page.getByRole("menuitem", { name: "Model and effort per agent ›" }).click();
    assert.equal(await page.locator('[data-opens="engine-claude"]').textContent(), "✓ Claude — High ›");
    await page.keyboard.press("Escape");

    const rename = async (from, to) => {
      await openMenu(from);
      await page.getByRole("menuitem", { name: "Rename…" }).click();
      const dialog = page.getByRole("dialog", { name: "Rename project" });
      await dialog.getByPlaceholder("New project name").fill(to);
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.waitFor({ state: "detached" });
      // The project list is read again and the head shows the new name.
      await page.locator(`[aria-label="Manage ${to}"]`).waitFor({ state: "attached", timeout: 15000 });
    };
    await rename("shop", "Storefront");
    assert.equal(readFileSync(join(run.hub, "name"), "utf8"), "Storefront\n");
    await rename("Storefront", "shop");
    assert.ok(!existsSync(join(run.hub, "name")), "the folder's own name keeps no name file");
    await page.close();
  });
});
