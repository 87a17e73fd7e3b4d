import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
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
});
