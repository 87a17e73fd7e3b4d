import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { endSessionHosts, giveConsent, gitProject, waitUntil } from "./page.mjs";

// A short real video, recorded in the browser from a drawn canvas.
async function recordVideo(browser) {
  const page = await browser.newPage();
  const base64 = await page.evaluate(async () => {
    const canvas = document.createElement("canvas");
    canvas.width = 160;
    canvas.height = 120;
    const ctx = canvas.getContext("2d");
    const recorder = new MediaRecorder(canvas.captureStream(25), { mimeType: "video/webm;codecs=vp8" });
    const parts = [];
    recorder.ondataavailable = (e) => parts.push(e.data);
    const stopped = new Promise((resolve) => (recorder.onstop = resolve));
    recorder.start(100);
    for (let i = 0; i < 30; i++) {
      ctx.fillStyle = i % 2 ? "#1f5fbf" : "#d12f26";
      ctx.fillRect(0, 0, 160, 120);
      await new Promise((resolve) => setTimeout(resolve, 40));
    }
    recorder.stop();
    await stopped;
    const bytes = new Uint8Array(await new Blob(parts, { type: "video/webm" }).arrayBuffer());
    let text = "";
    for (const b of bytes) text += String.fromCharCode(b);
    return btoa(text);
  });
  await page.close();
  return Buffer.from(base64, "base64");
}

describe("marking a video's frames in the file tab", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-mark-frames-e2e-"));
    const programs = dirname(process.env.BM_TEST_HOST ?? "");
    run.repo = gitProject(run.work, "clip-shop");
    run.browser = await startBrowser();
    writeFileSync(join(run.repo, "demo.webm"), await recordVideo(run.browser));
    execFileSync("git", ["add", "demo.webm"], { cwd: run.repo });
    execFileSync("git", ["commit", "-q", "-m", "Demo clip"], { cwd: run.repo });
    // The stand-in agent echoes every line typed into it.
    const bin = join(run.work, "bin");
    mkdirSync(bin);
    symlinkSync(join(programs, "bm-fake-agent"), join(bin, "claude"));
    const script = join(run.work, "agent-script");
    writeFileSync(script, "line the stand-in agent is ready\necho\n");
    run.host = await startHost({
      args: ["--project", run.repo],
      prepareHome: (home) => {
        writeFileSync(join(home, ".profile"), `PATH="${bin}:$PATH"\n`);
        mkdirSync(join(home, ".brindlemor"), { recursive: true });
        // A restart for an update brings back the page the window last showed: the video.
        writeFileSync(join(home, ".brindlemor", "restarting-for-update"), `${Math.floor(Date.now() / 1000)}\n`);
      },
      env: {
        PATH: `${bin}:${process.env.PATH}`,
        BRINDLEMOR_ZOR: join(programs, "brindlemor-zor"),
        BM_FAKE_AGENT_SCRIPT: script,
        BM_FAKE_AGENT_ARGV: join(run.work, "agent-argv.json"),
      },
    });
  });
  after(async () => {
    await run.browser?.close();
    if (run.host) endSessionHosts(run.host.dataDir);
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("says when no agent is open, and sends the marked frame and its note to the project's agent", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1300, height: 800 } });
    await page.addInitScript(() => {
      if (sessionStorage.getItem("bm-e2e-started")) return;
      sessionStorage.setItem("bm-e2e-started", "1");
      localStorage.setItem("page", "file");
      localStorage.setItem("target", "demo.webm");
    });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const markFrames = page.getByRole("button", { name: "Mark frames" });
    await markFrames.waitFor({ timeout: 20000 });

    const markOne = async (note) => {
      await markFrames.click();
      const dialog = page.getByRole("dialog", { name: "Mark up video frames" });
      await dialog.waitFor();
      await dialog.locator("canvas.markup-layer").click({ position: { x: 40, y: 30 } });
      await dialog.getByRole("textbox").fill(note);
      await dialog.getByRole("button", { name: "Attach" }).click();
      await dialog.waitFor({ state: "detached", timeout: 15000 });
    };

    await markOne("nobody reads this");
    await page.getByRole("status").filter({ hasText: "No agent conversation is open in this folder." }).waitFor();

    // An agent in the project's folder, started from the new-tab menu.
    await page.getByRole("button", { name: "New tab" }).click();
    await page.getByRole("menu", { name: "New tab" }).getByRole("menuitem", { name: "Claude" }).click();
    const agentTab = page.getByRole("tablist").getByRole("tab", { name: /^Claude [0-9A-F]{4}$/ });
    await agentTab.waitFor({ timeout: 20000 });
    await page.getByText("the stand-in agent is ready").first().waitFor({ timeout: 20000 });

    await page.getByRole("tablist").getByRole("tab", { name: "demo.webm" }).click();
    await markOne("the colour flips here");
    await page.getByRole("status").filter({ hasText: "Sent to Claude." }).waitFor({ timeout: 15000 });
    const drops = readdirSync(join(run.host.dataDir, "drops")).filter((name) => name.endsWith(".png"));
    assert.equal(drops.length, 1, `one picture saved: ${drops}`);

    // The agent got the picture's path and the note typed into its terminal.
    await agentTab.click();
    const rows = page.getByTestId("terminal-rows");
    await rows.getByText(/the colour flips here/).first().waitFor({ timeout: 20000 });
    await rows.getByText(new RegExp(drops[0].replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))).first().waitFor();
    await waitUntil(async () => !(await page.getByRole("status").filter({ hasText: "Sent to" }).count()), "Sent to stayed", 8000);
    await page.close();
  });
});
