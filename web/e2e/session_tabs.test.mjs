import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { endSessionHosts, giveConsent, gitProject, waitUntil } from "./page.mjs";

// The stand-in agent under the agent tool's name; it greets and echoes what is typed.
function agentOnPath(work, programs) {
  const bin = join(work, "bin");
  mkdirSync(bin);
  symlinkSync(join(programs, "bm-fake-agent"), join(bin, "claude"));
  const script = join(work, "agent-script");
  writeFileSync(script, "line the stand-in agent is ready\necho\n");
  return { bin, script, argv: join(work, "agent-argv.json") };
}

const sessionFolders = (dataDir) => {
  try {
    return readdirSync(join(dataDir, "sessions"));
  } catch {
    return [];
  }
};

describe("session tabs in the tab bar", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-session-tabs-e2e-"));
    const programs = dirname(process.env.BM_TEST_HOST ?? "");
    run.repo = gitProject(run.work, "tabbed-shop");
    run.agent = agentOnPath(run.work, programs);
    run.host = await startHost({
      args: ["--project", run.repo],
      // Sessions start in a login shell, which sets PATH from the profile.
      prepareHome: (home) => writeFileSync(join(home, ".profile"), `PATH="${run.agent.bin}:$PATH"\n`),
      env: {
        PATH: `${run.agent.bin}:${process.env.PATH}`,
        SHELL: "/bin/sh",
        BRINDLEMOR_ZOR: join(programs, "brindlemor-zor"),
        BM_FAKE_AGENT_SCRIPT: run.agent.script,
        BM_FAKE_AGENT_ARGV: run.agent.argv,
      },
    });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    if (run.host) endSessionHosts(run.host.dataDir);
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("opens an agent from the new-tab menu and a terminal with Mod+T, and ends both from their tabs", async () => {
    const page = await run.browser.newPage({ viewport: { width: 1300, height: 800 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    await page.getByTestId("project-list").getByRole("button", { name: "tabbed-shop", exact: true }).waitFor();
    const tabs = page.getByRole("tablist");

    // The menu names a terminal and every agent; Claude starts the stand-in in a real host.
    await page.getByRole("button", { name: "New tab" }).click();
    const menu = page.getByRole("menu", { name: "New tab" });
    assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), [
      "Terminal", "ClClaude", "CxCodex", "AnAntigravity", "GrGrok", "MuVoru", "TaTAV",
    ]);
    await menu.getByRole("menuitem", { name: "Claude" }).click();
    const agentTab = tabs.getByRole("tab", { name: /^Claude [0-9A-F]{4}$/ });
    await agentTab.waitFor({ timeout: 20000 });
    assert.equal(await agentTab.getAttribute("aria-selected"), "true");
    await page.getByText("the stand-in agent is ready").first().waitFor({ timeout: 20000 });
    await waitUntil(async () => sessionFolders(run.host.dataDir).length === 1, "the agent's session folder");

    // Mod+T opens a shell in the project beside it.
    await page.locator("body").click({ position: { x: 5, y: 700 } });
    await page.keyboard.press("Control+t");
    const shellTab = tabs.getByRole("tab", { name: /^Terminal [0-9A-F]{4}$/ });
    await shellTab.waitFor({ timeout: 20000 });
    assert.equal(await shellTab.getAttribute("aria-selected"), "true");
    await waitUntil(async () => sessionFolders(run.host.dataDir).length === 2, "the shell's session folder");
    const ids = sessionFolders(run.host.dataDir);

    // Ending the running agent asks first; the tab goes and so does its session.
    await agentTab.click();
    await agentTab.hover();
    await agentTab.getByRole("button", { name: "End session" }).click();
    const ask = page.getByRole("alertdialog");
    await ask.waitFor();
    assert.match(await ask.textContent(), /End the session 'Claude [0-9A-F]{4}'\?/);
    await ask.getByRole("button", { name: "End session" }).click();
    await agentTab.waitFor({ state: "detached", timeout: 20000 });
    await waitUntil(async () => sessionFolders(run.host.dataDir).length === 1, "the agent's folder removed");
    assert.equal(await shellTab.getAttribute("aria-selected"), "true");

    // A reload reads the list again: the shell is still listed, the ended agent is not.
    await page.reload();
    await shellTab.waitFor({ timeout: 20000 });
    assert.equal(await tabs.getByRole("tab", { name: /^Claude / }).count(), 0);

    await shellTab.hover();
    await shellTab.getByRole("button", { name: "End session" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "End session" }).click();
    await shellTab.waitFor({ state: "detached", timeout: 20000 });
    await waitUntil(async () => sessionFolders(run.host.dataDir).length === 0, "every session folder removed");
    for (const id of ids) assert.equal(existsSync(join(run.host.dataDir, "sessions", id)), false);
    await page.close();
  });
});
