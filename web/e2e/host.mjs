// Starts the test host (the real window commands behind the loopback transport)
// and a headless Chromium from PATH.
import { spawn, execFileSync } from "node:child_process";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export async function startHost() {
  const path = process.env.BM_TEST_HOST;
  if (!path) throw new Error("BM_TEST_HOST names no test host");
  const child = spawn(path, [], { stdio: ["pipe", "pipe", "inherit"] });
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`test host exited with ${code}`)));
  });
  const [port, token] = first.trim().split(" ");
  return {
    origin: `http://127.0.0.1:${port}`,
    token,
    emit(name, payload) {
      child.stdin.write(`${name} ${JSON.stringify(payload)}\n`);
    },
    async stop() {
      child.stdin.end();
      await new Promise((resolve) => child.once("exit", resolve));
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
