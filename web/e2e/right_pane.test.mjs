import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { endSessionHosts, giveConsent, gitProject, waitUntil } from "./page.mjs";

// The agent stand-in as "claude": it echoes every line typed into its terminal.
function agentOnPath(work, programs) {
  const bin = join(work, "bin");
  mkdirSync(bin);
  symlinkSync(join(programs, "bm-fake-agent"), join(bin, "claude"));
  const script = join(work, "agent-script");
  writeFileSync(script, "line agent ready for review\necho\n");
  return { bin, script, argv: join(work, "agent-argv.json") };
}

// A repository with a committed source file changed, a new file and a hidden one.
function project(work) {
  const repo = gitProject(work, "checkout-shop");
  const git = (...args) => execFileSync("git", args, { cwd: repo, stdio: "pipe" }).toString();
  mkdirSync(join(repo, "src"));
  writeFileSync(join(repo, "src", "cart.js"), "const total = 0;\nexport default total;\n");
  git("add", "-A");
  git("commit", "-q", "-m", "Add the cart");
  writeFileSync(join(repo, "src", "cart.js"), "const total = 0;\nconst tax = 2;\nexport default total;\n");
  writeFileSync(join(repo, "scratch.txt"), "a\nb\n");
  writeFileSync(join(repo, ".env"), "KEY=1\n");
  return repo;
}

function hubFolder(dataDir) {
  const hubs = join(dataDir, "hub");
  const names = readdirSync(hubs);
  assert.equal(names.length, 1, `one hub expected, found ${names}`);
  return join(hubs, names[0]);
}

describe("the right pane against a real repository", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-right-e2e-"));
    const programs = dirname(process.env.BM_TEST_HOST ?? "");
    run.repo = project(run.work);
    run.agent = agentOnPath(run.work, programs);
    run.host = await startHost({
      args: ["--project", run.repo],
      prepareHome: (home) => writeFileSync(join(home, ".profile"), `PATH="${run.agent.bin}:$PATH"\n`),
      env: {
        PATH: `${run.agent.bin}:${process.env.PATH}`,
        BRINDLEMOR_ZOR: join(programs, "brindlemor-zor"),
        BM_FAKE_AGENT_SCRIPT: run.agent.script,
        BM_FAKE_AGENT_ARGV: run.agent.argv,
        XDG_DATA_HOME: join(run.work, "xdg-data"),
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

  it("shows the tree's git marks, acts on files, starts work from the work area and sends a review comment to its agent", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1600, height: 1000 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    await page.getByTestId("project-list").getByRole("button", { name: "checkout-shop", exact: true }).click();
    const pane = page.getByTestId("right-pane");
    const pill = (name) => pane.getByRole("tab", { name, exact: true });

    // Files: the marks of the working tree, rolled up into the folder.
    await pill("Files").click();
    const tree = pane.getByRole("tree", { name: "Files" });
    const row = (path) => tree.locator(`[data-path="${path}"]`);
    await row("src/cart.js").waitFor({ timeout: 15000 });
    assert.equal((await row("src/cart.js").locator(".tree-badge").textContent()).trim(), "M");
    assert.equal((await row("scratch.txt").locator(".tree-badge").textContent()).trim(), "U");
    assert.equal(await row("src").getAttribute("title"), "src (1)");
    assert.equal(await row("scratch.txt").getAttribute("title"), "scratch.txt (untracked)");
    await row(".env").waitFor();
    // The Changes pill counts the worktree's changed files: the source, the new file and the hidden one.
    await pane.locator('[data-mode="changes"] .right-pill-badge').getByText("3", { exact: true }).waitFor({ timeout: 15000 });

    // A file action: rename through the menu, then into the trash.
    await row("scratch.txt").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const name = pane.getByPlaceholder("New name");
    await name.fill("notes.txt");
    await pane.getByRole("button", { name: "Rename", exact: true }).click();
    await row("notes.txt").waitFor({ timeout: 10000 });
    assert.ok(existsSync(join(run.repo, "notes.txt")) && !existsSync(join(run.repo, "scratch.txt")));
    await row("notes.txt").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Move to Trash" }).click();
    await waitUntil(() => !existsSync(join(run.repo, "notes.txt")), "notes.txt was not trashed");
    assert.ok(readdirSync(join(run.work, "xdg-data", "Trash", "files")).includes("notes.txt"));
    await row("notes.txt").waitFor({ state: "detached", timeout: 10000 });

    // The search box finds text in the worktree and opens the hit in the center.
    await pane.getByRole("searchbox", { name: "File name or text" }).fill("tax");
    await pane.getByRole("option").filter({ hasText: "cart.js:2" }).click({ timeout: 10000 });
    await page.getByTestId("file-tab").waitFor({ timeout: 10000 });
    await pane.getByRole("searchbox", { name: "File name or text" }).fill("");

    // Work: a new issue from the quick entry, opened in place and started.
    await pill("Work").click();
    const entry = pane.getByPlaceholder("Type a new issue title, then Return");
    await entry.fill("Tax is not added");
    await entry.press("Enter");
    await pane.locator(".work-issue").filter({ hasText: "Tax is not added" }).click({ timeout: 15000 });
    await pane.getByRole("button", { name: "Start work" }).click({ timeout: 15000 });
    await waitUntil(() => existsSync(run.agent.argv), "the agent never started", 30000);

    // Screens: the agent's live session is there.
    await pill("Screens").click();
    const tile = pane.locator(".right-tile").first();
    await tile.waitFor({ timeout: 30000 });
    const author = (await tile.locator(".right-tile-name").textContent()).trim();
    assert.match(author, /^Claude /);

    // Changes: the row opens the file's diff in the center.
    await pill("Changes").click();
    await pane.getByRole("region", { name: "Changes" }).locator('button[title="src/cart.js"]').click({ timeout: 15000 });
    const diff = page.getByTestId("diff-tab");
    await diff.waitFor({ timeout: 10000 });
    await diff.locator('[data-line="2"]').dispatchEvent("mousedown");
    await diff.getByText("Comment on line 2").waitFor();
    await diff.getByPlaceholder("Review comment for the agent…").fill("add the tax to the total");
    await diff.getByRole("button", { name: "Send to agent" }).click();
    await diff.getByText(`Sent to @${author}.`).waitFor({ timeout: 10000 });

    // The comment is in the agent's direct channel and reached its terminal.
    const log = readFileSync(join(hubFolder(run.host.dataDir), "channels", `@${author}.jsonl`), "utf8");
    assert.match(log, /Review comment on `src\/cart.js:L2`:\\nadd the tax to the total/);
    await pill("Screens").click();
    await pane.locator(".right-tile").first().click();
    // The agent answers what reached it: its echo of the comment shows it took it in.
    await page.getByTestId("terminal-rows").getByText(/^echo: \[Brindlemor DM Claude \w+\] Me: Review comment on `src\/cart.js:L2`/)
      .first().waitFor({ state: "attached", timeout: 20000 });

    // The work area's messages list the agent's channel, which opens in the center with the comment.
    await pill("Work").click();
    await pane.getByRole("tab", { name: /^Messages/ }).click();
    await pane.getByRole("button", { name: new RegExp(author.replace(/ /g, "\\s*")) }).click({ timeout: 15000 });
    await page.getByTestId("channel-page").locator(".channel-message").filter({ hasText: "add the tax to the total" })
      .waitFor({ timeout: 10000 });
    // Beside it the pane turns from the messages to what they mention.
    const context = pane.getByTestId("work-context").or(pane.getByText("No issue, mission or document is mentioned in this channel."));
    await context.first().waitFor({ timeout: 10000 });
    assert.equal(await pane.locator(".work-message").count(), 0);

    // The mission's own worktree in front: Changes shows that unmerged mission above its changes.
    const missions = join(hubFolder(run.host.dataDir), "missions");
    const record = readdirSync(missions).filter((n) => n.endsWith(".json")).map((n) => JSON.parse(readFileSync(join(missions, n), "utf8")))
      .find((m) => typeof m.directory === "string" && m.directory !== "");
    assert.ok(record, "the started mission has no worktree");
    await page.evaluate((dir) => localStorage.setItem("worktree", dir), record.directory);
    await page.reload();
    await pill("Changes").click({ timeout: 15000 });
    const card = pane.getByTestId("right-mission");
    await card.getByText(`#${record.id}`).waitFor({ timeout: 15000 });
    await card.getByText("Tax is not added").waitFor({ timeout: 15000 });
    await page.evaluate(() => localStorage.removeItem("worktree"));
    await page.reload();

    // The mission's page, opened from the search palette: its card in the center, and beside it
    // the right pane on the mission's own worktree (a file made there, not the checkout's changes),
    // under its branch and without a second card.
    writeFileSync(join(record.directory, "tax-rate.txt"), "0.2\n");
    // Away from the terminal, which keeps its keys.
    await pill("Files").click();
    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Search everything" });
    await palette.getByRole("textbox").fill("Tax is not added");
    await palette.getByRole("option").filter({ has: page.locator(".global-search-kind", { hasText: /^Mission$/ }) })
      .click({ timeout: 15000 });
    const missionPage = page.getByTestId("center-page").getByTestId("mission-page");
    await missionPage.getByText(`#${record.id}`).waitFor({ timeout: 15000 });
    await missionPage.getByText("Tax is not added").waitFor({ timeout: 15000 });
    await pane.locator('[data-testid="right-pane-body"][data-mode="changes"]').waitFor({ timeout: 15000 });
    const label = record.branch || basename(record.directory);
    await pane.getByTestId("right-mission-row").getByText(`Changes in ${label}`, { exact: true }).waitFor({ timeout: 15000 });
    const changes = pane.getByRole("region", { name: "Changes" });
    await changes.locator('button[title="tax-rate.txt"]').waitFor({ timeout: 15000 });
    assert.equal(await changes.locator('button[title="src/cart.js"]').count(), 0);
    assert.equal(await pane.getByTestId("right-mission").count(), 0);
    const ticket = /^[A-Z][A-Z0-9]*-(\d+)$/.exec(label);
    if (ticket) {
      await pane.getByTestId("right-mission-row").getByRole("button", { name: "Issue" }).click({ timeout: 15000 });
      await page.getByTestId("center-page").getByText("Tax is not added").first().waitFor({ timeout: 15000 });
    }
    await pill("Files").click();

    // Closing the session from its tile ends it: the tile goes and the session list no longer names it.
    await pill("Screens").click();
    await pane.getByRole("button", { name: `Close ${author}`, exact: true }).click({ timeout: 15000 });
    await pane.locator(".right-tile").filter({ hasText: author }).waitFor({ state: "detached", timeout: 15000 });
    const appLog = () => readFileSync(join(run.host.dataDir, "logs", "brindlemor.log"), "utf8");
    await waitUntil(() => appLog().includes("ended by its tab's close button (its program was running), its folder removed"),
      "the session was not ended");
    await page.close();
  });
});
