import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

// A real repository on a branch named by the project's ticket key, with changes of
// every kind waiting in its working tree.
function project(work) {
  const repo = join(work, "shop");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, stdio: "pipe" }).toString();
  git("init", "-q", "-b", "main");
  git("config", "user.email", "dev@example.test");
  git("config", "user.name", "Dev");
  mkdirSync(join(repo, "src"));
  writeFileSync(join(repo, "src", "cart.js"), "const total = 0;\nexport default total;\n");
  writeFileSync(join(repo, "old.txt"), "one\ntwo\nthree\n");
  git("add", "-A");
  git("commit", "-q", "-m", "Start the shop");
  git("checkout", "-q", "-b", "SHOP-12");
  writeFileSync(join(repo, "src", "cart.js"), "const total = 1;\nconst tax = 2;\nexport default total;\n");
  unlinkSync(join(repo, "old.txt"));
  writeFileSync(join(repo, "scratch.txt"), "a\nb\n");
  writeFileSync(join(repo, "notes.md"), "# Notes\n\nfirst\n");
  return { repo, git };
}

describe("the Changes pane against a real worktree", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-changes-e2e-"));
    run.project = project(run.work);
    run.host = await startHost({
      args: ["--project", run.project.repo],
      env: { XDG_DATA_HOME: join(run.work, "xdg-data"), BRINDLEMOR_NO_BOT_WATCH: "1" },
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("shows line counts, discards one file and commits the rest under the ticket key", async () => {
    const { repo, git } = run.project;
    // The project's ticket prefix, as the hub keeps it.
    const hubs = join(run.host.dataDir, "hub");
    await waitUntil(() => existsSync(hubs) && readdirSync(hubs).length > 0, "the project has no hub");
    const hub = join(hubs, readdirSync(hubs)[0]);
    writeFileSync(join(hub, "ticket-prefix"), "SHOP\n");
    mkdirSync(join(hub, "bots"), { recursive: true });
    writeFileSync(join(hub, "bots", "scout.json"), JSON.stringify({ name: "Scout", role: "Reviews changes.", engine: "claude", created: 8.0e8 }));

    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    await page.getByTestId("project-list").getByRole("button", { name: "shop", exact: true }).click();
    await page.getByTestId("right-pane").getByRole("tab", { name: "Changes", exact: true }).click();
    const pane = page.getByRole("region", { name: "Changes" });
    await pane.getByText("4 changed files, +7 -4").waitFor({ timeout: 15000 });

    // Each file's counts against HEAD.
    const rowOf = (path) => pane.locator(".changes-row").filter({ has: page.locator(`button[title="${path}"]`) });
    const counts = async (path) => (await rowOf(path).locator(".changes-counts").textContent()).trim();
    assert.equal(await counts("src/cart.js"), "+2 -1");
    assert.equal(await counts("old.txt"), "-3");
    assert.equal(await counts("scratch.txt"), "+2");
    assert.equal(await counts("notes.md"), "+3");
    assert.equal((await rowOf("notes.md").locator(".changes-chip").textContent()).trim(), "?");

    // The whole diff handed to a bot: its mission carries the diff itself.
    const missions = () =>
      existsSync(join(hub, "missions"))
        ? readdirSync(join(hub, "missions")).filter((n) => n.endsWith(".json")).map((n) => readFileSync(join(hub, "missions", n), "utf8"))
        : [];
    await pane.locator(".changes-head").getByRole("button", { name: "Hand to a bot" }).click();
    const menu = page.getByRole("menu", { name: "Hand to a bot" });
    await menu.getByLabel("What to do, in a line (empty: the default request)").fill("Review the tax change");
    await menu.getByRole("menuitem", { name: /@Scout/ }).click();
    await pane.locator(".changes-head").getByText("Handed to @Scout").waitFor({ timeout: 20000 });
    const handed = missions().filter((m) => JSON.parse(m).bot === "Scout");
    assert.equal(handed.length, 1);
    assert.match(handed[0], /Review the tax change/);
    assert.match(handed[0], /const tax = 2/);
    // A file's own menu shows on its row; a row without line counts has none.
    await rowOf("src/cart.js").hover();
    await rowOf("src/cart.js").getByRole("button", { name: "Hand to a bot" }).click();
    await menu.getByRole("menuitem", { name: /@Scout/ }).click();
    await rowOf("src/cart.js").getByText("Handed to @Scout").waitFor({ timeout: 20000 });
    assert.equal(missions().filter((m) => JSON.parse(m).bot === "Scout").length, 2);

    // One file reviewed: its mark survives a fresh read.
    await pane.getByRole("checkbox", { name: "Mark src/cart.js as viewed" }).click();
    await pane.getByText("1/4 viewed").waitFor();

    // Discarding one new file moves it to the trash and leaves the others.
    await rowOf("scratch.txt").hover();
    await pane.getByRole("button", { name: "Discard scratch.txt" }).click();
    const question = pane.getByRole("alertdialog", { name: "Discard the change in scratch.txt?" });
    await question.getByText("The file is new since the last commit, so it is moved to the Trash.").waitFor();
    await question.getByRole("button", { name: "Discard" }).click();
    await pane.getByText("3 changed files, +5 -4").waitFor();
    assert.equal(existsSync(join(repo, "scratch.txt")), false);
    assert.equal(existsSync(join(run.work, "xdg-data", "Trash", "files", "scratch.txt")), true);
    assert.equal(existsSync(join(repo, "notes.md")), true);

    // Everything else is committed with the branch's ticket key.
    const box = pane.getByRole("textbox", { name: "Commit message" });
    await box.fill("feat: count the tax");
    await pane.getByRole("button", { name: "Commit all" }).click();
    await pane.getByText("No uncommitted changes").waitFor();
    assert.equal(await box.inputValue(), "");
    const subject = git("log", "-1", "--format=%s").trim();
    assert.match(subject, /\[SHOP-12\]/);
    assert.match(subject, /count the tax/);
    assert.deepEqual(git("show", "--name-only", "--format=", "HEAD").trim().split("\n"), ["notes.md", "old.txt", "src/cart.js"]);
    assert.equal(git("status", "--porcelain"), "");
    await waitUntil(async () => (await page.locator('[role="alert"]').count()) === 0, "an error line is shown");
  });
});
