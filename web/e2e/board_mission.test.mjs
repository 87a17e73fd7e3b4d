import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { endSessionHosts, giveConsent, gitProject, recordEvents, waitUntil } from "./page.mjs";

function agentOnPath(work, programs) {
  const bin = join(work, "bin");
  mkdirSync(bin);
  symlinkSync(join(programs, "bm-fake-agent"), join(bin, "claude"));
  const script = join(work, "agent-script");
  writeFileSync(script, "line agent at work on the checkout\ncwd\necho\n");
  return { bin, script, argv: join(work, "agent-argv.json") };
}

describe("issues and missions from the window", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-board-e2e-"));
    const programs = dirname(process.env.BM_TEST_HOST ?? "");
    run.repo = gitProject(run.work);
    run.agent = agentOnPath(run.work, programs);
    run.host = await startHost({
      args: ["--project", run.repo],
      // Agent sessions start in a login shell, which sets PATH from the profile.
      prepareHome: (home) => writeFileSync(join(home, ".profile"), `PATH="${run.agent.bin}:$PATH"\n`),
      env: {
        PATH: `${run.agent.bin}:${process.env.PATH}`,
        BRINDLEMOR_ZOR: join(programs, "brindlemor-zor"),
        BM_FAKE_AGENT_SCRIPT: run.agent.script,
        BM_FAKE_AGENT_ARGV: run.agent.argv,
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

  it("creates, edits and moves an issue, then starts its mission from its page and works with its agent's terminal", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(recordEvents);
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    await page.getByTestId("project-list").getByRole("button", { name: "checkout-shop", exact: true }).waitFor();
    // The alerts page opens first at launch; the board is one step away.
    await page.getByRole("navigation").getByRole("button", { name: "Board" }).click();
    const board = page.getByTestId("board");
    await board.waitFor({ timeout: 15000 });

    // A new issue from the sheet lands in to do.
    await board.getByRole("button", { name: /^New issue/ }).click();
    const sheet = page.getByRole("dialog", { name: "New issue" });
    await sheet.getByLabel("Title").fill("  Checkout button is broken ");
    await sheet.getByLabel("Details (optional)").fill("Pressing **Pay** does nothing.");
    // No desktop file picker here: the paperclip falls back to the browser's chooser,
    // and the chosen file is staged by the desktop program.
    const receipt = join(run.work, "receipt.txt");
    writeFileSync(receipt, "order 1042: card declined\n");
    const chooser = page.waitForEvent("filechooser");
    await sheet.getByRole("button", { name: "Attach files" }).click();
    await (await chooser).setFiles(receipt);
    await sheet.locator(".sheet-files").getByText("receipt.txt", { exact: true }).waitFor();
    await sheet.getByRole("button", { name: "Create" }).click();
    await sheet.waitFor({ state: "detached" });
    const todo = page.getByTestId("column-todo");
    const card = todo.getByTestId("board-card").filter({ hasText: "Checkout button is broken" });
    await card.waitFor();
    assert.match(await card.textContent(), /CS-1/);

    // Opened, edited and commented on its page.
    await card.click();
    const issuePage = page.getByTestId("issue-page");
    await issuePage.getByRole("heading", { name: "Checkout button is broken" }).waitFor();
    assert.equal(await issuePage.locator(".markdown strong").textContent(), "Pay");
    const files = issuePage.locator(".issue-files");
    await files.getByRole("button", { name: "receipt.txt" }).waitFor();
    assert.match(await files.textContent(), /receipt\.txt 26 B/);
    await issuePage.getByRole("button", { name: "Edit" }).click();
    await issuePage.getByLabel("Title").fill("Checkout button does nothing");
    await issuePage.getByLabel("Due").fill("2027-03-01");
    await issuePage.getByRole("button", { name: "Save" }).click();
    await issuePage.getByRole("heading", { name: "Checkout button does nothing" }).waitFor();
    assert.match(await issuePage.textContent(), /⚑ 2027-03-01/);
    const commentBox = issuePage.getByLabel("Comment");
    await commentBox.fill("Seen on the staging shop too");
    await commentBox.press("Enter");
    await issuePage.locator(".comment").getByText("Seen on the staging shop too").waitFor();
    // The hub watcher may show the comment before the command's own answer empties the box.
    await waitUntil(async () => (await commentBox.inputValue()) === "", "the comment box kept the sent text");
    await issuePage.getByRole("button", { name: "Back" }).click();

    // Dragged to review, where the desktop keeps it across a reload.
    const edited = todo.getByTestId("board-card").filter({ hasText: "Checkout button does nothing" });
    await edited.dragTo(page.getByTestId("column-review"));
    const inReview = page.getByTestId("column-review").getByTestId("board-card").filter({ hasText: "Checkout button does nothing" });
    await inReview.waitFor();
    await page.reload();
    await page.getByRole("navigation").getByRole("button", { name: "Board" }).click({ timeout: 15000 });
    await inReview.waitFor({ timeout: 15000 });
    const stored = JSON.parse(readFileSync(join(hubFolder(run.host.dataDir), "issues", "1.json"), "utf8"));
    assert.equal(stored.status, "review");
    assert.equal(stored.title, "Checkout button does nothing");

    // Back to do, then started from its own page: the issue's mission starts the agent.
    await inReview.dragTo(todo);
    const again = todo.getByTestId("board-card").filter({ hasText: "Checkout button does nothing" });
    await again.waitFor({ timeout: 15000 });
    await again.click();
    await issuePage.getByRole("heading", { name: "Checkout button does nothing" }).waitFor();
    await issuePage.getByRole("button", { name: "Start work" }).click();
    await waitUntil(() => existsSync(run.agent.argv), "the agent never started");
    const argv = JSON.parse(readFileSync(run.agent.argv, "utf8"));
    assert.ok(argv.some((word) => word.includes("Checkout button does nothing")), `the agent was not given the issue: ${argv}`);
    const handed = JSON.parse(readFileSync(join(hubFolder(run.host.dataDir), "issues", "1.json"), "utf8"));
    assert.equal(typeof handed.mission, "number", "the issue got no mission");
    // The page names the agent's live session once its host runs; it opens its terminal.
    await issuePage.getByRole("button", { name: "Open session" }).click({ timeout: 20000 });
    const rows = page.getByTestId("terminal-rows");
    await rows.getByText("agent at work on the checkout").waitFor({ timeout: 20000 });
    await rows.getByText(/cwd: .*worktrees.*CS-1/).waitFor();
    // Keys reach the session once the view's link is live.
    await page.locator('[data-testid="terminal-view"][data-link="live"]').waitFor();
    await page.getByTestId("terminal-input").focus();
    await page.keyboard.type("is the order sent?");
    await page.keyboard.press("Enter");
    await rows.getByText("echo: is the order sent?").waitFor({ timeout: 30000 });

    // The issue works in doing, with its agent.
    await page.getByRole("navigation").getByRole("button", { name: "Board" }).click();
    const working = page.getByTestId("column-doing").getByTestId("board-card").filter({ hasText: "Checkout button does nothing" });
    await working.waitFor({ timeout: 15000 });
    assert.match(await working.textContent(), /CS-1/);
    assert.equal(await working.locator("[data-engine]").getAttribute("data-engine"), "claude");
    await page.close();
  });
});

function hubFolder(dataDir) {
  const hubs = join(dataDir, "hub");
  const names = execFileSync("ls", [hubs]).toString().trim().split("\n");
  assert.equal(names.length, 1, `one hub expected, found ${names}`);
  return join(hubs, names[0]);
}
