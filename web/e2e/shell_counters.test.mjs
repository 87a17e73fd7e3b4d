import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

// Written as the programs write their files: a hidden sibling renamed into place.
function writeLikeTheHub(folder, name, text) {
  mkdirSync(folder, { recursive: true });
  const temp = join(folder, `.${name}.${process.pid}.tmp`);
  writeFileSync(temp, text);
  renameSync(temp, join(folder, name));
}

const sql = (file, statements) => execFileSync("sqlite3", [file, statements]);

// The counts on the sidebar's page buttons follow files changed underneath the window:
// the mail database and the project's missions, with no event sent by the test.
describe("the sidebar's counters", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-counters-e2e-"));
    const folder = join(run.work, "garden");
    mkdirSync(folder);
    run.host = await startHost({ args: ["--project", folder] });
    const hubRoot = join(run.host.dataDir, "hub");
    run.key = readdirSync(hubRoot)[0];
    run.hub = join(hubRoot, run.key);
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  const countOf = async (page, name) => {
    const badge = page.getByTestId(`count-${name}`);
    return (await badge.count()) ? (await badge.textContent()).trim() : "";
  };

  it("show unread mail and waiting missions, and change when their files do", async () => {
    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const mail = page.locator('.side-top-button[data-page="mail"]');
    await mail.waitFor();
    assert.equal(await countOf(page, "mail"), "", "no mail yet");
    assert.equal(await countOf(page, "alerts"), "", "nothing waits yet");
    assert.equal(await mail.getAttribute("title"), "Mail");

    const db = join(run.host.dataDir, "mail.sqlite");
    sql(db, `CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id TEXT NOT NULL, folder TEXT NOT NULL,
      role TEXT NOT NULL DEFAULT 'inbox', uid INTEGER NOT NULL, unread INTEGER NOT NULL DEFAULT 1, UNIQUE (account_id, folder, uid));
      INSERT INTO messages (account_id, folder, role, uid, unread) VALUES
        ('a', 'INBOX', 'inbox', 1, 1), ('a', 'INBOX', 'inbox', 2, 1), ('a', 'INBOX', 'inbox', 3, 0), ('a', 'Sent', 'sent', 4, 1);`);
    await waitUntil(async () => (await countOf(page, "mail")) === "2", "two unread inbox mails counted");
    assert.equal(await mail.getAttribute("title"), "Mail, 2");
    assert.equal(await mail.getAttribute("aria-label"), "Mail, 2 unread mails");

    sql(db, "UPDATE messages SET unread = 0 WHERE uid = 1;");
    await waitUntil(async () => (await countOf(page, "mail")) === "1", "one mail read elsewhere");
    sql(db, "UPDATE messages SET unread = 0 WHERE role = 'inbox';");
    await waitUntil(async () => (await countOf(page, "mail")) === "", "no unread mail left");

    // A stuck mission and one in conflict wait on the user.
    const missions = join(run.hub, "missions");
    writeLikeTheHub(missions, "3.json", JSON.stringify({ id: 3, title: "Water the beds", goal: "g", status: "running", stuck: true }));
    await waitUntil(async () => (await countOf(page, "alerts")) === "1", "the stuck mission waits");
    writeLikeTheHub(missions, "4.json", JSON.stringify({ id: 4, title: "Prune", goal: "g", status: "running", conflict: true }));
    await waitUntil(async () => (await countOf(page, "alerts")) === "2", "two missions wait");
    const alerts = page.locator('.side-top-button[data-page="alerts"]');
    assert.equal(await alerts.getAttribute("title"), "Zoderiz UD, 2");

    writeLikeTheHub(missions, "3.json", JSON.stringify({ id: 3, title: "Water the beds", goal: "g", status: "running" }));
    writeLikeTheHub(missions, "4.json", JSON.stringify({ id: 4, title: "Prune", goal: "g", status: "running" }));
    await waitUntil(async () => (await countOf(page, "alerts")) === "", "nothing waits any more");

    // The button opens its page.
    await mail.click();
    assert.equal(await mail.getAttribute("aria-current"), "page");
    await page.close();
  });

  // The app badge follows the active project's page alerts (unread messages and issues in
  // review not looked at), as the real desktop program hears of them through its watcher.
  it("sends the app badge from the project's page alerts as its files change", async () => {
    const logFile = join(run.host.dataDir, "logs", "brindlemor.log");
    const log = () => {
      try {
        return readFileSync(logFile, "utf8");
      } catch {
        return "";
      }
    };
    const badgeLines = () => log().split("\n").filter((l) => l.includes(" badge: app icon badge"));
    const lastBadge = () => {
      const line = badgeLines().filter((l) => / set to \d+$| -> \d+$/.test(l)).at(-1) ?? "";
      return line.match(/(\d+)$/)?.[1] ?? null;
    };
    const page = await run.browser.newPage();
    // Consent was given in the window before.
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await page.locator('.side-top-button[data-page="mail"]').waitFor();
    await waitUntil(async () => lastBadge() === "0", "the badge starts at nothing");

    // Two messages from someone else in the general channel, none read yet.
    writeLikeTheHub(join(run.hub, "channels"), "general.jsonl",
      `${JSON.stringify({ a: "writer", t: "the beds are dry", d: 1 })}\n${JSON.stringify({ a: "writer", t: "and the roses", d: 2 })}\n`);
    await waitUntil(async () => lastBadge() === "2", "two unread messages on the badge");
    assert.match(log(), /sidebar: page alerts of .*: 2 unread, 0 in review unseen, conflict false/);

    // An issue waiting for review that the user has not looked at yet.
    writeLikeTheHub(join(run.hub, "issues"), "7.json",
      JSON.stringify({ id: 7, title: "Check the hedge", body: "", status: "review", assignee: "", unseen: true, created: 800000000, updated: 800000000, comments: [] }));
    await waitUntil(async () => lastBadge() === "3", "the unseen review is counted too");

    // Reading the channel takes its messages off the badge.
    const seenAt = readFileSync(join(run.hub, "channels", "general.jsonl")).length;
    writeLikeTheHub(run.hub, "seen.json", JSON.stringify({ general: seenAt }));
    await waitUntil(async () => lastBadge() === "1", "the read messages leave the badge");
    // The test host has no window to carry the count: each try is taken back, and said so.
    assert.ok(badgeLines().some((l) => l.includes("skipped: no main window; cache reverted")), badgeLines().join("\n"));
    await page.close();
  });
});
