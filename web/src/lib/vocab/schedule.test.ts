import { describe, expect, it } from "vitest";
import { wordsAtOnce } from "../../i18n";
import { cpuLine, memoryLine, momentumLine, schedulePhrase, shortCount, todayLine, weekdayFormatterCount, type DayStats } from "./schedule";

const en = wordsAtOnce("en");
const ko = wordsAtOnce("ko");
const MIB = 1048576;
const day = (over: Partial<DayStats> = {}): DayStats => ({
  missions: 0, merged: 0, workflows: 0, streak: 0, missionTotal: 0, workflowTotal: 0, mergeTotal: 0, minutesToday: 0, ...over,
});

describe("schedule phrases", () => {
  it.each([
    [{ kind: "daily", hour: 7, minute: 5 }, "Daily 07:05"],
    [{ kind: "weekly", weekdays: [4, 2], hour: 9, minute: 5 }, "Mon, Wed 09:05"],
    [{ kind: "weekly", weekdays: [1, 7], hour: 18, minute: 30 }, "Sun, Sat 18:30"],
    [{ kind: "every", minutes: 120 }, "Every 2h"],
    [{ kind: "every", minutes: 45, from: 9, to: 18 }, "Every 45m 09–18"],
    [{ kind: "none" }, ""],
    [{ kind: "monthly" }, ""],
  ])("reads %j as %j in English", (routine, text) => expect(schedulePhrase(routine, en)).toBe(text));

  it("puts the days and time in the language's own frame elsewhere", () => {
    expect(schedulePhrase({ kind: "weekly", weekdays: [2], hour: 9, minute: 0 }, ko)).toBe("매주 월 09:00");
    expect(schedulePhrase({ kind: "daily", hour: 9, minute: 0 }, ko)).toBe("매일 09:00");
  });

  it("keeps a bounded number of weekday formatters", () => {
    const languages = ["de", "fr", "es", "it", "ja", "nl", "sv", "pl", "tr", "uk"];
    for (const language of languages) schedulePhrase({ kind: "weekly", weekdays: [2], hour: 9 }, { ...en, language });
    expect(weekdayFormatterCount()).toBeLessThanOrEqual(8);
    expect(weekdayFormatterCount()).toBeGreaterThan(0);
  });
});

describe("momentum and use lines", () => {
  it.each([
    [{ missions: 1 }, "1 mission today"],
    [{ missions: 3 }, "3 missions today"],
    [{ missions: 2, merged: 2 }, "2 merged today"],
    [{ missions: 3, merged: 1 }, "1 of 3 merged today"],
    [{ workflows: 1 }, "1 workflow"],
    [{ missions: 4, merged: 4, workflows: 2, streak: 5 }, "4 merged today, 2 workflows, 5-day streak"],
    [{ streak: 1 }, ""],
    [{ streak: 2 }, "2-day streak"],
    [{}, ""],
  ])("reads today %j as %j", (over, text) => expect(todayLine(day(over), en)).toBe(text));

  it("keeps Korean counts in their places", () => {
    expect(todayLine(day({ missions: 3, merged: 1, streak: 2 }), ko)).toBe("오늘 3개 중 1개 병합, 2일 연속");
    expect(todayLine(day({ missions: 1 }), ko)).toBe("오늘 미션 1개");
  });

  it.each([
    [0, "0m"],
    [59, "59m"],
    [120, "2h"],
    [135, "2h 15m"],
  ])("gives totals with %d minutes today", (minutes, shown) =>
    expect(momentumLine(day({ missionTotal: 12, workflowTotal: 3, mergeTotal: 9, minutesToday: minutes }), en)).toBe(
      `12 missions, 3 workflows and 9 merged in all · agents worked ${shown} today`,
    ));

  it("falls back on today's line without totals", () => {
    expect(momentumLine(day({ missions: 2 }), en)).toBe("2 missions today");
  });

  it("shows memory with the largest agent by its display name", () => {
    expect(memoryLine({ memory: 1610612736, largest: null, cpu: null }, en)).toBe("Memory 1.5GB");
    expect(memoryLine({ memory: 524288000, largest: null, cpu: null }, en)).toBe("Memory 500MB");
    expect(memoryLine({ memory: 2048 * MIB, largest: ["claude-1a2b", 700 * MIB], cpu: null }, en)).toBe("Memory 2.0GB, largest Claude 1A2B 700MB");
    expect(memoryLine({ memory: 2048 * MIB, largest: ["WebKitWebProcess-long", 700 * MIB], cpu: null }, en)).toBe(
      "Memory 2.0GB, largest WebKitWebProce… 700MB",
    );
  });

  it.each([
    [0.3, "CPU <1%"],
    [0, "CPU 0%"],
    [49.6, "CPU 50%"],
    [230, "CPU 100%"],
    [-4, "CPU 0%"],
    [null, ""],
  ])("shows a processor use of %j as %j", (cpu, text) => expect(cpuLine({ cpu }, en)).toBe(text));

  it.each([
    [0, "0"],
    [999.4, "999"],
    [1000, "1.0k"],
    [12345, "12.3k"],
  ])("counts %d in short as %s", (n, text) => expect(shortCount(n)).toBe(text));
});
