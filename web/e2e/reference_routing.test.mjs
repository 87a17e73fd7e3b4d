import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject, hubFolder, invoke, keyringSession, mailServers, waitUntil } from "./page.mjs";

describe("references and mail links in rendered text", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-refs-e2e-"));
    run.repo = gitProject(run.work, "refs-shop");
    run.servers = await mailServers();
    run.keyring = await keyringSession(run.work);
    run.host = await startHost({
      args: ["--project", run.repo],
      // As after an update restart: the window opens on the page it last showed.
      prepareHome: (home) => {
        mkdirSync(join(home, ".brindlemor"), { recursive: true });
        writeFileSync(join(home, ".brindlemor", "restarting-for-update"), `${Math.floor(Date.now() / 1000)}\n`);
      },
      env: {
        SSL_CERT_FILE: run.servers.caFile,
        DBUS_SESSION_BUS_ADDRESS: run.keyring.address,
        XDG_RUNTIME_DIR: run.keyring.runtime,
      },
    });
    run.browser = await startBrowser();
    const first = await run.browser.newPage();
    await first.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(first);
    await first.close();
    const projects = await invoke(run.host, "projects");
    run.project = projects[0].key;
    await invoke(run.host, "mail_add_account", {
      input: {
        email: "alice@localhost", provider: "custom", imapHost: "localhost", imapPort: run.servers.imapsPort,
        imapTls: "implicit", smtpHost: "localhost", smtpPort: run.servers.smtpPort, smtpTls: "plain",
        password: run.servers.password,
      },
    });
    const card = await invoke(run.host, "create_issue", { project: run.project, title: "Fix the totals", body: "", files: [] });
    run.issue = card.id;
    assert.ok(Number.isInteger(run.issue) && run.issue > 0, JSON.stringify(card));
    const docs = join(hubFolder(run.host.dataDir), "docs");
    mkdirSync(docs, { recursive: true });
    writeFileSync(join(docs, "Plan.md"), "# Plan\n\nShip the first cut.\n");
    writeFileSync(
      join(docs, "Links.md"),
      `# Links\n\nSee [[Plan]], REF-${run.issue}, mission:77 and [write to Sam](mailto:sam@localhost?subject=Hello%20Sam).\n`,
    );
    // A mailto link another launch handed over; the next page that listens takes it.
    const spool = join(run.host.dataDir, "deeplinks");
    mkdirSync(spool, { recursive: true });
    writeFileSync(join(spool, "0001.link"), "mailto:sam@localhost?cc=lee@localhost&subject=From%20the%20app");
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    run.servers?.stop();
    run.keyring?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  async function open(where) {
    const page = await run.browser.newPage({ viewport: { width: 1300, height: 800 } });
    const lines = [];
    page.on("console", (m) => lines.push(m.text()));
    await page.addInitScript(([p, t]) => {
      localStorage.setItem("page", p);
      localStorage.setItem("target", t);
    }, where);
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    return { page, lines };
  }

  const composer = (page) => page.locator(".mail-composer");
  const field = (page, name) => composer(page).getByLabel(name, { exact: true });

  it("opens the composer for a mailto link the app handed over", async () => {
    const { page, lines } = await open(["docs", "Links"]);
    await composer(page).waitFor({ timeout: 30000 });
    assert.equal(await page.getByTestId("center-page").getAttribute("data-page"), "mail");
    assert.equal(await field(page, "To").inputValue(), "sam@localhost");
    assert.equal(await field(page, "Cc").inputValue(), "lee@localhost");
    assert.equal(await field(page, "Subject").inputValue(), "From the app");
    assert.ok(lines.includes("[mail] a mailto link (from the app) opened the composer with cc with a subject"), lines.join("\n"));
    await page.close();
  });

  it("follows each reference of a document to its page, and a mailto link to the composer", async () => {
    const links = async () => {
      const opened = await open(["docs", "Links"]);
      await opened.page.locator(".markdown").getByText("See").waitFor({ timeout: 20000 });
      return opened;
    };
    const front = (page) => page.getByTestId("center-page").getAttribute("data-page");

    // A document reference opens that document as its own tab.
    {
      const { page, lines } = await links();
      await page.locator('.md-ref[data-ref-kind="doc"]').click();
      await page.locator(".markdown").getByText("Ship the first cut.").waitFor({ timeout: 15000 });
      assert.ok(lines.includes("[ref] opening doc:Plan"), lines.join("\n"));
      assert.equal(await page.evaluate(() => localStorage.getItem("target")), "Plan");
      await page.close();
    }
    // An issue reference opens the issue in the right pane; the center stays.
    {
      const { page, lines } = await links();
      await page.locator('.md-ref[data-ref-kind="issue"]').click();
      await page.getByTestId("right-pane").getByText("Fix the totals").first().waitFor({ timeout: 15000 });
      assert.ok(lines.includes(`[ref] opening issue:${run.issue}`), lines.join("\n"));
      assert.equal(await front(page), "docs");
      await page.close();
    }
    // A mission reference opens that mission's page.
    {
      const { page, lines } = await links();
      await page.locator('.md-ref[data-ref-kind="mission"]').click();
      await waitUntil(async () => (await front(page)) === "missions", "the missions page");
      assert.ok(lines.includes("[ref] opening mission:77"), lines.join("\n"));
      assert.equal(await page.evaluate(() => localStorage.getItem("target")), "77");
      await page.close();
    }
    // A mailto link opens the composer with what the link carried.
    {
      const { page, lines } = await links();
      await page.getByRole("link", { name: "write to Sam" }).click();
      await composer(page).waitFor({ timeout: 30000 });
      assert.equal(await front(page), "mail");
      assert.equal(await field(page, "To").inputValue(), "sam@localhost");
      assert.equal(await field(page, "Cc").inputValue(), "");
      assert.equal(await field(page, "Subject").inputValue(), "Hello Sam");
      assert.ok(lines.includes("[mail] a mailto link (in the window) opened the composer with a subject"), lines.join("\n"));
      await page.close();
    }
  });
});
