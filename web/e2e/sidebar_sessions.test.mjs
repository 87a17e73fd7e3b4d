import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { endSessionHosts, giveConsent, gitProject, invoke, waitUntil } from "./page.mjs";

// The stand-in agent under the agent tool's name; it greets and waits.
function agentOnPath(work, programs) {
  const bin = join(work, "bin");
  mkdirSync(bin);
  symlinkSync(join(programs, "bm-fake-agent"), join(bin, "claude"));
  const script = join(work, "agent-script");
  writeFileSync(script, "line the stand-in agent is ready\necho\n");
  return { bin, script };
}

const sessionFolders = (dataDir) => {
  try {
    return readdirSync(join(dataDir, "sessions"));
  } catch {
    return [];
  }
};

describe("agent sessions in the sidebar", () => {
  const run = {};
  before(async () => {
    run.work = realpathSync(mkdtempSync(join(tmpdir(), "bm-sidebar-sessions-e2e-")));
    const programs = dirname(process.env.BM_TEST_HOST ?? "");
    run.repo = gitProject(run.work, "session-rows");
    // A second worktree inside the project, one commit ahead of main, with one file not committed yet.
    run.worktree = join(run.repo, "worktrees", "feature-x");
    const git = (cwd, ...args) => execFileSync("git", args, { cwd, stdio: "pipe" });
    git(run.repo, "worktree", "add", "-q", "-b", "feature-x", run.worktree);
    writeFileSync(join(run.worktree, "plan.md"), "plan\n");
    git(run.worktree, "add", "plan.md");
    git(run.worktree, "commit", "-q", "-m", "Plan the feature");
    writeFileSync(join(run.worktree, "draft.md"), "draft\n");
    run.agent = agentOnPath(run.work, programs);
    run.host = await startHost({
      args: ["--project", run.repo],
      prepareHome: (home) => writeFileSync(join(home, ".profile"), `PATH="${run.agent.bin}:$PATH"\n`),
      env: {
        PATH: `${run.agent.bin}:${process.env.PATH}`,
        SHELL: "/bin/sh",
        BRINDLEMOR_ZOR: join(programs, "brindlemor-zor"),
        BM_FAKE_AGENT_SCRIPT: run.agent.script,
      },
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    if (run.host) endSessionHosts(run.host.dataDir);
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("lists a started agent under its worktree beside the worktree's counts, and closes it from the row's menu", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1300, height: 800 } });
    const logged = [];
    page.on("console", (m) => logged.push(m.text()));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    await page.getByTestId("project-list").getByRole("button", { name: "session-rows", exact: true }).waitFor();
    const project = (await invoke(run.host, "projects", {})).find((p) => p.name === "session-rows");
    assert.ok(project, "the project is listed");
    const rows = page.getByTestId(`rows-${project.key}`);

    // The worktree's details: one uncommitted file and one commit ahead, nothing behind.
    const worktreeRow = rows.locator(`.side-row[data-key="t|${run.worktree}"]`);
    await worktreeRow.locator(".side-counts").waitFor({ timeout: 20000 }).catch(async (err) => {
      const listed = await invoke(run.host, "worktrees", { project: project.key });
      throw new Error(`${err.message}\nworktrees: ${JSON.stringify(listed)}\nrows: ${await rows.innerText()}`);
    });
    await waitUntil(async () => (await worktreeRow.locator(".side-counts").textContent()) === "●1↑1", "the worktree's counts");
    assert.equal(await worktreeRow.locator(".side-count-changed").getAttribute("title"), "1 uncommitted file");
    assert.equal(await worktreeRow.locator(".side-count-ahead").getAttribute("title"), "1 commit ahead of base branch");
    assert.equal(await worktreeRow.locator(".side-count-behind").count(), 0);
    const mainRow = rows.locator(`.side-row[data-key="t|${run.repo}"]`);
    assert.equal(await mainRow.locator(".side-house").getAttribute("title"), "Default: the repository's own folder");

    // The host starts the stand-in agent in the worktree; its row stands under that worktree, not under main.
    const id = await invoke(run.host, "start_session", { project: project.key, engine: "claude", directory: run.worktree });
    assert.equal(typeof id, "string");
    // The window's own screens announce a session they start; this one came from outside the page,
    // which reads it once it has the focus.
    await page.locator(".side-sort-line h2").click();
    await page.evaluate(() => window.dispatchEvent(new Event("bm-sessions-changed")));
    const groupOf = (path) => rows.locator(".side-row-group", { has: page.locator(`.side-row[data-key="t|${path}"]`) });
    const group = groupOf(run.worktree);
    const sessionRow = group.locator(`.side-session[data-session="${id}"]`);
    await sessionRow.waitFor({ timeout: 30000 }).catch(async (err) => {
      const listed = await invoke(run.host, "sessions", {});
      const anywhere = await page.locator(".side-session").count();
      throw new Error(`${err.message}\nsessions: ${JSON.stringify(listed)}\nsession rows anywhere: ${anywhere}\nlog: ${logged.join("\n")}`);
    });
    assert.equal(await sessionRow.locator(".side-row-name").textContent(), "Claude");
    assert.match(await sessionRow.locator(".side-row-name").getAttribute("data-tip"), new RegExp(`\\n${run.worktree}$`));
    assert.equal(await groupOf(run.repo).locator(":scope > .side-session").count(), 0);

    // Its menu: Open first, closing last; closing ends the session and takes the row away.
    await sessionRow.click({ button: "right" });
    const menu = page.getByRole("menu");
    const items = await menu.getByRole("menuitem").allTextContents();
    assert.deepEqual(items.slice(0, 3), ["Open", "Copy name", "Copy folder path"]);
    assert.equal(items[items.length - 1], "Close the session Claude");
    await menu.getByRole("menuitem", { name: "Close the session Claude" }).click();
    await sessionRow.waitFor({ state: "detached", timeout: 20000 });
    await waitUntil(async () => !existsSync(join(run.host.dataDir, "sessions", id)), "the session's folder removed");
    assert.deepEqual(sessionFolders(run.host.dataDir), []);
    await page.close();
  });
});
