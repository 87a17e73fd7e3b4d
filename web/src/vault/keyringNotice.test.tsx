import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, stage, type Stage } from "../board/pageTest";
import type { KeyringWaiting } from "../api/vault";
import { KEYRING_POLL_MS, KeyringNotice, showsKeyringNotice } from "./KeyringNotice";

const call = (id: string): KeyringWaiting => ({ id, op: "mail_send", author: "agent", at: 1 });

// The words name the keyring after the system the test runs on.
const OPEN_KEYRING = /Open (keyring|Keychain|Credential Manager)/;

describe("the keyring notice", () => {
  let s: Stage;
  let waiting: KeyringWaiting[];
  let focused: boolean;
  const notice = () => s.host.querySelector('[aria-label="Locked keyring notice"]');

  beforeEach(async () => {
    document.documentElement.setAttribute("data-platform", "linux");
    s = await stage();
    waiting = [];
    focused = true;
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    s.fw.answers.set("mail_keyring_waiting", () => waiting);
    s.fw.answers.set("mail_keyring_dismiss", () => {
      const n = waiting.length;
      waiting = [];
      return n;
    });
  });
  afterEach(() => {
    s.done();
    vi.useRealTimers();
    vi.restoreAllMocks();
    document.documentElement.removeAttribute("data-platform");
  });

  const tick = async (ms: number) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  };

  it("belongs to Linux only", () => {
    expect(showsKeyringNotice()).toBe(true);
    document.documentElement.setAttribute("data-platform", "macos");
    expect(showsKeyringNotice()).toBe(false);
  });

  it("stays hidden with nothing waiting and polls only while the window is seen", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await s.render(<KeyringNotice />);
    await s.settle();
    expect(s.calls("mail_keyring_waiting")).toHaveLength(1);
    expect(notice()).toBeNull();
    await tick(KEYRING_POLL_MS);
    expect(s.calls("mail_keyring_waiting")).toHaveLength(2);
    focused = false;
    await tick(KEYRING_POLL_MS * 3);
    expect(s.calls("mail_keyring_waiting")).toHaveLength(2);
    // Gaining the focus reads at once, and a waiting call shows the notice.
    waiting = [call("1")];
    focused = true;
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await s.waitFor(() => notice());
    expect(s.calls("mail_keyring_waiting")).toHaveLength(3);
    expect(notice()!.getAttribute("role")).toBe("status");
    expect(notice()!.textContent).toContain("The keyring is locked, so an agent's mail request is waiting");
  });

  it("opens the keyring, and says so when it stays locked", async () => {
    waiting = [call("1"), call("2")];
    const info = vi.spyOn(console, "info");
    s.fw.answers.set("mail_unlock_key_store", () => {
      throw "The keyring stayed locked (the unlock window was dismissed); the key stays in vault.key.";
    });
    await s.render(<KeyringNotice />);
    await s.waitFor(() => notice());
    expect(info).toHaveBeenCalledWith("[keyring] 2 mail call(s) wait for the keyring");
    await click(s.button(OPEN_KEYRING));
    await s.waitFor(() => notice()?.textContent?.includes("The keyring is still locked. Press it again to open it"));
    s.fw.answers.set("mail_unlock_key_store", () => ({
      place: "Secret Service", inFile: false, needsFile: false, reason: "", canMove: false, locked: false,
    }));
    await click(s.button(OPEN_KEYRING));
    await s.waitFor(() => notice() === null);
    expect(s.calls("mail_unlock_key_store")).toHaveLength(2);
    expect(info).toHaveBeenCalledWith("[keyring] opened from the notice: the waiting mail calls run again");
    expect(s.calls("mail_keyring_dismiss")).toHaveLength(0);
    // A call that begins to wait afterwards shows the notice again, even at the same count.
    waiting = [call("2"), call("3")];
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await s.waitFor(() => notice()?.textContent?.includes("The keyring is locked, so an agent's mail request is waiting"));
  });

  it("closes at once and answers the waiting calls as locked", async () => {
    waiting = [call("1")];
    const info = vi.spyOn(console, "info");
    await s.render(<KeyringNotice />);
    await s.waitFor(() => notice());
    await click(s.button("Close"));
    expect(notice()).toBeNull();
    await s.settle();
    expect(s.calls("mail_keyring_dismiss")).toHaveLength(1);
    expect(info).toHaveBeenCalledWith("[keyring] notice closed: 1 mail call(s) answered locked");
  });
});
