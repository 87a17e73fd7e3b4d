import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sheetOnTop } from "./accessibility.mjs";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

// A session folder whose host is a real process passing for the terminal host (its
// command line names the session's socket after "host"), with its agent's transcript
// last written `rested` seconds ago.
function session(data, work, id, meta, rested) {
  const folder = join(data, "sessions", id);
  mkdirSync(join(folder, "ipc"), { recursive: true });
  writeFileSync(join(folder, "meta.json"), JSON.stringify(meta));
  const transcript = join(work, `${id}.jsonl`);
  writeFileSync(transcript, "{}\n");
  const then = Date.now() / 1000 - rested;
  utimesSync(transcript, then, then);
  writeFileSync(join(folder, "ipc", "session.json"), JSON.stringify({ transcript_path: transcript }));
  const host = spawn("/bin/sh", ["-c", "sleep 600; :", "host", join(folder, "sock")], { detached: true, stdio: "ignore" });
  writeFileSync(join(folder, "host.pid"), String(host.pid));
  return host;
}

// The memory popover against the real commands: real session folders with live hosts,
// the real memory-today.json, sleeping through the real sleep of a session.
describe("the memory popover", () => {
  const run = { hosts: [] };
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-memory-e2e-"));
    run.host = await startHost({
      prepareHome: (home) => {
        const data = join(home, ".brindlemor");
        const agent = { desktop: true, engine: "claude", kind: "Claude" };
        run.hosts.push(session(data, run.work, "claude-idle", { ...agent, author: "Claude 1A2B" }, 900));
        run.hosts.push(session(data, run.work, "claude-busy", { ...agent, author: "Claude 9F00" }, 5));
        run.hosts.push(session(data, run.work, "shell-0a7c", { kind: "Shell", author: "Terminal 0A7C" }, 900));
        // Yesterday's peak, so the week has two days.
        const yesterday = Date.now() / 1000 - 86400 - 978307200;
        writeFileSync(join(data, "memory-today.json"), JSON.stringify({
          days: [{ total: 8 * 1073741824, at: yesterday, session: "Claude 1A2B" }], slept: {}, names: {}, later: "kept",
        }));
      },
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    for (const host of run.hosts) {
      try {
        process.kill(-host.pid, "SIGKILL");
      } catch {
        // Already gone.
      }
    }
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("lists the sessions, sleeps one and the idle ones, and keeps the day's file", async () => {
    const data = run.host.dataDir;
    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const line = page.locator(".side-foot-memory");
    await line.waitFor({ timeout: 15000 });
    assert.equal(await line.getAttribute("title"), "Click to see memory use by session.");
    await line.click();
    const popover = page.getByTestId("memory-popover");
    await popover.getByRole("heading", { name: "Memory" }).waitFor({ timeout: 15000 });
    const rows = () => popover.locator(".memory-session").evaluateAll((items) =>
      items.map((r) => `${r.dataset.session}|${r.querySelector(".memory-tag")?.textContent ?? ""}|${r.querySelector("button")?.textContent ?? ""}`).sort());
    await waitUntil(async () => (await rows()).length === 3, "the three live sessions were not listed");
    assert.deepEqual(await rows(), ["claude-busy||Sleep", "claude-idle|Idle|Sleep", "shell-0a7c||"]);
    assert.match(await popover.locator(".memory-total").textContent(), /^Agents and app: \d+(MB|\.\dGB) · (<1|\d+)% of this computer's \d+GB$/);
    assert.match(await popover.locator(".memory-today-peak").textContent(), /^Peak \d+(MB|\.\dGB) at \d\d:\d\d/);
    assert.match(await popover.textContent(), /Week's peak: 8\.0GB on \d\d-\d\d at \d\d:\d\d/);
    assert.equal(await popover.locator(".memory-day").count(), 2);
    assert.deepEqual(await sheetOnTop(page, ".memory-popover"), []);

    // Today's peak joined the file; the key a newer version wrote stays.
    const today = JSON.parse(readFileSync(join(data, "memory-today.json"), "utf8"));
    assert.equal(today.later, "kept");
    assert.ok(today.peak.total > 0);
    assert.equal(today.days.length, 2);

    // One session by its button: the row goes and what it held counts as freed today.
    await popover.getByRole("button", { name: "Put Claude 9F00 to sleep" }).click();
    await waitUntil(async () => (await rows()).length === 2, "the slept session stayed in the list", 40000);
    assert.deepEqual(await rows(), ["claude-idle|Idle|Sleep", "shell-0a7c||"]);
    assert.ok(JSON.parse(readFileSync(join(data, "sessions", "claude-busy", "meta.json"), "utf8")).slept);
    const slept = JSON.parse(readFileSync(join(data, "memory-today.json"), "utf8"));
    assert.deepEqual(Object.keys(slept.slept), ["claude-busy"]);
    assert.equal(slept.names["claude-busy"], "Claude 9F00");
    assert.ok(slept.slept["claude-busy"] > 0);

    // The idle ones all at once.
    await popover.getByRole("button", { name: "Put 1 idle session to sleep" }).click();
    await popover.getByText("1 session put to sleep.").waitFor({ timeout: 40000 });
    await waitUntil(async () => (await rows()).length === 1, "the idle session stayed in the list");
    assert.deepEqual(await rows(), ["shell-0a7c||"]);
    assert.ok(existsSync(join(data, "sessions", "claude-idle", "meta.json")));

    await page.keyboard.press("Escape");
    await popover.waitFor({ state: "detached" });
  });
});
