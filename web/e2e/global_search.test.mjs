import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject } from "./page.mjs";

describe("the global search palette in the real page", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-search-e2e-"));
    run.host = await startHost({ args: ["--project", gitProject(run.work)] });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("opens with Ctrl+K, opens a page and closes with Escape", async () => {
    const page = await run.browser.newPage();
    const logs = [];
    page.on("console", (m) => logs.push(m.text()));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    await page.getByRole("navigation").getByRole("button", { name: "Board" }).waitFor({ timeout: 15000 });

    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Search everything" });
    await palette.waitFor({ timeout: 15000 });
    assert.ok(logs.includes("[search] opened by Ctrl+K"), logs.join("\n"));
    await palette.getByRole("textbox").fill("board");
    await palette.getByRole("option", { name: /Issue Board/ }).waitFor();
    await page.keyboard.press("Enter");
    await palette.waitFor({ state: "detached" });
    await page.getByTestId("board").waitFor({ timeout: 15000 });
    assert.ok(logs.includes("[search] opened page board"), logs.join("\n"));

    await page.keyboard.press("Control+k");
    await palette.waitFor();
    await palette.getByRole("textbox").fill("zzzz-nothing");
    await palette.getByText("No matching records.").waitFor({ timeout: 15000 });
    await page.keyboard.press("Escape");
    await palette.waitFor({ state: "detached" });
  });
});
