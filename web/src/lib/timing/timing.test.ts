import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { registerCleaner, runCleaners } from "./cleaners";
import { afterFrame } from "./frames";
import { clearTimingsForTesting, heldBy, named, record, records, timed } from "./ring";
import { startInputMarker, startMotionWatch } from "./watches";

let lines: string[];
beforeEach(() => {
  clearTimingsForTesting();
  lines = [];
  vi.spyOn(console, "info").mockImplementation((line: unknown) => void lines.push(String(line)));
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("the timing ring", () => {
  it("keeps spans of 8 ms or more, and the 65th overwrites the first", () => {
    record("short", 0, 7);
    record("long enough", 0, 8);
    expect(records().map((r) => r.name)).toEqual(["long enough"]);
    for (let i = 1; i <= 64; i++) record(`r${i}`, i * 100, i * 100 + 10);
    const kept = records();
    expect(kept).toHaveLength(64);
    expect(kept[0].name).toBe("r1");
    expect(kept[63].name).toBe("r64");
  });

  it("times work that fails too", () => {
    vi.useFakeTimers();
    vi.setSystemTime(1000);
    expect(() =>
      timed("broken", () => {
        vi.setSystemTime(1020);
        throw new Error("no");
      }),
    ).toThrow("no");
    expect(timed("quick", () => 5)).toBe(5);
    expect(records()).toEqual([{ name: "broken", start: 1000, end: 1020 }]);
  });

  it("sums each name over its overlap with a span", () => {
    record("a", 0, 50);
    record("b", 40, 100);
    record("a", 90, 120);
    expect(named(20, 110)).toEqual({ total: 30 + 60 + 20, parts: [["b", 60], ["a", 50]] });
  });

  it("explains a span in plain words", () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    expect(heldBy(0, 120)).toBe(
      "nothing named ran for 120ms (no frame given or work the page cannot name; window unfocused)",
    );
    record("render of Board", 0, 50);
    record("effects", 50, 90);
    record("layout and paint of a frame", 90, 110);
    record("handler of event hub-changed", 110, 120);
    record("render of Sidebar", 120, 130);
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    expect(heldBy(0, 200)).toBe(
      "held by render of Board 50ms, effects 40ms, layout and paint of a frame 20ms, 2 more, 70ms with nothing named (window focused)",
    );
    expect(heldBy(0, 134)).toBe(
      "held by render of Board 50ms, effects 40ms, layout and paint of a frame 20ms, 2 more (window focused)",
    );
  });
});

describe("work after a frame", () => {
  it("waits while the page is hidden and runs once it is shown", async () => {
    let state: DocumentVisibilityState = "hidden";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => state);
    const ran: string[] = [];
    afterFrame(() => ran.push("one"));
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(ran).toEqual([]);
    state = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    await vi.waitFor(() => expect(ran).toEqual(["one"]));
  });
});

describe("idle cleaners", () => {
  it("run all, failures ignored, until removed", () => {
    const ran: string[] = [];
    const offA = registerCleaner(() => ran.push("a"));
    const offB = registerCleaner(() => {
      throw new Error("broken");
    });
    const offC = registerCleaner(() => ran.push("c"));
    expect(runCleaners()).toBe(3);
    expect(ran).toEqual(["a", "c"]);
    offA();
    offB();
    expect(runCleaners()).toBe(1);
    offC();
  });
});

describe("the last input kind", () => {
  it("follows pointer and keys, but not a modifier alone", () => {
    const stop = startInputMarker();
    const root = document.documentElement;
    window.dispatchEvent(new Event("pointerdown"));
    expect(root.getAttribute("data-input")).toBe("pointer");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Shift" }));
    expect(root.getAttribute("data-input")).toBe("pointer");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab" }));
    expect(root.getAttribute("data-input")).toBe("keyboard");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    expect(lines.filter((l) => l.startsWith("[focus]"))).toEqual([
      "[focus] last input is the pointer: focus rings in clipped strips hidden",
      "[focus] last input is the keyboard: focus rings in clipped strips shown",
    ]);
    stop();
  });
});

// An animation as the watch sees it: its timing and whether its element is still there.
function animation(iterations: number, currentIteration: number, attached = true) {
  const target = document.createElement("div");
  if (attached) document.body.appendChild(target);
  const timing = { iterations, currentIteration };
  return {
    target,
    timing,
    playState: "running",
    effect: {
      target,
      getComputedTiming: () => ({ ...timing }),
      updateTiming: (change: { iterations: number }) => void (timing.iterations = change.iterations),
    },
  };
}

describe("the motion watch", () => {
  it("ends looping animations in the background and brings back those still attached", () => {
    let focused = true;
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    const looping = animation(Infinity, 2.4);
    const leaving = animation(Infinity, 0);
    const once = animation(3, 1);
    const all = [looping, leaving, once];
    (document as unknown as { getAnimations: () => unknown[] }).getAnimations = () => all;
    const stop = startMotionWatch();
    expect(document.documentElement.classList.contains("bm-bg")).toBe(false);

    focused = false;
    window.dispatchEvent(new Event("blur"));
    expect(looping.timing.iterations).toBe(3);
    expect(leaving.timing.iterations).toBe(1);
    expect(once.timing.iterations).toBe(3);
    expect(document.documentElement.classList.contains("bm-bg")).toBe(true);

    // One that starts while in the background is cut as well.
    const late = animation(Infinity, 0);
    (late.target as unknown as { getAnimations: () => unknown[] }).getAnimations = () => [late];
    late.target.dispatchEvent(new Event("animationstart", { bubbles: true }));
    expect(late.timing.iterations).toBe(1);

    leaving.target.remove();
    focused = true;
    window.dispatchEvent(new Event("focus"));
    expect(looping.timing.iterations).toBe(Infinity);
    expect(late.timing.iterations).toBe(Infinity);
    expect(leaving.timing.iterations).toBe(1);
    expect(document.documentElement.classList.contains("bm-bg")).toBe(false);
    expect(lines.filter((l) => l.startsWith("[motion]"))).toEqual([
      "[motion] looping animations ended: window unfocused or hidden",
      "[motion] looping animations on: window focused",
    ]);
    stop();
    delete (document as unknown as { getAnimations?: unknown }).getAnimations;
  });
});
