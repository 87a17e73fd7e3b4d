import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

function project(work) {
  const repo = join(work, "frame-shop");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, stdio: "pipe" });
  git("init", "-q", "-b", "main");
  git("config", "user.email", "dev@example.test");
  git("config", "user.name", "Dev");
  writeFileSync(join(repo, "README.md"), "# Frame shop\n");
  git("add", "README.md");
  git("commit", "-q", "-m", "Start");
  return repo;
}

describe("the window frame", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-frame-e2e-"));
    run.repo = project(run.work);
    run.host = await startHost({
      args: ["--project", run.repo],
      // A second launch left a bot link for the window before the page was there.
      prepareHome: (home) => {
        const spool = join(home, ".brindlemor", "deeplinks");
        mkdirSync(spool, { recursive: true });
        writeFileSync(join(spool, "0001.link"), "brindlemor://bot/open?bot=reviewer");
      },
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("routes a held link, folds and drags its columns, opens and closes tabs and takes shortcuts", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1300, height: 800 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const frame = page.getByTestId("frame");

    // The page says it listens; the held bot link is routed and its outcome shown.
    const notice = page.getByRole("status").filter({ hasText: "Missing required 'project' parameter." });
    await notice.waitFor({ timeout: 15000 });

    // A drag on the sidebar's resizer widens it; the width is kept.
    const resizer = page.getByRole("separator", { name: "Resize sidebar" });
    const box = await resizer.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 30, box.y + 100, { steps: 3 });
    await page.mouse.move(box.x + box.width / 2 + 60, box.y + 100, { steps: 3 });
    await page.mouse.up();
    assert.equal(await resizer.getAttribute("aria-valuenow"), "388");
    const columns = JSON.parse(await page.evaluate(() => localStorage.getItem("columns")));
    assert.equal(columns.sidebar, 388);
    const sidebarWidth = await page.locator("aside.sidebar").evaluate((el) => el.getBoundingClientRect().width);
    assert.equal(Math.round(sidebarWidth), 388);

    // Tabs: the board is a preview; a new page takes its place, is kept by a double click,
    // and closing it gives the front to the board again.
    const tabs = page.getByTestId("top-bar").getByRole("tablist");
    await page.getByRole("navigation").getByRole("button", { name: "Board" }).click();
    await tabs.getByRole("tab", { name: "Issue Board" }).waitFor();
    assert.equal(await tabs.getByRole("tab").count(), 1);
    await page.getByRole("navigation").getByRole("button", { name: "New mission" }).click();
    const missionTab = tabs.getByRole("tab", { name: /^New mission: frame-shop/ });
    await missionTab.waitFor();
    assert.equal(await tabs.getByRole("tab").count(), 1);
    await missionTab.dblclick();
    await page.getByRole("navigation").getByRole("button", { name: "Board" }).click();
    await waitUntil(async () => (await tabs.getByRole("tab").count()) === 2, "the kept tab and the board are not both in the bar");
    await missionTab.hover();
    await missionTab.getByRole("button", { name: "Close tab" }).click();
    await waitUntil(async () => (await tabs.getByRole("tab").count()) === 1, "the closed tab stayed");
    assert.equal(await tabs.getByRole("tab", { name: "Issue Board" }).getAttribute("aria-selected"), "true");
    await page.getByTestId("board").waitFor();

    // Shortcuts: Ctrl+B folds the sidebar, Ctrl+Alt+B folds the right pane.
    await page.keyboard.press("Control+b");
    await waitUntil(async () => (await frame.getAttribute("data-sidebar")) === "folded", "Ctrl+B did not fold the sidebar");
    await page.keyboard.press("Control+Alt+b");
    await waitUntil(async () => (await frame.getAttribute("data-right")) === "folded", "Ctrl+Alt+B did not fold the right pane");
    await page.getByTestId("open-sidebar").click();
    await waitUntil(async () => (await frame.getAttribute("data-sidebar")) === "open", "the header did not unfold the sidebar");

    // A narrow window turns the right pane into a drawer with a scrim.
    await page.setViewportSize({ width: 900, height: 800 });
    await page.getByTestId("open-right").click();
    await waitUntil(async () => (await frame.getAttribute("data-drawer")) === "right", "the right drawer did not open");
    const drawer = await page.getByTestId("right-pane").boundingBox();
    assert.equal(Math.round(drawer.width), 380);
    await page.getByTestId("drawer-scrim").click({ position: { x: 100, y: 400 } });
    await waitUntil(async () => (await frame.getAttribute("data-drawer")) === null, "the scrim did not close the drawer");

    // The look follows its shortcut.
    await page.keyboard.press("Control+Shift+L");
    const look = await page.evaluate(() => document.documentElement.getAttribute("data-look"));
    assert.ok(look === "dark" || look === "light");
    const centre = await page.locator("main.center").evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(centre, look === "dark" ? "rgb(21, 22, 25)" : "rgb(255, 255, 255)");
    await page.close();
  });
});
