// The shell's copy of the sidebar's rows. The sidebar hands over every change; the
// shell takes the active project's rows at once the first time and whenever a value the
// counters read moves, folds other bursts together, and leaves changes of workflow
// state alone (only the sidebar draws those).
import { useEffect, useRef, useState } from "react";
import { alertsOfRows, missionsWaiting, type RowsLike } from "./useShellCounters";

export const QUIET_MS = 150;
export const LONGEST_FOLD_MS = 1000;
export const LOG_EVERY_MS = 60_000;

type Rows = ReadonlyMap<string, unknown>;

// What of a project's rows only the sidebar draws: the stamps of the read itself and a
// workflow's run state. Everything else may feed a counter, the badge or the page
// alerts (unread messages, reviews, waiting missions), so a change of it is always taken.
const STAMPS = new Set(["epoch", "nextChangeAt", "missed"]);
const WORKFLOW_STATE = new Set(["running", "failed", "updated"]);

// JSON with the keys of every object sorted, so equal rows give equal text whatever
// order their keys came in.
function sortedJson(value: unknown): string {
  return JSON.stringify(value, (_key: string, v: unknown) => {
    if (v === null || typeof v !== "object" || Array.isArray(v)) return v;
    const o = v as Record<string, unknown>;
    return Object.fromEntries(Object.keys(o).sort().map((k) => [k, o[k]]));
  });
}

/** The rows without what only the sidebar draws; rows with equal outlines differ only in workflow state. */
export function rowsOutline(rows: unknown): string {
  if (rows === null || typeof rows !== "object" || Array.isArray(rows)) return sortedJson(rows ?? null);
  const r = rows as Record<string, unknown>;
  const kept: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(r)) {
    if (STAMPS.has(key)) continue;
    kept[key] =
      key === "workflows" && Array.isArray(value)
        ? value.map((w: unknown) =>
            w !== null && typeof w === "object" ? Object.fromEntries(Object.entries(w).filter(([k]) => !WORKFLOW_STATE.has(k))) : w,
          )
        : value;
  }
  return sortedJson(kept);
}

// What the counters read of the rows: the active project's alerts and the waiting
// missions of every project.
function countersOf(project: string | null, rows: Rows): string {
  const trees = rows as ReadonlyMap<string, RowsLike>;
  return JSON.stringify([alertsOfRows(project === null ? undefined : trees.get(project)), missionsWaiting(trees.values())]);
}

export interface FolderClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(timer: unknown): void;
}

const realClock: FolderClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

export class ActiveRowsFolder {
  private taken: Rows | null = null;
  private takenProject: string | null | undefined = undefined;
  private pending: Rows | null = null;
  private firstAt = 0;
  private timer: unknown = null;
  private windowStart: number;
  private takes = 0;
  private folded = 0;
  private skipped = 0;

  constructor(
    private readonly take: (rows: Rows) => void,
    private readonly log: (line: string) => void = (line) => console.info(line),
    private readonly clock: FolderClock = realClock,
  ) {
    this.windowStart = clock.now();
  }

  offer(project: string | null, rows: Rows): void {
    const firstOfProject = project !== null && this.taken !== null && !this.taken.has(project) && rows.has(project);
    if (this.taken === null || this.takenProject !== project || firstOfProject) {
      this.cancel();
      this.takenProject = project;
      this.set(rows);
      return;
    }
    const base = this.pending ?? this.taken;
    if (rows === base) return;
    if (project !== null && this.outlineOnly(project, base, rows)) {
      this.skipped++;
      return;
    }
    // The counters take a value from the rows only when it changed since the rows before,
    // and the page alerts' own reads may have moved it meanwhile: a folded-away step (two
    // unread, then read) would leave the counters behind. Such a change is taken at once.
    if (countersOf(project, rows) !== countersOf(project, this.taken)) {
      this.cancel();
      this.set(rows);
      return;
    }
    const now = this.clock.now();
    if (this.pending === null) this.firstAt = now;
    this.pending = rows;
    this.folded++;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    const wait = Math.max(0, Math.min(now + QUIET_MS, this.firstAt + LONGEST_FOLD_MS) - now);
    this.timer = this.clock.setTimeout(() => this.flush(), wait);
  }

  cancel(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.pending = null;
  }

  // Only the active project changed, and nothing of it that the shell reads.
  private outlineOnly(project: string, base: Rows, rows: Rows): boolean {
    for (const [key, value] of rows) if (key !== project && base.get(key) !== value) return false;
    for (const key of base.keys()) if (!rows.has(key)) return false;
    const before = base.get(project);
    const after = rows.get(project);
    if (before === undefined || after === undefined) return before === after;
    return rowsOutline(before) === rowsOutline(after);
  }

  private flush(): void {
    this.timer = null;
    const rows = this.pending;
    this.pending = null;
    if (rows === null) return;
    this.takes++;
    this.set(rows);
    const now = this.clock.now();
    if (now - this.windowStart < LOG_EVERY_MS) return;
    if (this.takes > 0 || this.skipped > 0) {
      this.log(
        `[sidebar] window shell took the active project's rows ${this.takes} time(s) after the sidebar was quiet in the last ${Math.round((now - this.windowStart) / 1000)} s (${this.folded} change(s) folded in, ${this.skipped} workflow-state-only change(s) left to the sidebar)`,
      );
    }
    this.windowStart = now;
    this.takes = 0;
    this.folded = 0;
    this.skipped = 0;
  }

  private set(rows: Rows): void {
    this.taken = rows;
    this.take(rows);
  }
}

/** The rows the shell's counters read: the sidebar's, folded as above. */
export function useActiveRows(project: string | null, rows: Rows): Rows {
  const [taken, setTaken] = useState<Rows>(rows);
  const folder = useRef<ActiveRowsFolder | null>(null);
  if (folder.current === null) folder.current = new ActiveRowsFolder(setTaken);
  useEffect(() => folder.current?.offer(project, rows), [project, rows]);
  useEffect(() => () => folder.current?.cancel(), []);
  return taken;
}
