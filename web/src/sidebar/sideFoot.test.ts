import { afterEach, describe, expect, it, vi } from "vitest";
import { wordsAtOnce } from "../i18n/words";
import "./footTexts";
import { memoryFoot, momentumFoot, readFoot, sameShown, type SideFootData } from "./footModel";
import { footCares, makeFootReader } from "../shell/readers/useFootLines";

const en = wordsAtOnce("en");
const ko = wordsAtOnce("ko");
const MIB = 1048576;

const foot = (over: Partial<SideFootData> = {}): SideFootData => ({ ...readFoot({}), ...over });

describe("the foot's lines", () => {
  it("shows today's line and tips the totals, or the line itself without totals", () => {
    const f = foot({ missions: 1, missionTotal: 12, workflowTotal: 3, mergeTotal: 9, minutesToday: 135 });
    expect(momentumFoot(en, f, false)).toEqual({
      text: "1 mission today",
      tip: "12 missions, 3 workflows and 9 merged in all · agents worked 2h 15m today",
      hot: true,
    });
    expect(momentumFoot(en, f, true).tip).toBe("12 missions, 3 workflows and 9 merged in all · agents worked 2h 15m today\nClick to open work stats.");
    expect(momentumFoot(en, foot({ missions: 2 }), false).tip).toBe("2 missions today");
    expect(momentumFoot(en, foot(), true).tip).toBe("Click to open work stats.");
    expect(momentumFoot(ko, foot({ missions: 3, merged: 1, streak: 2 }), false).text).toBe("오늘 3개 중 1개 병합, 2일 연속");
  });

  it("is hot with a streak of two or any work today", () => {
    expect(momentumFoot(en, foot({ streak: 2 }), false).hot).toBe(true);
    expect(momentumFoot(en, foot({ workflows: 1 }), false).hot).toBe(true);
    expect(momentumFoot(en, foot({ streak: 1, missionTotal: 8 }), false).hot).toBe(false);
  });

  it("names the largest process and marks heavy processor use", () => {
    const line = memoryFoot(en, foot({ memory: 2048 * MIB, largest: ["WebKitWebProcess-long", 700 * MIB], cpu: 55 }), false);
    expect(line).toEqual({ text: "Memory 2.0GB, largest WebKitWebProce… 700MB", cpu: "CPU 55%", cpuHot: true, alarm: null, tip: "" });
    const plain = memoryFoot(en, foot({ memory: 300 * MIB, cpu: null }), false);
    expect([plain.text, plain.cpu, plain.cpuHot]).toEqual(["Memory 300MB", null, false]);
  });

  it("carries an alarm with its warning first in the tip", () => {
    const line = memoryFoot(en, foot({ memoryAlarm: "critical" }), true);
    expect(line.alarm).toBe("critical");
    expect(line.tip).toBe("This computer is running short of memory.\nClick to see memory use by session.");
    expect(memoryFoot(ko, foot({ memoryAlarm: "heavy" }), false).tip).toBe("이 컴퓨터의 메모리가 부족합니다.");
  });
});

describe("the foot's answer", () => {
  it("reads odd fields as nothing", () => {
    expect(readFoot({ missions: -2, merged: "3", largest: [5, 6], cpu: null, memoryAlarm: "" })).toEqual(readFoot(null));
    expect(readFoot(null).memoryAlarm).toBe("none");
    expect(readFoot({ largest: ["zor", 5] }).largest).toEqual(["zor", 5]);
  });

  it("counts as the same when only unshown digits differ", () => {
    expect(sameShown(foot({ memory: 300 * MIB, cpu: 12.3 }), foot({ memory: 300 * MIB + 10, cpu: 12.4 }))).toBe(true);
    expect(sameShown(foot({ cpu: 12.3 }), foot({ cpu: 12.6 }))).toBe(false);
    expect(sameShown(foot({ cpu: 0.2 }), foot({ cpu: null }))).toBe(false);
    expect(sameShown(foot({ missions: 1 }), foot({ missions: 2 }))).toBe(false);
    expect(sameShown(foot({ largest: ["a", MIB] }), foot({ largest: ["b", MIB] }))).toBe(false);
  });
});

describe("the foot's reader", () => {
  afterEach(() => vi.useRealTimers());

  it("cares for momentum and mission changes only", () => {
    const change = (areas: string[]) => ({ project: "", areas, epoch: 1, at: 0 });
    expect(footCares(change(["momentum"]))).toBe(true);
    expect(footCares(change(["worktrees", "missions"]))).toBe(true);
    expect(footCares(change([]))).toBe(false);
    expect(footCares(change(["mail"]))).toBe(false);
  });

  it("reads again 250 ms after a change, and sets only a differently shown answer", async () => {
    vi.useFakeTimers();
    let answer: unknown = { missions: 1 };
    const fetch = vi.fn(() => Promise.resolve(answer));
    const set = vi.fn();
    const reader = makeFootReader(set, fetch);
    await reader.read();
    expect(set).toHaveBeenCalledTimes(1);
    // A change right after a read waits out the debounce.
    const deferring = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    reader.changed();
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(250);
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(set).toHaveBeenCalledTimes(1);
    answer = { missions: 2 };
    await vi.advanceTimersByTimeAsync(30000);
    expect(fetch).toHaveBeenCalledTimes(3);
    expect(set).toHaveBeenLastCalledWith(expect.objectContaining({ missions: 2 }));
    reader.stop();
    deferring.mockRestore();
  });
});
