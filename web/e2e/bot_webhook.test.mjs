import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject, waitUntil } from "./page.mjs";

function post(url, body) {
  const address = new URL(url);
  return new Promise((resolve, reject) => {
    const sent = request(
      { host: "127.0.0.1", port: address.port, path: address.pathname, method: "POST", headers: { "content-type": "application/json" } },
      (answer) => {
        let text = "";
        answer.on("data", (chunk) => (text += chunk));
        answer.on("end", () => resolve({ status: answer.statusCode, text }));
      },
    );
    sent.on("error", reject);
    sent.end(body);
  });
}

describe("the event bus card's webhook part", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-webhook-e2e-"));
    run.repo = gitProject(run.work, "hook-shop");
    run.host = await startHost({
      args: ["--project", run.repo],
      env: { BRINDLEMOR_NO_BOT_WATCH: "1", BRINDLEMOR_RELAY: "off", BRINDLEMOR_LANGUAGE: "en" },
      // As after an update restart, the page the window last showed (the bots page) comes back.
      prepareHome: (home) => {
        mkdirSync(join(home, ".brindlemor"), { recursive: true });
        writeFileSync(join(home, ".brindlemor", "restarting-for-update"), `${Math.floor(Date.now() / 1000)}\n`);
      },
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("shows the address, switches the privileged routes and takes an event on it", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(() => localStorage.setItem("page", "bots"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const part = page.getByTestId("bus-webhook");
    await part.getByRole("button", { name: "Copy webhook address" }).click();
    // The address shows once the command answers (this host has no clipboard to copy it to).
    await part.locator(".bus-webhook-address").waitFor({ timeout: 30000 });
    const shown = await part.locator(".bus-webhook-address").textContent();
    const key = readdirSync(join(run.host.dataDir, "hub")).find((n) => n.startsWith("hook-shop"));
    const hub = join(run.host.dataDir, "hub", key);
    const token = JSON.parse(readFileSync(join(hub, "webhook.json"), "utf8")).token;
    assert.match(shown, new RegExp(`^http://[0-9.]+:[0-9]+/hook/v1/${key}/${token}$`));
    await part.getByText(`POST ${shown}/ask/<bot>`).waitFor();

    // The switch writes its marker.
    // The box follows the command's answer, so it is clicked and its state waited for.
    const privileged = part.getByRole("checkbox", { name: "Allow /ask and /trigger" });
    await privileged.click();
    await waitUntil(() => privileged.isChecked(), "the switch did not turn on");
    await part.getByRole("status").filter({ hasText: "Enabled privileged webhook endpoints (/ask, /trigger)." }).waitFor();
    assert.ok(existsSync(join(hub, "webhook-allow-privileged")));

    // The listener the command opened takes an event on the address.
    const sent = await post(shown, JSON.stringify({ topic: "deploy.failed", message: "build 42 is red" }));
    assert.equal(sent.status, 200, sent.text);
    await waitUntil(() => readFileSync(join(hub, "events", "events.jsonl"), "utf8").includes("deploy.failed"), "no event");

    // A new address replaces the old one, which stops working.
    await part.getByRole("button", { name: "Issue a new address" }).click();
    await waitUntil(async () => (await part.locator(".bus-webhook-address").textContent()) !== shown, "no new address");
    const renewed = await part.locator(".bus-webhook-address").textContent();
    assert.notEqual(renewed, shown);
    assert.equal((await post(shown, JSON.stringify({ topic: "x", message: "y" }))).status, 404);
    await page.close();
  });
});
