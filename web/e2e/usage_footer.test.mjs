import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject, waitUntil } from "./page.mjs";

// The usage-limit footer at the foot of the sidebar, read from Codex's own session files
// (the real codex CLI checks the sign-in), and the agents' order and accounts changed
// from it through the real commands and files.
describe("usage-limit footer", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-usage-e2e-"));
    run.repo = gitProject(run.work);
    const codexBin = resolve("../tests/support/agents/node_modules/.bin");
    run.host = await startHost({
      args: ["--project", run.repo],
      env: { PATH: `${codexBin}:/usr/bin:/bin` },
      prepareHome: (home) => {
        const data = join(home, ".brindlemor");
        mkdirSync(data, { recursive: true });
        writeFileSync(join(data, "agent-priority.json"), JSON.stringify(["codex", "claude", "antigravity", "grok", "dadi"]));
        const codex = join(home, ".codex");
        mkdirSync(join(codex, "sessions", "2026"), { recursive: true });
        writeFileSync(join(codex, "auth.json"), JSON.stringify({ OPENAI_API_KEY: "sk-test-123456" }));
        const now = Date.now() / 1000;
        const limits = {
          primary: { used_percent: 30, window_minutes: 300, resets_at: now + 3600 },
          secondary: { used_percent: 10, window_minutes: 10080, resets_at: now + 86400 * 3 },
        };
        const line = { timestamp: new Date().toISOString(), payload: { type: "token_count", rate_limits: limits } };
        writeFileSync(join(codex, "sessions", "2026", "rollout-1.jsonl"), `${JSON.stringify(line)}\n`);
      },
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("shows the lead agent's limit read in the background and changes accounts and order", async () => {
    const data = run.host.dataDir;
    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const footer = page.getByTestId("usage-footer");
    const lead = footer.locator(".usage-lead");
    // The first footer read starts the usage read; its end reaches the page as a change
    // of the area "agents".
    await waitUntil(async () => /^Codex · Open · 70% left/.test(await lead.textContent()), "the footer did not show Codex's limit", 60000);
    await lead.click();
    const codexRow = footer.locator('[data-engine="codex"]');
    await codexRow.waitFor();
    assert.match(await codexRow.textContent(), /5-hour limit: 70% left/);
    assert.match(await codexRow.textContent(), /Weekly limit: 90% left/);

    await footer.getByRole("button", { name: "Add a Claude account" }).click();
    const claudeRow = footer.locator('[data-engine="claude"]');
    await claudeRow.locator("[data-account]").nth(1).waitFor();
    const accounts = () => JSON.parse(readFileSync(join(data, "claude-accounts.json"), "utf8")).accounts;
    assert.equal(accounts().length, 2);
    const added = accounts()[1].id;
    assert.match(added, /^a[0-9a-f]{8}$/);
    assert.equal(await claudeRow.locator(`[data-account="${added}"] .usage-account-label`).textContent(), "Account 2");

    // Claude shows after Codex; one place up puts it first in the saved priority.
    await footer.getByRole("button", { name: "Move Claude up" }).click();
    const priority = () => JSON.parse(readFileSync(join(data, "agent-priority.json"), "utf8"));
    await waitUntil(() => priority()[0] === "claude", "the priority was not saved with Claude first");
    assert.deepEqual(priority(), ["claude", "codex", "antigravity", "grok", "dadi"]);
    await waitUntil(async () => (await footer.locator(".usage-rows > li").first().getAttribute("data-engine")) === "claude",
      "the footer did not redraw in the new order");

    // The account moves up in its engine, then goes; the user's own one cannot go.
    await footer.getByRole("button", { name: "Move Account 2 up" }).click();
    await waitUntil(() => accounts()[0].id === added, "the account did not move up");
    await footer.getByRole("button", { name: "Remove Account 1" }).click();
    await waitUntil(() => accounts().length === 1, "the account was not removed");
    assert.equal(accounts()[0].id, "default");
    await waitUntil(async () => (await footer.getByRole("button", { name: /^Remove / }).count()) === 0,
      "the footer still offers to remove an account");
    // The program writes its log line after the accounts file it changed.
    const log = () => readFileSync(join(data, "logs", "brindlemor.log"), "utf8");
    await waitUntil(() => log().includes(`desktop removed claude account ${added}`), "the removal was not logged");
    assert.match(log(), new RegExp(`desktop added claude account ${added}`));
    await page.close();
  });
});
