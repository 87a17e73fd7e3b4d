import { afterEach, beforeEach, describe, expect, it } from "vitest";
// The popover is drawn on the page itself, so it is looked for in the whole document.
import { click, key, stage, type Stage } from "../board/pageTest";
import type { MemoryDetail } from "../api/memory";
import { MemoryPopover } from "./MemoryPopover";

const detail = (extra: Partial<MemoryDetail> = {}): MemoryDetail => ({
  total: 3_100_000_000, totalAmount: "2.9GB", appBytes: 400_000_000, appAmount: "381MB", appProcesses: 1,
  sessions: [
    { id: "c1", name: "Claude 1A2B", bytes: 2_000_000_000, amount: "1.9GB", canSleep: true, idle: true, processes: 3,
      topProcess: "node", topProcessAmount: "1.2GB" },
    { id: "s1", name: "Terminal 0A7C", bytes: 700_000_000, amount: "668MB", canSleep: false, idle: false, processes: 1 },
  ],
  sleptTodayBytes: 0, sleptTodayAmount: null,
  todayPeak: { total: 3_100_000_000, amount: "2.9GB", time: "14:05", day: "03-11", session: "Claude 1A2B", process: "node", processAmount: "1.2GB" },
  bestWeek: null, weekDays: [], idleSessionCount: 1, awakePageCount: 0,
  physicalBytes: 10_000_000_000, physicalGb: "9GB", macUsedBytes: 6_000_000_000, macUsedAmount: "5.6GB",
  shareText: "31%", alarm: "heavy", alarmPercent: 31,
  ...extra,
});

describe("the memory popover", () => {
  let s: Stage;
  let answer: MemoryDetail;
  let closed = 0;
  const sessionRows = () =>
    [...document.querySelectorAll(".memory-session")].map((r) => [r.getAttribute("data-session"), r.querySelector("button") ? "sleep" : "-"]);

  beforeEach(async () => {
    s = await stage();
    answer = detail();
    closed = 0;
    s.fw.answers.set("memory_detail", () => answer);
  });
  afterEach(() => s.done());

  it("shows the sessions, the day and the machine's alarm word", async () => {
    await s.render(<MemoryPopover onClose={() => closed++} />);
    await s.waitFor(() => document.querySelector(".memory-total"));
    expect(document.querySelector(".memory-total")?.textContent).toBe("Agents and app: 2.9GB · 31% of this computer's 9GB");
    expect(document.querySelector("[data-alarm]")?.textContent).toBe("Agents hold 31% of this computer's memory.");
    expect(document.body.textContent).toContain("Brindlemor: 381MB in 1 process");
    expect(sessionRows()).toEqual([["c1", "sleep"], ["s1", "-"]]);
    expect(document.querySelector('[data-session="c1"]')?.textContent).toContain("Idle");
    expect(document.querySelector('[data-session="c1"]')?.textContent).toContain("3 processes · Largest process node: 1.2GB");
    expect(document.querySelector('[data-session="s1"]')?.textContent).toContain("1 process");
    expect(document.querySelector(".memory-today-peak")?.textContent).toBe("Peak 2.9GB at 14:05 · Largest session: Claude 1A2B");
    expect(document.body.textContent).not.toContain("This week");
    expect(s.button("Put 1 idle session to sleep")).toBeTruthy();
  });

  it("names each alarm word and leaves the line out when there is none", async () => {
    const cases: [Partial<MemoryDetail>, string | null][] = [
      [{ alarm: "warning", alarmPercent: undefined }, "This computer is running short of memory."],
      [{ alarm: "critical", alarmPercent: undefined }, "This computer is critically short of memory."],
      [{ alarm: "none", alarmPercent: undefined }, null],
    ];
    for (const [extra, text] of cases) {
      answer = detail(extra);
      await s.render(<MemoryPopover key={String(extra.alarm)} onClose={() => closed++} />);
      await s.waitFor(() => document.querySelector(".memory-total"));
      expect(document.querySelector("[data-alarm]")?.textContent ?? null).toBe(text);
    }
  });

  it("shows the week once there is more than today, with each day's share", async () => {
    answer = detail({
      sleptTodayBytes: 300 * 1_048_576, sleptTodayAmount: "300MB",
      bestWeek: { total: 4e9, amount: "3.7GB", time: "10:00", day: "03-09", session: null, process: null, processAmount: null },
      weekDays: [
        { day: "03-11", amount: "2.9GB", total: 3.1e9, share: 0.775, session: "Claude 1A2B", time: "14:05" },
        { day: "03-09", amount: "3.7GB", total: 4e9, share: 1, session: null, time: "10:00" },
      ],
    });
    await s.render(<MemoryPopover onClose={() => closed++} />);
    await s.waitFor(() => document.querySelector(".memory-week"));
    expect(document.body.textContent).toContain("Week's peak: 3.7GB on 03-09 at 10:00");
    expect(document.body.textContent).toContain("Freed today by sleeping sessions: 300MB");
    const bars = [...document.querySelectorAll<HTMLElement>(".memory-bar > span")].map((b) => b.style.width);
    expect(bars).toEqual(["78%", "100%"]);
  });

  it("puts one session or every idle one to sleep and shows what is left", async () => {
    await s.render(<MemoryPopover onClose={() => closed++} />);
    await s.waitFor(() => document.querySelector(".memory-sleep"));
    s.fw.answers.set("memory_sleep_session", () => detail({ sessions: [answer.sessions[1]], idleSessionCount: 0 }));
    await click(document.querySelector('button[aria-label="Put Claude 1A2B to sleep"]')!);
    await s.waitFor(() => sessionRows().length === 1);
    expect(s.calls("memory_sleep_session")).toEqual([{ id: "c1" }]);
    expect(document.querySelector(".memory-sleep-idle")).toBeNull();

    // The idle ones: the count answered, then the record read again.
    answer = detail({ idleSessionCount: 2 });
    s.fw.answers.set("memory_sleep_idle_sessions", () => {
      answer = detail({ sessions: [], idleSessionCount: 0 });
      return 2;
    });
    await s.render(<MemoryPopover key="again" onClose={() => closed++} />);
    await s.waitFor(() => document.querySelector(".memory-sleep-idle"));
    await click(document.querySelector(".memory-sleep-idle")!);
    await s.waitFor(() => document.querySelector(".memory-notice"));
    expect(document.querySelector(".memory-notice")?.textContent).toBe("2 sessions put to sleep.");
    await s.waitFor(() => document.body.textContent?.includes("No agent session is running."));
  });

  it("tells a refusal in its own words and closes on Escape", async () => {
    await s.render(<MemoryPopover onClose={() => closed++} />);
    await s.waitFor(() => document.querySelector(".memory-sleep"));
    s.fw.answers.set("memory_sleep_session", () => {
      throw "Only a running Claude, Codex, Antigravity or Grok session can be put to sleep.";
    });
    await click(document.querySelector(".memory-sleep")!);
    await s.waitFor(() => document.querySelector(".memory-error"));
    expect(document.querySelector(".memory-error")?.textContent).toBe(
      "The memory use could not be read. (Only a running Claude, Codex, Antigravity or Grok session can be put to sleep.)",
    );
    await key(window as unknown as Element, { key: "Escape" });
    expect(closed).toBe(1);
  });
});
