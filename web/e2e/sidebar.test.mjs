import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

// Two project folders registered as the window adds them; their hubs get a document,
// a channel and a mission written as the programs write them.
describe("the sidebar on real projects", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-sidebar-e2e-"));
    run.folders = ["garden", "orchard"].map((name) => {
      const folder = join(run.work, name);
      mkdirSync(folder);
      return folder;
    });
    run.host = await startHost({ args: run.folders.flatMap((folder) => ["--project", folder]) });
    run.hubs = {};
    const hubRoot = join(run.host.dataDir, "hub");
    for (const key of readdirSync(hubRoot)) {
      const record = JSON.parse(readFileSync(join(hubRoot, key, "folder.json"), "utf8"));
      run.hubs[key] = { dir: join(hubRoot, key), record };
    }
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  const hubOf = (name) => Object.entries(run.hubs).find(([key]) => key.startsWith(name));

  it("lists each project's rows from the project tree and follows a hub change", async () => {
    assert.equal(Object.keys(run.hubs).length, 2, "both projects have a hub");
    const [gardenKey, garden] = hubOf("garden");
    mkdirSync(join(garden.dir, "docs"), { recursive: true });
    writeFileSync(join(garden.dir, "docs", "Plan.md"), "# Plan\n");
    mkdirSync(join(garden.dir, "channels"), { recursive: true });
    writeFileSync(join(garden.dir, "channels", "design.jsonl"), "");
    mkdirSync(join(garden.dir, "missions"), { recursive: true });
    writeFileSync(
      join(garden.dir, "missions", "3.json"),
      JSON.stringify({ id: 3, title: "Water the beds", goal: "g", status: "running" }),
    );

    const page = await run.browser.newPage();
    // What the real commands answered the page.
    const answers = { projects: [], trees: new Map() };
    page.on("response", async (response) => {
      if (new URL(response.url()).pathname !== "/invoke") return;
      const call = JSON.parse(response.request().postData());
      const body = await response.json().catch(() => null);
      if (!body?.ok) return;
      if (call.name === "projects") answers.projects = body.value;
      if (call.name === "project_tree") answers.trees.set(call.args.project, body.value);
    });
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    const list = page.getByTestId("project-list");
    await waitUntil(async () => (await list.locator(":scope > li").count()) === 2, "two projects in the sidebar");

    const rowKeys = (key) =>
      page.locator(`[data-testid="rows-${key}"] .side-row[data-key]`).evaluateAll((rows) => rows.map((r) => r.dataset.key));
    await waitUntil(async () => (await rowKeys(gardenKey)).length > 0, "rows of the garden");
    const path = await page.locator(`[data-project="${gardenKey}"] .side-project`).getAttribute("title");
    // The mission of the project's own folder shows under the active project.
    await page.locator(`[data-project="${gardenKey}"] .side-project`).click();
    assert.deepEqual(await rowKeys(gardenKey), [
      `b|${path}`, `c|${path}|general`, `c|${path}|design`, `d|${path}|Plan`, `p|${path}`, `a|${path}`, `h|${path}`,
    ]);
    const mission = page.locator(`[data-testid="rows-${gardenKey}"] .side-mission`);
    await mission.waitFor();
    assert.equal(await mission.locator(".side-row-name").textContent(), "Water the beds");
    // A running mission without its agent session yet is still being prepared.
    assert.equal(answers.trees.get(gardenKey).missions[0].phase, "notStarted");
    assert.equal(await mission.locator(".side-note").textContent(), "Preparing");

    // The other project shows its own rows, in the order the project list gives.
    const [orchardKey] = hubOf("orchard");
    const order = await list.locator(":scope > li").evaluateAll((items) => items.map((li) => li.dataset.project));
    assert.deepEqual(order, answers.projects.map((p) => p.key));
    assert.ok(answers.trees.has(gardenKey) && answers.trees.has(orchardKey), "the rows come from project_tree");
    await waitUntil(async () => (await rowKeys(orchardKey)).some((k) => k.startsWith("b|")), "rows of the orchard");
    assert.ok(!(await rowKeys(orchardKey)).some((k) => k.startsWith("d|")), "the orchard has no documents");

    // A new document shows after the hub change that announces it.
    writeFileSync(join(garden.dir, "docs", "Harvest.md"), "# Harvest\n");
    run.host.emit("hub-changed", { project: gardenKey, areas: ["docs"], epoch: 0, at: Date.now() });
    await waitUntil(async () => (await rowKeys(gardenKey)).includes(`d|${path}|Harvest`), "the new document");
    const docs = (await rowKeys(gardenKey)).filter((k) => k.startsWith("d|"));
    assert.deepEqual(docs, [`d|${path}|Harvest`, `d|${path}|Plan`]);

    // The map's row, shown while its switch is on, opens the project's architecture map.
    const mapRow = page.locator(`[data-testid="rows-${gardenKey}"] .side-row[data-key="a|${path}"]`);
    assert.equal((await mapRow.locator(".side-row-name").textContent()).trim(), "Architecture Map");
    await mapRow.locator("button").first().click();
    await page.getByTestId("archmap-page").waitFor({ timeout: 20000 });

    // Folding hides the rows; the fold survives a reload.
    await page.locator(`[data-project="${gardenKey}"] .side-fold`).click();
    assert.equal(await page.locator(`[data-testid="rows-${gardenKey}"]`).count(), 0);
    await page.reload();
    await list.locator(":scope > li").first().waitFor();
    await waitUntil(async () => (await rowKeys(orchardKey)).length > 0, "rows after the reload");
    assert.equal(await page.locator(`[data-testid="rows-${gardenKey}"]`).count(), 0);
    await page.close();
  });
});
