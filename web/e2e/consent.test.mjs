import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { hostAndBrowser } from "./host.mjs";

// The page's tagged log lines, as it writes them to the console.
function collectLines(page) {
  const lines = [];
  page.on("console", (message) => lines.push(message.text()));
  return lines;
}

// Every command the page sends, with its arguments. `since(n)` keeps the calls of the n-th
// document on: a call the page sent just before a reload is not the reloaded page's.
function collectCalls(page) {
  const calls = [];
  const documents = [];
  let document = 0;
  page.on("framenavigated", (frame) => {
    if (frame === page.mainFrame()) document += 1;
  });
  page.on("request", (request) => {
    if (new URL(request.url()).pathname !== "/invoke") return;
    // The call itself: its place in the page's order is the transport's.
    const { name, args } = JSON.parse(request.postData());
    calls.push({ name, args });
    documents.push(document);
  });
  calls.document = () => document;
  calls.since = (n) => calls.filter((_, i) => documents[i] >= n);
  return calls;
}

async function waitForLine(lines, prefix, page, poke = () => undefined) {
  for (let i = 0; i < 150; i++) {
    const line = lines.find((text) => text.startsWith(prefix));
    if (line) return line;
    if (i % 10 === 0) poke();
    await page.waitForTimeout(100);
  }
  assert.fail(`no line starting with ${prefix}; saw ${JSON.stringify(lines)}`);
}

describe("a new user's first start over the loopback transport", () => {
  const run = hostAndBrowser({ firstRun: true });

  it("asks for consent before anything else, records it, and remembers it", async () => {
    const { host, browser } = run;
    const page = await browser.newPage();
    const calls = collectCalls(page);
    const reporting = join(host.dataDir, "reporting.json");
    await page.goto(`${host.origin}/?bmToken=${host.token}`);

    const sheet = page.getByRole("dialog", { name: "Permissions" });
    await sheet.waitFor({ timeout: 15000 });
    assert.equal(await page.getByTestId("frame").count(), 0);
    const done = sheet.getByRole("button", { name: "Done" });
    assert.equal(await done.isDisabled(), true);
    assert.equal(existsSync(reporting), false);

    await sheet.getByRole("checkbox", { name: /^I agree to send usage statistics and error reports\./ }).check();
    await done.click();
    await page.getByTestId("frame").waitFor({ timeout: 15000 });
    assert.equal(await sheet.count(), 0);
    assert.deepEqual(
      calls.filter((c) => c.name === "mac_permissions_finish"),
      [{ name: "mac_permissions_finish", args: { reportingConsent: true } }],
    );
    assert.equal(JSON.parse(readFileSync(reporting, "utf8")).consentVersion, 1);

    // The frame comes straight back: the sheet is never drawn once consent is recorded.
    // The first-run dialog's status read comes first, so that it is not counted below.
    await page.getByRole("dialog", { name: "Get started with Brindlemor" }).waitFor({ timeout: 15000 });
    const reloaded = calls.document() + 1;
    await page.reload();
    await page.getByTestId("frame").waitFor({ timeout: 15000 });
    assert.equal(await sheet.count(), 0);
    const fresh = calls.since(reloaded);
    assert.deepEqual(fresh.map((c) => c.name).slice(0, 1), ["mac_permissions_status"]);
    assert.equal(fresh.filter((c) => c.name === "mac_permissions_finish").length, 0);
    await page.close();
  });

  it("hands window events to the page", async () => {
    const { host, browser } = run;
    const page = await browser.newPage();
    await page.goto(`${host.origin}/?bmToken=${host.token}`);
    await page.getByTestId("frame").waitFor({ timeout: 15000 });
    assert.equal(await page.getByTestId("project-list").count(), 0);

    // A project hub appears on disk; a settings change makes the frame read the list
    // again. The page may still be opening its event stream, so the event is sent
    // until the project shows.
    const hub = join(host.dataDir, "hub", "shop-0a1b2c3d");
    mkdirSync(hub, { recursive: true });
    writeFileSync(join(hub, "folder.json"), JSON.stringify({ path: "/work/shop" }));
    const row = page.getByTestId("project-list").getByRole("button", { name: "shop", exact: true });
    for (let i = 0; i < 50 && !(await row.count()); i++) {
      host.emit("hub-changed", { project: "", areas: ["settings"], epoch: 1, at: 1 });
      await page.waitForTimeout(100);
    }
    assert.equal(await row.getAttribute("title"), "/work/shop");
    await page.close();
  });
});

describe("a page the desktop program does not know", () => {
  const run = hostAndBrowser({ firstRun: true });

  it("shows the refusal with a way to try again, and nothing of the application", async () => {
    const { host, browser } = run;
    const page = await browser.newPage();
    const lines = collectLines(page);
    await page.goto(`${host.origin}/?bmToken=wrong`);
    const alert = page.getByRole("alert");
    await alert.waitFor({ timeout: 15000 });
    assert.equal(await alert.getByRole("paragraph").textContent(), "Could not check your consent. Please try again.");
    const line = await waitForLine(lines, "[reporting] consent read failed", page);
    assert.match(line, /refused the call/);
    assert.equal(await page.getByTestId("frame").count(), 0);
    assert.equal(await page.getByRole("dialog").count(), 0);

    const failures = () => lines.filter((text) => text.startsWith("[reporting] consent read failed")).length;
    const before = failures();
    await page.getByRole("button", { name: "Try again" }).click();
    await alert.waitFor({ timeout: 15000 });
    for (let i = 0; i < 50 && failures() === before; i++) await page.waitForTimeout(100);
    assert.ok(failures() > before);
    assert.equal(existsSync(join(host.dataDir, "reporting.json")), false);
    await page.close();
  });
});
