import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

// A real repository with one tracked file, the project the host opens.
function project(work) {
  const repo = join(work, "notes-shop");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, stdio: "pipe" });
  git("init", "-q", "-b", "main");
  git("config", "user.email", "dev@example.test");
  git("config", "user.name", "Dev");
  writeFileSync(join(repo, "notes.txt"), "first line\r\nsecond line\r\n");
  git("add", "notes.txt");
  git("commit", "-q", "-m", "Notes");
  return repo;
}

describe("the file tab", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-file-e2e-"));
    run.repo = project(run.work);
    run.host = await startHost({
      args: ["--project", run.repo],
      // A restart of its own for an update keeps the alerts page from opening in front,
      // so the page the window last showed (the file) comes back.
      prepareHome: (home) => {
        mkdirSync(join(home, ".brindlemor"), { recursive: true });
        writeFileSync(join(home, ".brindlemor", "restarting-for-update"), `${Math.floor(Date.now() / 1000)}\n`);
      },
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("opens, edits and saves a file, and refuses a save over a change made elsewhere", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(() => {
      localStorage.setItem("page", "file");
      localStorage.setItem("target", "notes.txt");
    });
    const file = join(run.repo, "notes.txt");
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const editor = page.getByRole("textbox", { name: "notes.txt" });
    await editor.waitFor({ timeout: 20000 });
    assert.equal(await editor.inputValue(), "first line\nsecond line\n");

    await editor.fill("first line\nSECOND line\nthird line\n");
    await page.getByText("notes.txt •").waitFor();
    await page.keyboard.press("Control+s");
    await waitUntil(() => readFileSync(file, "utf8") === "first line\r\nSECOND line\r\nthird line\r\n", "the save never reached the disk");
    await page.getByRole("button", { name: "Save" }).and(page.locator(":disabled")).waitFor();

    // Another program writes the file while the window holds its own edit.
    await editor.fill("first line\nmine\n");
    writeFileSync(file, "written elsewhere\n");
    await page.getByRole("button", { name: "Save" }).click();
    const clash = page.getByRole("alert").filter({ hasText: "The file was changed somewhere else while it was open." });
    await clash.waitFor({ timeout: 10000 });
    assert.equal(readFileSync(file, "utf8"), "written elsewhere\n");

    await clash.getByRole("button", { name: "Overwrite" }).click();
    await waitUntil(() => readFileSync(file, "utf8") === "first line\nmine\n", "Overwrite did not save");
    await clash.waitFor({ state: "detached" });
    await page.close();
  });
});
