import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent } from "./page.mjs";

// The board's quick guide on a real project: shown, walked through with its
// spotlight, closed for good, and brought back from the sidebar's menu.
describe("the quick guide of a page", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-tutorial-e2e-"));
    const folder = join(run.work, "garden");
    mkdirSync(folder);
    run.host = await startHost({ args: ["--project", folder] });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("shows the board's guide, spotlights its control, stays closed and comes back on reset", async () => {
    const context = await run.browser.newContext();
    const page = await context.newPage();
    const lines = [];
    page.on("console", (m) => lines.push(m.text()));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    // The window opens on the alerts page, which has its own guide.
    await page.getByRole("region", { name: "Give orders to the Zoderiz UD" }).waitFor({ timeout: 15000 });
    await page.getByRole("navigation", { name: "Pages in the sidebar" }).getByRole("button", { name: "Board" }).click();

    const card = page.getByRole("region", { name: "Issue Board basics" });
    await card.waitFor({ timeout: 15000 });
    assert.equal(await page.getByTestId("feature-tutorial-summary").textContent(),
      "Track project issues from to-do to done and move them across columns.");
    assert.ok(lines.includes("[tutorial] shown board (3 steps)"), lines.join("\n"));
    // The steps stay folded until asked for; the plus keeps its words on one line.
    assert.equal(await page.getByTestId("feature-tutorial-steps").count(), 0);
    await page.getByTestId("feature-tutorial-fold").click();
    assert.equal(await page.getByTestId("feature-tutorial-step-1").locator(".tutorial-step-text").textContent(),
      "Click the dashed +\u00a0New\u00a0issue card at the top of To do to add a task.");

    // Show me rings the new-issue card.
    await page.getByRole("button", { name: "Show me 1" }).click();
    const ring = page.getByTestId("tutorial-ring");
    await ring.waitFor();
    const target = await page.locator('[data-tutorial="board.1"]').boundingBox();
    const drawn = await ring.boundingBox();
    assert.ok(Math.abs(drawn.x - (target.x - 4)) <= 1 && Math.abs(drawn.width - (target.width + 8)) <= 2,
      `ring ${JSON.stringify(drawn)} around ${JSON.stringify(target)}`);
    assert.equal(await page.getByTestId("tutorial-spotlight-count").textContent(), "1 / 3");
    assert.ok(lines.includes("[tutorial] spotlight board.1 on"));
    // A step whose control is not on screen keeps its text and says so.
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.getByTestId("tutorial-spotlight-count").textContent(), "2 / 3");
    await page.getByTestId("tutorial-off-screen").waitFor();
    assert.equal(await page.getByTestId("tutorial-ring").count(), 0);
    assert.ok(lines.includes("[tutorial] spotlight step 2/3 board (ArrowRight)"));
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByRole("button", { name: "Finish" }).click();
    assert.equal(await page.getByTestId("tutorial-spotlight").count(), 0);
    assert.ok(lines.includes("[tutorial] spotlight finished board"));

    // Got it closes the guide; it stays closed after a reload.
    await page.getByTestId("feature-tutorial-close").click();
    assert.equal(await card.count(), 0);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("brindlemor.featureTutorials.v1"))), ["board"]);
    await page.reload();
    await page.getByRole("navigation", { name: "Pages in the sidebar" }).getByRole("button", { name: "Board" }).click();
    await page.locator('[data-tutorial="board.1"]').waitFor({ timeout: 15000 });
    assert.equal(await card.count(), 0);

    // The sidebar's menu brings it back, folded.
    await page.getByRole("button", { name: "Sidebar settings" }).click();
    await page.getByRole("menuitem", { name: "Replay this screen's tutorial" }).click();
    await card.waitFor();
    assert.equal(await page.getByTestId("feature-tutorial-steps").count(), 0);
    await page.getByTestId("feature-tutorial-close").click();
    await page.getByRole("button", { name: "Sidebar settings" }).click();
    await page.getByRole("menuitem", { name: "Reset all feature tutorials" }).click();
    await card.waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("brindlemor.featureTutorials.v1")), null);
    await context.close();
  });

  it("speaks Korean", async () => {
    const context = await run.browser.newContext({ locale: "ko-KR" });
    const page = await context.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    const card = page.getByRole("region", { name: "총사령부에 명령하기" });
    await card.waitFor({ timeout: 30000 });
    assert.equal(await card.locator(".tutorial-badge").textContent(), "빠른 가이드");
    assert.equal(await page.getByTestId("feature-tutorial-close").textContent(), "알겠어요");
    await context.close();
  });
});
