import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { hostAndBrowser } from "./host.mjs";

// A phone account with one linked Apple account, its phone, and a Google account.
const ACCOUNT = {
  identities: [
    { provider: "apple", subject: "apple-sub", email: "kim@example.test", linked: "2026-01-01T00:00:00Z" },
    { provider: "google", subject: "google-sub", name: "Lee", linked: "2026-01-02T00:00:00Z" },
  ],
  devices: [
    { id: "devAAAA1", name: "Kim's phone", identity: "apple:apple-sub", tokenHash: "0".repeat(64),
      added: "2026-01-01T00:00:00Z", seen: "2026-01-01T00:00:00Z" },
  ],
  enabled: true,
};

// The pairing link a real QR reader gets from the drawn SVG.
function decodeQr(svg) {
  const dir = mkdtempSync(join(tmpdir(), "bm-qr-"));
  try {
    writeFileSync(join(dir, "qr.svg"), svg);
    execFileSync("rsvg-convert", ["-w", "480", "-h", "480", join(dir, "qr.svg"), "-o", join(dir, "qr.png")]);
    return execFileSync("zbarimg", ["--quiet", "--raw", join(dir, "qr.png")], { stdio: ["ignore", "pipe", "ignore"] })
      .toString().trim();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe("the Connect Phone dialog over the loopback transport", () => {
  const run = hostAndBrowser({
    env: { BRINDLEMOR_RELAY: "off", BRINDLEMOR_LANGUAGE: "en" },
    prepareHome(home) {
      const mobile = join(home, ".brindlemor", "mobile");
      mkdirSync(mobile, { recursive: true, mode: 0o700 });
      writeFileSync(join(mobile, "account.json"), JSON.stringify(ACCOUNT));
      // A user who consented before, so the window opens on its frame.
      writeFileSync(join(home, ".brindlemor", "reporting.json"),
        JSON.stringify({ consentVersion: 1, acceptedAt: 1767000000, install: "0123456789abcdef0123456789abcdef", days: {} }));
    },
  });

  it("shows the code, a QR code of the pairing link, and lets the user disconnect and unlink", async () => {
    const { host, browser } = run;
    const page = await browser.newPage();
    const warnings = [];
    page.on("console", (m) => warnings.push(m.text()));
    await page.goto(`${host.origin}/?bmToken=${host.token}`);
    await page.getByTestId("frame").waitFor({ timeout: 20000 });
    await page.getByRole("button", { name: "Sidebar settings" }).click();
    await page.getByRole("menuitem", { name: "Connect Phone…" }).click();
    const dialog = page.getByRole("dialog", { name: "Connect Phone" });
    await dialog.waitFor({ timeout: 15000 });
    await dialog.getByText("Scan the QR code with your phone's camera or the Brindlemor app").waitFor();

    const code = await dialog.getByTestId("phone-code").textContent({ timeout: 15000 });
    assert.match(code, /^\d{3} \d{3}$/);
    const svg = await dialog.locator(".phone-qr svg").evaluate((e) => e.outerHTML);
    const link = decodeQr(svg);
    const query = new URL(link.replace("brindlemor://pair", "http://pair/")).searchParams;
    assert.equal(query.get("c"), code.replace(" ", ""));
    assert.equal(query.get("k").length, 43);
    assert.equal(query.get("r"), null);
    // Without a Secret Service here the computer's key is kept sealed under the phone folder's
    // own key file (owner-only), never in the clear: a sealed file adds its nonce and tag.
    const macKey = join(host.dataDir, "mobile", "mac-key");
    if (existsSync(macKey)) {
      assert.equal(statSync(join(host.dataDir, "mobile", "vault.key")).mode & 0o077, 0);
      assert.ok(readFileSync(macKey).length >= 32 + 12 + 16, "the key file is sealed");
    }

    const accounts = dialog.getByRole("list", { name: "Linked accounts" });
    await accounts.getByText("kim@example.test").waitFor();
    await accounts.getByText("Lee").waitFor();
    const phones = dialog.getByRole("list", { name: "Connected phones" });
    await phones.getByText("Kim's phone").waitFor();

    await phones.getByRole("button", { name: "Disconnect" }).click();
    await dialog.getByText("No phone is connected yet.").waitFor({ timeout: 15000 });
    let saved = JSON.parse(readFileSync(join(host.dataDir, "mobile", "account.json"), "utf8"));
    assert.deepEqual(saved.devices, []);
    assert.equal(saved.identities.length, 2);

    await accounts.locator("li", { hasText: "Lee" }).getByRole("button", { name: "Unlink" }).click();
    await accounts.getByText("Lee").waitFor({ state: "detached", timeout: 15000 });
    saved = JSON.parse(readFileSync(join(host.dataDir, "mobile", "account.json"), "utf8"));
    assert.deepEqual(saved.identities.map((i) => i.provider), ["apple"]);

    // The dialog keeps asking while open; an unchanged answer draws nothing new.
    await page.waitForTimeout(2500);
    assert.equal(await dialog.getByTestId("phone-code").textContent(), code);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(warnings.filter((w) => w.startsWith("[mobile]")).length, 0, warnings.join("\n"));
  });
});
