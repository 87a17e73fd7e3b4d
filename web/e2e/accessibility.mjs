// Every page and sheet, in both looks and in one language, against the WCAG 2.1 AA checks
// of axe-core; each modal sheet drawn above the page, with keyboard focus starting inside
// it and kept there by Tab and Shift+Tab. Each language's test file runs it on its own.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, mkdtempSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { gitProject, hubFolder, invoke } from "./page.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const AXE_OPTIONS = {
  runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
  resultTypes: ["violations"],
};

// The centre's pages with what each shows; the file, diff and session-tab pages show
// what a user opened (a file, a change, a terminal) and are reached from the project.
function pagesOf(fixture) {
  return [
    ["board", null],
    ["board", `issue:${fixture.issue}`],
    ["newMission", null],
    ["docs", null],
    ["docs", "Plan"],
    ["mcp", null],
    ["stats", null],
    ["info", null],
    ["workflows", null],
    ["bots", null],
    ["channels", null],
    ["mail", null],
    ["alerts", null],
    ["missions", null],
    ["sessions", null],
    ["archmap", null],
    ["missions", "3"],
    ["file", join(fixture.repo, "README.md")],
  ];
}

// A stored architecture map of two groups, so that the map draws its modules.
const ARCH_MAP = {
  commit: "abc1234", head: "abc1234ffff", branch: "main", fingerprint: "f", updatedAt: 1700000000000, day: "2026-12-28",
  totalFiles: 6, totalLines: 2400, autoUpdated: true,
  ir: {
    title: "shop",
    groups: [{ id: "app", label: "App" }, { id: "core", label: "Core" }],
    nodes: [
      { id: "src/cart", label: "cart", group: "app", size: 1200, files: 3, lang: "TypeScript" },
      { id: "src/pay", label: "pay", group: "core", size: 300, files: 1, lang: "Rust" },
      { id: "src/tax", label: "tax", group: "core", size: 900, files: 2, lang: "Rust", role: "test" },
    ],
    edges: [{ from: "src/cart", to: "src/pay", weight: 2 }, { from: "src/pay", to: "src/tax", weight: 1 }],
  },
  files: { "src/cart": 3, "src/pay": 1, "src/tax": 2 },
};

// axe-core leaves drawn SVG text alone: the map's modules are checked here, each label
// against its card and each card against the page behind the map.
async function mapContrast(page) {
  return page.evaluate(() => {
    const rgb = (text) => {
      const m = /rgba?\(([^)]+)\)/.exec(text);
      if (!m) return null;
      const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return { r, g, b, a };
    };
    const luminance = ({ r, g, b }) => {
      const c = [r, g, b].map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    const ratio = (x, y) => {
      const [a, b] = [luminance(x), luminance(y)].sort((p, q) => q - p);
      return (a + 0.05) / (b + 0.05);
    };
    const ground = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const c = rgb(getComputedStyle(e).backgroundColor);
        if (c && c.a > 0) return c;
      }
      return { r: 255, g: 255, b: 255, a: 1 };
    };
    const nodes = [...document.querySelectorAll(".archmap-diagram .dg-node")];
    if (nodes.length === 0) return ["the map drew no module"];
    const faults = [];
    for (const node of nodes) {
      const card = rgb(getComputedStyle(node.querySelector(".dg-card")).fill);
      const label = rgb(getComputedStyle(node.querySelector(".dg-label")).fill);
      const page = ground(node.closest(".archmap-diagram"));
      if (!card || !label) faults.push(`${node.dataset.id}: card ${card} label ${label}`);
      else if (ratio(label, card) < 4.5) faults.push(`${node.dataset.id}: label on card ${ratio(label, card).toFixed(2)}`);
      else if (Math.abs(luminance(card) - luminance(page)) > 0.3) faults.push(`${node.dataset.id}: a card far from the page's ground`);
    }
    return faults;
  });
}

// Each sheet or menu a user opens from the frame: how it opens and which element is it.
const SHEETS = [
  {
    name: "settings",
    selector: ".settings-dialog",
    modal: true,
    open: (page) => page.keyboard.press("Control+Comma"),
  },
  {
    name: "search palette",
    selector: ".global-search",
    modal: true,
    open: (page) => page.keyboard.press("Control+k"),
  },
  {
    name: "new issue",
    selector: ".new-issue-sheet",
    modal: true,
    open: async (page) => {
      await page.locator(".new-issue-card").click();
    },
  },
  {
    name: "sidebar settings menu",
    selector: ".sidebar-menu",
    open: (page) => page.locator(".sidebar-settings > button").click(),
  },
  {
    name: "phone pairing",
    selector: ".phone-sheet",
    modal: true,
    open: async (page) => {
      await page.locator(".sidebar-settings > button").click();
      // The menu's items: Settings, then Connect Phone (the looks are radio items).
      await page.locator('.sidebar-menu [role="menuitem"]').nth(1).click();
    },
  },
  {
    name: "changes pane",
    selector: '[data-testid="right-pane-body"]',
    open: (page) => page.locator('.right-pills [data-mode="changes"]').click(),
    ready: (page) => page.locator(".changes-commit input").waitFor({ timeout: 15000 }),
  },
  {
    name: "memory popover",
    selector: ".memory-popover",
    open: (page) => page.locator(".side-foot-memory").click(),
    ready: (page) => page.locator(".memory-total").waitFor({ timeout: 15000 }),
  },
  {
    name: "project menu",
    selector: ".project-menu",
    open: async (page) => {
      await page.locator("[data-project] .side-head").first().hover();
      await page.locator("[data-project] .side-head button.side-more[aria-expanded]").first().click();
    },
  },
  {
    name: "merge settings",
    selector: "[data-submenu=merge]",
    open: async (page) => {
      await page.locator("[data-project] .side-head").first().hover();
      await page.locator("[data-project] .side-head button.side-more[aria-expanded]").first().click();
      await page.locator(".project-menu [data-opens=merge]").click({ timeout: 15000 });
    },
  },
  {
    name: "sort menu",
    selector: ".side-sort-line .side-menu",
    open: (page) => page.locator(".side-sort").click(),
  },
  {
    name: "add-project menu",
    selector: ".add-project-menu",
    open: (page) => page.locator(".add-project-button").first().click(),
  },
  ...["folder", "clone", "new", "template"].map((kind) => ({
    name: `add project: ${kind}`,
    selector: kind === "template" ? ".template-sheet" : ".add-project-sheet",
    modal: true,
    open: async (page) => {
      await page.locator(".add-project-button").first().click();
      await page.locator(`.add-project-menu [data-kind="${kind}"]`).click();
    },
  })),
];

function describeViolations(where, violations) {
  return violations.map((v) => ({
    where,
    rule: v.id,
    help: v.help,
    nodes: v.nodes.slice(0, 6).map((n) => `${n.target.join(" ")} :: ${n.failureSummary?.split("\n").slice(1).join(" ").slice(0, 220)}`),
  }));
}

async function axeOn(page, selector) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ content: axeSource });
  return page.evaluate(
    ([sel, options]) => window.axe.run(sel ? { include: [sel] } : document, options).then((r) => r.violations.map((v) => ({ id: v.id, help: v.help, nodes: v.nodes.map((n) => ({ target: n.target, failureSummary: n.failureSummary })) }))),
    [selector, AXE_OPTIONS],
  );
}

// Waits until the page has had no command in flight for a while: its screen has what it asked for.
function quietWatcher(page) {
  let busy = 0;
  let last = Date.now();
  const done = (request) => {
    if (new URL(request.url()).pathname !== "/invoke") return;
    busy = Math.max(0, busy - 1);
    last = Date.now();
  };
  page.on("request", (request) => {
    if (new URL(request.url()).pathname !== "/invoke") return;
    busy += 1;
    last = Date.now();
  });
  page.on("requestfinished", done);
  page.on("requestfailed", done);
  return async () => {
    const end = Date.now() + 10000;
    while (Date.now() < end && (busy > 0 || Date.now() - last < 400)) await page.waitForTimeout(50);
    // Fades and slides of a sheet end before its colours are read.
    await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => undefined))));
  };
}

// Focus starts inside a modal sheet and stays there through a full round of Tab and Shift+Tab.
async function focusStaysIn(page, selector) {
  const inside = () => page.evaluate((sel) => !!document.querySelector(sel)?.contains(document.activeElement), selector);
  const faults = [];
  if (!(await inside())) faults.push("focus is not in the sheet when it opens");
  const count = await page.evaluate((sel) => document.querySelector(sel).querySelectorAll("a[href],button,input,select,textarea,[tabindex]").length, selector);
  for (const key of ["Tab", "Shift+Tab"]) {
    for (let i = 0; i < count + 2; i++) {
      await page.keyboard.press(key);
      if (!(await inside())) {
        faults.push(`${key} #${i + 1} took focus out of the sheet`);
        break;
      }
    }
  }
  return faults;
}

// Nothing of the page behind is drawn over a sheet: every point of it, on a 12-pixel grid, is its own.
async function sheetOnTop(page, selector) {
  return page.evaluate((sel) => {
    const sheet = document.querySelector(sel);
    const r = sheet.getBoundingClientRect();
    const over = new Map();
    for (let y = Math.max(r.top, 0) + 4; y < Math.min(r.bottom, innerHeight) - 4; y += 12)
      for (let x = Math.max(r.left, 0) + 4; x < Math.min(r.right, innerWidth) - 4; x += 12) {
        const hit = document.elementFromPoint(x, y);
        if (!hit || sheet.contains(hit)) continue;
        const name = `${hit.tagName.toLowerCase()}${[...hit.classList].map((c) => `.${c}`).join("")}`;
        if (!over.has(name)) over.set(name, `${name} is drawn over the sheet at ${Math.round(x)},${Math.round(y)}`);
      }
    return [...over.values()];
  }, selector);
}

const LOOKS = ["light", "dark"];

export { sheetOnTop };

export function windowPassesAxe(language) {
  describe(`the window against WCAG 2.1 AA, in both looks, in ${language}`, () => {
    const run = {};
    before(async () => {
      run.work = mkdtempSync(join(tmpdir(), "bm-a11y-e2e-"));
      run.browser = await startBrowser();
    });
    after(async () => {
      await run.browser?.close();
      await run.host?.stop();
      rmSync(run.work, { recursive: true, force: true });
    });

    it(`has no violation on any page or sheet in ${language}`, async () => {
      const repo = gitProject(run.work, `shop-${language}`);
      const host = await startHost({
        env: { BRINDLEMOR_LANGUAGE: language },
        firstRun: true,
        // As after an update restart: each load opens on the page it last showed, so that
        // a page is reached by its stored place.
        prepareHome: (home) => {
          mkdirSync(join(home, ".brindlemor"), { recursive: true });
          writeFileSync(join(home, ".brindlemor", "restarting-for-update"), `${Math.floor(Date.now() / 1000)}\n`);
        },
      });
      run.host = host;
      const page = await run.browser.newPage({ viewport: { width: 1280, height: 800 } });
      const quiet = quietWatcher(page);
      const visited = [];
      const found = [];
      const check = async (where, selector) => {
        await quiet();
        visited.push(where);
        found.push(...describeViolations(where, await axeOn(page, selector)));
      };
      const load = async (look, place) => {
        await page.evaluate(([l, p]) => {
          localStorage.setItem("look", l);
          if (p) {
            localStorage.setItem("page", p[0]);
            if (p[1]) localStorage.setItem("target", p[1]);
            else localStorage.removeItem("target");
          }
        }, [look, place]);
        await page.reload();
      };

      // A new user: the consent sheet, then the first-run dialog, in both looks.
      await page.goto(`${host.origin}/?bmToken=${host.token}`);
      for (const look of LOOKS) {
        await load(look, null);
        await page.locator(".sheet[role=dialog]").waitFor({ timeout: 20000 });
        await check(`${language} ${look} consent`, ".sheet[role=dialog]");
        found.push(...(await focusStaysIn(page, ".sheet[role=dialog]")).map((f) => ({ where: `${language} ${look} consent`, rule: "focus", help: f })));
      }
      await page.locator(".consent-card input[type=checkbox]").check();
      await page.locator(".sheet[role=dialog] .sheet-foot button.primary").click();
      await page.getByTestId("frame").waitFor({ timeout: 20000 });
      for (const look of LOOKS) {
        await load(look, null);
        const first = page.getByTestId("first-run");
        await first.waitFor({ timeout: 20000 });
        await check(`${language} ${look} first-run`, '[data-testid="first-run"]');
        found.push(...(await focusStaysIn(page, '[data-testid="first-run"]')).map((f) => ({ where: `${language} ${look} first-run`, rule: "focus", help: f })));
      }
      // The user is through the first run: the window opens on its frame from here on,
      // at first with nothing but the ways to add a project.
      writeFileSync(join(host.dataDir, "onboarding.json"), JSON.stringify({ firstRunDone: true, toured: true }));
      for (const look of LOOKS) {
        await load(look, null);
        await page.getByTestId("first-project").waitFor({ timeout: 20000 });
        await check(`${language} ${look} first project`, null);
      }

      await invoke(host, "add_project_folder", { path: repo });
      const project = (await invoke(host, "projects"))[0].key;
      const issue = (await invoke(host, "create_issue", { project, title: "Checkout button is broken", body: "Pressing **Pay** does nothing.", files: [] })).id;
      const hub = hubFolder(host.dataDir);
      mkdirSync(join(hub, "docs"), { recursive: true });
      writeFileSync(join(hub, "docs", "Plan.md"), "# Plan\n\nShip the first cut.\n");
      mkdirSync(join(hub, "missions"), { recursive: true });
      writeFileSync(join(hub, "missions", "3.json"), JSON.stringify({ id: 3, title: "Fix the cart", goal: "Totals add up", status: "running" }));
      mkdirSync(join(hub, "archmap"), { recursive: true });
      writeFileSync(join(hub, "archmap", "map.json"), JSON.stringify(ARCH_MAP));
      writeFileSync(join(repo, "NOTES.md"), "An uncommitted note.\n");
      // The autonomy panel with a pause and a change of each state.
      mkdirSync(join(host.dataDir, "autonomy"), { recursive: true });
      writeFileSync(join(host.dataDir, "autonomy", "guard.json"), JSON.stringify({
        paused: true, pauseReason: "Release week",
        changes: [
          { changeId: "c1", timestamp: 820000000, subsystem: "merge", action: "tune", summary: "Quieter alerts", beforeState: {}, afterState: {}, isolated: false, rolledBack: true, rolledBackAt: 820000100 },
          { changeId: "c2", timestamp: 820000200, subsystem: "merge", action: "tune", summary: "Wait less before merging", beforeState: {}, afterState: {}, isolated: false, rolledBack: false },
        ],
      }));
      await page.evaluate((key) => localStorage.setItem("project", key), project);

      for (const look of LOOKS) {
        for (const place of pagesOf({ issue, repo })) {
          const where = `${language} ${look} ${place[0]}${place[1] ? ` (${place[1].split("/").pop()})` : ""}`;
          await load(look, place);
          await page
            .locator(`[data-testid="center-page"][data-page="${place[0]}"]`)
            .waitFor({ timeout: 20000 })
            .catch(async (e) => {
              const shown = await page.evaluate(() => document.querySelector('[data-testid="center-page"]')?.dataset.page);
              throw new Error(`${where}: the centre shows ${shown}; ${e.message}`);
            });
          await check(where, null);
          if (place[0] === "archmap") found.push(...(await mapContrast(page)).map((f) => ({ where, rule: "map contrast", help: f })));
        }
        for (const sheet of SHEETS) {
          const where = `${language} ${look} ${sheet.name}`;
          await load(look, ["board", null]);
          await page.getByTestId("board").waitFor({ timeout: 20000 });
          await quiet();
          await sheet.open(page);
          await page.locator(sheet.selector).first().waitFor({ timeout: 15000 });
          await sheet.ready?.(page);
          await check(where, sheet.selector);
          if (sheet.modal) {
            found.push(...(await sheetOnTop(page, sheet.selector)).map((f) => ({ where, rule: "covered", help: f })));
            found.push(...(await focusStaysIn(page, sheet.selector)).map((f) => ({ where, rule: "focus", help: f })));
          }
        }
      }
      await page.close();
      console.info(`visited ${visited.length}: ${visited.join(", ")}`);
      assert.deepEqual(found, [], JSON.stringify(found, null, 1));
    });
  });
}
