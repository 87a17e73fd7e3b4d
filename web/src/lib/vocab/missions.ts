// What every screen says about a mission: why it waits, its short note, its stage
// with the time spent in it, and its checks.
import type { Words } from "../../i18n";
import "../../i18n/vocabTexts";

export type WaitDetail =
  | { kind: "cpuHigh"; loadPerCpu: number; threshold: number }
  | { kind: "coreLimit"; active: number; limit: number; cores: number }
  | { kind: "memoryCap"; active: number; limit: number; physical: number }
  | { kind: "memoryPressure"; pressure: string }
  | { kind: "memoryLow"; available: number; needed: number; active: number; settling: number }
  | { kind: "queueAhead"; ahead: number; room: number }
  | { kind: "after"; tickets: string[] };

export interface MissionLike {
  id?: number;
  folder?: string;
  merged?: boolean;
  paused?: boolean;
  stuck?: boolean;
  blocked?: boolean;
  conflict?: boolean;
  onHold?: boolean;
  resting?: boolean;
  working?: boolean;
  waiting?: boolean;
  place?: number | null;
  wait?: string | null; // "place" or "memory"
  queued?: boolean;
  started?: boolean;
  finished?: boolean;
  drafting?: boolean;
  stage?: string | null;
  stageBase?: string | null;
  stageSince?: number | null; // milliseconds since 1970
  waitReason?: string | null;
  waitDetail?: WaitDetail | null;
  trust?: string | null;
  weakPoints?: string[] | null;
}

/** «500MB» below 1000 MB, «1.5GB» from there. */
export function sizeText(bytes: number): string {
  const mb = bytes / 1048576;
  if (Math.round(mb) < 1000) return `${Math.round(mb)}MB`;
  return `${(mb / 1024).toFixed(1)}GB`;
}

const FIELDS: Record<WaitDetail["kind"], string[]> = {
  cpuHigh: ["loadPerCpu", "threshold"],
  coreLimit: ["active", "limit", "cores"],
  memoryCap: ["active", "limit", "physical"],
  memoryPressure: ["pressure"],
  memoryLow: ["available", "needed", "active", "settling"],
  queueAhead: ["ahead", "room"],
  after: ["tickets"],
};

export function sameWaitDetail(a: WaitDetail | null | undefined, b: WaitDetail | null | undefined): boolean {
  if (!a || !b) return !a && !b;
  if (a.kind !== b.kind) return false;
  const left = a as unknown as Record<string, unknown>;
  const right = b as unknown as Record<string, unknown>;
  return (FIELDS[a.kind] ?? []).every((field) => JSON.stringify(left[field]) === JSON.stringify(right[field]));
}

function detailText(d: WaitDetail, words: Words): string {
  switch (d.kind) {
    case "cpuHigh":
      return words.waitReasonCpuHigh(d.loadPerCpu.toFixed(1), d.threshold.toFixed(1));
    case "coreLimit":
      return words.waitReasonCoreLimit(d.active, d.limit, d.cores);
    case "memoryCap":
      return words.waitReasonMemoryCap(d.active, d.limit, sizeText(d.physical));
    case "memoryPressure":
      return d.pressure === "critical" ? words.waitReasonMemoryPressureCritical : words.waitReasonMemoryPressureWarning;
    case "memoryLow":
      return d.settling > 0
        ? words.waitReasonMemoryLowSettling(sizeText(d.available), sizeText(d.needed), d.settling)
        : words.waitReasonMemoryLow(sizeText(d.available), sizeText(d.needed));
    case "queueAhead":
      return words.waitReasonQueueAhead(d.ahead, d.room);
    case "after":
      return d.tickets.length > 0 ? words.waitReasonAfter(d.tickets.join(", ")) : "";
  }
  return "";
}

/** Why the mission waits, in the user's words; empty when nothing says. */
export function waitText(mission: MissionLike, words: Words): string {
  if (mission.waitDetail) return detailText(mission.waitDetail, words);
  const reason = mission.waitReason?.trim();
  if (reason) return reason;
  if (mission.wait === "place") return words.waitReasonPlaceFallback;
  if (mission.wait === "memory") return words.waitReasonMemoryFallback;
  return "";
}

function elapsed(seconds: number, words: Words): string {
  if (seconds >= 3600) return words.uiHoursMinutes(Math.floor(seconds / 3600), Math.floor((seconds % 3600) / 60));
  if (seconds >= 60) return words.uiMinutesSeconds(Math.floor(seconds / 60), seconds % 60);
  return words.uiSeconds(seconds);
}

export function stageText(mission: MissionLike, now: number, words: Words): string {
  if (mission.stageBase && typeof mission.stageSince === "number") {
    const seconds = Math.max(0, Math.floor((now - mission.stageSince) / 1000));
    return `${mission.stageBase}, ${elapsed(seconds, words)}`;
  }
  return mission.stage ?? "";
}

export function missionNote(mission: MissionLike, words: Words, stage?: string): string {
  if (mission.paused) return words.notePaused;
  if (mission.stuck) return words.noteStuck;
  if (mission.blocked || mission.conflict) return words.noteBlocked;
  const shown = stage ?? mission.stage ?? "";
  if (shown !== "") return shown;
  if (mission.onHold || (mission.resting && mission.working)) return words.noteWaiting;
  if (mission.waiting) return words.noteInLine(mission.place ?? 1);
  if (mission.wait === "memory") return words.noteMemory;
  if (mission.wait === "place") return words.notePlace;
  if (mission.queued) return words.noteQueued;
  if (mission.started === false) return words.notePreparing;
  if (mission.finished) return words.noteTesting;
  if (mission.drafting) return words.noteDrafting;
  return words.noteWorking;
}

export function needsAttention(mission: MissionLike): boolean {
  return !mission.paused && Boolean(mission.stuck || mission.blocked || mission.conflict);
}

export type Check = { passed?: boolean | null };

export function checkMark(check: Check): string {
  return check.passed === true ? "✓" : check.passed === false ? "✕" : "○";
}

export function checkWord(check: Check): string {
  return check.passed === true ? "passed" : check.passed === false ? "failed" : "unchecked";
}

export function trustTag(mission: MissionLike): "free" | "weak" | "" {
  if (mission.trust === "free") return "free";
  return mission.weakPoints && mission.weakPoints.length > 0 ? "weak" : "";
}

export function lastLines(text: string, n = 8): string {
  return text.replace(/\s+$/, "").split("\n").slice(-n).join("\n");
}

export function latestMissionIn<M extends MissionLike>(missions: readonly M[], folder: string): M | null {
  let best: M | null = null;
  for (const m of missions)
    if (!m.merged && m.folder === folder && typeof m.id === "number" && (!best || m.id > (best.id ?? -Infinity))) best = m;
  return best;
}

/** The number of a branch named like a ticket key ("SHOP-12" gives 12). */
export function ticketNumber(branch: string): number | null {
  const match = /^[A-Z][A-Z0-9]*-(\d+)$/.exec(branch);
  if (!match) return null;
  const n = Number(match[1]);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}
