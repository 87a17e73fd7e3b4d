// Which efforts an agent takes, and the one rule for which agent a project starts
// with; the engines themselves are the shared vocabulary's.
import { EFFORT_LEVELS, ENGINES, type Engine } from "../lib/vocab/agents";

export type Effort = (typeof EFFORT_LEVELS)[number];

/** The words key of each effort's shown name. */
export const EFFORT_WORDS: Record<Effort, string> = {
  default: "effortDefault",
  low: "effortLow",
  medium: "effortMedium",
  high: "effortHigh",
  xhigh: "effortExtraHigh",
  max: "effortMax",
};

export function isEffort(value: unknown): value is Effort {
  return typeof value === "string" && (EFFORT_LEVELS as readonly string[]).includes(value);
}

/** Only these agents take an effort; every other one starts with "default". */
export function takesEffort(agent: string): boolean {
  return agent === "claude" || agent === "codex";
}

/** The engine a display name or an engine id names, case-insensitively. */
export function agentByName(word: string): Engine | null {
  const lower = word.trim().toLowerCase();
  if (lower === "") return null;
  return ENGINES.find((a) => a.id === lower || a.name.toLowerCase() === lower) ?? null;
}

function known(id: unknown): string | null {
  return typeof id === "string" && ENGINES.some((a) => a.id === id) ? id : null;
}

/** The project's default agent, else the first engine of the priority, else claude. */
export function baseAgent(defaultAgent: unknown, priority: readonly unknown[]): string {
  return known(defaultAgent) ?? priority.map(known).find((id) => id !== null) ?? "claude";
}

/** The agent a screen offers: picked this visit, else the base's stand-in, else the base. */
export function chosenAgent(picked: string | null, base: string, standIns: Readonly<Record<string, string>>): string {
  return picked ?? known(standIns[base]) ?? base;
}

/** The priority order in whichever shape the answer has: a list, or an object holding one. */
export function priorityList(answer: unknown): string[] {
  const list = Array.isArray(answer)
    ? answer
    : answer && typeof answer === "object"
      ? ((answer as Record<string, unknown>).order ?? (answer as Record<string, unknown>).priority)
      : null;
  if (!Array.isArray(list)) return [];
  return list
    .map((entry) => (typeof entry === "string" ? entry : (entry as { engine?: unknown } | null)?.engine))
    .filter((id): id is string => typeof id === "string");
}

/** Base engine to stand-in engine, from a map or a list of {engine, standIn}. */
export function standInMap(answer: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  const source = answer && typeof answer === "object" && "standIns" in answer ? (answer as { standIns: unknown }).standIns : answer;
  if (Array.isArray(source)) {
    for (const row of source) {
      const r = row as { engine?: unknown; standIn?: unknown } | null;
      if (typeof r?.engine === "string" && typeof r.standIn === "string") out[r.engine] = r.standIn;
    }
  } else if (source && typeof source === "object") {
    for (const [engine, standIn] of Object.entries(source)) if (typeof standIn === "string") out[engine] = standIn;
  }
  return out;
}
