// Reading a schedule or a later start time out of the first line of a request, in
// English and Korean phrasings, and the routines' equality.

export type Routine =
  | { kind: "none" }
  | { kind: "every"; minutes: number }
  | { kind: "daily"; hour: number; minute: number }
  | { kind: "weekly"; weekdays: number[]; hour: number; minute: number };

export interface LaterStart {
  id: string;
  at: number;
  label: string;
}

export interface TimeOfDay {
  hour: number;
  minute: number;
}

export const WEEKDAYS: Routine = { kind: "weekly", weekdays: [2, 3, 4, 5, 6], hour: 9, minute: 0 };

/** Menu presets, in order. */
export const ROUTINE_PRESETS: Routine[] = [
  { kind: "daily", hour: 9, minute: 0 },
  WEEKDAYS,
  { kind: "weekly", weekdays: [2], hour: 9, minute: 0 },
  { kind: "every", minutes: 60 },
];

type Loose = { kind: string; minutes?: number; hour?: number; minute?: number; weekdays?: number[] };

export function sameRoutine(a: Routine | null, b: Routine | null): boolean {
  if (a === null || b === null) return a === b;
  const x = a as Loose;
  const y = b as Loose;
  const days = (r: Loose) => (r.weekdays ?? []).join(",");
  return x.kind === y.kind && x.hour === y.hour && x.minute === y.minute && x.minutes === y.minutes && days(x) === days(y);
}

// "At the start of a word": nothing of a word just before.
const WORD_START = "(?<![\\p{L}\\p{N}_])";

/** The request's first non-blank line, trimmed; null when longer than 120 characters. */
export function firstLine(text: string): string | null {
  const line = text.split("\n").find((l) => l.trim() !== "")?.trim() ?? "";
  return line.length > 120 ? null : line;
}

/** A time of day named in a lower-case line, the first form that matches. */
export function readTimeOfDay(line: string): TimeOfDay | null {
  let hour: number;
  let minute = 0;
  let afternoon = false;
  let morning = false;
  const korean = /(오전|오후|아침|저녁|밤|새벽|낮)?\s*(\d{1,2})\s*시(?!간)(?:\s*(\d{1,2})\s*분|\s*(반))?/u.exec(line);
  const clock = new RegExp(`${WORD_START}(\\d{1,2}):(\\d{2})(?:\\s*(a\\.m\\.|p\\.m\\.|am(?![a-z])|pm(?![a-z])))?`, "u").exec(line);
  const bare = new RegExp(`${WORD_START}(\\d{1,2})\\s*(a\\.m\\.|p\\.m\\.|am(?![a-z])|pm(?![a-z]))`, "u").exec(line);
  const at = /\bat\s+(\d{1,2})(?!\d)(?!\s*(?:%|percent|minutes?|hours?)(?![a-z]))/.exec(line);
  if (korean) {
    const word = korean[1];
    hour = Number(korean[2]);
    if (korean[3] !== undefined) minute = Number(korean[3]);
    else if (korean[4]) minute = 30;
    afternoon = word === "오후" || word === "저녁" || word === "밤" || (word === "낮" && hour < 6);
    morning = word === "오전" || word === "아침" || word === "새벽";
  } else if (clock) {
    hour = Number(clock[1]);
    minute = Number(clock[2]);
    afternoon = clock[3]?.startsWith("p") ?? false;
    morning = clock[3]?.startsWith("a") ?? false;
  } else if (bare) {
    hour = Number(bare[1]);
    afternoon = bare[2].startsWith("p");
    morning = !afternoon;
  } else if (at) {
    hour = Number(at[1]);
  } else {
    return null;
  }
  if (afternoon && hour < 12) hour += 12;
  if (morning && hour === 12) hour = 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return null;
  return { hour, minute };
}

const DAY_NAMES = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"];
const KOREAN_DAYS = "일월화수목금토";

function everyMinutes(line: string): number | null {
  const korean = /(\d+)\s*(시간|분)\s*(?:마다|간격)/u.exec(line);
  if (korean && Number(korean[1]) > 0) return Number(korean[1]) * (korean[2] === "시간" ? 60 : 1);
  const english = /\bevery\s+(\d+)\s*(hours|hour|hrs|hr|minutes|minute|mins|min)\b/.exec(line);
  if (english && Number(english[1]) > 0) return Number(english[1]) * (english[2].startsWith("h") ? 60 : 1);
  if (/매\s*시간/u.test(line) || /한\s*시간\s*마다/u.test(line) || /\bevery\s+hour\b/.test(line) || /\bhourly\b/.test(line)) return 60;
  if (/\bevery\s+half\s+(?:an\s+)?hour\b/.test(line)) return 30;
  return null;
}

function namedDays(line: string): number[] | null {
  const letters = `[${KOREAN_DAYS}](?:\\s*[,/、·]?\\s*[${KOREAN_DAYS}])*`;
  const korean =
    new RegExp(`(?:매주\\s*)?(${letters})\\s*요일\\s*마다`, "u").exec(line) ?? new RegExp(`매주\\s*(${letters})\\s*요일`, "u").exec(line);
  if (korean) return [...korean[1]].filter((c) => KOREAN_DAYS.includes(c)).map((c) => KOREAN_DAYS.indexOf(c) + 1);
  const day = `(?:${DAY_NAMES.join("|")})`;
  const english = new RegExp(`\\b(?:every|each)\\s+(${day}(?:\\s*(?:,|\\band\\b|&)\\s*${day})*)\\b`).exec(line);
  const plural = new RegExp(`\\bon\\s+(${day})s\\b`).exec(line);
  const list = english?.[1] ?? plural?.[1];
  if (!list) return null;
  return DAY_NAMES.map((name, i) => (new RegExp(`\\b${name}`).test(list) ? i + 1 : 0)).filter((n) => n > 0);
}

/** A repeat named in the line, the first form that applies. */
export function readRoutine(line: string): Routine | null {
  const minutes = everyMinutes(line);
  if (minutes !== null) return { kind: "every", minutes };
  const time = readTimeOfDay(line);
  const weekdays =
    /평일|주중|월요일부터\s*금요일/u.test(line) || /\bevery\s+weekday\b/.test(line) || /\bweekdays\b/.test(line) ||
    /\bmonday\s+(?:to|through)\s+friday\b/.test(line);
  if (weekdays && time) return { kind: "weekly", weekdays: [2, 3, 4, 5, 6], ...time };
  const days = namedDays(line);
  if (days) return { kind: "weekly", weekdays: [...new Set(days)].sort((a, b) => a - b), ...(time ?? { hour: 9, minute: 0 }) };
  const daily =
    /매일|날마다/u.test(line) || /\bevery\s*day\b/.test(line) || /\bdaily\b/.test(line) || /\beach\s+day\b/.test(line) ||
    /\bevery\s+(?:morning|evening|night)\b/.test(line);
  if (daily && time) return { kind: "daily", ...time };
  return null;
}

function atTime(day: Date, time: TimeOfDay, plusDays: number): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() + plusDays, time.hour, time.minute, 0, 0);
}

/** The moment a later start named in the line begins, or null. */
export function readLaterStart(line: string, now: Date): Date | null {
  const relative =
    /(\d+)\s*(분|시간)\s*(?:후|뒤)/u.exec(line) ?? /\bin\s+(\d+)\s*(minutes|minute|mins|min|hours|hour|hrs|hr)\b/.exec(line);
  if (relative && Number(relative[1]) > 0) {
    const hours = relative[2] === "시간" || relative[2].startsWith("h");
    return new Date(now.getTime() + Number(relative[1]) * (hours ? 3_600_000 : 60_000));
  }
  if (/한\s*시간\s*(?:후|뒤)/u.test(line) || /\bin\s+an\s+hour\b/.test(line)) return new Date(now.getTime() + 3_600_000);
  if (/반\s*시간\s*(?:후|뒤)/u.test(line) || /\bin\s+half\s+an\s+hour\b/.test(line)) return new Date(now.getTime() + 1_800_000);

  let dayOffset: number | null = null;
  if (/모레/u.test(line) || /\bday\s+after\s+tomorrow\b/.test(line)) dayOffset = 2;
  else if (/내일/u.test(line) || /\btomorrow\b/.test(line)) dayOffset = 1;
  else if (/오늘/u.test(line) || /\btonight\b/.test(line) || /\btoday\b/.test(line) || /\bthis\s+(?:morning|afternoon|evening)\b/.test(line))
    dayOffset = 0;

  let time = readTimeOfDay(line);
  if (time) {
    const marked =
      /오전|오후|아침|저녁|밤|새벽|낮/u.test(line) || /(?:am|pm)(?![a-z])/.test(line) || /a\.m\.|p\.m\./.test(line) || /\d{1,2}:\d{2}/.test(line);
    const evening = /\btonight\b/.test(line) || /\bthis\s+evening\b/.test(line);
    if ((!marked && time.hour >= 1 && time.hour <= 6) || (evening && time.hour < 12)) time = { ...time, hour: time.hour + 12 };
  }

  if (dayOffset !== null) {
    let at = time;
    if (!at) {
      if (/밤|저녁/u.test(line) || /\btonight\b/.test(line) || /\bevening\b/.test(line)) at = { hour: 21, minute: 0 };
      else if (dayOffset === 0) return null;
      else at = { hour: 9, minute: 0 };
    }
    const start = atTime(now, at, dayOffset);
    return start.getTime() > now.getTime() ? start : null;
  }

  const saysHour =
    /시(?:\s*\d+\s*분|\s*반)?\s*에/u.test(line) || /\bat\s+\d{1,2}(?::\d{2}|\s*(?:am(?![a-z])|pm(?![a-z])|a\.m\.|p\.m\.))/.test(line);
  if (time && saysHour) {
    const today = atTime(now, time, 0);
    return today.getTime() > now.getTime() ? today : atTime(now, time, 1);
  }
  return null;
}

export interface Reading {
  routine: Routine | null;
  later: Date | null;
}

/** Both readings of a request: a repeat wins over a later start. */
export function readSchedule(text: string, now: Date): Reading {
  const line = firstLine(text);
  if (line === null) return { routine: null, later: null };
  const lower = line.toLowerCase();
  const routine = readRoutine(lower);
  return { routine, later: routine ? null : readLaterStart(lower, now) };
}
