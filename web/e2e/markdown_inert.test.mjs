import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject } from "./page.mjs";

// Each hostile form tries to set its own flag on the window when it runs.
const HOSTILE = [
  "Steps to reproduce:",
  "",
  "<script>window.__ran = (window.__ran || []).concat('script')</script>",
  "",
  `<img src="missing.png" onerror="window.__ran = (window.__ran || []).concat('onerror')">`,
  "",
  `<a href="javascript:window.__ran=(window.__ran||[]).concat('href')">tag link</a>`,
  "",
  "[md link](javascript:window.__ran=(window.__ran||[]).concat('md'))",
  "",
  `<p onclick="window.__ran=(window.__ran||[]).concat('onclick')">click me</p>`,
  "",
  `<svg onload="window.__ran=(window.__ran||[]).concat('svg')"></svg>`,
  "",
  `<a href="https://x.test"><img src="gone.png" alt="linked" onerror="window.__ran=(window.__ran||[]).concat('linked')"></a>`,
  "",
  "Fixed by **CS-1** and mail:7.",
].join("\n");

describe("a document's markup in the real page", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-markdown-e2e-"));
    run.host = await startHost({ args: ["--project", gitProject(run.work)] });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("renders scripts, event handlers and javascript: links inert", async () => {
    const page = await run.browser.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    await page.getByRole("navigation").getByRole("button", { name: "Board" }).click({ timeout: 15000 });
    const board = page.getByTestId("board");
    await board.waitFor({ timeout: 15000 });
    await board.getByRole("button", { name: /^New issue/ }).click();
    const sheet = page.getByRole("dialog", { name: "New issue" });
    await sheet.getByLabel("Title").fill("Hostile description");
    await sheet.getByLabel("Details (optional)").fill(HOSTILE);
    await sheet.getByRole("button", { name: "Create" }).click();
    await sheet.waitFor({ state: "detached" });
    await page.getByTestId("board-card").filter({ hasText: "Hostile description" }).click();

    const body = page.getByTestId("issue-page").locator(".markdown");
    await body.getByText("Steps to reproduce:").waitFor();
    // The references are drawn as buttons, so the renderer did run on this text.
    await body.locator('.md-ref[data-ref-kind="issue"][data-ref-id="1"]').waitFor();
    await body.locator('.md-ref[data-ref-kind="mail"][data-ref-id="7"]').waitFor();
    // A linked image is rebuilt inside its link; its local file is missing, so its alt shows.
    await body.locator('a[href="https://x.test"] .image-missing').filter({ hasText: "linked" }).waitFor();
    await body.getByText("click me").click();
    await body.getByText("tag link").click();
    await page.waitForTimeout(500);

    assert.equal(await page.evaluate(() => window.__ran ?? null), null, "a hostile form ran");
    assert.equal(await body.locator("script, svg, [onerror], [onclick], [onload]").count(), 0);
    assert.equal(await body.locator('a[href^="javascript:"]').count(), 0);
    assert.match(await body.textContent(), /\[md link\]\(javascript:/);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
