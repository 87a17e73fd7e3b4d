// Steps the window tests share: consent, the page's event record, bounded waits and
// the companion hosts a test leaves behind.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// Every window event the page takes in, in order: the page's entry point for events is
// wrapped before any of its scripts run.
export const recordEvents = () => {
  const seen = [];
  let entry;
  Object.defineProperty(window, "__bmSeenEvents", { value: seen });
  Object.defineProperty(window, "__bmEvent", {
    configurable: true,
    get: () =>
      entry &&
      ((name, payload) => {
        seen.push({ name, payload });
        return entry(name, payload);
      }),
    set: (value) => {
      entry = value;
    },
  });
};

export async function giveConsent(page) {
  const sheet = page.getByRole("dialog", { name: "Permissions" });
  await sheet.waitFor({ timeout: 15000 });
  await sheet.getByRole("checkbox", { name: /^I agree to send usage statistics and error reports\./ }).check();
  await sheet.getByRole("button", { name: "Done" }).click();
  await page.getByTestId("frame").waitFor({ timeout: 15000 });
}

export async function waitUntil(check, what, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(what);
}

// Session hosts are daemons of their own: end those the test's data folder lists.
export function endSessionHosts(dataDir) {
  let folders = [];
  try {
    folders = readdirSync(join(dataDir, "sessions"));
  } catch {
    return;
  }
  for (const folder of folders) {
    for (const name of ["host.pid", "pid"]) {
      try {
        const pid = Number(readFileSync(join(dataDir, "sessions", folder, name), "utf8").trim());
        if (pid > 0) process.kill(pid, "SIGTERM");
      } catch {
        // Not there, or already gone.
      }
    }
  }
}

// A project that is a real git repository with one commit, in the test's folder.
export function gitProject(work, name = "checkout-shop") {
  const repo = join(work, name);
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, stdio: "pipe" });
  git("init", "-q", "-b", "main");
  git("config", "user.email", "dev@example.test");
  git("config", "user.name", "Dev");
  writeFileSync(join(repo, "README.md"), "# Checkout shop\n");
  git("add", "README.md");
  git("commit", "-q", "-m", "Start the shop");
  return repo;
}
