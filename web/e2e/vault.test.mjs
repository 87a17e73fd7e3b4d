import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject, keyringSession, support } from "./page.mjs";

// polkit's system service cannot run here: the shared stand-in plays pkcheck.
const standIn = join(support, "fake_pkcheck");

function everyFile(folder) {
  const files = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) files.push(...everyFile(path));
    else files.push(path);
  }
  return files;
}

describe("the Info tab in the real page", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-vault-e2e-"));
    run.keyring = await keyringSession(run.work);
    run.host = await startHost({
      args: ["--project", gitProject(run.work)],
      env: {
        PATH: `${standIn}:${process.env.PATH}`,
        BM_PKCHECK_ANSWERS: "dev.brindlemor.verify-user=0",
        DBUS_SESSION_BUS_ADDRESS: run.keyring.address,
        XDG_RUNTIME_DIR: run.keyring.runtime,
      },
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    run.keyring?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("opens after the owner check, keeps a secret sealed and reveals it on request", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(() => localStorage.setItem("rightMode", "info"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const pane = page.getByTestId("right-pane");
    const locked = pane.getByRole("region", { name: "Saved info is locked" });
    await locked.waitFor({ timeout: 15000 });
    await locked.getByRole("button", { name: "Unlock" }).click();
    const info = pane.getByRole("region", { name: "Info", exact: true });
    await info.getByText("Nothing saved yet.").waitFor({ timeout: 15000 });

    await info.getByRole("button", { name: "Add info" }).click();
    const form = info.getByRole("region", { name: "Add info" });
    await form.getByRole("radio", { name: "Environment variable" }).click();
    await form.getByLabel("Variable name").fill("DEPLOY_TOKEN");
    await form.getByLabel("Value").fill("s3cret-value-81723");
    await form.getByRole("button", { name: "Save" }).click();
    const card = info.getByRole("article", { name: "DEPLOY_TOKEN" });
    await card.waitFor({ timeout: 15000 }).catch(async (err) => {
      throw new Error(`${err.message}\nthe tab shows: ${await info.textContent()}`);
    });
    assert.equal(await page.getByText("s3cret-value-81723").count(), 0, "the value stays hidden until asked for");
    await card.getByRole("button", { name: "Show" }).click();
    await card.getByText("s3cret-value-81723").waitFor({ timeout: 15000 });

    // Nothing of the value reaches a plain file of the data folder.
    for (const file of everyFile(run.host.dataDir)) {
      if (statSync(file).size > 5_000_000) continue;
      assert.ok(!readFileSync(file).includes("s3cret-value-81723"), `${file} holds the value`);
    }

    // Open wide: the same tab in the center.
    await info.getByRole("button", { name: "Open wide" }).click();
    await page.locator('[data-page="info"]').first().waitFor({ timeout: 15000 });
  });

  it("shows the keyring notice while mail calls wait, opens the keyring or answers them locked", async () => {
    const page = await run.browser.newPage();
    // The consent was given on the host in the test before.
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    const notice = page.getByRole("status", { name: "Locked keyring notice" });
    await page.getByTestId("right-pane").waitFor({ timeout: 15000 });
    assert.equal(await notice.count(), 0, "nothing waits yet");
    // Waiting calls of another process leave their markers in the data folder.
    const waits = join(run.host.dataDir, "mail-keyring-waiting");
    mkdirSync(waits, { recursive: true });
    const marker = (id) => {
      const path = join(waits, `${id}.json`);
      writeFileSync(path, JSON.stringify({ id, op: "mail_send", author: "agent", at: Date.now() }));
      return path;
    };
    const first = marker("9001-1");
    await notice.getByText("The keyring is locked, so an agent's mail request is waiting").waitFor({ timeout: 15000 });
    // The keyring here is open already: the press resolves and the notice goes.
    await notice.getByRole("button", { name: "Open keyring" }).click();
    await notice.waitFor({ state: "detached", timeout: 15000 });
    assert.ok(existsSync(first), "opening leaves the waiting call to find the keyring open");
    rmSync(first);

    const second = marker("9001-2");
    await notice.waitFor({ timeout: 15000 });
    await notice.getByRole("button", { name: "Close" }).click();
    await notice.waitFor({ state: "detached", timeout: 15000 });
    const until = Date.now() + 15000;
    while (existsSync(second) && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
    assert.ok(!existsSync(second), "closing answers the waiting call by deleting its marker");
  });
});
