import { describe, expect, it } from "vitest";
import { boltState, boostSummary, boostTotal, laterPresets, nextBoosted, taskTitle, tasksOf, timeLabel, type LaterTask } from "./laterModel";

const at = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi).getTime();
const hm = (t: number) => {
  const d = new Date(t);
  return `${d.getDate()} ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")} day${d.getDay()}`;
};
const words = { sideLaterToday: (t: string) => `Today ${t}`, sideLaterTomorrow: (t: string) => `Tomorrow ${t}` };

describe("later clock presets", () => {
  // 2026-12-30 is a Wednesday, 2027-01-03 a Sunday.
  it.each([
    ["17:50 leaves out 19:00, too near the first", at(2026, 12, 30, 17, 50), ["30 18:50 day3", "31 09:00 day4", "4 09:00 day1"]],
    ["17:52 rounds up to the next five minutes", at(2026, 12, 30, 17, 52), ["30 18:55 day3", "31 09:00 day4", "4 09:00 day1"]],
    ["the afternoon has 19:00", at(2026, 12, 30, 14, 3), ["30 15:05 day3", "30 19:00 day3", "31 09:00 day4", "4 09:00 day1"]],
    ["18:00 is too late for 19:00", at(2026, 12, 30, 18, 0), ["30 19:00 day3", "31 09:00 day4", "4 09:00 day1"]],
    ["a Sunday leaves out Monday, being tomorrow", at(2027, 1, 3, 10, 0), ["3 11:00 day0", "3 19:00 day0", "4 09:00 day1"]],
    ["a Monday offers the next Monday", at(2027, 1, 4, 20, 0), ["4 21:00 day1", "5 09:00 day2", "11 09:00 day1"]],
  ])("%s", (_name, now, expected) => {
    expect(laterPresets(now).map(hm)).toEqual(expected);
  });
});

describe("later clock labels and titles", () => {
  const now = at(2026, 12, 31, 22, 0);
  it.each([
    [at(2026, 12, 31, 23, 5), "Today 23:05"],
    [at(2027, 1, 1, 9, 0), "Tomorrow 09:00"],
    [at(2027, 1, 2, 7, 4), "01/02 07:04"],
  ])("labels %s", (when, label) => expect(timeLabel(when, now, words)).toBe(label));

  const task = (text: string): LaterTask => ({ id: "a", at: 0, text, kind: "mission", state: "waiting", project: "/p" });
  it("takes the first line, else the fallback, cut to 36 characters", () => {
    expect(taskTitle(task("  Fix the login page \nwith details"), "One-off mission")).toBe("Fix the login page");
    expect(taskTitle(task("\nsecond"), "One-off mission")).toBe("One-off mission");
    expect(taskTitle(task("가".repeat(40)), "x")).toBe("가".repeat(36));
  });

  it("lists a project's waiting tasks by time, by its folder or key", () => {
    const tasks: LaterTask[] = [
      { ...task("late"), id: "b", at: 30 },
      { ...task("other"), id: "c", at: 10, project: "/q" },
      { ...task("done"), id: "d", at: 5, state: "done" },
      { ...task("first"), id: "e", at: 20, project: "key" },
    ];
    expect(tasksOf(tasks, { key: "key", name: "p", path: "/p" }).map((t) => t.id)).toEqual(["e", "b"]);
  });
});

describe("boost counts", () => {
  const projects = [
    { key: "a", name: "a", path: "/a" },
    { key: "b", name: "b", path: "/b" },
    { key: "c", name: "c", path: "/c" },
    { key: "n", name: "no folder" },
  ];
  it("sums the boosted projects and marks over", () => {
    const s = boostSummary(projects, {
      a: { target: 2, paused: 0, open: 3 },
      b: { target: 1, paused: 0, open: 1 },
      c: { target: 0, paused: 4, open: 1 },
      n: { target: 5, paused: 0, open: 0 },
    });
    expect(s).toEqual({ boosted: 2, open: 4, target: 3, keys: ["a", "b"], paused: 1, pausedTarget: 4, pausedOpen: 1 });
    expect(boostTotal(s)).toEqual({ kind: "boosted", open: 4, target: 3, over: true });
    expect(nextBoosted(s.keys, "a")).toBe("b");
    expect(nextBoosted(s.keys, "b")).toBe("a");
    expect(nextBoosted(s.keys, "c")).toBe("a");
  });
  it("shows the paused ones when none is boosted, and nothing when neither", () => {
    const paused = boostSummary(projects, { a: { target: 0, paused: 3, open: 1 }, b: { target: 0, paused: 2, open: 0 } });
    expect(boostTotal(paused)).toEqual({ kind: "paused", open: 1, target: 5 });
    expect(boostTotal(boostSummary(projects, { a: { target: 0, paused: 0, open: 2 } }))).toBeNull();
  });
  it.each([
    [undefined, "off"],
    [{ target: 0, paused: 2, open: 1 }, "off"],
    [{ target: 2, paused: 0, open: 2 }, "on"],
    [{ target: 2, paused: 0, open: 3 }, "over"],
  ] as const)("bolt of %j is %s", (b, state) => expect(boltState(b)).toBe(state));
});
