import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

const support = resolve(dirname(fileURLToPath(import.meta.url)), "../../tests/support");

// A real GNOME Keyring, unlocked, on a private session bus, for the account's password;
// it lives until stdin closes.
async function keyringSession(folder) {
  const runtime = join(folder, "run");
  mkdirSync(runtime, { mode: 0o700 });
  const address = join(folder, "address");
  const child = spawn("dbus-run-session", ["--", "sh", join(support, "keyring_session.sh"), address], {
    env: { ...process.env, XDG_RUNTIME_DIR: runtime },
    stdio: ["pipe", "ignore", "ignore"],
    detached: true,
  });
  const until = Date.now() + 20000;
  while (!existsSync(address)) {
    if (Date.now() > until) throw new Error("the keyring did not start");
    await new Promise((r) => setTimeout(r, 50));
  }
  return { address: readFileSync(address, "utf8").trim(), runtime, stop: () => child.stdin.end() };
}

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
  const program = join(dirname(process.env.BM_TEST_HOST), "bm-mail-servers");
  const child = spawn(program, [message], { stdio: ["pipe", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`bm-mail-servers exited with ${code}`)));
  });
  return { ...JSON.parse(line), stop: () => child.stdin.end() };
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

async function invoke(host, name, args) {
  const response = await fetch(`${host.origin}/invoke`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Brindlemor-Token": host.token },
    body: JSON.stringify({ name, args }),
  });
  const body = await response.json();
  if (!body.ok) throw new Error(`${name}: ${body.value}`);
  return body.value;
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

  it("lists the synced mail, reads it inert, previews its picture and sends a mail with a file", async () => {
    const page = await mailPage();
    await page.getByText("No mail account is connected.", { exact: false }).waitFor({ timeout: 15000 });
    await invoke(run.host, "mail_add_account", {
      input: {
        label: "Work", email: "alice@localhost", provider: "custom",
        imapHost: "localhost", imapPort: run.servers.imapsPort, imapTls: "implicit",
        smtpHost: "localhost", smtpPort: run.servers.smtpPort, smtpTls: "plain",
        username: run.servers.user, password: run.servers.password,
      },
    });
    await page.reload();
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
    const [first] = await invoke(run.host, "mail_messages", { query: { folder: "inbox" } });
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

  it("stars and archives the open mail, which moves to the Archive", async () => {
    const page = await mailPage(false);
    const inbox = page.getByRole("list", { name: "Inbox" });
    await inbox.getByRole("button", { name: /Quarterly report/ }).click();
    const reader = page.getByRole("article", { name: "Quarterly report" });
    await reader.getByRole("button", { name: "Star" }).click();
    await reader.getByRole("button", { name: "Unstar" }).waitFor();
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
});
