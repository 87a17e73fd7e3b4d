import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { endSessionHosts, giveConsent, gitProject, waitUntil } from "./page.mjs";

// Claude Code keeps a folder's transcripts under its path with every other character as "-".
const claudeFolder = (path) => path.replace(/[^A-Za-z0-9]/g, "-");
const sessionFolders = (dataDir) => {
  try {
    return readdirSync(join(dataDir, "sessions"));
  } catch {
    return [];
  }
};
const jsonl = (rows) => rows.map((r) => JSON.stringify(r)).join("\n") + "\n";

// The agent tools' own records of earlier conversations, in the new user's home, listed on
// the History page and resumed in a session of the stand-in agent.
describe("past conversations on the sessions page", () => {
  const run = {};
  before(async () => {
    run.work = realpathSync(mkdtempSync(join(tmpdir(), "bm-past-conversations-e2e-")));
    const programs = dirname(process.env.BM_TEST_HOST ?? "");
    run.repo = gitProject(run.work, "past-shop");
    run.other = join(run.work, "elsewhere");
    mkdirSync(run.other);
    const bin = join(run.work, "bin");
    mkdirSync(bin);
    symlinkSync(join(programs, "bm-fake-agent"), join(bin, "claude"));
    const script = join(run.work, "agent-script");
    writeFileSync(script, "line resumed {arg-after:--resume}\nwait\n");
    run.host = await startHost({
      args: ["--project", run.repo],
      prepareHome: (home) => {
        writeFileSync(join(home, ".profile"), `PATH="${bin}:$PATH"\n`);
        const claude = join(home, ".claude");
        mkdirSync(join(claude, "projects", claudeFolder(run.repo)), { recursive: true });
        mkdirSync(join(claude, "projects", claudeFolder(run.other)), { recursive: true });
        for (const id of ["conv-cart", "conv-deploy"])
          writeFileSync(join(claude, "projects", claudeFolder(run.repo), `${id}.jsonl`), "{}\n");
        writeFileSync(join(claude, "projects", claudeFolder(run.other), "conv-away.jsonl"), "{}\n");
        writeFileSync(join(claude, "history.jsonl"), jsonl([
          { sessionId: "conv-cart", project: run.repo, display: "/clear", timestamp: 1766900000000 },
          { sessionId: "conv-cart", project: run.repo, display: "Fix the cart total", timestamp: 1766900100000 },
          { sessionId: "conv-deploy", project: run.repo, display: "Deploy the shop", timestamp: 1766800000000 },
          { sessionId: "conv-away", project: run.other, display: "Not this project", timestamp: 1766950000000 },
        ]));
        const day = join(home, ".codex", "sessions", "2026", "12", "28");
        mkdirSync(day, { recursive: true });
        writeFileSync(join(day, "rollout-1.jsonl"), jsonl([{ type: "session_meta", payload: { id: "cx-1", cwd: run.repo, source: "cli" } }]));
      },
      env: {
        PATH: `${bin}:${process.env.PATH}`,
        SHELL: "/bin/sh",
        BRINDLEMOR_ZOR: join(programs, "brindlemor-zor"),
        BM_FAKE_AGENT_SCRIPT: script,
        BM_FAKE_AGENT_CALLS: join(run.work, "agent-calls"),
      },
    });
    run.key = readdirSync(join(run.host.dataDir, "hub")).find((n) => n.startsWith("past-shop"));
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    if (run.host) endSessionHosts(run.host.dataDir);
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("lists the project's past conversations newest first, searches them and resumes one in a new session", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1300, height: 800 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const rows = page.getByTestId(`rows-${run.key}`);
    await page.locator(`[data-project="${run.key}"] .side-project`).click();
    await rows.locator(".side-history .side-row-name").click();
    const sessions = page.getByTestId("sessions-page");
    await sessions.waitFor({ timeout: 20000 });

    const past = sessions.locator(".sessions-past-list li");
    await sessions.getByTestId("past-claude-conv-cart").waitFor({ timeout: 20000 });
    await waitUntil(async () => (await past.count()) === 3, "three conversations of the project");
    const ids = await past.evaluateAll((items) => items.map((li) => li.dataset.testid));
    // The Codex session file has today's time; then the Claude Code ones by their latest prompt.
    assert.deepEqual(ids, ["past-codex-cx-1", "past-claude-conv-cart", "past-claude-conv-deploy"]);
    assert.equal(await sessions.getByTestId("past-claude-conv-cart").locator(".sessions-past-title").textContent(), "Fix the cart total");
    assert.equal(await sessions.getByTestId("past-codex-cx-1").locator(".sessions-past-title").textContent(), "Untitled");

    await sessions.getByRole("searchbox", { name: "Search past conversations" }).fill("CART");
    await waitUntil(async () => (await past.count()) === 1, "only the cart conversation matches");

    await sessions.getByTestId("past-claude-conv-cart").getByRole("button", { name: "Resume" }).click();
    let id;
    await waitUntil(() => {
      id = sessionFolders(run.host.dataDir)[0];
      return id !== undefined && existsSync(join(run.host.dataDir, "sessions", id, "meta.json"));
    }, "a session started on the conversation");
    const meta = JSON.parse(readFileSync(join(run.host.dataDir, "sessions", id, "meta.json"), "utf8"));
    assert.equal(meta.conversation, "conv-cart");
    assert.equal(meta.directory, run.repo);
    await sessions.getByTestId(`session-row-${id}`).waitFor({ timeout: 20000 });
    assert.equal(await sessions.getByTestId(`session-row-${id}`).getAttribute("aria-current"), "true");
    // The agent tool was started on that conversation.
    await waitUntil(() => {
      try {
        return readFileSync(join(run.work, "agent-calls"), "utf8").includes('"--resume","conv-cart"');
      } catch {
        return false;
      }
    }, "the agent started with --resume conv-cart");

    // Held by that session now: the row says so, and resuming again opens the same session.
    await waitUntil(async () => (await sessions.getByTestId("past-claude-conv-cart").textContent()).includes("open"), "the row marked open");
    await sessions.getByTestId("past-claude-conv-cart").getByRole("button", { name: "Resume" }).click();
    await page.waitForTimeout(500);
    assert.deepEqual(sessionFolders(run.host.dataDir), [id]);
    await page.close();
  });
});
