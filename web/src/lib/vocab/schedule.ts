// Short lines about time and work: a schedule in words, today's momentum, memory and
// processor use, and compact counts.
import type { WorkflowRoutine } from "../../api/workflows";
import type { Words } from "../../i18n";
import "../../i18n/vocabTexts";
import { agentDisplayName } from "./agents";
import { sizeText } from "./missions";

const two = (n: number) => String(n).padStart(2, "0");

// Weekday formatters are costly to make; a few languages are kept, and all are dropped past that.
const MAX_FORMATTERS = 8;
const formatters = new Map<string, Intl.DateTimeFormat>();

function weekdayFormatter(language: string): Intl.DateTimeFormat {
  let f = formatters.get(language);
  if (!f) {
    if (formatters.size >= MAX_FORMATTERS) formatters.clear();
    f = new Intl.DateTimeFormat(language, { weekday: "short", timeZone: "UTC" });
    formatters.set(language, f);
  }
  return f;
}

export function weekdayFormatterCount(): number {
  return formatters.size;
}

/** Day 1 is Sunday, 7 Saturday; 2023-01-01 was a Sunday. */
function weekdayName(day: number, language: string): string {
  return weekdayFormatter(language).format(new Date(Date.UTC(2023, 0, day)));
}

const isEnglish = (words: Words) => words.language === "en" || words.language.startsWith("en-");

const phrases = new WeakMap<Words, Map<string, string>>();

function phrase(routine: WorkflowRoutine, words: Words): string {
  const time = `${two(routine.hour ?? 9)}:${two(routine.minute ?? 0)}`;
  switch (routine.kind) {
    case "daily":
      return words.daily(time);
    case "weekly": {
      const days = [...new Set(routine.weekdays ?? [])]
        .filter((d) => Number.isInteger(d) && d >= 1 && d <= 7)
        .sort((a, b) => a - b)
        .map((d) => weekdayName(d, words.language))
        .join(", ");
      return isEnglish(words) ? `${days} ${time}` : words.uiWeeklyAt(days, time);
    }
    case "every": {
      const minutes = routine.minutes ?? 60;
      const base = minutes % 60 === 0 ? words.everyHours(minutes / 60) : words.everyMinutes(minutes);
      const windowed = typeof routine.from === "number" && typeof routine.to === "number";
      return windowed ? `${base} ${two(routine.from!)}–${two(routine.to!)}` : base;
    }
    default:
      return "";
  }
}

/** A routine in a few words: «Daily 09:00», «Mon, Wed 09:05», «Every 2h 09–18». */
export function schedulePhrase(routine: WorkflowRoutine, words: Words): string {
  let cache = phrases.get(words);
  if (!cache) {
    cache = new Map();
    phrases.set(words, cache);
  }
  const key = JSON.stringify([routine.kind, routine.weekdays, routine.hour, routine.minute, routine.minutes, routine.from, routine.to]);
  let text = cache.get(key);
  if (text === undefined) {
    text = phrase(routine, words);
    cache.set(key, text);
  }
  return text;
}

export interface DayStats {
  missions: number;
  merged: number;
  workflows: number;
  streak: number;
  missionTotal: number;
  workflowTotal: number;
  mergeTotal: number;
  minutesToday: number;
}

// English says "1 mission", not "1 missions"; the other languages' texts have no plural.
function singular(text: string, count: number, plural: string, words: Words): string {
  return count === 1 && isEnglish(words) ? text.replace(new RegExp(`\\b${plural}\\b`), plural.slice(0, -1)) : text;
}

/** Today's work in one line; empty when nothing happened. */
export function todayLine(stats: DayStats, words: Words): string {
  if (stats.missions <= 0 && stats.workflows <= 0 && stats.streak <= 0) return "";
  const parts: string[] = [];
  if (stats.missions > 0) {
    if (stats.merged === 0) parts.push(singular(words.todayMissions(stats.missions), stats.missions, "missions", words));
    else if (stats.merged >= stats.missions) parts.push(words.todayAllMerged(stats.merged));
    else parts.push(words.todayMerged(stats.merged, stats.missions));
  }
  if (stats.workflows > 0) parts.push(singular(words.todayWorkflows(stats.workflows), stats.workflows, "workflows", words));
  if (stats.streak >= 2) parts.push(words.dayStreak(stats.streak));
  return parts.join(", ");
}

export function minutesText(minutes: number, words: Words): string {
  if (minutes < 60) return words.uiMinutes(minutes);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? words.uiHours(hours) : words.uiHoursMinutes(hours, rest);
}

/** The totals with today's minutes when there are any, else today's line. */
export function momentumLine(stats: DayStats, words: Words): string {
  if (stats.missionTotal > 0 || stats.workflowTotal > 0 || stats.mergeTotal > 0)
    return words.momentumDetailLine(stats.missionTotal, stats.workflowTotal, stats.mergeTotal, minutesText(stats.minutesToday, words));
  return todayLine(stats, words);
}

export interface MemoryFoot {
  memory: number;
  largest: [string, number] | null;
  cpu: number | null;
}

const NAME_LIMIT = 14;

function shortName(name: string): string {
  const chars = Array.from(name);
  return chars.length > NAME_LIMIT ? `${chars.slice(0, NAME_LIMIT).join("")}…` : name;
}

export function memoryLine(foot: MemoryFoot, words: Words): string {
  if (!foot.largest) return words.memoryUsed(sizeText(foot.memory));
  return words.memoryLargest(sizeText(foot.memory), shortName(agentDisplayName(foot.largest[0])), sizeText(foot.largest[1]));
}

/** The rounded percentage clamped to 0..100; «<1%» for a use above 0 that rounds to 0. */
export function cpuPercent(cpu: number): string {
  const shown = Math.min(100, Math.max(0, Math.round(cpu)));
  return shown === 0 && cpu > 0 ? "<1%" : `${shown}%`;
}

export function cpuLine(foot: Pick<MemoryFoot, "cpu">, words: Words): string {
  if (foot.cpu === null || !Number.isFinite(foot.cpu)) return "";
  return words.cpuUsed(cpuPercent(foot.cpu));
}

/** «1.2k» from a thousand on. */
export function shortCount(n: number): string {
  return n >= 1000 ? `${(n / 1000).toFixed(1)}k` : String(Math.round(n));
}
