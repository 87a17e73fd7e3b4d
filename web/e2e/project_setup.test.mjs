import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent } from "./page.mjs";

function collectCalls(page) {
  const calls = [];
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === "/invoke") calls.push(JSON.parse(request.postData()));
  });
  return calls;
}

// Adding projects through the real commands: a new one by name into the projects
// folder, and an existing repository by its typed path (no display here, so the folder
// chooser cannot open and the sheet asks for the path).
describe("bringing projects in from the sidebar", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-e2e-setup-"));
    run.projects = join(run.work, "projects");
    run.existing = join(run.work, "shop");
    mkdirSync(run.existing);
    const git = (...args) => execFileSync("git", args, { cwd: run.existing });
    git("init", "-q", "-b", "main");
    writeFileSync(join(run.existing, "README.md"), "shop\n");
    git("add", "README.md");
    git("-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "first");
    writeFileSync(join(run.work, "note.txt"), "a file, not a folder\n");
    run.host = await startHost({
      env: {
        BRINDLEMOR_PROJECTS: run.projects,
        BRINDLEMOR_WORKTREES: join(run.work, "worktrees"),
        BRINDLEMOR_LANGUAGE: "en",
        DISPLAY: "",
        WAYLAND_DISPLAY: "",
      },
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    if (run.work) rmSync(run.work, { recursive: true, force: true });
  });

  it("creates a project by name and adds a folder by its path", async () => {
    const page = await run.browser.newPage();
    const calls = collectCalls(page);
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const sidebar = page.getByRole("complementary", { name: "Projects" });

    // With no project yet the centre offers the ways in; its buttons run the sidebar's flow.
    const first = page.getByTestId("first-project");
    await first.waitFor({ timeout: 10000 });
    assert.equal(await first.getByRole("heading").textContent(), "Add a project");
    assert.deepEqual(await first.getByRole("button").allTextContents(), [
      "Choose Folder…", "Clone from URL…", "New Project…", "New Project from Template…",
    ]);
    await first.getByRole("button", { name: "New Project…" }).click();
    const sheet = page.getByRole("dialog", { name: "New Project" });
    await sheet.waitFor({ timeout: 10000 });
    assert.equal(
      await sheet.locator("p").first().textContent(),
      `Enter a project name. A folder and a git repository are made under ${run.projects}/.`,
    );
    await sheet.getByRole("textbox").fill("  bad/name ");
    await sheet.getByRole("button", { name: "Create" }).click();
    await sheet.getByRole("alert").waitFor({ timeout: 10000 });
    assert.equal(
      await sheet.getByRole("alert").textContent(),
      "A project name can hold only letters, digits, spaces, '-', '_' and '.'.",
    );
    assert.equal(existsSync(run.projects), false);

    await sheet.getByRole("textbox").fill("  Garden Planner ");
    await sheet.getByRole("textbox").press("Enter");
    await sidebar.getByRole("button", { name: "Garden Planner", exact: true }).waitFor({ timeout: 20000 });
    await page.locator('[data-testid="center-page"][data-page="prd"]').waitFor({ timeout: 10000 });
    assert.equal(await sheet.count(), 0);
    assert.equal(await first.count(), 0);
    const made = join(run.projects, "Garden Planner");
    assert.equal(readFileSync(join(made, "AGENTS.md"), "utf8"),
      "Follow the instructions in CLAUDE.md. AI must not modify this file.\n");
    assert.equal(execFileSync("git", ["log", "--format=%s", "main"], { cwd: made }).toString(), "Initial commit\n");

    await sidebar.getByRole("button", { name: "Add project" }).click();
    await page.getByRole("menuitem", { name: "Choose Folder…" }).click();
    const pathSheet = page.getByRole("dialog", { name: "Add project" });
    await pathSheet.waitFor({ timeout: 10000 });
    assert.equal(await pathSheet.getByRole("alert").textContent(), "No file picker could open.");
    await pathSheet.getByRole("textbox").fill(join(run.work, "note.txt"));
    await pathSheet.getByRole("button", { name: "Add as Project" }).click();
    await page.waitForFunction(
      () => document.querySelector('[role="dialog"] [role="alert"]')?.textContent === "The folder could not be found.",
      undefined, { timeout: 10000 },
    );
    assert.equal(readFileSync(join(run.work, "note.txt"), "utf8"), "a file, not a folder\n");

    await pathSheet.getByRole("textbox").fill(` ${run.existing} `);
    await pathSheet.getByRole("button", { name: "Add as Project" }).click();
    await sidebar.getByRole("button", { name: "shop", exact: true }).waitFor({ timeout: 20000 });
    await page.locator('[data-testid="center-page"][data-page="board"]').waitFor({ timeout: 10000 });
    assert.deepEqual(
      calls.filter((c) => c.name === "add_project_folder").map((c) => c.args.path),
      [join(run.work, "note.txt"), run.existing],
    );
    assert.deepEqual(calls.filter((c) => c.name === "create_project").map((c) => c.args.name), ["bad/name", "Garden Planner"]);
    assert.equal((await sidebar.getByTestId("project-list").locator(".side-project").allTextContents()).sort().join(","),
      "Garden Planner,shop");
    await page.close();
  });
});
