// What the sidebar's foot shows of the `sideFoot` answer: the momentum line with its tip,
// and the memory line with its processor part and alarm.
import type { Words } from "../i18n";

export interface SideFootData {
  missions: number;
  merged: number;
  workflows: number;
  streak: number;
  missionTotal: number;
  workflowTotal: number;
  mergeTotal: number;
  minutesToday: number;
  memory: number;
  largest: [string, number] | null;
  memoryAlarm: string;
  cpu: number | null;
}

const MIB = 1048576;
const NAME_LIMIT = 14;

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

/** MB rounded below 1000 MB, else GB with one decimal. */
export function sizeText(bytes: number): string {
  const mb = bytes / MIB;
  if (Math.round(mb) < 1000) return `${Math.round(mb)}MB`;
  return `${(mb / 1024).toFixed(1)}GB`;
}

/** The rounded percentage clamped to 0..100, "<1%" for a use above 0 that rounds to 0. */
export function cpuText(cpu: number): string {
  const shown = Math.min(100, Math.max(0, Math.round(cpu)));
  if (shown === 0 && cpu > 0) return "<1%";
  return `${shown}%`;
}

export function minutesText(w: Words, minutes: number): string {
  if (minutes < 60) return w.footMinutes(minutes);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? w.footHours(h) : w.footHoursMinutes(h, m);
}

export interface FootLine {
  text: string;
  tip: string;
  hot: boolean;
}

/** Today's momentum; its text is empty when nothing happened today. */
export function momentumLine(w: Words, f: SideFootData, withStats: boolean): FootLine {
  const parts: string[] = [];
  if (f.missions > 0 || f.workflows > 0 || f.streak > 0) {
    if (f.missions > 0) {
      if (f.merged === 0) parts.push((f.missions === 1 ? w.footMissionToday : w.footMissionsToday)(f.missions));
      else if (f.merged >= f.missions) parts.push(w.footMergedToday(f.merged));
      else parts.push(w.footSomeMergedToday(f.merged, f.missions));
    }
    if (f.workflows > 0) parts.push((f.workflows === 1 ? w.footWorkflow : w.footWorkflows)(f.workflows));
    if (f.streak >= 2) parts.push(w.footStreak(f.streak));
  }
  const text = parts.join(", ");
  const anyTotal = f.missionTotal > 0 || f.workflowTotal > 0 || f.mergeTotal > 0;
  let tip = anyTotal ? w.footInAll(f.missionTotal, f.workflowTotal, f.mergeTotal, minutesText(w, f.minutesToday)) : text;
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

function shortName(name: string): string {
  const chars = Array.from(name);
  return chars.length > NAME_LIMIT ? `${chars.slice(0, NAME_LIMIT).join("")}…` : name;
}

/** `popover`: a click opens the memory use by session. */
export function memoryLine(w: Words, f: SideFootData, popover: boolean): MemoryLine {
  const text = f.largest ? w.footMemoryLargest(sizeText(f.memory), shortName(f.largest[0]), sizeText(f.largest[1])) : w.footMemory(sizeText(f.memory));
  const alarm = f.memoryAlarm !== "none" ? f.memoryAlarm : null;
  return {
    text,
    cpu: f.cpu === null ? null : w.footCpu(cpuText(f.cpu)),
    cpuHot: f.cpu !== null && f.cpu >= 50,
    alarm,
    tip: [alarm ? w.footShortOfMemory : "", popover ? w.footMemoryBySession : ""].filter(Boolean).join("\n"),
  };
}

/** Whether two answers show the same: the processor use compares as the shown percentage. */
export function sameShown(a: SideFootData, b: SideFootData): boolean {
  const cpu = (f: SideFootData) => (f.cpu === null ? null : cpuText(f.cpu));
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
