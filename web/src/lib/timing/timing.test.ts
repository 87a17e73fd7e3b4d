import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { heldBy, named, record, recordsForTesting, resetRingForTesting, timed } from "./ring";
import { registerCleaner, runCleaners, startIdleCleanup, startInputKindMarker, startMotionWatch } from "./watches";

describe("the timing ring", () => {
  beforeEach(() => resetRingForTesting());

  it("keeps spans of 8 ms or more and overwrites the oldest past 64", () => {
    record("short", 0, 7);
    record("long enough", 0, 8);
    expect(recordsForTesting().map((r) => r.name)).toEqual(["long enough"]);
    for (let i = 1; i <= 64; i++) record(`n${i}`, 0, 10);
    const names = recordsForTesting().map((r) => r.name);
    expect(names).toHaveLength(64);
    expect(names).not.toContain("long enough");
    expect(names[0]).toBe("n64");
  });

  it("records a failing section too", () => {
    const clock = vi.spyOn(Date, "now");
    clock.mockReturnValueOnce(100).mockReturnValueOnce(130);
    expect(() => timed("doomed", () => { throw new Error("x"); })).toThrow("x");
    expect(recordsForTesting()).toEqual([{ name: "doomed", start: 100, end: 130 }]);
    clock.mockRestore();
  });

  it("explains a span by its largest named parts", () => {
    const focus = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    expect(heldBy(0, 40)).toBe("nothing named ran for 40ms (no frame given or work the page cannot name; window focused)");
    for (const [name, ms] of [["a", 50], ["b", 40], ["c", 30], ["d", 20], ["e", 10]] as const) record(name, 0, ms);
    record("a", 90, 130); // partly outside the span: only its overlap counts
    expect(named(0, 100).parts[0]).toEqual(["a", 60]);
    expect(heldBy(0, 400)).toBe("held by a 90ms, b 40ms, c 30ms, 2 more, 210ms with nothing named (window focused)");
    focus.mockReturnValue(false);
    expect(heldBy(0, 160)).toBe("held by a 90ms, b 40ms, c 30ms, 2 more (window unfocused)");
    focus.mockRestore();
  });
});

describe("the watches", () => {
  afterEach(() => vi.restoreAllMocks());

  it("marks the last input kind, not for a modifier alone", () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const stop = startInputKindMarker();
    const root = document.documentElement;
    window.dispatchEvent(new Event("pointerdown"));
    expect(root.getAttribute("data-input")).toBe("pointer");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Shift" }));
    expect(root.getAttribute("data-input")).toBe("pointer");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab" }));
    expect(root.getAttribute("data-input")).toBe("keyboard");
    expect(console.info).toHaveBeenLastCalledWith("[focus] last input is the keyboard: focus rings in clipped strips shown");
    stop();
  });

  it("ends looping animations after their loop in the background and restores live ones", () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const attached = document.createElement("div");
    document.body.appendChild(attached);
    const gone = document.createElement("div");
    const make = (target: Element, iterations: number, currentIteration: number) => {
      const timing = { iterations, currentIteration };
      return {
        playState: "running",
        effect: {
          target,
          getComputedTiming: () => timing,
          updateTiming: (t: { iterations: number }) => (timing.iterations = t.iterations),
        },
        timing,
      };
    };
    const looping = make(attached, Infinity, 2.4);
    const detached = make(gone, Infinity, 0);
    const once = make(attached, 1, 0);
    (document as unknown as { getAnimations: () => unknown[] }).getAnimations = () => [looping, detached, once];
    let focused = true;
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    const stop = startMotionWatch();
    focused = false;
    window.dispatchEvent(new Event("blur"));
    expect(looping.timing.iterations).toBe(3);
    expect(detached.timing.iterations).toBe(1);
    expect(once.timing.iterations).toBe(1);
    focused = true;
    window.dispatchEvent(new Event("focus"));
    expect(looping.timing.iterations).toBe(Infinity);
    expect(detached.timing.iterations).toBe(1);
    stop();
    delete (document as unknown as { getAnimations?: unknown }).getAnimations;
    attached.remove();
  });

  it("cleans up ten seconds into the background, then every minute, until focus returns", () => {
    vi.useFakeTimers();
    let focused = true;
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    const calls: string[] = [];
    const off = registerCleaner(() => calls.push("cleaner"));
    registerCleaner(() => {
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
    expect(document.documentElement.classList.contains("bm-bg")).toBe(true);
    vi.advanceTimersByTime(9_999);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual(["forget", "center", "cleaner", "collect true"]);
    vi.advanceTimersByTime(60_000);
    expect(calls.slice(4)).toEqual(["center", "cleaner", "collect false"]);
    focused = true;
    window.dispatchEvent(new Event("focus"));
    expect(document.documentElement.classList.contains("bm-bg")).toBe(false);
    calls.length = 0;
    window.dispatchEvent(new Event("pointerdown"));
    vi.advanceTimersByTime(50_000);
    expect(calls).toEqual([]);
    // Focused but untouched for a minute: the two-minute check cleans up too.
    vi.advanceTimersByTime(120_000);
    expect(calls).toEqual(["forget", "center", "cleaner", "collect true"]);
    stop();
    off();
    expect(runCleaners()).toBe(1);
    vi.useRealTimers();
  });
});
