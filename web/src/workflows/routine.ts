// A workflow's schedule as the page shows it: the weekdays Monday first, the options
// summary, and the next and last run worked out in local time.
import type { WorkflowRoutine } from "../api/workflows";
import { fromAppleSeconds } from "../lib/vocab/bots";

export const WEEKDAYS_SHOWN = [2, 3, 4, 5, 6, 7, 1];
export const DEFAULT_WEEKDAY = 2;
export const DEFAULT_FROM = 9;
export const DEFAULT_TO = 18;

// A workflow's `created` is in seconds since 2001; its `lastStarted` in milliseconds since 1970.
export const toDate = (seconds2001: number) => new Date(fromAppleSeconds(seconds2001));

/** Weekday numbers run 1 (Sunday) to 7 (Saturday). */
export const weekdayOf = (date: Date) => date.getDay() + 1;

/** A weekday switched on or off; the last one left stays on. */
export function toggleWeekday(routine: WorkflowRoutine, day: number): WorkflowRoutine {
  const days = routine.weekdays ?? [DEFAULT_WEEKDAY];
  if (days.includes(day)) {
    if (days.length === 1) return routine;
    return { ...routine, weekdays: days.filter((d) => d !== day) };
  }
  return { ...routine, weekdays: [...days, day].sort((a, b) => a - b) };
}

/** The hour range of an every-routine: the end always stays after the start. */
export function withHours(routine: WorkflowRoutine, from: number, to: number): WorkflowRoutine {
  const start = Math.min(Math.max(0, from), 22);
  return { ...routine, from: start, to: Math.min(23, Math.max(to, start + 1)) };
}

export function withoutHours(routine: WorkflowRoutine): WorkflowRoutine {
  const { from: _from, to: _to, ...rest } = routine;
  return rest;
}

const two = (n: number) => String(n).padStart(2, "0");
export const hourText = (hour: number) => `${two(hour)}:00`;

function atTime(day: Date, hour: number, minute: number): Date {
  const at = new Date(day);
  at.setHours(hour, minute, 0, 0);
  return at;
}

/** When the routine would start next, or null when it never starts by itself; the last
 * start in milliseconds since 1970, the creation in seconds since 2001, as listed. */
export function nextRun(routine: WorkflowRoutine, now: Date, lastStarted: number | null, created: number | null): Date | null {
  const hour = routine.hour ?? 9;
  const minute = routine.minute ?? 0;
  if (routine.kind === "daily") {
    const today = atTime(now, hour, minute);
    if (today > now) return today;
    const tomorrow = new Date(today);
    tomorrow.setDate(today.getDate() + 1);
    return tomorrow;
  }
  if (routine.kind === "weekly") {
    const days = routine.weekdays?.length ? routine.weekdays : [DEFAULT_WEEKDAY];
    for (let ahead = 0; ahead <= 8; ahead++) {
      const day = new Date(now);
      day.setDate(now.getDate() + ahead);
      const at = atTime(day, hour, minute);
      if (at > now && days.includes(weekdayOf(at))) return at;
    }
    return null;
  }
  if (routine.kind === "every") {
    const minutes = routine.minutes ?? 60;
    const base = lastStarted !== null ? lastStarted : created !== null ? toDate(created).getTime() : null;
    let next = base === null ? new Date(now) : new Date(base + minutes * 60000);
    if (next < now) next = new Date(now);
    if (routine.from !== undefined && routine.to !== undefined) {
      const from = routine.from;
      const to = routine.to;
      const h = next.getHours();
      if (h < from) return atTime(next, from, 0);
      if (h >= to) {
        const tomorrow = atTime(next, from, 0);
        tomorrow.setDate(tomorrow.getDate() + 1);
        return tomorrow;
      }
    }
    return next;
  }
  return null;
}

/** How many days `date` lies after `now`'s day (negative before it), by the local calendar. */
export function daysFrom(now: Date, date: Date): number {
  const a = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const b = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  return Math.round((b.getTime() - a.getTime()) / 86400000);
}

export const clockText = (date: Date) => `${two(date.getHours())}:${two(date.getMinutes())}`;
