// Starts the test host (the real window commands behind the loopback transport)
// and a headless Chromium from PATH.
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

// Each host runs as a new user: its own HOME and data folder, removed when it stops.
// `args` go to the host (e.g. "--project", folder); `env` is added to its environment;
// `prepareHome` may write files into the new home before the host starts. Unless
// `firstRun` is set, the user has been through the first-run dialog and the tour, so
// that they do not cover what a test looks at.
export async function startHost({ args = [], env = {}, prepareHome = () => undefined, firstRun = false } = {}) {
  const path = process.env.BM_TEST_HOST;
  if (!path) throw new Error("BM_TEST_HOST names no test host");
  const work = mkdtempSync(join(tmpdir(), "bm-e2e-"));
  const home = join(work, "home");
  const dataDir = join(home, ".brindlemor");
  mkdirSync(home);
  if (!firstRun) {
    mkdirSync(dataDir);
    writeFileSync(join(dataDir, "onboarding.json"), JSON.stringify({ firstRunDone: true, toured: true }));
  }
  prepareHome(home);
  const child = spawn(path, args, {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, HOME: home, BRINDLEMOR_HOME: dataDir, ...env },
  });
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`test host exited with ${code}`)));
  });
  const [port, token] = first.trim().split(" ");
  return {
    home,
    origin: `http://127.0.0.1:${port}`,
    token,
    dataDir,
    emit(name, payload) {
      child.stdin.write(`${name} ${JSON.stringify(payload)}\n`);
    },
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await new Promise((resolve) => child.once("exit", resolve));
      rmSync(work, { recursive: true, force: true });
    },
  };
}

export async function startBrowser() {
  const executablePath = process.env.BM_CHROMIUM || execFileSync("which", ["chromium"]).toString().trim();
  return chromium.launch({
    executablePath,
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
}

// A fresh host (a new user) and a browser for the tests of one group.
export function hostAndBrowser(options = {}) {
  const run = {};
  before(async () => {
    run.host = await startHost(options);
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.host?.stop();
  });
  return run;
}
