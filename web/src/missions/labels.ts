// How later starts and routines read in the menus and notices.
import type { Words } from "../i18n";
import type { Routine } from "./schedule";

const two = (n: number) => String(n).padStart(2, "0");

export function clockText(hour: number, minute: number): string {
  return `${two(hour)}:${two(minute)}`;
}

/** Short weekday name of day number 1 (Sunday) to 7 in the language. */
export function shortDay(day: number, language: string): string {
  // 2023-01-01 was a Sunday.
  return new Intl.DateTimeFormat(language, { weekday: "short" }).format(new Date(2023, 0, day));
}

export function laterLabel(at: Date, now: Date, words: Words): string {
  const time = clockText(at.getHours(), at.getMinutes());
  const sameDay = at.toDateString() === now.toDateString();
  if (sameDay) return words.missionToday(time);
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  if (at.toDateString() === tomorrow.toDateString()) return words.missionTomorrow(time);
  return words.missionOnDay(at.getMonth() + 1, at.getDate(), shortDay(at.getDay() + 1, words.language), time);
}

export function routineLabel(routine: Routine | null, words: Words): string {
  if (routine === null) return words.routineOnce;
  if (routine.kind === "none") return words.routineWorkflow;
  const r = routine as { minutes?: number; hour?: number; minute?: number; weekdays?: number[] };
  const time = clockText(r.hour ?? 9, r.minute ?? 0);
  if (routine.kind === "every") {
    const minutes = r.minutes ?? 60;
    if (minutes === 60) return words.routineHourly;
    return minutes % 60 === 0 ? words.routineHours(minutes / 60) : words.routineMinutes(minutes);
  }
  if (routine.kind === "daily") return words.routineDaily(time);
  const days = r.weekdays && r.weekdays.length > 0 ? r.weekdays : [2];
  if (days.join(",") === "2,3,4,5,6") return words.routineWeekdays(time);
  return words.routineWeekly(days.map((d) => shortDay(d, words.language)).join(","), time);
}
