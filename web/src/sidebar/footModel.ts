// What the sidebar's foot shows of the `sideFoot` answer: the momentum line with its tip,
// and the memory line with its processor part and alarm.
import type { Words } from "../i18n";
import { sizeText } from "../lib/vocab/missions";
import { cpuLine, cpuPercent, memoryLine, momentumLine, todayLine, type DayStats } from "../lib/vocab/schedule";

export interface SideFootData extends DayStats {
  memory: number;
  largest: [string, number] | null;
  memoryAlarm: string;
  cpu: number | null;
}

const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

/** The answer as the foot reads it; missing or odd fields count as nothing. */
export function readFoot(raw: unknown): SideFootData {
  const o = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const largest = Array.isArray(o.largest) && typeof o.largest[0] === "string" ? ([o.largest[0], count(o.largest[1])] as [string, number]) : null;
  return {
    missions: count(o.missions),
    merged: count(o.merged),
    workflows: count(o.workflows),
    streak: count(o.streak),
    missionTotal: count(o.missionTotal),
    workflowTotal: count(o.workflowTotal),
    mergeTotal: count(o.mergeTotal),
    minutesToday: count(o.minutesToday),
    memory: count(o.memory),
    largest,
    memoryAlarm: typeof o.memoryAlarm === "string" && o.memoryAlarm ? o.memoryAlarm : "none",
    cpu: typeof o.cpu === "number" && Number.isFinite(o.cpu) ? o.cpu : null,
  };
}

export interface FootLine {
  text: string;
  tip: string;
  hot: boolean;
}

/** Today's momentum; its text is empty when nothing happened today. */
export function momentumFoot(w: Words, f: SideFootData, withStats: boolean): FootLine {
  const text = todayLine(f, w);
  let tip = momentumLine(f, w);
  if (withStats) tip = tip ? `${tip}\n${w.footOpenStats}` : w.footOpenStats;
  return { text, tip, hot: f.streak >= 2 || f.missions > 0 || f.workflows > 0 };
}

export interface MemoryLine {
  text: string;
  cpu: string | null;
  cpuHot: boolean;
  alarm: string | null;
  tip: string;
}

/** `popover`: a click opens the memory use by session. */
export function memoryFoot(w: Words, f: SideFootData, popover: boolean): MemoryLine {
  const alarm = f.memoryAlarm !== "none" ? f.memoryAlarm : null;
  return {
    text: memoryLine(f, w),
    cpu: cpuLine(f, w) || null,
    cpuHot: f.cpu !== null && f.cpu >= 50,
    alarm,
    tip: [alarm ? w.footShortOfMemory : "", popover ? w.footMemoryBySession : ""].filter(Boolean).join("\n"),
  };
}

/** Whether two answers show the same: the processor use compares as the shown percentage. */
export function sameShown(a: SideFootData, b: SideFootData): boolean {
  const cpu = (f: SideFootData) => (f.cpu === null ? null : cpuPercent(f.cpu));
  return (
    a.missions === b.missions &&
    a.merged === b.merged &&
    a.workflows === b.workflows &&
    a.streak === b.streak &&
    a.missionTotal === b.missionTotal &&
    a.workflowTotal === b.workflowTotal &&
    a.mergeTotal === b.mergeTotal &&
    a.minutesToday === b.minutesToday &&
    sizeText(a.memory) === sizeText(b.memory) &&
    a.memoryAlarm === b.memoryAlarm &&
    cpu(a) === cpu(b) &&
    JSON.stringify(a.largest?.[0] ?? null) === JSON.stringify(b.largest?.[0] ?? null) &&
    (a.largest ? sizeText(a.largest[1]) : null) === (b.largest ? sizeText(b.largest[1]) : null)
  );
}
