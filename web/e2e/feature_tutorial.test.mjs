import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject, waitUntil } from "./page.mjs";

// The board's quick guide on a real project: shown, walked through with its
// spotlight, closed for good, and brought back from the sidebar's menu.
describe("the quick guide of a page", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-tutorial-e2e-"));
    const folder = gitProject(run.work, "garden");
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
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.getByRole("button", { name: "Finish", exact: true }).click();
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

  // The ring drawn around an anchor: its box grown by 4 px on each side.
  async function assertRinged(page, anchor) {
    const ring = page.getByTestId("tutorial-ring");
    await ring.waitFor({ timeout: 5000 });
    const target = await page.locator(`[data-tutorial="${anchor}"]:visible`).first().boundingBox();
    await waitUntil(async () => {
      const drawn = await ring.boundingBox();
      return drawn && Math.abs(drawn.x - (target.x - 4)) <= 1 && Math.abs(drawn.y - (target.y - 4)) <= 1
        && Math.abs(drawn.width - (target.width + 8)) <= 2 && Math.abs(drawn.height - (target.height + 8)) <= 2;
    }, `the ring is not around ${anchor} at ${JSON.stringify(target)}`, 5000);
  }

  it("shows the right pane's guide once the user acts there, and the center's again after", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1600, height: 1000 } });
    const lines = [];
    page.on("console", (m) => lines.push(m.text()));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    const center = page.getByRole("region", { name: "Give orders to the Zoderiz UD" });
    await center.waitFor({ timeout: 15000 });
    const pane = page.getByTestId("right-pane");
    assert.equal(await pane.getByTestId("side-tutorial-slot").count(), 0);

    await pane.getByRole("tab", { name: "Files", exact: true }).click();
    const side = pane.getByRole("region", { name: "The Files tab" });
    await side.waitFor({ timeout: 15000 });
    assert.equal(await center.count(), 0);
    assert.equal(await pane.getByTestId("side-tutorial-summary").textContent(), "Browse this project's files and open them in the middle.");
    assert.ok(lines.includes("[tutorial] acted in right: its guide comes first"), lines.join("\n"));

    // Its third step rings the pane's reload button.
    await pane.getByTestId("side-tutorial-fold").click();
    await pane.getByRole("button", { name: "Show me 3" }).click();
    await assertRinged(page, "rightFiles.3");
    assert.equal(await page.getByTestId("tutorial-spotlight-text").textContent(),
      "If files changed outside the app, press the reload button at the top.");
    await page.keyboard.press("Escape");
    assert.equal(await page.getByTestId("tutorial-spotlight").count(), 0);

    // Another mode brings its own guide; a press in the center gives the center back.
    await pane.getByRole("tab", { name: "Changes", exact: true }).click();
    await pane.getByRole("region", { name: "Review what changed" }).waitFor({ timeout: 15000 });
    await page.getByTestId("center-body").or(page.locator(".center-body")).first().click({ position: { x: 5, y: 5 } });
    await center.waitFor({ timeout: 15000 });
    assert.equal(await pane.getByTestId("side-tutorial-slot").count(), 0);

    // Closed in the pane, it stays closed.
    await pane.getByRole("tab", { name: "Files", exact: true }).click();
    await side.waitFor({ timeout: 15000 });
    await pane.getByTestId("side-tutorial-close").click();
    assert.equal(await side.count(), 0);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("brindlemor.featureTutorials.v1"))), ["rightFiles"]);
    await page.close();
  });

  it("makes a real channel from the channels guide's Create channel", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1600, height: 1000 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    const pane = page.getByTestId("right-pane");
    await pane.getByRole("tab", { name: "Work", exact: true }).click({ timeout: 15000 });
    await pane.getByRole("tab", { name: /^Messages/ }).click();
    await pane.locator(".work-channels").getByRole("button", { name: "#general" }).click({ timeout: 15000 });
    const channel = page.getByTestId("channel-page");
    await channel.waitFor({ timeout: 15000 });
    // The pane was acted in last; a press in the channel gives the center its guide.
    await channel.click({ position: { x: 5, y: 5 } });
    const card = page.getByRole("region", { name: "Collaborate in channels" });
    await card.waitFor({ timeout: 15000 });
    const action = page.getByTestId("feature-tutorial-action");
    assert.equal(await action.textContent(), "Create channel");
    await action.click();

    const form = page.getByTestId("channel-new");
    await form.getByLabel("Channel name").fill("launch day");
    await form.getByRole("button", { name: "Create channel" }).click();
    await channel.getByRole("heading", { name: "#launch day" }).waitFor({ timeout: 15000 });
    const hubs = join(run.host.dataDir, "hub");
    const [hub] = readdirSync(hubs).filter((n) => !n.startsWith(".") && n !== "_all");
    const file = join(hubs, hub, "channels", "launch day.jsonl");
    await waitUntil(() => existsSync(file), "the channel's file was not made");
    assert.equal(readFileSync(file, "utf8"), "");
    await page.close();
  });

  it("scrolls the center's card away with its page and gives it back at the top", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1200, height: 380 } });
    const lines = [];
    page.on("console", (m) => lines.push(m.text()));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    const slot = page.getByTestId("feature-tutorial-slot");
    await slot.waitFor({ timeout: 15000 });
    // On the orders page in a short window its side column is what scrolls.
    const body = page.locator(".hq-side");
    await waitUntil(() => body.evaluate((el) => el.scrollHeight > el.clientHeight + 200), "the page does not scroll", 15000);
    const full = (await slot.boundingBox()).height;
    assert.ok(full > 20, `slot ${full}px`);

    const box = await body.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 10);
    await waitUntil(async () => {
      const h = (await slot.boundingBox())?.height ?? 0;
      return h < full - 5 && h > 0;
    }, "a small scroll did not take part of the card", 5000);
    // The page itself has not moved: the card gave up the room.
    assert.equal(await body.evaluate((el) => el.scrollTop), 0);
    await page.mouse.wheel(0, 400);
    await waitUntil(async () => ((await slot.boundingBox())?.height ?? 0) === 0, "the card did not scroll away", 5000);
    await waitUntil(() => lines.includes("[tutorial] scrolled away with the page hq"), "no line for the card scrolled away", 5000);
    assert.ok((await body.evaluate((el) => el.scrollTop)) > 0);

    // The page back at its top, well after the wheel, brings the card back whole.
    await new Promise((resolve) => setTimeout(resolve, 400));
    await body.evaluate((el) => (el.scrollTop = 0));
    await waitUntil(async () => Math.abs(((await slot.boundingBox())?.height ?? 0) - full) < 1, "the card did not come back", 5000);
    assert.ok(lines.includes("[tutorial] back above the page hq"));

    // An upward wheel at the top gives back what it moves.
    await page.mouse.wheel(0, 400);
    await waitUntil(async () => ((await slot.boundingBox())?.height ?? 0) === 0, "the card did not scroll away again", 5000);
    await page.mouse.wheel(0, -2000);
    await waitUntil(() => body.evaluate((el) => el.scrollTop === 0), "the page did not return to its top", 5000);
    await page.mouse.wheel(0, -2000);
    await waitUntil(async () => Math.abs(((await slot.boundingBox())?.height ?? 0) - full) < 1, "the wheel did not bring the card back", 5000);
    await page.close();
  });

  it("rings the real controls of the orders page and the search dialog", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1600, height: 1000 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await page.getByRole("region", { name: "Give orders to the Zoderiz UD" }).waitFor({ timeout: 15000 });
    await page.getByTestId("feature-tutorial-fold").click();
    await page.getByRole("button", { name: "Show me 1" }).click();
    await assertRinged(page, "hq.1");
    await page.keyboard.press("Escape");

    // The search dialog's guide comes up with it, in front of the page's.
    await page.keyboard.press("Control+k");
    const dialog = page.getByRole("dialog", { name: "Search everything" });
    await dialog.waitFor({ timeout: 10000 });
    const guide = dialog.getByRole("region", { name: "Search everything" });
    await guide.waitFor({ timeout: 10000 });
    assert.equal(await page.getByTestId("feature-tutorial-slot").count(), 0);
    await guide.getByTestId("side-tutorial-fold").click();
    await guide.getByRole("button", { name: "Show me 1" }).click();
    await assertRinged(page, "search.1");
    // Escape closes the spotlight only; the dialog stays.
    await page.keyboard.press("Escape");
    assert.equal(await page.getByTestId("tutorial-spotlight").count(), 0);
    assert.equal(await dialog.count(), 1);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", timeout: 5000 });

    // The right pane's Info tab carries the vault's guide.
    const pane = page.getByTestId("right-pane");
    await pane.getByRole("tab", { name: "Info", exact: true }).click();
    await pane.getByRole("region", { name: "Store keys and accounts in Vault" }).waitFor({ timeout: 15000 });
    await page.close();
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
