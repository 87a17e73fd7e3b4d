import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, gitProject, waitUntil } from "./page.mjs";

// A built-in template applied to a project from its menu, then a new project made from
// another one through the add-project menu; the files the desktop program wrote are read.
describe("the template sheet", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-e2e-template-"));
    run.projects = join(run.work, "projects");
    run.repo = gitProject(run.work, "shop");
    run.host = await startHost({
      args: ["--project", run.repo],
      env: { BRINDLEMOR_LANGUAGE: "en", BRINDLEMOR_PROJECTS: run.projects, BRINDLEMOR_WORKTREES: join(run.work, "worktrees") },
    });
    run.key = readdirSync(join(run.host.dataDir, "hub"))[0];
    run.hub = join(run.host.dataDir, "hub", run.key);
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    if (run.work) rmSync(run.work, { recursive: true, force: true });
  });

  const pageFor = async () => {
    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    const sheet = page.getByRole("dialog", { name: "Permissions" });
    await Promise.race([sheet.waitFor({ timeout: 15000 }), page.getByTestId("frame").waitFor({ timeout: 15000 })]);
    if (await sheet.isVisible()) await giveConsent(page);
    return page;
  };

  it("applies the first curated template to the project from its menu", async () => {
    const page = await pageFor();
    const head = page.locator(`[data-project="${run.key}"] .side-head`).first();
    await head.waitFor({ timeout: 15000 });
    await head.hover();
    await page.getByRole("button", { name: "Manage shop" }).click();
    await page.getByRole("menuitem", { name: "System Template ›" }).click();
    await page.getByRole("menuitem", { name: "Apply system template…" }).click();
    const sheet = page.getByRole("dialog", { name: "System Template" });
    await sheet.waitFor();
    // The first curated template is previewed without a click.
    const preview = sheet.getByRole("region", { name: "Solo Builder System" });
    await preview.waitFor({ timeout: 15000 });
    assert.match(await preview.textContent(), /Daily Quality & Regression Check schedule \(daily 09:00\)\. Manual runs only by default\./);
    await sheet.getByRole("button", { name: "Apply to project" }).click();
    await sheet.getByRole("status").waitFor({ timeout: 30000 });
    assert.equal(await sheet.getByRole("status").textContent(), "Applied template 'Solo Builder System'.");
    assert.ok(existsSync(join(run.hub, "bots", "reviewer.json")));
    assert.match(readFileSync(join(run.hub, "docs", "Ops Playbook.md"), "utf8"), /^# Ops Playbook/);
    assert.equal(readFileSync(join(run.hub, "boost"), "utf8").trim(), "2");
    await sheet.getByRole("button", { name: "Close" }).first().click();
    await sheet.waitFor({ state: "detached" });
    await page.close();
  });

  it("exports the project as a share code and a library entry, and reads the code back", async () => {
    const page = await pageFor();
    const head = page.locator(`[data-project="${run.key}"] .side-head`).first();
    await head.waitFor({ timeout: 15000 });
    await head.hover();
    await page.getByRole("button", { name: "Manage shop" }).click();
    await page.getByRole("menuitem", { name: "System Template ›" }).click();
    await page.getByRole("menuitem", { name: "Export system template…" }).click();
    const sheet = page.getByRole("dialog", { name: "System Template" });
    await sheet.waitFor();
    assert.equal(await sheet.getByRole("tab", { selected: true }).textContent(), "Export & Share");
    // The counts come from the project, which holds the template applied above.
    const bots = sheet.locator(".template-export .template-modules label", { hasText: "Bots" }).locator(".template-count");
    await waitUntil(async () => (await bots.textContent()) === "1", "the bots count");
    const name = sheet.getByLabel("Template name");
    assert.equal(await name.inputValue(), "shop System");
    await name.fill("Shop Kit");
    await sheet.getByRole("button", { name: "Copy share code" }).click();
    await sheet.getByRole("status").waitFor({ timeout: 30000 });
    assert.equal(await sheet.getByRole("status").textContent(), "Share code copied.");
    const code = await sheet.getByRole("textbox", { name: "Copy share code" }).inputValue();
    assert.match(code, /^brindlemor-tpl:v2:[A-Za-z0-9_-]+$/);

    await sheet.getByRole("button", { name: "Save to library" }).click();
    await waitUntil(async () => (await sheet.getByRole("status").textContent()) === "Saved to your template library.", "the library notice");
    const saved = JSON.parse(readFileSync(join(run.host.dataDir, "templates", "shop-kit.brindlemor"), "utf8"));
    assert.equal(saved.meta.name, "Shop Kit");
    assert.ok(saved.bots.some((b) => b.name === "reviewer"));
    assert.ok(!JSON.stringify(saved).includes(run.repo), "no folder of this machine leaves");

    await sheet.getByRole("tab", { name: "Import & Apply" }).click();
    await sheet.getByRole("button", { name: /Shop Kit/ }).waitFor();
    await sheet.getByRole("tab", { name: "Paste share code" }).click();
    await sheet.getByRole("textbox", { name: "Paste share code" }).fill(code);
    await sheet.getByRole("button", { name: "Preview" }).click();
    const preview = sheet.getByRole("region", { name: "Shop Kit" });
    await preview.waitFor({ timeout: 15000 });
    await sheet.getByRole("button", { name: "Close" }).first().click();
    await sheet.waitFor({ state: "detached" });
    await page.close();
  });

  it("makes a new project from a template through the add-project menu", async () => {
    const page = await pageFor();
    const sidebar = page.getByRole("complementary", { name: "Projects" });
    await sidebar.getByRole("button", { name: "Add project" }).click();
    await page.getByRole("menuitem", { name: "New Project from Template…" }).click();
    const sheet = page.getByRole("dialog", { name: "New Project from Template" });
    await sheet.waitFor();
    const create = sheet.getByRole("button", { name: "Create project from template" });
    await sheet.getByRole("region", { name: "Solo Builder System" }).waitFor({ timeout: 15000 });
    assert.equal(await create.isDisabled(), true, "no name yet");
    await sheet.getByRole("button", { name: /Research & Monitoring System/ }).click();
    await sheet.getByRole("region", { name: "Research & Monitoring System" }).waitFor({ timeout: 15000 });
    await sheet.getByLabel("New project name").fill("  Signals Desk  ");
    await create.click();
    await sheet.waitFor({ state: "detached", timeout: 30000 });
    const made = join(run.projects, "Signals Desk");
    await waitUntil(() => existsSync(join(made, ".git")), "the new project's repository");
    const hubs = readdirSync(join(run.host.dataDir, "hub")).filter((name) => name !== run.key);
    assert.equal(hubs.length, 1);
    assert.ok(existsSync(join(run.host.dataDir, "hub", hubs[0], "bots", "scout.json")));
    await page.locator(`[data-project="${hubs[0]}"]`).first().waitFor({ timeout: 15000 });
    await page.close();
  });
});
