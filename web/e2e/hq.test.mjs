import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

// The Zoderiz UD's chat over real headquarters files, through the real window commands:
// seventy stored orders (the newest sixty first, the rest on asking), an HQ, a memory,
// and new orders that the rules answer at once (the engine is off).
function prepare(home) {
  const hqs = join(home, ".brindlemor", "hqs");
  mkdirSync(hqs, { recursive: true });
  const orders = [];
  for (let id = 70; id >= 1; id--) {
    orders.push({ id, at: 1_766_000_000_000 + id * 1000, text: `stored order ${id}`, kind: "reply", line: `answer ${id}`,
      reply: `answer ${id}` });
  }
  writeFileSync(join(hqs, ".orders.json"), JSON.stringify(orders));
  writeFileSync(join(hqs, "1.json"), JSON.stringify({ id: "1", name: "Storefront", purpose: "Sell more tea", created: 1 }));
  writeFileSync(join(hqs, ".memory.json"), JSON.stringify([{ id: 1, at: 1_766_000_000_000, text: "Works from Seoul" }]));
}

describe("the headquarters screen", () => {
  const run = {};
  before(async () => {
    run.host = await startHost({ env: { BRINDLEMOR_HQ_ENGINE: "off", BRINDLEMOR_LANGUAGE: "en" }, prepareHome: prepare });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
  });

  it("shows the chat and the overview, pages back and takes new orders", async () => {
    const page = await run.browser.newPage();
    await page.addInitScript(() => window.localStorage.setItem("page", "alerts"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const screen = page.getByRole("region", { name: "Zoderiz UD", exact: true });
    const chat = screen.getByRole("log", { name: "Orders" });
    await chat.getByText("stored order 70", { exact: true }).waitFor({ timeout: 15000 });
    const shown = () => chat.locator("[data-order]").evaluateAll((items) => items.map((i) => Number(i.dataset.order)));
    let ids = await shown();
    assert.equal(ids.length, 60);
    assert.deepEqual([ids[0], ids.at(-1)], [11, 70], "oldest at the top, newest at the bottom");

    const side = screen.getByRole("complementary", { name: "Headquarters" });
    await side.getByText("Storefront").waitFor();
    assert.match(await side.textContent(), /Sell more tea/);
    assert.match(await side.textContent(), /Works from Seoul/);
    assert.match(await side.textContent(), /0 daily, 0 pinned/);

    // Scrolling to the top asks for the orders before the oldest shown.
    await chat.evaluate((box) => box.scrollTo(0, 0));
    await waitUntil(async () => (await shown()).length === 70, "the older orders");
    ids = await shown();
    assert.deepEqual([ids[0], ids.at(-1)], [1, 70]);
    await waitUntil(async () => (await screen.getByRole("button", { name: "Show older orders" }).count()) === 0,
      "no more to ask for");

    // An empty order is not sent; a real one is answered and lands at the end.
    const box = screen.getByRole("textbox", { name: "Give the Zoderiz UD an order" });
    await box.fill("   ");
    assert.equal(await screen.getByRole("button", { name: "Send" }).isDisabled(), true);
    await box.fill("remember that I drink green tea");
    await box.press("Enter");
    await waitUntil(async () => (await shown()).at(-1) === 71, "the new order");
    assert.equal(await box.inputValue(), "");
    const newest = chat.locator('[data-order="71"]');
    assert.match(await newest.textContent(), /remember that I drink green tea/);
    await side.getByText("I drink green tea", { exact: false }).waitFor({ timeout: 10000 });

    const stored = JSON.parse(readFileSync(join(run.host.dataDir, "hqs", ".orders.json"), "utf8"));
    assert.equal(stored[0].id, 71);
    assert.equal(stored[0].text, "remember that I drink green tea");
    const memory = JSON.parse(readFileSync(join(run.host.dataDir, "hqs", ".memory.json"), "utf8"));
    assert.ok(memory.some((m) => /green tea/.test(m.text)), JSON.stringify(memory));

    // An order written into the file by another process shows within the refresh.
    stored.unshift({ id: 72, at: Date.now(), text: "from the phone", kind: "reply", line: "done there", reply: "done there" });
    writeFileSync(join(run.host.dataDir, "hqs", ".orders.json"), JSON.stringify(stored));
    await chat.getByText("from the phone").waitFor({ timeout: 10000 });
    await page.close();
  });

  it("takes an order from the search palette with Ctrl+Enter", async () => {
    const page = await run.browser.newPage();
    const logs = [];
    page.on("console", (m) => logs.push(m.text()));
    await page.addInitScript(() => window.localStorage.setItem("page", "alerts"));
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    // The first case gave the consent for this home.
    await page.getByRole("region", { name: "Zoderiz UD", exact: true }).waitFor({ timeout: 15000 });
    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Search everything" });
    await palette.waitFor({ timeout: 15000 });
    await palette.getByRole("textbox").fill("  remember that I keep bees ");
    await palette.getByRole("option", { name: /Order the Zoderiz UD: remember that I keep bees/ }).waitFor();
    await page.keyboard.press("Control+Enter");
    const said = palette.getByRole("status");
    await said.waitFor({ timeout: 15000 });
    assert.notEqual((await said.textContent()).trim(), "");
    assert.equal(await palette.getByRole("textbox").inputValue(), "");
    const stored = JSON.parse(readFileSync(join(run.host.dataDir, "hqs", ".orders.json"), "utf8"));
    assert.equal(stored[0].text, "remember that I keep bees");
    assert.ok(logs.some((l) => /^\[search\] order \(25 chars\) given to the Zoderiz UD: order \d+, 0 mission\(s\)$/.test(l)),
      logs.join("\n"));
    await page.close();
  });
});
