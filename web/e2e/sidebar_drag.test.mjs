import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject, waitUntil } from "./page.mjs";

// Three real projects: a git repository with a second worktree, two documents and a
// channel, and two plain folders. Rows and project heads are dragged with the pointer
// (Chromium's own drag and drop), and every new order is checked on the page, in the
// stored sidebar.json and again after a reload.
describe("dragging the sidebar's rows and projects", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-side-drag-e2e-"));
    run.garden = gitProject(run.work, "garden");
    run.orchard = join(run.work, "orchard");
    run.meadow = join(run.work, "meadow");
    for (const folder of [run.orchard, run.meadow]) mkdirSync(folder);
    run.host = await startHost({
      args: [run.garden, run.orchard, run.meadow].flatMap((folder) => ["--project", folder]),
      env: { BRINDLEMOR_LANGUAGE: "en" },
    });
    run.feature = join(run.host.dataDir, "worktrees", "garden-feature");
    execFileSync("git", ["worktree", "add", "-q", "-b", "feature", run.feature], { cwd: run.garden, stdio: "pipe" });
    const hubRoot = join(run.host.dataDir, "hub");
    run.keys = {};
    for (const key of readdirSync(hubRoot).filter((n) => !n.startsWith(".") && n !== "_all")) {
      const name = ["garden", "orchard", "meadow"].find((n) => key.startsWith(n));
      if (name) run.keys[name] = key;
    }
    const hub = join(hubRoot, run.keys.garden);
    mkdirSync(join(hub, "docs"), { recursive: true });
    writeFileSync(join(hub, "docs", "Plan.md"), "# Plan\n");
    writeFileSync(join(hub, "docs", "Harvest.md"), "# Harvest\n");
    mkdirSync(join(hub, "channels"), { recursive: true });
    writeFileSync(join(hub, "channels", "design.jsonl"), "");
    run.browser = await startBrowser();
    run.page = await run.browser.newPage();
    run.logged = [];
    run.page.on("console", (m) => run.logged.push(m.text()));
    await run.page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(run.page);
  });
  after(async () => {
    await run.page?.close();
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  const stored = () => {
    const file = join(run.host.dataDir, "sidebar.json");
    return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
  };
  const rows = () => run.page.getByTestId(`rows-${run.keys.garden}`);
  const row = (key) => rows().locator(`.side-row[data-key="${key}"]`);
  // The project's top-level rows and a shared folder's rows, as the page shows them.
  const topKeys = () =>
    rows().locator(":scope > .side-row-group > .side-row[data-key]").evaluateAll((all) => all.map((r) => r.dataset.key));
  const folderKeys = (name) =>
    rows()
      .locator(`.side-folder-group:has(> .side-folder[data-folder="${name}"]) .side-row[data-key]`)
      .evaluateAll((all) => all.map((r) => r.dataset.key));
  const projectOrder = () =>
    run.page.getByTestId("project-list").locator(":scope > li").evaluateAll((all) => all.map((li) => li.dataset.project));
  const head = (name) => run.page.locator(`[data-project="${run.keys[name]}"] > .side-head`);

  // The pointer drags one element onto the upper or lower quarter of another, or its middle.
  const drag = async (from, to, where = "middle") => {
    const box = await to.boundingBox();
    const y = where === "before" ? box.height * 0.25 : where === "after" ? box.height * 0.75 : box.height / 2;
    await from.dragTo(to, { sourcePosition: { x: 4, y: 4 }, targetPosition: { x: Math.min(40, box.width / 2), y } });
  };
  const moved = (list, key, where, target) => {
    const rest = list.filter((k) => k !== key);
    const at = rest.indexOf(target);
    rest.splice(where === "before" ? at : at + 1, 0, key);
    return rest;
  };
  const reload = async (ready) => {
    await run.page.reload();
    await run.page.getByTestId("frame").waitFor({ timeout: 20000 });
    await waitUntil(ready, "the sidebar after the reload");
  };
  const sameKeys = async (read, expected) => JSON.stringify(await read()) === JSON.stringify(expected);
  // Waits for the page to show the keys in that order; a timeout says what it shows.
  const showsKeys = async (read, expected, what) => {
    try {
      await waitUntil(() => sameKeys(read, expected), what);
    } catch {
      assert.deepEqual(await read(), expected, what);
    }
  };

  it("reorders a project's rows, moves them into a shared folder and out again", async () => {
    const g = run.garden;
    const [plan, harvest, design] = [`d|${g}|Plan`, `d|${g}|Harvest`, `c|${g}|design`];
    const [main, feature] = [`t|${g}`, `t|${run.feature}`];
    await waitUntil(async () => (await topKeys()).includes(plan) && (await topKeys()).includes(feature), "the garden's rows");
    const first = await topKeys();
    assert.deepEqual(first.slice(0, 2), [main, feature], "the main worktree leads");
    assert.ok(first.indexOf(harvest) < first.indexOf(plan), `${first}`);
    const list = first.filter((k) => !k.startsWith("t|"));

    // A document dropped on the lower half of another goes after it.
    await drag(row(harvest), row(plan), "after");
    const listed = moved(list, harvest, "after", plan);
    await showsKeys(topKeys, [main, feature, ...listed], "Harvest after Plan");
    // The worktrees share the project's stored order with its list.
    assert.deepEqual(stored().order[`list|${g}`], [main, feature, ...listed]);
    assert.ok(!run.logged.some((line) => line.includes("[sidebar] move of")), run.logged.join("\n"));

    // The worktrees reorder among themselves and the list keeps its own order.
    await drag(row(feature), row(main), "before");
    await showsKeys(topKeys, [feature, main, ...listed], "the feature worktree first");
    const top = stored().order[`list|${g}`];
    assert.deepEqual(top.filter((k) => k.startsWith("t|")), [feature, main]);
    assert.deepEqual(top.filter((k) => !k.startsWith("t|")), listed, "the list's order survives a worktree drag");
    await reload(() => sameKeys(topKeys, [feature, main, ...listed]));

    // A new shared folder, from the project menu; a row dropped on its line joins it.
    await head("garden").hover();
    await run.page.getByRole("button", { name: "Manage garden" }).click();
    await run.page.getByRole("menuitem", { name: "New folder" }).click();
    const dialog = run.page.getByRole("dialog", { name: "New folder in garden" });
    await dialog.getByRole("textbox").fill("Beds");
    await dialog.getByRole("button", { name: "Add" }).click();
    await dialog.waitFor({ state: "detached" });
    const folderLine = rows().locator('.side-folder[data-folder="Beds"]');
    await folderLine.waitFor();
    assert.deepEqual(stored().groups, [{ name: "Beds", collapsed: false, project: g }]);
    await drag(row(plan), rows().locator(".side-folder-empty"));
    await showsKeys(() => folderKeys("Beds"), [plan], "Plan in the folder");
    assert.ok(!(await topKeys()).includes(plan));
    assert.deepEqual(stored().membership, { [plan]: `${g}|Beds` });
    assert.ok(!stored().order[`list|${g}`].includes(plan), "the row left the top list's order");

    // A row dropped on the upper half of a member joins the folder before it.
    await drag(row(design), row(plan), "before");
    await showsKeys(() => folderKeys("Beds"), [design, plan], "design before Plan in the folder");
    assert.deepEqual(stored().membership, { [design]: `${g}|Beds`, [plan]: `${g}|Beds` });
    assert.deepEqual(stored().order[`group|${g}|Beds`], [design, plan]);
    // And reorders inside it.
    await drag(row(design), row(plan), "after");
    await showsKeys(() => folderKeys("Beds"), [plan, design], "design after Plan");
    assert.deepEqual(stored().order[`group|${g}|Beds`], [plan, design]);
    await reload(() => sameKeys(() => folderKeys("Beds"), [plan, design]));

    // Dropped on the folder's line, a row joins it without a place: after the member
    // that comes before it in the natural order.
    await drag(row(harvest), folderLine);
    await showsKeys(() => folderKeys("Beds"), [plan, design, harvest], "Harvest in the folder");
    assert.deepEqual(stored().membership, { [design]: `${g}|Beds`, [harvest]: `${g}|Beds`, [plan]: `${g}|Beds` });
    assert.deepEqual(stored().order[`group|${g}|Beds`], [plan, design]);

    // Dropped on the project head, a row leaves its folder; the folder keeps the others.
    await drag(row(plan), head("garden"));
    await waitUntil(async () => (await topKeys()).includes(plan), "Plan back at the top level");
    assert.deepEqual(await folderKeys("Beds"), [design, harvest]);
    assert.deepEqual(stored().membership, { [design]: `${g}|Beds`, [harvest]: `${g}|Beds` });
    assert.deepEqual(stored().order[`group|${g}|Beds`], [design]);
    const back = await topKeys();
    assert.deepEqual(back.filter((k) => k !== plan), [feature, main, ...listed.filter((k) => ![plan, design, harvest].includes(k))]);
    // A row of one project dropped on another project's head stays where it is.
    await drag(row(design), head("orchard"));
    await run.page.waitForTimeout(500);
    assert.deepEqual(await folderKeys("Beds"), [design, harvest]);
    assert.deepEqual(stored().membership, { [design]: `${g}|Beds`, [harvest]: `${g}|Beds` });
    await reload(async () => (await sameKeys(() => folderKeys("Beds"), [design, harvest])) && (await sameKeys(topKeys, back)));
  });

  it("reorders the projects by dragging their heads", async () => {
    const path = { garden: run.garden, orchard: run.orchard, meadow: run.meadow };
    const keys = (...names) => names.map((n) => run.keys[n]);
    await waitUntil(async () => (await projectOrder()).length === 3, "three projects");
    // Newest first by project is the stored mode until the user picks one.
    assert.equal(stored().projectsNewestFirst, undefined);
    const first = await projectOrder();
    assert.equal(first[0], run.keys.garden, "the project with documents is the newest");

    await drag(head("meadow"), head("garden"), "before");
    const order = ["meadow", ...first.map((k) => Object.keys(run.keys).find((n) => run.keys[n] === k)).filter((n) => n !== "meadow")];
    await showsKeys(projectOrder, keys(...order), `the order ${order}`);
    await waitUntil(() => stored().projectsNewestFirst === false, "the mode stored as by project");
    assert.deepEqual(stored().projectSequence, order.map((n) => path[n]));
    assert.equal(stored().recent, false);
    assert.equal(await run.page.locator(".side-sort").textContent(), "By project");

    // Dropped on the lower half, a project goes after the target.
    await drag(head(order[1]), head(order[2]), "after");
    const next = [order[0], order[2], order[1]];
    await showsKeys(projectOrder, keys(...next), `the order ${next}`);
    assert.deepEqual(stored().projectSequence, next.map((n) => path[n]));
    run.order = next;
    await reload(() => sameKeys(projectOrder, keys(...next)));
    assert.equal(await run.page.locator(".side-sort").textContent(), "By project");
  });

  it("hides a project and shows it again", async () => {
    const [a, b, c] = run.order;
    await head(b).hover();
    await run.page.getByRole("button", { name: `Manage ${b}` }).click();
    await run.page.getByRole("menuitem", { name: "Hide project" }).click();
    await showsKeys(projectOrder, [run.keys[a], run.keys[c]], `${b} hidden`);
    assert.deepEqual(stored().hidden, [run[b]]);
    const hiddenRow = run.page.locator(".side-hidden-row > button");
    assert.equal(await hiddenRow.textContent(), "1 hidden project");
    // The stored order keeps the hidden project's place.
    assert.deepEqual(stored().projectSequence, [a, b, c].map((n) => run[n]));
    await reload(async () => (await sameKeys(projectOrder, [run.keys[a], run.keys[c]])) && (await hiddenRow.count()) === 1);

    await hiddenRow.click();
    await run.page.getByRole("menuitem", { name: `Show '${b}' again` }).click();
    await showsKeys(projectOrder, [a, b, c].map((n) => run.keys[n]), `${b} shown again in its place`);
    assert.equal(stored().hidden, undefined);
    assert.equal(await hiddenRow.count(), 0);
    await reload(() => sameKeys(projectOrder, [a, b, c].map((n) => run.keys[n])));
  });
});
