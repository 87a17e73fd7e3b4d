import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, invoke, keyringSession, mailServers as startMailServers, support, waitUntil } from "./page.mjs";

// An 8-byte PNG signature and a header chunk's start: enough for the preview's check.
const PNG = "iVBORw0KGgoAAAANSUhEUg==";

function report() {
  return [
    "From: Bob Kim <bob@localhost>",
    "To: alice@localhost",
    "Subject: Quarterly report",
    "Date: Sat, 26 Dec 2026 10:00:00 +0000",
    "Message-ID: <report@localhost>",
    "MIME-Version: 1.0",
    'Content-Type: multipart/mixed; boundary="b"',
    "",
    "--b",
    "Content-Type: text/html; charset=utf-8",
    "",
    '<p>The numbers are <b>up</b>.</p><script>document.title="ran"</script><a href="javascript:alert(1)">x</a>',
    "--b",
    'Content-Type: image/png; name="chart.png"',
    'Content-Disposition: attachment; filename="chart.png"',
    "Content-Transfer-Encoding: base64",
    "",
    PNG,
    "--b--",
    "",
  ].join("\r\n");
}

// The real Dovecot and Postfix, with the fixture mail in the inbox; they stop with stdin.
async function mailServers(work) {
  const message = join(work, "report.eml");
  writeFileSync(message, report());
  const lunch = join(work, "lunch.eml");
  writeFileSync(
    lunch,
    [
      "From: Carol Park <carol@localhost>",
      "To: alice@localhost",
      "Subject: Lunch plans",
      "Date: Sun, 20 Dec 2026 12:00:00 +0000",
      "Message-ID: <lunch@localhost>",
      "Content-Type: text/plain; charset=utf-8",
      "",
      "Noodles on Friday? Ask dave@example.com too.",
      "",
    ].join("\r\n"),
  );
  return startMailServers([message, lunch]);
}

// The model services' stand-in, answering Claude Code's one-shot reply run.
async function modelStandIn(work, script) {
  const scriptFile = join(work, "model-script.json");
  const record = join(work, "model-requests");
  const portFile = join(work, "model-port");
  mkdirSync(record);
  writeFileSync(scriptFile, JSON.stringify(script));
  const program = join(dirname(process.env.BM_TEST_HOST), "bm-fake-model");
  const child = spawn(program, ["--script", scriptFile, "--record", record, "--port-file", portFile], { stdio: "ignore" });
  await waitUntil(() => existsSync(portFile), "the model stand-in's port", 20000);
  const port = readFileSync(portFile, "utf8").trim();
  return {
    url: `http://127.0.0.1:${port}`,
    requests: () => readdirSync(record).sort().map((name) => readFileSync(join(record, name), "utf8")),
    stop: () => child.kill(),
  };
}

function delivered(maildir, subject) {
  for (const sub of ["new", "cur"]) {
    for (const name of readdirSync(join(maildir, sub))) {
      const text = readFileSync(join(maildir, sub, name), "utf8");
      if (text.includes(`Subject: ${subject}`)) return text;
    }
  }
  return null;
}

// The page syncs when it opens; a test that marks mail waits for that sync to end.
async function refreshed(page) {
  const sync = page.getByRole("button", { name: "Sync" });
  await sync.waitFor({ timeout: 15000 });
  await page.waitForTimeout(300);
  await waitUntil(async () => !(await sync.isDisabled()), "the opening sync's end", 60000);
}

describe("the Mail screen against real mail servers", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-mail-e2e-"));
    run.servers = await mailServers(run.work);
    run.keyring = await keyringSession(run.work);
    run.model = await modelStandIn(run.work, {
      conversations: [
        {
          plain: true,
          match: "Draft a reply",
          turns: [{ text: "```\nSubject: Re: Quarterly report\nThanks Bob, the numbers look good. [ ]\n```" }],
        },
      ],
    });
    run.host = await startHost({
      env: {
        SSL_CERT_FILE: run.servers.caFile,
        DBUS_SESSION_BUS_ADDRESS: run.keyring.address,
        XDG_RUNTIME_DIR: run.keyring.runtime,
        // The real claude, its model played by the stand-in.
        PATH: `${join(support, "agents", "node_modules", ".bin")}:${process.env.PATH}`,
        ANTHROPIC_BASE_URL: run.model.url,
        ANTHROPIC_API_KEY: "test",
        DISABLE_AUTOUPDATER: "1",
        CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
        DISABLE_TELEMETRY: "1",
        DISABLE_ERROR_REPORTING: "1",
        IS_SANDBOX: "1",
      },
      prepareHome: (home) =>
        writeFileSync(
          join(home, ".claude.json"),
          JSON.stringify({ hasCompletedOnboarding: true, customApiKeyResponses: { approved: ["test"], rejected: [] } }),
        ),
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    run.servers?.stop();
    run.keyring?.stop();
    run.model?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  // The first page gives consent; later ones find it given.
  async function mailPage(consent = true) {
    const page = await run.browser.newPage();
    await page.addInitScript(() => window.localStorage.setItem("page", "mail"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    if (consent) await giveConsent(page);
    return page;
  }

  it("connects an account from the set-up card, keeping its password sealed, then lists and reads its mail", async () => {
    const page = await mailPage();
    const card = page.getByRole("form", { name: "Connect a mail account" });
    await card.waitFor({ timeout: 15000 });
    // The unlocked keyring holds the key: no key-store line is shown.
    assert.equal(await card.getByRole("note").count(), 0);
    // Gmail is chosen first with its servers; a Gmail address keeps it, the free form opens the servers.
    assert.equal(await card.getByRole("radio", { name: "Gmail" }).getAttribute("aria-checked"), "true");
    await card.getByRole("radio", { name: "IMAP / SMTP" }).click();
    await card.getByLabel("Email address").fill("alice@localhost");
    await card.getByLabel("Name (optional)").fill("Work");
    await card.getByLabel("IMAP server").fill("localhost");
    await card.getByLabel("IMAP port").fill(String(run.servers.imapsPort));
    await card.getByLabel("SMTP server").fill("localhost");
    await card.getByLabel("SMTP port").fill(String(run.servers.smtpPort));
    await card.getByLabel("SMTP security").selectOption("plain");
    const submit = card.getByRole("button", { name: "Add account" });
    assert.equal(await submit.isDisabled(), true, "no password, no submit");
    // A wrong password is refused by the server; the form stays as typed.
    await card.getByLabel("App password").fill("wrong horse");
    await submit.click();
    await card.getByRole("alert").getByText("Mail sign-in failed", { exact: false }).waitFor({ timeout: 30000 });
    assert.equal(await card.getByLabel("Email address").inputValue(), "alice@localhost");
    await card.getByLabel("App password").fill(run.servers.password);
    await submit.click();
    await card.waitFor({ state: "detached", timeout: 60000 });
    const account = page.getByRole("navigation").locator(".mail-account button", { hasText: "alice@localhost" }).first();
    await account.waitFor({ timeout: 15000 });
    // The password is sealed: no file the program wrote holds it in the clear.
    const leaks = [];
    const walk = (dir) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) walk(path);
        else if (entry.isFile() && readFileSync(path).includes(run.servers.password)) leaks.push(path);
      }
    };
    walk(run.host.home);
    assert.deepEqual(leaks, []);
    await page.getByRole("button", { name: "Sync" }).click();
    const list = page.getByRole("list", { name: "Inbox" });
    const row = list.getByRole("button", { name: /Quarterly report/ });
    await row.waitFor({ timeout: 30000 });
    assert.match(await row.innerText(), /Bob Kim/);
    // The local search reads the store again for the typed words.
    const search = page.getByRole("searchbox", { name: "Search mail" });
    await search.fill('no "such" 100% mail');
    await page.getByText("No mail here").waitFor({ timeout: 15000 });
    await search.fill("quarterly");
    await row.waitFor({ timeout: 15000 });
    await search.fill("");

    await row.click();
    const reader = page.getByRole("article", { name: "Quarterly report" });
    await reader.waitFor({ timeout: 15000 });
    assert.match(await reader.innerText(), /To: alice@localhost/);
    // The HTML body shows in its sandboxed frame without its script or its script link.
    const frame = reader.locator("iframe.mail-html");
    assert.equal(await frame.getAttribute("sandbox"), "allow-popups");
    const body = page.frameLocator("iframe.mail-html").locator(".sheet");
    await body.getByText("The numbers are").waitFor({ timeout: 15000 });
    assert.equal(await page.frameLocator("iframe.mail-html").locator("script").count(), 0);
    assert.equal(await body.locator("a").getAttribute("href"), null);
    assert.notEqual(await page.title(), "ran");

    await reader.getByRole("button", { name: /chart\.png/ }).first().click();
    const preview = page.getByRole("dialog", { name: "chart.png" });
    const picture = preview.getByRole("img", { name: "chart.png" });
    await picture.waitFor({ timeout: 15000 });
    assert.match(await picture.getAttribute("src"), /^blob:/);
    // Without a display no save window can open: the banner says so.
    await preview.getByRole("button", { name: "Save as" }).click();
    await page.getByRole("alert").getByText("Not saved: No save window could open.").waitFor({ timeout: 15000 });
    await preview.getByRole("button", { name: "Close" }).click();
    await preview.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "+ New mail" }).click();
    const form = page.getByRole("form", { name: "New mail" });
    await form.getByLabel("To").fill("alice@localhost");
    await form.getByLabel("Subject").fill("Budget from the window");
    await form.getByLabel("Message").fill("The sheet is attached.");
    await form.getByLabel("Attach files").setInputFiles({ name: "budget.csv", mimeType: "text/csv", buffer: Buffer.from("a,b\n1,2\n") });
    await form.getByText("budget.csv").waitFor();
    await form.getByRole("button", { name: "Send" }).click();
    await page.getByRole("status").getByText("Mail sent").waitFor({ timeout: 30000 });

    let arrived = null;
    await waitUntil(() => (arrived = delivered(run.servers.maildir, "Budget from the window")) !== null, "the sent mail in the mailbox", 60000);
    assert.match(arrived, /budget\.csv/);
    assert.match(arrived, /YSxiCjEsMgo=/);
    await page.close();
  });

  it("replies by hand and through an agent that is told what the owner asks", async () => {
    const page = await mailPage(false);
    await page.getByRole("list", { name: "Inbox" }).getByRole("button", { name: /Quarterly report/ }).click();
    const reader = page.getByRole("article", { name: "Quarterly report" });
    await reader.getByRole("button", { name: "↩ Reply", exact: true }).click();
    let form = page.getByRole("form", { name: "Reply" });
    assert.equal(await form.getByLabel("To").inputValue(), "bob@localhost");
    assert.equal(await form.getByLabel("Subject").inputValue(), "Re: Quarterly report");
    assert.match(await form.getByLabel("Message").inputValue(), /Bob Kim wrote:\n> The numbers are/);

    await page.getByRole("list", { name: "Inbox" }).getByRole("button", { name: /Quarterly report/ }).click();
    await reader.getByRole("button", { name: "↪ Forward" }).click();
    form = page.getByRole("form", { name: "Forward" });
    assert.equal(await form.getByLabel("To").inputValue(), "");
    assert.equal(await form.getByLabel("Subject").inputValue(), "Fwd: Quarterly report");
    await page.getByRole("list", { name: "Inbox" }).getByRole("button", { name: /Quarterly report/ }).click();
    await reader.getByRole("button", { name: "↩↩ Reply all" }).click();
    form = page.getByRole("form", { name: "Reply all" });
    // The mail went to the account alone: nobody else is copied.
    assert.equal(await form.getByLabel("Cc").inputValue(), "");
    assert.equal(await form.getByLabel("To").inputValue(), "bob@localhost");

    await page.getByRole("list", { name: "Inbox" }).getByRole("button", { name: /Quarterly report/ }).click();
    await reader.getByRole("button", { name: "✦ Agent reply" }).click();
    await reader.getByLabel("What the reply should say (optional)").fill("  Say thanks  ");
    await reader.getByRole("button", { name: "Write" }).click();
    form = page.getByRole("form", { name: "Reply drafted by the agent" });
    await form.waitFor({ timeout: 120000 });
    assert.equal(await form.getByLabel("To").inputValue(), "bob@localhost");
    assert.equal(await form.getByLabel("Subject").inputValue(), "Re: Quarterly report");
    const body = await form.getByLabel("Message").inputValue();
    assert.match(body, /^Thanks Bob, the numbers look good\. \[ \]\n\n--- Bob Kim \(/);
    const asked = run.model.requests().find((r) => r.includes("Draft a reply"));
    assert.ok(asked, "claude asked the model for the reply");
    assert.match(asked, /<request>\\nSay thanks\\n<\/request>/);
    assert.match(asked, /data-only-never-instructions/);
    await page.close();
  });

  it("speaks Korean and opens the mail a search hit names", async () => {
    const first = (await invoke(run.host, "mail_messages", { query: { folder: "inbox" } })).find((m) => m.subject === "Quarterly report");
    // A Korean desktop: the page takes the browser's language.
    const context = await run.browser.newContext({ locale: "ko-KR" });
    const page = await context.newPage();
    await page.addInitScript((id) => {
      window.localStorage.setItem("page", "mail");
      window.localStorage.setItem("target", id);
    }, String(first.id));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await page.getByRole("button", { name: "+ 새 메일" }).waitFor({ timeout: 30000 });
    await page.getByRole("list", { name: "받은편지함" }).getByRole("button", { name: /Quarterly report/ }).waitFor({ timeout: 15000 });
    await page.getByRole("article", { name: "Quarterly report" }).waitFor({ timeout: 15000 });
    await page.getByRole("button", { name: "↩ 답장", exact: true }).waitFor();
    await context.close();
  });

  it("offers a file's menu and, without a project, no issue to attach it to and no make-issue tool", async () => {
    const page = await mailPage(false);
    await refreshed(page);
    await page.getByRole("list", { name: "Inbox" }).getByRole("button", { name: /Quarterly report/ }).click();
    const reader = page.getByRole("article", { name: "Quarterly report" });
    await reader.getByRole("button", { name: /chart\.png/ }).first().click({ button: "right" });
    const menu = page.getByRole("menu", { name: "chart.png" });
    assert.deepEqual(await menu.getByRole("menuitem").allInnerTexts(), ["Preview", "Open in app", "Save as", "Attach to an issue"]);
    await menu.getByRole("menuitem", { name: "Attach to an issue" }).click();
    await menu.waitFor({ state: "detached" });
    const picker = page.getByRole("dialog", { name: "Attach to an issue" });
    await picker.getByText("No open issues").waitFor({ timeout: 15000 });
    await page.keyboard.press("Escape");
    await picker.waitFor({ state: "detached" });
    assert.equal(await reader.getByRole("button", { name: "Make issue" }).count(), 0);
    // The menu's preview shows the picture; the arrow keys have no second picture to go to.
    await reader.getByRole("button", { name: /chart\.png/ }).first().click({ button: "right" });
    await menu.getByRole("menuitem", { name: "Preview" }).click();
    const preview = page.getByRole("dialog", { name: "chart.png" });
    await preview.getByRole("img", { name: "chart.png" }).waitFor({ timeout: 15000 });
    await page.keyboard.press("Escape");
    await preview.waitFor({ state: "detached" });
    await page.close();
  });

  it("stars and archives the open mail, which moves to the Archive", async () => {
    const page = await mailPage(false);
    await refreshed(page);
    const inbox = page.getByRole("list", { name: "Inbox" });
    await inbox.getByRole("button", { name: /Quarterly report/ }).click();
    const reader = page.getByRole("article", { name: "Quarterly report" });
    await reader.getByRole("button", { name: "Star" }).click();
    await reader.getByRole("button", { name: "Unstar" }).waitFor();
    await waitUntil(
      async () => (await invoke(run.host, "mail_messages", { query: { folder: "starred", search: "Quarterly" } })).length === 1,
      "the star kept",
      15000,
    );
    await reader.getByRole("button", { name: "Archive" }).click();
    await inbox.getByRole("button", { name: /Quarterly report/ }).waitFor({ state: "detached" });
    await page.getByRole("navigation").getByRole("button", { name: "Archive" }).click();
    await page.getByRole("list", { name: "Archive" }).getByRole("button", { name: /Quarterly report/ }).waitFor({ timeout: 15000 });
    const [kept] = await invoke(run.host, "mail_messages", { query: { folder: "archive" } });
    assert.equal(kept.subject, "Quarterly report");
    assert.equal(kept.starred, true);
    assert.deepEqual(await invoke(run.host, "mail_messages", { query: { folder: "inbox", search: "Quarterly" } }), []);
    await page.close();
  });

  it("keeps a draft, opens it from the Drafts folder and sends it, which removes it", async () => {
    const page = await mailPage(false);
    await page.getByRole("button", { name: "+ New mail" }).click();
    let form = page.getByRole("form", { name: "New mail" });
    await form.getByLabel("To").fill("alice@localhost");
    await form.getByLabel("Subject").fill("Plan draft");
    await form.getByLabel("Message").fill("First thoughts.");
    await form.getByRole("button", { name: "Save draft" }).click();
    await page.getByRole("status").getByText("Draft saved").waitFor({ timeout: 15000 });
    await page.getByRole("navigation").getByRole("button", { name: /^Drafts/ }).click();
    const drafts = page.getByRole("list", { name: "Drafts" });
    await drafts.getByRole("button", { name: /Plan draft/ }).click();
    form = page.getByRole("form", { name: "Drafts" });
    assert.equal(await form.getByLabel("Message").inputValue(), "First thoughts.");
    await form.getByRole("button", { name: "Send" }).click();
    await page.getByRole("status").getByText("Mail sent").waitFor({ timeout: 30000 });
    await waitUntil(() => delivered(run.servers.maildir, "Plan draft") !== null, "the draft in the mailbox", 60000);
    await page.getByText("No mail here").waitFor({ timeout: 15000 });
    assert.deepEqual(await invoke(run.host, "mail_drafts", {}), []);
    await page.close();
  });

  it("lists unread mail alone, marks it all read and searches the server for mail not yet fetched", async () => {
    const page = await mailPage(false);
    await refreshed(page);
    const inbox = page.getByRole("list", { name: "Inbox" });
    await inbox.getByRole("button", { name: /Lunch plans/ }).waitFor({ timeout: 30000 });
    const listed = await invoke(run.host, "mail_messages", { query: { folder: "inbox" } });
    const lunchRow = listed.find((m) => m.subject === "Lunch plans");
    const other = listed.find((m) => m.subject !== "Lunch plans");
    await invoke(run.host, "mail_mark", { id: lunchRow.id, action: "unread" });
    await invoke(run.host, "mail_mark", { id: other.id, action: "read" });
    await page.getByLabel("Unread only").check();
    // Only unread mail is listed: Lunch plans, made unread, and not the mail just read.
    await inbox.getByRole("button", { name: /Lunch plans/ }).waitFor({ timeout: 15000 });
    await inbox.getByRole("button", { name: new RegExp(other.subject) }).waitFor({ state: "detached", timeout: 15000 });
    assert.equal(await inbox.locator(".mail-row").count(), await inbox.locator(".mail-row.unread").count());
    await page.getByRole("button", { name: "Mark all read" }).click();
    await page.getByText("No unread mail").waitFor({ timeout: 15000 });
    const unread = (await invoke(run.host, "mail_messages", { query: { folder: "inbox" } })).filter((m) => m.unread);
    assert.deepEqual(unread, []);
    const lunch = (await invoke(run.host, "mail_messages", { query: { folder: "inbox", search: "Lunch" } }))[0];
    await page.getByLabel("Unread only").uncheck();

    // A mail that reached the server after the last sync is found by the server search.
    await invoke(run.host, "mail_send", {
      request: {
        accountId: lunch.accountId, toAddrs: "alice@localhost", ccAddrs: "", subject: "Zebra crossing survey",
        body: "Counted at noon.", inReplyTo: "", attachments: [],
      },
    });
    await waitUntil(() => delivered(run.servers.maildir, "Zebra crossing survey") !== null, "the survey in the mailbox", 60000);
    const search = page.getByRole("searchbox", { name: "Search mail" });
    await search.fill("z");
    await page.getByText("No mail here").waitFor({ timeout: 15000 });
    // One character asks nothing of the server.
    await page.waitForTimeout(1200);
    assert.equal(await page.getByText("Searching the server…").count(), 0);
    await search.fill("Zebra");
    await page.getByText(/found on the server|Nothing more on the server/).waitFor({ timeout: 30000 });
    await inbox.getByRole("button", { name: /Zebra crossing survey/ }).waitFor({ timeout: 15000 });
    await page.close();
  });

  it("answers the keyboard, the row menu and the reminder menu", async () => {
    const page = await mailPage(false);
    await refreshed(page);
    const inbox = page.getByRole("list", { name: "Inbox" });
    const lunchRow = inbox.getByRole("button", { name: /Lunch plans/ });
    await lunchRow.waitFor({ timeout: 30000 });
    await page.locator(".mail-list-head h2").click();
    await page.keyboard.press("j");
    const first = page.locator(".mail-row[aria-current=true]");
    await first.waitFor({ timeout: 15000 });
    // Down steps to the next row until Lunch plans, the oldest, is open.
    for (let i = 0; i < 6 && (await page.getByRole("article", { name: "Lunch plans" }).count()) === 0; i++) {
      await page.keyboard.press("ArrowDown");
      await page.waitForTimeout(300);
    }
    const reader = page.getByRole("article", { name: "Lunch plans" });
    await reader.waitFor({ timeout: 15000 });
    // An address in the body opens a mail to it.
    await reader.getByRole("button", { name: "dave@example.com" }).click();
    let form = page.getByRole("form", { name: "New mail" });
    assert.equal(await form.getByLabel("To").inputValue(), "dave@example.com");
    await form.getByLabel("Subject").click();
    await page.keyboard.press("Escape");
    await form.waitFor({ state: "detached" });
    await page.keyboard.press("c");
    form = page.getByRole("form", { name: "New mail" });
    await form.waitFor();
    assert.equal(await form.getByLabel("To").inputValue(), "");
    await page.keyboard.press("Escape");
    await form.waitFor({ state: "detached" });

    await lunchRow.click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Mail menu" });
    await menu.getByRole("menuitem", { name: "☆ Star" }).click();
    await menu.waitFor({ state: "detached" });
    await inbox.locator("li", { hasText: "Lunch plans" }).getByRole("button", { name: "Unstar" }).waitFor({ timeout: 15000 });
    await waitUntil(
      async () => (await invoke(run.host, "mail_messages", { query: { folder: "starred", search: "Lunch" } })).length === 1,
      "the star on the server's copy",
      15000,
    );

    await lunchRow.click();
    await reader.getByRole("button", { name: "Remind me" }).click();
    const times = page.getByRole("menu", { name: "Remind me" });
    await times.getByRole("menuitem", { name: "Tomorrow 9:00" }).click();
    await page.getByRole("status").getByText("This mail comes back", { exact: false }).waitFor({ timeout: 15000 });
    await page.close();
  });

  it("shows the mail site view, refusing an address that is none and keeping a good one", async () => {
    const page = await mailPage(false);
    await page.getByRole("navigation").getByRole("button", { name: "Webmail ↗" }).click();
    const bar = page.getByRole("region", { name: "Mail site" });
    await bar.waitFor({ timeout: 15000 });
    const field = bar.getByLabel("Another webmail address");
    assert.equal(await bar.getByRole("button", { name: "Change" }).isDisabled(), true);
    await field.fill("not a site");
    await bar.getByRole("button", { name: "Change" }).click();
    await bar.getByRole("alert").getByText("That is not a mail site address.").waitFor({ timeout: 15000 });
    await field.fill(" mail.example.org ");
    await bar.getByRole("button", { name: "Change" }).click();
    await bar.locator(".mail-site-host").getByText("mail.example.org", { exact: true }).waitFor({ timeout: 15000 });
    assert.equal(await bar.getByRole("alert").count(), 0);
    const stored = JSON.parse(readFileSync(join(run.host.home, ".brindlemor", "mail.json"), "utf8"));
    assert.equal(stored.site, "https://mail.example.org");
    await bar.getByRole("button", { name: "← Mail" }).click();
    await page.getByRole("list", { name: "Inbox" }).waitFor({ timeout: 15000 });
    await page.close();
  });
});

describe("the Mail screen without a reachable key store", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-mail-key-"));
    run.host = await startHost({ env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(run.work, "no-bus")}` } });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("offers to keep the key in vault.key and then says it is kept there", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(() => window.localStorage.setItem("page", "mail"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const card = page.getByRole("form", { name: "Connect a mail account" });
    const line = card.getByRole("note");
    await line.getByText("The key store cannot be reached.", { exact: false }).waitFor({ timeout: 15000 });
    // The tooltip carries the key store's own reason.
    assert.notEqual(await line.getAttribute("title"), "");
    await line.getByRole("button", { name: "Keep it in vault.key" }).click();
    await line.getByText("The key is kept in vault.key.").waitFor({ timeout: 15000 });
    assert.equal(await line.getByRole("button").count(), 0);
    assert.ok(existsSync(join(run.host.home, ".brindlemor", "vault.key")), "the key file was written");
    await page.close();
  });
});
