import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

// A limited engine on the issue page's limit card: its stand-in is put first in the
// agent priority and the limit is resumed, through the real commands and files.
describe("agent limits from the issue page", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-limits-e2e-"));
    run.repo = join(run.work, "checkout-shop");
    mkdirSync(run.repo);
    const git = (...args) => execFileSync("git", args, { cwd: run.repo, stdio: "pipe" });
    git("init", "-q", "-b", "main");
    git("-c", "user.email=dev@example.test", "-c", "user.name=Dev", "commit", "-q", "--allow-empty", "-m", "Start");
    // Only claude's tool is installed: it is the one that can stand in.
    run.bin = join(run.work, "bin");
    mkdirSync(run.bin);
    writeFileSync(join(run.bin, "claude"), "#!/bin/sh\n");
    chmodSync(join(run.bin, "claude"), 0o755);
    run.host = await startHost({
      args: ["--project", run.repo],
      env: { PATH: `${run.bin}:${process.env.PATH}` },
      prepareHome: (home) => {
        const data = join(home, ".brindlemor");
        mkdirSync(data, { recursive: true });
        writeFileSync(join(data, "agent-priority.json"), JSON.stringify(["codex", "claude", "antigravity", "grok", "dadi"]));
        // codex is marked limited for an hour; the file counts seconds from 2001.
        const until = Date.now() / 1000 - 978307200 + 3600;
        writeFileSync(join(data, "agent-limits.json"), JSON.stringify({ codex: { until } }));
      },
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("switches to the stand-in and resumes the limited engine", async () => {
    const data = run.host.dataDir;
    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    await page.getByRole("navigation").getByRole("button", { name: "Board" }).click();
    const board = page.getByTestId("board");
    await board.waitFor({ timeout: 15000 });
    await board.getByRole("button", { name: /^New issue/ }).click();
    const sheet = page.getByRole("dialog", { name: "New issue" });
    await sheet.getByLabel("Title").fill("Receipts are not mailed");
    await sheet.getByRole("button", { name: "Create" }).click();
    await sheet.waitFor({ state: "detached" });
    await page.getByTestId("board-card").filter({ hasText: "Receipts are not mailed" }).click();

    const card = page.locator(".limit-card");
    await card.waitFor({ timeout: 15000 });
    // codex is first in the priority but limited: the page starts work on its stand-in.
    const agent = page.getByTestId("issue-page").getByRole("combobox", { name: "Agent", exact: true });
    await waitUntil(async () => (await agent.inputValue()) === "claude", "the stand-in was not the page's agent");
    assert.match(await card.textContent(), /Codex at its limit · Claude takes over/);
    await card.getByRole("button", { name: "Switch to Claude" }).click();
    const priority = () => JSON.parse(readFileSync(join(data, "agent-priority.json"), "utf8"));
    await waitUntil(() => priority()[0] === "claude", "the priority was not saved with the stand-in first");
    assert.deepEqual(priority(), ["claude", "codex", "antigravity", "grok", "dadi"]);

    await card.getByRole("button", { name: "Resume" }).click();
    await card.waitFor({ state: "detached", timeout: 15000 });
    // claude is first now and free: it stays the page's agent.
    assert.equal(await agent.inputValue(), "claude");
    const marks = JSON.parse(readFileSync(join(data, "agent-limits.json"), "utf8"));
    assert.equal(marks.codex, undefined);
    const log = readFileSync(join(data, "logs", "brindlemor.log"), "utf8");
    assert.match(log, /resume now asked for codex: its limit mark is forgotten/);
    assert.ok(existsSync(join(data, "hub")) && readdirSync(join(data, "hub")).length > 0);
    await page.close();
  });
});
