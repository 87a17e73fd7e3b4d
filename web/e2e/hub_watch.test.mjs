import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { hostAndBrowser } from "./host.mjs";
import { giveConsent, recordEvents } from "./page.mjs";

function collectCalls(page) {
  const calls = [];
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === "/invoke") calls.push(JSON.parse(request.postData()).name);
  });
  return calls;
}

async function waitForEvent(page, match, what) {
  for (let i = 0; i < 100; i++) {
    const seen = await page.evaluate(() => window.__bmSeenEvents);
    const found = seen.find((event) => event.name === "hub-changed" && match(event.payload));
    if (found) return found.payload;
    await page.waitForTimeout(100);
  }
  const seen = await page.evaluate(() => window.__bmSeenEvents);
  assert.fail(`no hub-changed ${what}; the page saw ${JSON.stringify(seen)}`);
}

// Written as the programs write their files: a hidden sibling renamed into place.
function writeLikeTheHub(folder, name, text) {
  mkdirSync(folder, { recursive: true });
  const temp = join(folder, `.${name}.${process.pid}.1.tmp`);
  writeFileSync(temp, text);
  renameSync(temp, join(folder, name));
}

describe("files changed underneath the window", () => {
  const run = hostAndBrowser();

  it("reach the page as hub-changed once consent is given", async () => {
    const { host, browser } = run;
    const project = "shop-1a2b3c4d";
    const issues = join(host.dataDir, "hub", project, "issues");
    mkdirSync(issues, { recursive: true });

    const page = await browser.newPage();
    await page.addInitScript(recordEvents);
    const calls = collectCalls(page);
    await page.goto(`${host.origin}/?bmToken=${host.token}`);
    await giveConsent(page);

    // The page may still be opening its event stream: write until the change lands.
    let change;
    for (let attempt = 0; attempt < 5 && !change; attempt++) {
      writeLikeTheHub(issues, "7.json", JSON.stringify({ id: 7, title: "Written by another program" }));
      change = await waitForEvent(page, (p) => p.project === project, `for ${project}`).catch(() => null);
    }
    assert.ok(change, `the page never heard of ${project}`);
    assert.deepEqual(change.areas, ["issues"]);
    assert.ok(change.epoch > 0);
    assert.ok(Number.isInteger(change.at));

    // A settings file changed underneath makes the frame read the project list again.
    const before = calls.filter((name) => name === "projects").length;
    writeLikeTheHub(host.dataDir, "settings.json", "{}");
    const settings = await waitForEvent(page, (p) => p.project === "" && p.areas.includes("settings"), "for settings");
    assert.deepEqual(settings.areas, ["settings"]);
    for (let i = 0; i < 50 && calls.filter((name) => name === "projects").length === before; i++)
      await page.waitForTimeout(100);
    assert.ok(calls.filter((name) => name === "projects").length > before, "the frame did not read the projects");
    await page.close();
  });
});
