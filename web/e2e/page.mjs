// Steps the window tests share: consent, the page's event record, bounded waits, the
// companion hosts a test leaves behind, window commands and the real services some need.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

// The shared stand-ins and helper scripts of the C++ tests.
export const support = resolve(dirname(fileURLToPath(import.meta.url)), "../../tests/support");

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

// One window command through the host's loopback transport; a refusal throws its error.
export async function invoke(host, name, args = {}) {
  const response = await fetch(`${host.origin}/invoke`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Brindlemor-Token": host.token },
    body: JSON.stringify({ name, args }),
  });
  const body = await response.json();
  if (!body.ok) throw new Error(`${name}: ${body.value}`);
  return body.value;
}

// The one project's hub folder, made when the host registered the project.
export function hubFolder(dataDir) {
  const names = readdirSync(join(dataDir, "hub")).filter((n) => !n.startsWith(".") && n !== "_all");
  assert.equal(names.length, 1, `hubs: ${names}`);
  return join(dataDir, "hub", names[0]);
}

// A real GNOME Keyring, unlocked, on a private session bus, for the passwords a test
// stores; it lives until stop().
export async function keyringSession(folder) {
  const runtime = join(folder, "run");
  mkdirSync(runtime, { mode: 0o700 });
  const address = join(folder, "address");
  const child = spawn("dbus-run-session", ["--", "sh", join(support, "keyring_session.sh"), address], {
    env: { ...process.env, XDG_RUNTIME_DIR: runtime },
    stdio: ["pipe", "ignore", "ignore"],
    detached: true,
  });
  await waitUntil(() => existsSync(address), "the keyring did not start", 20000);
  return { address: readFileSync(address, "utf8").trim(), runtime, stop: () => child.stdin.end() };
}

// The real Dovecot and Postfix, with the given mail files in the inbox; they stop with stop().
export async function mailServers(messages = []) {
  const program = join(dirname(process.env.BM_TEST_HOST), "bm-mail-servers");
  const child = spawn(program, messages, { stdio: ["pipe", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`bm-mail-servers exited with ${code}`)));
  });
  return { ...JSON.parse(line), stop: () => child.stdin.end() };
}
