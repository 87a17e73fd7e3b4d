import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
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
    run.hub = join(run.host.dataDir, "hub", hubs[0]);
    mkdirSync(join(run.hub, "bots"), { recursive: true });
    writeFileSync(
      join(run.hub, "bots", "scout.json"),
      JSON.stringify({ name: "Scout", role: "Looks after the checkout", engine: "claude", created: 8.0e8 }),
    );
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

  it("hands an @ line's request to the bot, which takes it on as its mission", async () => {
    const page = await run.browser.newPage();
    const logs = [];
    page.on("console", (m) => logs.push(m.text()));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    // Consent was given by the first test and is kept in the data folder.
    await page.getByTestId("frame").waitFor({ timeout: 15000 });
    await page.getByRole("navigation").getByRole("button", { name: "Board" }).waitFor({ timeout: 15000 });
    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Search everything" });
    await palette.waitFor({ timeout: 15000 });
    const box = palette.getByRole("textbox");
    await box.fill("@sc");
    await palette.getByRole("option", { name: /@Scout/ }).waitFor({ timeout: 15000 });
    // No request yet: Enter writes the bot's name in.
    await page.keyboard.press("Enter");
    assert.equal(await box.inputValue(), "@Scout ");
    await box.fill("@Scout the checkout button does nothing");
    await page.keyboard.press("Enter");
    await palette.getByText("Handed to @Scout").waitFor({ timeout: 20000 });
    assert.equal(await box.inputValue(), "");
    assert.ok(logs.some((l) => l.startsWith("[search] request (") && l.includes("handed to Scout")), logs.join("\n"));
    const missions = readdirSync(join(run.hub, "missions")).filter((n) => n.endsWith(".json"));
    const texts = missions.map((n) => readFileSync(join(run.hub, "missions", n), "utf8"));
    assert.ok(texts.some((t) => t.includes('"bot":"Scout"')), `no mission of the bot: ${texts.join("\n")}`);
    await page.keyboard.press("Escape");
  });
});
