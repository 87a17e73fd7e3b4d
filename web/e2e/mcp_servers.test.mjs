import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent } from "./page.mjs";

// The MCP servers page reading a real registry and hub folder through the real command.
// It is a page of the whole program, so it opens without a project.
describe("the MCP servers page", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-mcp-e2e-"));
    run.hubHome = join(run.work, "hub-home");
    mkdirSync(run.hubHome);
    writeFileSync(join(run.hubHome, "config.json"),
      JSON.stringify({ mcps: { drawing: { command: "node", args: ["draw.js"], autoUpdate: true } } }));
    run.host = await startHost({
      env: { VELMORA_MCP_HOME: run.hubHome },
      prepareHome: (home) => {
        const mcp = join(home, ".brindlemor", "mcp");
        mkdirSync(mcp, { recursive: true });
        writeFileSync(join(mcp, "servers.json"), JSON.stringify([
          { name: "docs", url: "https://docs.example.com/mcp" },
          { name: "tool", command: "/opt/tool", args: ["--stdio"], enabled: false },
        ]));
      },
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("shows the built-in, added and hub servers as the files hold them", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(() => window.localStorage.setItem("page", "mcp"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const screen = page.getByTestId("mcp-page");
    await screen.getByRole("heading", { name: "MCP servers" }).waitFor({ timeout: 15000 });
    const rows = async (section) =>
      screen.getByRole("region", { name: section }).locator(".mcp-row").evaluateAll((items) =>
        items.map((r) => [...r.children].map((c) => c.textContent).join("|")));
    assert.deepEqual(await rows("Built-in servers"), ["brindlemor|Per session", "brackenloom|Off"]);
    assert.deepEqual(await rows("Added servers"), [
      "docs|Remote|https://docs.example.com/mcp|On|CheckRemove",
      "tool|Local program|/opt/tool --stdio|Off|CheckRemove",
    ]);
    assert.deepEqual(await rows("MCP hub"), ["drawing|stdio|node draw.js|Shared|Auto update|On"]);
    assert.match(await screen.textContent(), new RegExp(join(run.hubHome, "config.json").replace(/[.]/g, "\\.")));

    // A server added to the file shows on the next read.
    writeFileSync(join(run.host.dataDir, "mcp", "servers.json"), JSON.stringify([{ name: "later", command: "later-mcp" }]));
    await screen.getByRole("button", { name: "Refresh" }).click();
    await screen.locator('[data-server="later"]').waitFor({ timeout: 10000 });
    assert.deepEqual(await rows("Added servers"), ["later|Local program|later-mcp|On|CheckRemove"]);
  });
});
