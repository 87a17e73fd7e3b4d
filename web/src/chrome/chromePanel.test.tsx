import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { click, stage, type Stage } from "../board/pageTest";
import { ChromePanel, keptSelection, keyInput, nextFrameIntervalMs, tabLabel, webAddress, type AgentWindow, type KeyLike } from "./ChromePanel";

const k = (key: string, extra: Partial<KeyLike> = {}): KeyLike => ({
  key, code: /^[a-z]$/i.test(key) ? `Key${key.toUpperCase()}` : "", ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...extra,
});

const win = (id: number, extra: Partial<AgentWindow> = {}): AgentWindow => ({
  id, pid: 10, title: `Page ${id}`, url: `https://shop.example/${id}`, agent: "Claude Ada", action: "Opened the shop",
  width: 1000, height: 700, handoff: null, user_priority_active: false, ...extra,
});
const status = (extra: Record<string, unknown> = {}) => ({
  platform_supported: true, app_store_disabled: false, app_store_notice: null, wayland_unsupported: false, wayland_notice: null,
  chrome: { installed: true, version: "140.0", supported: true, bundle_id: "chromium" }, screen_recording: true, accessibility: true,
  virtual_display_active: true, window_count: 1, ...extra,
});

describe("the panel's rules", () => {
  it("slows the pictures down while nothing changes", () => {
    expect([0, 4, 5, 11, 12, 40].map(nextFrameIntervalMs)).toEqual([67, 67, 250, 250, 500, 500]);
  });

  it("keeps the selection while its window is listed and names a tab by title, address or number", () => {
    expect(keptSelection(2, [win(1), win(2)])).toBe(2);
    expect(keptSelection(3, [win(1), win(2)])).toBe(1);
    expect(keptSelection(3, [])).toBeNull();
    expect(tabLabel(win(5, { title: "" }))).toBe("https://shop.example/5");
    expect(tabLabel(win(5, { title: "", url: "" }))).toBe("Chrome #5");
    expect(["HTTPS://a.example/", "http://b", "about:blank", "file:///x", ""].map(webAddress)).toEqual(["HTTPS://a.example/", "http://b", null, null, null]);
  });
});

describe("keys pressed in the picture", () => {
  it.each([
    [k("a"), { kind: "type", text: "a" }],
    [k("한"), { kind: "type", text: "한" }],
    [k("ArrowLeft", { shiftKey: true }), { kind: "key", key: "Shift+ArrowLeft" }],
    [k("l", { ctrlKey: true }), { kind: "key", key: "Ctrl+L" }],
    [k("T", { ctrlKey: true, shiftKey: true }), null], // the window's own shortcut
    [k("Tab", { ctrlKey: true }), null],
    [k("q", { ctrlKey: true, altKey: true }), { kind: "type", text: "q" }],
    [k("b", { ctrlKey: true, altKey: true }), null],
    [k("Enter", { metaKey: true, ctrlKey: true }), { kind: "key", key: "Cmd+Ctrl+Enter" }],
    [k("Shift", { shiftKey: true }), null],
  ])("%o sends %o", (key, sent) => {
    expect(keyInput(key)).toEqual(sent);
  });
});

describe("the browser panel", () => {
  let s: Stage;
  let windows: AgentWindow[];
  let hash: string;
  beforeEach(async () => {
    s = await stage();
    windows = [win(1), win(2)];
    hash = "00000000000000aa";
    s.fw.answers.set("chrome_status", () => status());
    s.fw.answers.set("chrome_windows", () => windows);
    s.fw.answers.set("chrome_frame", (args) => {
      const same = (args as { prevHash: string | null }).prevHash === hash;
      return { window_id: (args as { windowId: number }).windowId, unchanged: same, hash, width: 640, height: 400, title: "", url: "", handoff: null,
        ...(same ? {} : { jpeg_base64: "/9j/AAAA" }) };
    });
    s.fw.answers.set("chrome_handoff_done", () => {
      windows = windows.map((w) => ({ ...w, handoff: null }));
      return null;
    });
  });
  afterEach(() => s.done());

  it("shows the idle block and the notices when no window is open", async () => {
    windows = [];
    s.fw.answers.set("chrome_status", () => status({ chrome: { installed: false, version: null, supported: true, bundle_id: "google-chrome" } }));
    await s.render(<ChromePanel />);
    await s.waitFor(() => s.host.textContent?.includes("Google Chrome is needed.") ?? false);
    expect(s.host.textContent).toContain("When an agent opens Chrome, it shows here live.");
    expect(s.calls("chrome_frame")).toHaveLength(0);
    const link = s.host.querySelector("a") as HTMLAnchorElement;
    expect(link.textContent).toBe("Download Google Chrome");
    expect(link.rel).toContain("noreferrer");
  });

  it("shows the active window's picture, asks with the last hash and follows the window list", async () => {
    await s.render(<ChromePanel />);
    const img = await s.waitFor(() => s.host.querySelector(".chrome-picture img") as HTMLImageElement | null);
    expect(img.src).toBe("data:image/jpeg;base64,/9j/AAAA");
    expect(s.calls("chrome_frame")[0]).toEqual({ windowId: 1, prevHash: null });
    await s.waitFor(() => s.calls("chrome_frame").length >= 2);
    expect(s.calls("chrome_frame")[1]).toEqual({ windowId: 1, prevHash: hash });
    expect(s.host.querySelector(".chrome-action")?.textContent).toBe("Claude Ada, Opened the shop");
    expect([...s.host.querySelectorAll("[role=tab]")].map((t) => t.getAttribute("aria-selected"))).toEqual(["true", "false"]);

    await click([...s.host.querySelectorAll("[role=tab]")][1]);
    await s.waitFor(() => s.calls("chrome_frame").some((c) => c.windowId === 2 && c.prevHash === null));

    // The list no longer holds the selected window: the first one is shown.
    act(() => s.fw.emit("chrome-windows", [win(1)]));
    await s.waitFor(() => s.host.querySelectorAll("[role=tab]").length === 1);
    await s.waitFor(() => s.calls("chrome_frame").at(-1)?.windowId === 1);
  });

  it("selects a window that an agent hands over and ends the hand-off with Done", async () => {
    await s.render(<ChromePanel />);
    await s.waitFor(() => s.host.querySelector(".chrome-picture img"));
    windows = [win(1), win(2, { handoff: { reason: "Sign in to the shop", started_at_ms: 5 } })];
    act(() => s.fw.emit("chrome-handoff", { windowId: 2, handoff: windows[1].handoff }));
    const banner = await s.waitFor(() => s.host.querySelector(".chrome-handoff"));
    expect(banner.textContent).toContain("Your turn");
    expect(banner.textContent).toContain("Sign in to the shop");
    await click(banner.querySelector("button") as HTMLButtonElement);
    await s.waitFor(() => s.calls("chrome_handoff_done").length === 1);
    expect(s.calls("chrome_handoff_done")[0]).toEqual({ windowId: 2 });
    await s.waitFor(() => s.host.querySelector(".chrome-handoff") === null);
  });

  it("closes a tab's window without selecting it and reads the list again", async () => {
    s.fw.answers.set("chrome_close_window", (args) => {
      windows = windows.filter((w) => w.id !== (args as { windowId: number }).windowId);
      return null;
    });
    await s.render(<ChromePanel />);
    await s.waitFor(() => s.host.querySelectorAll("[role=tab]").length === 2);
    const close = [...s.host.querySelectorAll("button[aria-label='Close window']")];
    expect(close).toHaveLength(2);
    await click(close[1]);
    await s.waitFor(() => s.host.querySelectorAll("[role=tab]").length === 1);
    expect(s.calls("chrome_close_window")).toEqual([{ windowId: 2 }]);
    expect(s.calls("chrome_frame").some((c) => c.windowId === 2)).toBe(false);
  });

  it("sends a click at the picture's point and typed keys, one after another", async () => {
    s.fw.answers.set("chrome_user_input", () => null);
    await s.render(<ChromePanel />);
    const img = await s.waitFor(() => s.host.querySelector(".chrome-picture img") as HTMLImageElement | null);
    img.getBoundingClientRect = () => ({ left: 10, top: 20, width: 320, height: 200, right: 330, bottom: 220, x: 10, y: 20, toJSON: () => ({}) });
    await click(img, { clientX: 170, clientY: 70 });
    const area = s.host.querySelector(".chrome-picture") as HTMLElement;
    act(() => {
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "x", code: "KeyX", bubbles: true }));
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    await s.waitFor(() => s.calls("chrome_user_input").length === 3);
    expect(s.calls("chrome_user_input")).toEqual([
      { windowId: 1, input: { kind: "click", x: 320, y: 100, button: "left", count: 1 } },
      { windowId: 1, input: { kind: "type", text: "x" } },
      { windowId: 1, input: { kind: "key", key: "Enter" } },
    ]);
    s.fw.answers.set("chrome_user_input", () => {
      throw new Error("window 1 not found");
    });
    act(() => area.dispatchEvent(new KeyboardEvent("keydown", { key: "y", code: "KeyY", bubbles: true })));
    await s.waitFor(() => s.host.querySelector(".chrome-panel [role=alert]")?.textContent === "window 1 not found");
  });

  it("tells the active window's web address and null when it goes", async () => {
    const told: (string | null)[] = [];
    await s.render(<ChromePanel onActiveUrlChange={(u) => told.push(u)} />);
    await s.waitFor(() => told.includes("https://shop.example/1"));
    act(() => s.fw.emit("chrome-windows", [win(3, { url: "about:blank" })]));
    await s.waitFor(() => told.at(-1) === null);
  });

  it("hands the active window to the user's own Chrome", async () => {
    s.fw.answers.set("chrome_open_in_chrome", (args) => {
      windows = windows.filter((w) => w.id !== (args as { windowId: number }).windowId);
      return null;
    });
    await s.render(<ChromePanel />);
    await s.waitFor(() => s.host.querySelectorAll("[role=tab]").length === 2);
    await click(s.button("Open in Chrome"));
    await s.waitFor(() => s.calls("chrome_open_in_chrome").length === 1);
    expect(s.calls("chrome_open_in_chrome")[0]).toEqual({ windowId: 1 });
    await s.waitFor(() => s.host.querySelectorAll("[role=tab]").length === 1);
  });

  it("fetches no pictures while it is covered", async () => {
    await s.render(<ChromePanel obscured />);
    await s.waitFor(() => s.host.querySelectorAll("[role=tab]").length === 2);
    await new Promise((r) => setTimeout(r, 150));
    expect(s.calls("chrome_frame")).toHaveLength(0);
    await s.render(<ChromePanel obscured={false} />);
    await s.waitFor(() => s.calls("chrome_frame").length > 0);
    expect(s.calls("chrome_frame")[0].prevHash).toBeNull();
  });
});
