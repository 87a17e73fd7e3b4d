import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, startHost } from "./host.mjs";
import { giveConsent, waitUntil } from "./page.mjs";

function project(work) {
  const repo = join(work, "prd-shop");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, stdio: "pipe" });
  git("init", "-q", "-b", "main");
  git("config", "user.email", "dev@example.test");
  git("config", "user.name", "Dev");
  writeFileSync(join(repo, "README.md"), "# PRD shop\n");
  git("add", "README.md");
  git("commit", "-q", "-m", "Start");
  return repo;
}

// The checkouts of the repository: the project folder and the work branch's worktree,
// when the project was brought in with one.
function checkouts(repo) {
  const listed = execFileSync("git", ["worktree", "list", "--porcelain"], { cwd: repo }).toString();
  return listed
    .split("\n")
    .filter((line) => line.startsWith("worktree "))
    .map((line) => line.slice("worktree ".length));
}

function fileIn(repo, relative) {
  return checkouts(repo)
    .map((folder) => join(folder, relative))
    .find((path) => existsSync(path));
}

describe("the PRD page", () => {
  const run = {};
  before(async () => {
    run.work = mkdtempSync(join(tmpdir(), "bm-prd-e2e-"));
    run.repo = project(run.work);
    run.host = await startHost({ args: ["--project", run.repo] });
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
    rmSync(run.work, { recursive: true, force: true });
  });

  it("creates, edits, saves, references and deletes a PRD in the repository", async () => {
    const page = await run.browser.newPage();
    await page.goto(`${run.host.origin}/?bmToken=${run.host.token}`);
    await giveConsent(page);
    await page.locator(".side-row.side-prd").click({ timeout: 20000 });
    const prdPage = page.getByTestId("prd-page");
    await prdPage.getByText("No PRDs yet.").waitFor({ timeout: 20000 });

    // A blank title is refused in one sentence and writes nothing.
    await page.getByTestId("prd-new").click();
    await page.getByTestId("prd-new-title").fill("   ");
    await page.getByTestId("prd-create").click();
    await page.getByTestId("prd-error").filter({ hasText: /^Enter a PRD title\.$/ }).waitFor();
    assert.equal(fileIn(run.repo, "docs/prd"), undefined);

    // Created from a title and an idea, referenced from AGENTS.md.
    await page.getByTestId("prd-new-title").fill("  Login & Sign-up  ");
    await page.getByTestId("prd-new-idea").fill("People need accounts.");
    await page.getByTestId("prd-new-agents").check();
    await page.getByTestId("prd-create").click();
    await page.getByTestId("prd-title").getByText("Login & Sign-up").waitFor();
    const file = fileIn(run.repo, "docs/prd/login-sign-up.md");
    assert.ok(file, "the PRD file was not written in a checkout of the repository");
    const written = readFileSync(file, "utf8");
    assert.match(written, /^# Login & Sign-up\n\n## Background and Goal\nPeople need accounts\.\n/);
    assert.match(written, /## Acceptance Criteria\n- \[ \] \n$/);
    const folder = file.slice(0, -"docs/prd/login-sign-up.md".length);
    const agents = join(folder, "AGENTS.md");
    assert.match(readFileSync(agents, "utf8"), /- \[Login & Sign-up\]\(docs\/prd\/login-sign-up\.md\) \(`docs\/prd\/login-sign-up\.md`\)/);
    assert.equal(await page.getByTestId("prd-ref-agents").isChecked(), true);
    assert.equal(await page.getByTestId("prd-ref-claude").isChecked(), false);

    // Edited and saved: the file holds the text, the new title reaches the list and AGENTS.md.
    await page.getByTestId("prd-edit").click();
    await page.locator("textarea.editor").fill("# Sign in\n\nWith **mail** only.\n");
    await page.getByTestId("prd-save").click();
    await waitUntil(() => readFileSync(file, "utf8") === "# Sign in\n\nWith **mail** only.\n", "the save never reached the disk");
    await page.getByTestId("prd-body").locator("strong").getByText("mail").waitFor();
    await page.getByTestId("prd-row-login-sign-up").getByText("Sign in").waitFor();
    await waitUntil(() => readFileSync(agents, "utf8").includes("- [Sign in](docs/prd/login-sign-up.md)"), "the reference kept its old title");

    // The CLAUDE.md switch adds the reference there; it turns on with the answer.
    await page.getByTestId("prd-ref-claude").click();
    const claude = join(folder, "CLAUDE.md");
    await waitUntil(() => existsSync(claude) && readFileSync(claude, "utf8").includes("docs/prd/login-sign-up.md"), "CLAUDE.md got no reference");
    await page.locator("[data-testid=prd-ref-claude]:checked").waitFor();

    // Deleted after the confirmation: the file and both references are gone.
    await page.getByTestId("prd-delete").click();
    await page.getByTestId("prd-confirm").getByText("Delete the PRD 'Sign in'?").waitFor();
    await page.getByTestId("prd-confirm-delete").click();
    await waitUntil(() => !existsSync(file), "the PRD file was not removed");
    await prdPage.getByText("No PRDs yet.").waitFor();
    assert.equal(readFileSync(agents, "utf8").includes("login-sign-up"), false);
    assert.equal(readFileSync(claude, "utf8").includes("login-sign-up"), false);
    await page.close();
  });
});
