import { afterEach, describe, expect, it, vi } from "vitest";
import { registerCleaner, runCleaners } from "./cleaners";
import { startIdleCleanup } from "./idle";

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
