import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject } from "./page.mjs";

describe("the global search palette in the real page", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-search-e2e-"));
    run.host = await startHost({ args: ["--project", gitProject(run.work)] });
    const hubs = readdirSync(join(run.host.dataDir, "hub")).filter((n) => !n.startsWith(".") && n !== "_all");
    const docs = join(run.host.dataDir, "hub", hubs[0], "docs");
    mkdirSync(docs, { recursive: true });
    writeFileSync(join(docs, "Release checklist.md"), "Tag the build and write the notes.\n");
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

    // A document found by the workspace search opens on the documents page.
    await page.keyboard.press("Control+k");
    await palette.waitFor();
    await palette.getByRole("textbox").fill("release check");
    const hit = palette.getByRole("option", { name: /Release checklist/ });
    await hit.waitFor({ timeout: 15000 });
    assert.match(await hit.textContent(), /^DocRelease checklistDocument$/);
    await hit.click();
    await palette.waitFor({ state: "detached" });
    await page.locator('[data-page="docs"]').first().waitFor({ timeout: 15000 });
    assert.ok(logs.includes("[search] opened doc:Release checklist"), logs.join("\n"));

    await page.keyboard.press("Control+k");
    await palette.waitFor();
    await palette.getByRole("textbox").fill("zzzz-nothing");
    await palette.getByText("No matching records.").waitFor({ timeout: 15000 });
    await page.keyboard.press("Escape");
    await palette.waitFor({ state: "detached" });
  });
});
