// Rules of the project heads: the boost bolt's state, the boost total over the shown
// projects, and the later clock's tasks, time labels and preset times.
import type { SideProject } from "./model";

export interface BoostCounts {
  target: number;
  paused: number;
  open: number;
}

export interface BoostSummary {
  boosted: number;
  open: number;
  target: number;
  keys: string[];
  paused: number;
  pausedTarget: number;
  pausedOpen: number;
}

/** Over the shown projects with a folder: the boosted ones summed, and the paused ones. */
export function boostSummary(projects: SideProject[], boosts: Record<string, BoostCounts | undefined>): BoostSummary {
  const out: BoostSummary = { boosted: 0, open: 0, target: 0, keys: [], paused: 0, pausedTarget: 0, pausedOpen: 0 };
  for (const p of projects) {
    const b = boosts[p.key];
    if (!p.path || !b) continue;
    if (b.target > 0) {
      out.boosted += 1;
      out.open += b.open;
      out.target += b.target;
      out.keys.push(p.key);
    } else if (b.paused > 0) {
      out.paused += 1;
      out.pausedTarget += b.paused;
      out.pausedOpen += b.open;
    }
  }
  return out;
}

export function sameSummary(a: BoostSummary | null, b: BoostSummary): boolean {
  return !!a && JSON.stringify(a) === JSON.stringify(b);
}

export type TotalView =
  | { kind: "boosted"; open: number; target: number; over: boolean }
  | { kind: "paused"; open: number; target: number };

/** What the heading shows: the boosted projects' counts, else the paused ones', else nothing. */
export function boostTotal(s: BoostSummary): TotalView | null {
  if (s.boosted > 0) return { kind: "boosted", open: s.open, target: s.target, over: s.open > s.target };
  if (s.paused > 0) return { kind: "paused", open: s.pausedOpen, target: s.pausedTarget };
  return null;
}

export type BoltState = "off" | "on" | "over";

export function boltState(b: BoostCounts | undefined): BoltState {
  if (!b || b.target <= 0) return "off";
  return b.open > b.target ? "over" : "on";
}

/** The next boosted project after the active one, going round. */
export function nextBoosted(keys: string[], active: string | null): string | null {
  if (keys.length === 0) return null;
  const at = active === null ? -1 : keys.indexOf(active);
  return keys[(at + 1) % keys.length];
}

export interface LaterTask {
  id: string;
  at: number;
  text: string;
  title?: string;
  kind: string;
  state: string;
  project: string;
}

/** The project's waiting tasks by time. */
export function tasksOf(tasks: LaterTask[], p: SideProject): LaterTask[] {
  return tasks
    .filter((t) => t.state === "waiting" && (t.project === p.key || (!!p.path && t.project === p.path)))
    .sort((a, b) => a.at - b.at);
}

const two = (n: number) => String(n).padStart(2, "0");

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// The screen's words, of which the two day names are used.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type LabelWords = Record<string, any>;

/** "Today 14:05", "Tomorrow 09:00", else "03/07 09:00", in local time. */
export function timeLabel(at: number, now: number, w: LabelWords): string {
  const when = new Date(at);
  const time = `${two(when.getHours())}:${two(when.getMinutes())}`;
  const today = new Date(now);
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1);
  if (sameDay(when, today)) return w.sideLaterToday(time);
  if (sameDay(when, tomorrow)) return w.sideLaterTomorrow(time);
  return `${two(when.getMonth() + 1)}/${two(when.getDate())} ${time}`;
}

/** The first line of the task's text, else the fallback, cut to 36 characters. */
export function taskTitle(task: LaterTask, fallback: string): string {
  const first = task.text.split("\n")[0].trim();
  return Array.from(first || fallback).slice(0, 36).join("");
}

const MINUTE = 60_000;

/** One hour ahead rounded up to 5 minutes; 19:00 today when it fits; 09:00 tomorrow; 09:00 next Monday. */
export function laterPresets(now: number): number[] {
  const step = 5 * MINUTE;
  const first = Math.ceil((now + 60 * MINUTE) / step) * step;
  const today = new Date(now);
  const out = [first];
  const evening = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 19, 0).getTime();
  if (today.getHours() < 18 && evening - first > 15 * MINUTE) out.push(evening);
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1, 9, 0);
  out.push(tomorrow.getTime());
  if (tomorrow.getDay() !== 1) {
    const ahead = (8 - today.getDay()) % 7 || 7;
    out.push(new Date(today.getFullYear(), today.getMonth(), today.getDate() + ahead, 9, 0).getTime());
  }
  return out;
}

/** The value of a local date-and-time field. */
export function localInput(at: number): string {
  const d = new Date(at);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}
