import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, hubFolder, waitUntil } from "./page.mjs";

function project(work) {
  const repo = join(work, "docs-shop");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, stdio: "pipe" });
  git("init", "-q", "-b", "main");
  git("config", "user.email", "dev@example.test");
  git("config", "user.name", "Dev");
  writeFileSync(join(repo, "README.md"), "# Docs shop\n");
  git("add", "README.md");
  git("commit", "-q", "-m", "Start");
  return repo;
}

describe("the documents page", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-docs-e2e-"));
    run.repo = project(run.work);
    run.host = await startHost({
      args: ["--project", run.repo],
      // As after an update restart, the page the window last showed comes back.
      prepareHome: (home) => {
        mkdirSync(join(home, ".brindlemor"), { recursive: true });
        writeFileSync(join(home, ".brindlemor", "restarting-for-update"), `${Math.floor(Date.now() / 1000)}\n`);
      },
    });
    run.hub = hubFolder(run.host.dataDir);
    run.docs = join(run.hub, "docs");
    mkdirSync(run.docs, { recursive: true });
    writeFileSync(join(run.docs, "Plan.md"), "# Plan\n\nShip the **first** cut.\n\n- [ ] write tests\n");
    writeFileSync(join(run.docs, "Notes.md"), "See [[Plan]].\n");
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("reads, edits, creates, pins, trashes and restores documents on disk", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(() => localStorage.setItem("page", "docs"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const list = page.getByRole("navigation", { name: "Documents" });
    await list.getByRole("button", { name: /^Plan/ }).click({ timeout: 20000 });
    const column = page.locator(".markdown.doc-column");
    await column.getByText("Ship the").waitFor();
    assert.equal(await column.locator("h1").count(), 0, "the title heading shows only in the head");
    await page.getByTestId("doc-backlinks").getByText("← Notes").waitFor();

    // Edit and save with Control+S: the file on disk holds the new text.
    await page.getByRole("button", { name: "Edit" }).click();
    const editor = page.getByRole("textbox", { name: "Plan" });
    await editor.fill("# Plan\n\nShip the second cut.\n");
    await page.keyboard.press("Control+s");
    const plan = join(run.docs, "Plan.md");
    await waitUntil(() => readFileSync(plan, "utf8") === "# Plan\n\nShip the second cut.\n", "the save never reached the disk");
    await column.getByText("Ship the second cut.").waitFor();

    // A new document from the search box.
    const search = page.getByTestId("doc-search-input");
    await search.fill("Ideas");
    await search.press("Enter");
    await waitUntil(() => existsSync(join(run.docs, "Ideas.md")), "the new document was not written");
    assert.equal(readFileSync(join(run.docs, "Ideas.md"), "utf8"), "# Ideas\n\n");
    await page.getByRole("textbox", { name: "Ideas" }).waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();

    // A name that would leave the folder is refused and writes nothing.
    const before = readdirSync(run.hub).sort();
    await search.fill("../escape");
    await search.press("Enter");
    await page.getByRole("alert").filter({ hasText: "The document needs a valid name." }).waitFor();
    assert.deepEqual(readdirSync(run.hub).sort(), before);
    assert.equal(existsSync(join(run.hub, "escape.md")), false);
    await search.fill("");

    // Pinned against automatic deletion: the tree file records it.
    await list.getByRole("button", { name: /^Plan/ }).click();
    await page.getByTestId("doc-more").click();
    await page.getByTestId("doc-pin-btn").click();
    await page.getByTestId("doc-list-expiry-Plan").getByText("★ Kept").waitFor();
    assert.deepEqual(JSON.parse(readFileSync(join(run.docs, ".tree.json"), "utf8")).pinned, ["Plan"]);

    // Trash and restore.
    await page.getByTestId("doc-more").click();
    await page.getByTestId("doc-delete-btn").click();
    await page.getByTestId("doc-delete-btn").getByText("Confirm?").waitFor();
    await page.getByTestId("doc-delete-btn").click();
    await waitUntil(() => !existsSync(plan), "the document was not moved to the trash");
    const trashed = readdirSync(join(run.docs, ".trash"));
    assert.equal(trashed.length, 1);
    assert.match(trashed[0], /^\d+-Plan\.md$/);
    await page.getByTestId("doc-trash-toggle").click();
    await page.getByTestId("doc-restore-Plan").click();
    await waitUntil(() => existsSync(plan), "the document was not restored");
    await page.locator(".doc-name").getByText("Plan").waitFor();
    await page.getByTestId("doc-list-expiry-Plan").getByText("★ Kept").waitFor();

    // A document picked in the sidebar opens as a tab of that one document.
    await page.locator(".side-row.side-doc").filter({ hasText: "Notes" }).click();
    await page.locator(".docs-page.alone .doc-name").getByText("Notes").waitFor();
    assert.equal(await page.locator(".docs-page.alone [data-testid=doc-search-input]").count(), 0);
    await page.close();
  });

  it("lists what the document in the center mentions in the right pane, and opens each", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1600, height: 1000 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    // Consent is asked once per data folder, whichever test comes first.
    const sheet = page.getByRole("dialog", { name: "Permissions" });
    await sheet.or(page.getByTestId("frame")).first().waitFor({ timeout: 20000 });
    if (await sheet.isVisible()) await giveConsent(page);
    const pane = page.getByTestId("right-pane");
    await pane.getByRole("tab", { name: "Work", exact: true }).click({ timeout: 20000 });
    const entry = pane.getByPlaceholder("Type a new issue title, then Return");
    await entry.fill("Receipt totals");
    await entry.press("Enter");
    await pane.locator(".work-issue").filter({ hasText: "Receipt totals" }).waitFor({ timeout: 15000 });

    // #1 is that issue, #9 is none; the document names another, a source file and the readme.
    writeFileSync(join(run.docs, "Release.md"), "# Release\n\nShip #1 and #9 with [[Notes]], touching src/cart.js:4 and file:README.md.\n");
    await page.locator(".side-row.side-doc").filter({ hasText: "Release" }).click({ timeout: 20000 });
    await page.locator(".docs-page.alone .doc-name").getByText("Release").waitFor({ timeout: 15000 });
    await pane.getByRole("tab", { name: "Documents" }).click();
    const mentions = pane.getByTestId("work-context");
    const row = (text) => mentions.getByRole("button").filter({ hasText: text });
    await row("Receipt totals").waitFor({ timeout: 15000 });
    const titles = await mentions.locator(".work-title").allTextContents();
    assert.equal(titles.length, 4, `mentions: ${titles}`);
    assert.match(titles[0], /^[A-Z][A-Z0-9]*-1 Receipt totals$/);
    assert.deepEqual(titles.slice(1), ["Notes", "cart.js", "README.md"]);
    assert.equal(await row("cart.js").locator(".work-context-folder").textContent(), "src");
    assert.equal(await row("Receipt totals").locator(".work-context-badge").textContent(), "To do");

    // The issue opens in the pane; the file in the center.
    await row("Receipt totals").click();
    await pane.getByText("Receipt totals").first().waitFor();
    await pane.getByRole("tab", { name: "Documents" }).click();
    await row("README.md").click({ timeout: 15000 });
    await page.getByTestId("file-tab").getByText("Docs shop").first().waitFor({ timeout: 15000 });
    await page.close();
  });
});
