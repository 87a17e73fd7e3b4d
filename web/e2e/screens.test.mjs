import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { endSessionHosts, giveConsent, gitProject, waitUntil } from "./page.mjs";

// A live session of the project, in a real terminal host, whose program asks one
// question at a time and prints each key it gets.
function askingSession(dataDir, repo, id, script) {
  const folder = join(dataDir, "sessions", id);
  mkdirSync(join(folder, "ipc"), { recursive: true });
  writeFileSync(join(folder, "size"), "80 24\n");
  writeFileSync(join(folder, "meta.json"), JSON.stringify({ project: repo, author: "Claude Ada", started: 1 }));
  const zor = join(dirname(process.env.BM_TEST_HOST ?? ""), "brindlemor-zor");
  execFileSync(zor, ["host", join(folder, "sock"), repo, "80", "24", "--", "sh", "-c", script], { stdio: "pipe" });
  writeFileSync(join(folder, "ipc", "activity"), "asking");
  return folder;
}

describe("the Screens mode against a real session's questions", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-screens-e2e-"));
    run.repo = gitProject(run.work, "checkout-shop");
    run.host = await startHost({ args: ["--project", run.repo] });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    if (run.host) endSessionHosts(run.host.dataDir);
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("shows the question as a card, counts it on the pill and types the picked answer into the session", async () => {
    // Two questions one after the other; what the program got shows on its screen.
    const folder = askingSession(run.host.dataDir, run.repo, "e2e-ask-1",
      "printf 'Pick a fruit:\\n1. Apple\\n2. Pear\\n'; stty raw -echo; k=$(dd bs=1 count=1 2>/dev/null); " +
      "printf '\\r\\ngot:%s\\r\\nWhich size?\\r\\n1. Small\\r\\n2. Large\\r\\n' \"$k\"; k=$(dd bs=1 count=1 2>/dev/null); " +
      "printf '\\033[2J\\033[Hsize:%s\\r\\n' \"$k\"; stty sane; sleep 120");
    const page = await run.browser.newPage({ viewport: { width: 1600, height: 1000 } });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    await page.getByTestId("project-list").getByRole("button", { name: "checkout-shop", exact: true }).click();
    const pane = page.getByTestId("right-pane");
    await pane.getByRole("tab", { name: "Screens", exact: true }).click();

    const card = pane.getByTestId("question-card");
    await card.getByText("Pick a fruit:").waitFor({ timeout: 30000 });
    assert.equal(await pane.getByRole("tab", { name: "Screens", exact: true }).getAttribute("title"), "Screens (1)");
    // No agent has opened Chrome: the browser panel waits for one.
    await pane.getByTestId("chrome-panel").getByText("When an agent opens Chrome, it shows here live.").waitFor({ timeout: 15000 });
    // The session has its card, so no tile of its own.
    assert.equal(await pane.locator(".right-tile").count(), 0);

    await card.getByRole("button", { name: "Pear", exact: true }).click();
    // The program got the key: it asks its next question, which comes up as a card of its own.
    const next = pane.getByTestId("question-card").filter({ hasText: "Which size?" });
    await next.waitFor({ timeout: 30000 });
    assert.equal(await pane.getByTestId("question-card").count(), 1);
    await next.getByRole("button", { name: "Large", exact: true }).click();
    const log = () => readFileSync(join(run.host.dataDir, "logs", "brindlemor.log"), "utf8");
    await waitUntil(() => log().split("e2e-ask-1: choice 2 typed in").length === 3, "both answers were not typed", 20000);
    // The agent works again: its card leaves and its tile comes back.
    writeFileSync(join(folder, "ipc", "activity"), "working");
    await pane.getByTestId("question-card").waitFor({ state: "detached", timeout: 30000 });
    await pane.locator(".right-tile").filter({ hasText: "Claude Ada" }).waitFor({ timeout: 30000 });
    // The pill counts the same briefing, whose waiting rows may trail the card by one read.
    const pill = pane.getByRole("tab", { name: "Screens", exact: true });
    await waitUntil(async () => (await pill.getAttribute("title")) === "Screens", "the pill still counts the answered question", 15000);
    await page.close();
  });
});
