import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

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

  it("adds, switches and removes a server and switches the hub through the real commands", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(() => window.localStorage.setItem("page", "mcp"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    // The first test gave the consent this host keeps.
    const screen = page.getByTestId("mcp-page");
    await screen.getByRole("heading", { name: "MCP servers" }).waitFor({ timeout: 15000 });
    const registry = () => JSON.parse(readFileSync(join(run.host.dataDir, "mcp", "servers.json"), "utf8"));
    const form = screen.getByRole("form", { name: "Add a server" });
    await form.locator('[name="name"]').fill("notes");
    await form.locator('[name="target"]').fill("node 'notes server.js' --port 80");
    await form.locator('[name="extra"]').fill("A=1\nB = two words");
    await form.getByRole("button", { name: "Add" }).click();
    await screen.locator('[data-server="notes"]').waitFor({ timeout: 10000 });
    const added = registry().find((e) => e.name === "notes");
    assert.deepEqual(added, {
      name: "notes", command: "node", args: ["notes server.js", "--port", "80"], env: { A: "1", B: "two words" },
      url: "", headers: {}, start: "", enabled: true,
    });

    await screen.getByRole("button", { name: "Turn notes off" }).click();
    await waitUntil(() => registry().find((e) => e.name === "notes").enabled === false, "the server was not turned off");
    await screen.locator('[data-server="notes"].mcp-disabled').waitFor();
    await screen.locator('[data-server="notes"]').getByRole("button", { name: "Remove" }).click();
    await waitUntil(() => !registry().some((e) => e.name === "notes"), "the server was not removed");
    await screen.locator('[data-server="notes"]').waitFor({ state: "detached" });

    const hubFile = join(run.host.dataDir, "mcp", "hub.json");
    const hubSwitch = screen.getByRole("switch", { name: "MCP hub" });
    assert.equal(await hubSwitch.getAttribute("aria-checked"), "false");
    await hubSwitch.click();
    await waitUntil(() => existsSync(hubFile) && JSON.parse(readFileSync(hubFile, "utf8")).enabled === true,
      "the hub was not turned on");
    await waitUntil(async () => (await hubSwitch.getAttribute("aria-checked")) === "true", "the switch did not show on");
    assert.match(await screen.textContent(), /Agents get their servers through the hub/);
    await hubSwitch.click();
    await waitUntil(() => JSON.parse(readFileSync(hubFile, "utf8")).enabled === false, "the hub was not turned off");
    await page.close();
  });
});
