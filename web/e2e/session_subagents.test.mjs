import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { endSessionHosts, giveConsent, gitProject, waitUntil } from "./page.mjs";

const sessionFolders = (dataDir) => {
  try {
    return readdirSync(join(dataDir, "sessions"));
  } catch {
    return [];
  }
};
const jsonl = (rows) => rows.map((r) => JSON.stringify(r)).join("\n") + "\n";

// A session of the stand-in agent whose hooks report a Claude Code transcript; the
// subagents Claude Code records beside it show in the chip above the session.
describe("a session's subagents on the sessions page", () => {
  const run = {};
  before(async () => {
    run.work = realpathSync(mkdtempSync(join(tmpdir(), "bm-subagents-e2e-")));
    const programs = dirname(process.env.BM_TEST_HOST ?? "");
    run.repo = gitProject(run.work, "sub-shop");
    const bin = join(run.work, "bin");
    mkdirSync(bin);
    symlinkSync(join(programs, "bm-fake-agent"), join(bin, "claude"));
    const script = join(run.work, "agent-script");
    writeFileSync(script, "line ready for work\nwait\n");
    run.host = await startHost({
      args: ["--project", run.repo],
      prepareHome: (home) => {
        run.home = home;
        writeFileSync(join(home, ".profile"), `PATH="${bin}:$PATH"\n`);
      },
      env: {
        PATH: `${bin}:${process.env.PATH}`,
        SHELL: "/bin/sh",
        BRINDLEMOR_ZOR: join(programs, "brindlemor-zor"),
        BM_FAKE_AGENT_SCRIPT: script,
      },
    });
    run.key = readdirSync(join(run.host.dataDir, "hub")).find((n) => n.startsWith("sub-shop"));
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    if (run.host) endSessionHosts(run.host.dataDir);
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("lists the subagents of the transcript the session's hooks reported, with their steps", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1300, height: 800 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    await page.locator(`[data-project="${run.key}"] .side-project`).click();
    await page.getByTestId(`rows-${run.key}`).locator(".side-history .side-row-name").click();
    const sessions = page.getByTestId("sessions-page");
    await sessions.waitFor({ timeout: 20000 });
    await sessions.getByRole("button", { name: "Start", exact: true }).click();
    let id;
    await waitUntil(() => {
      id = sessionFolders(run.host.dataDir)[0];
      return id !== undefined && existsSync(join(run.host.dataDir, "sessions", id, "ipc"));
    }, "a session started");
    await sessions.getByTestId(`session-row-${id}`).waitFor({ timeout: 20000 });
    assert.equal(await sessions.getByTestId("subagent-chip").count(), 0, "no chip while there are no subagents");

    // What Claude Code writes: the transcript, and beside it a folder of subagent records.
    const project = join(run.home, ".claude", "projects", "-sub-shop");
    const transcript = join(project, "conv-1.jsonl");
    const folder = join(project, "conv-1", "subagents");
    mkdirSync(folder, { recursive: true });
    writeFileSync(transcript, "{}\n");
    const now = new Date().toISOString();
    writeFileSync(join(folder, "agent-a1.jsonl"), jsonl([
      { type: "assistant", timestamp: now, message: { id: "m1", usage: { output_tokens: 12 },
        content: [{ type: "tool_use", name: "Bash", input: { command: "npm test", description: "Run the unit tests" } }] } },
    ]));
    writeFileSync(join(folder, "agent-a1.meta.json"), JSON.stringify({ agentType: "general", description: "Check the cart totals" }));
    writeFileSync(join(folder, "agent-b2.jsonl"), jsonl([
      { type: "assistant", timestamp: now, message: { id: "m2", stop_reason: "end_turn", content: [{ type: "text", text: "All done" }] } },
    ]));
    writeFileSync(join(folder, "agent-b2.meta.json"), JSON.stringify({ agentType: "Explore" }));
    writeFileSync(join(run.host.dataDir, "sessions", id, "ipc", "session.json"), JSON.stringify({ transcript_path: transcript }));

    const chip = sessions.getByTestId("subagent-chip");
    await chip.waitFor({ timeout: 20000 });
    await waitUntil(async () => (await chip.textContent()).includes("1 running"), "one subagent running");
    await chip.getByRole("button", { name: /running/ }).click();
    const rows = chip.locator("li[data-state]");
    await waitUntil(async () => (await rows.count()) === 2, "two subagent rows");
    assert.deepEqual(await rows.evaluateAll((items) => items.map((li) => [li.dataset.testid, li.dataset.state])), [
      ["subagent-a1", "working"],
      ["subagent-b2", "done"],
    ]);
    const first = chip.getByTestId("subagent-a1");
    assert.match(await first.textContent(), /Check the cart totals.*Working/);
    assert.match(await chip.getByTestId("subagent-b2").textContent(), /Explore.*Done/);
    await first.locator(".subagent-row").click();
    await chip.getByRole("button", { name: "Bash: Run the unit tests" }).click();
    assert.equal(await chip.locator(".subagent-command pre").textContent(), "npm test");
    await chip.getByRole("button", { name: "Close" }).click();

    // Stopping the running one lists it in the session's stopped-agents file.
    await chip.getByRole("button", { name: "Stop all" }).click();
    await waitUntil(async () => (await first.getAttribute("data-state")) === "stopped", "the subagent shown stopped");
    assert.equal(readFileSync(join(run.host.dataDir, "sessions", id, "ipc", "stopped-agents"), "utf8"), "a1\n");
    await page.close();
  });
});
