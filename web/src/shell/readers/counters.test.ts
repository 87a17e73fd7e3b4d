import { describe, expect, it } from "vitest";
import { alertsOfRows, briefingDot, countText, missionsWaiting } from "./useShellCounters";

describe("the shell's counters", () => {
  it.each([
    [0, ""],
    [-3, ""],
    [Number.NaN, ""],
    [7, "7"],
    [999, "999"],
    [1000, "999+"],
  ])("shows %s as %j", (n, text) => expect(countText(n)).toBe(text));

  it("folds a project's rows into its alerts", () => {
    expect(alertsOfRows(undefined)).toEqual({ unread: 0, review: 0, conflict: false });
    const rows = {
      review: 2,
      channels: [{ unread: 3 }, { unread: 4 }, {}],
      missions: [{ phase: "working" }, { phase: "conflict" }],
    };
    expect(alertsOfRows(rows)).toEqual({ unread: 7, review: 2, conflict: true });
  });

  it("counts waiting missions across projects, paused ones left out", () => {
    const a = { missions: [{ phase: "working", stuck: true }, { phase: "paused", stuck: true }, { phase: "conflict" }] };
    const b = { missions: [{ phase: "working", blocked: true }, { phase: "working" }] };
    expect(missionsWaiting([a, b])).toBe(3);
    expect(missionsWaiting([])).toBe(0);
  });

  it("makes the briefing's dot of its waits, bot alerts and one for any offers", () => {
    expect(briefingDot(null)).toBe(0);
    expect(briefingDot({ waiting: [1, 2], botAlerts: [1], offers: [1, 2, 3] })).toBe(4);
    expect(briefingDot({ waiting: [1], offers: [] })).toBe(1);
  });
});
