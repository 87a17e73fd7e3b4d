import { afterEach, describe, expect, it, vi } from "vitest";
import { registerCleaner, runCleaners } from "./cleaners";
import { startIdleCleanup } from "./idle";
import { blurHiddenField, COLLECT_AFTER_MS, COLLECT_AGAIN_MS, viewSwitched, type View } from "./viewSwitch";

describe("the idle clean-up", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("cleans up ten seconds into the background, then every minute, until focus returns", () => {
    vi.useFakeTimers();
    let focused = true;
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    const calls: string[] = [];
    const off = registerCleaner(() => calls.push("cleaner"));
    const offBroken = registerCleaner(() => {
      throw new Error("a broken cleaner");
    });
    const stop = startIdleCleanup(
      {
        forgetBoard: () => calls.push("forget"),
        dropCenter: () => (calls.push("center"), 2),
        dropPreloaded: () => 0,
        collect: (clearUndo) => (calls.push(`collect ${clearUndo}`), Promise.resolve(null)),
      },
      { firstMs: 10_000, againMs: 60_000, idleCheckMs: 120_000, idleAfterMs: 60_000 },
    );
    focused = false;
    window.dispatchEvent(new Event("blur"));
    vi.advanceTimersByTime(9_999);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual(["forget", "center", "cleaner", "collect true"]);
    vi.advanceTimersByTime(60_000);
    expect(calls.slice(4)).toEqual(["center", "cleaner", "collect false"]);
    focused = true;
    window.dispatchEvent(new Event("focus"));
    calls.length = 0;
    window.dispatchEvent(new Event("pointerdown"));
    vi.advanceTimersByTime(50_000);
    expect(calls).toEqual([]);
    // Focused but untouched for a minute: the two-minute check cleans up too.
    vi.advanceTimersByTime(120_000);
    expect(calls).toEqual(["forget", "center", "cleaner", "collect true"]);
    stop();
    off();
    offBroken();
    expect(runCleaners()).toBe(0);
  });
});

describe("a switch of view", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    document.body.innerHTML = "";
  });

  const run = (before: View, after: View) => {
    const calls: string[] = [];
    const cancel = viewSwitched(before, after, {
      collect: (clearUndo) => (calls.push(`collect ${clearUndo}`), Promise.reject(new Error("ignored"))),
      forgetBoard: () => calls.push("forget"),
      dropPreloaded: () => calls.push("preloaded"),
    });
    return { calls, cancel };
  };
  const view = (page: string, project: string | null = "p", tab: string | null = null): View => ({ project, page, tab });

  it.each([
    ["from the mail page to the board", view("mail"), view("board"), ["preloaded"], ["collect true"], ["collect false"]],
    ["from the board to documents", view("board"), view("docs"), ["forget", "preloaded"], ["collect true"], ["collect false"]],
    ["from documents to channels", view("docs"), view("channels"), ["forget", "preloaded"], ["collect true"], []],
    ["between session tabs", view("tab", "p", "s1"), view("tab", "p", "s2"), ["forget", "preloaded"], ["collect true"], []],
    ["to another project on the same page", view("board", "p"), view("board", "q"), [], ["collect false"], []],
    ["to the same view", view("docs"), view("docs"), [], [], []],
  ])("%s", (_why, before, after, atOnce, first, second) => {
    vi.useFakeTimers();
    const { calls } = run(before, after);
    expect(calls).toEqual(atOnce);
    vi.advanceTimersByTime(COLLECT_AFTER_MS - 1);
    expect(calls).toEqual(atOnce);
    vi.advanceTimersByTime(1);
    expect(calls.slice(atOnce.length)).toEqual(first);
    vi.advanceTimersByTime(COLLECT_AGAIN_MS);
    expect(calls.slice(atOnce.length + first.length)).toEqual(second);
  });

  it("stops its calls when cancelled", () => {
    vi.useFakeTimers();
    const { calls, cancel } = run(view("mail"), view("docs"));
    cancel();
    vi.advanceTimersByTime(COLLECT_AGAIN_MS);
    expect(calls).toEqual(["forget", "preloaded"]);
  });

  it("blurs a focused field the new view hides, and leaves a shown one focused", () => {
    const lines: string[] = [];
    vi.spyOn(console, "info").mockImplementation((line: unknown) => void lines.push(String(line)));
    document.body.innerHTML = '<section id="old"><textarea></textarea></section><input id="shown">';
    const field = document.querySelector("textarea")!;
    field.focus();
    document.getElementById("old")!.hidden = true;
    run(view("docs"), view("board"));
    expect(document.activeElement).not.toBe(field);
    expect(lines).toEqual(["[focus] blurred hidden input on view switch"]);
    const shown = document.getElementById("shown") as HTMLInputElement;
    shown.focus();
    expect(blurHiddenField()).toBe(false);
    expect(document.activeElement).toBe(shown);
  });
});
