// The sidebar's rows of every project and the badges of their worktrees, read through
// two read queues and kept fresh by hub changes, focus, visibility and timers. Equal
// answers keep the objects already drawn, so only changed rows redraw.
import type { HubChange } from "../../api";
import { ChangeLedger } from "./changeLedger";
import { createReadQueue, type ReadQueue } from "./readQueue";

export interface MissionRow {
  id: number | string;
  directory?: string | null;
  branch?: string | null;
  baseBranch?: string | null;
  phase?: string;
  wait?: unknown;
  [field: string]: unknown;
}

export interface ProjectRows {
  missions?: MissionRow[];
  channels?: { name: string; [f: string]: unknown }[];
  docs?: { name: string; [f: string]: unknown }[];
  workflows?: { id: string | number; [f: string]: unknown }[];
  cleaningWorktrees?: string[];
  missed?: boolean;
  epoch?: number;
  nextChangeAt?: number | null;
  [field: string]: unknown;
}

export interface WorktreeState {
  path: string;
  base?: string;
  target?: string;
  changed?: number;
  ahead?: number;
  behind?: number;
}

export interface RowsFetchers {
  projectTree(project: string): Promise<ProjectRows>;
  worktreeStates(project: string, force: boolean, worktrees: string[] | null): Promise<WorktreeState[]>;
}

export interface ProjectRowsOptions {
  fetch: RowsFetchers;
  first(): string | null;
  onTrees(trees: Map<string, ProjectRows>): void;
  onStates(states: Map<string, WorktreeState>): void;
  visible?(): boolean;
  focused?(): boolean;
  now?(): number;
}

// "seen.json" is how the hub watcher names a read mark written by another program.
const ROW_AREAS = ["missions", "issues", "channels", "messages", "seen", "seen.json", "docs", "workflows", "settings", "boost"];
export const MISSED_REREAD_MS = 1000;
export const HIDDEN_READ_MS = 5000;
export const FULL_FOCUS_MS = 3000;
const SIX_HOURS = 6 * 3600 * 1000;

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The worktrees that the rows name, as one text: a change of it means badges to read. */
export function worktreeSignature(rows: ProjectRows): string {
  const missions = (rows.missions ?? []).map((m) => [m.id, m.directory ?? "", m.branch ?? "", m.baseBranch ?? ""].join(":"));
  return `${missions.join("|")}clean:${(rows.cleaningWorktrees ?? []).join("|")}`;
}

export function atWork(rows: ProjectRows | undefined): boolean {
  return (rows?.missions ?? []).some((m) => m.phase === "working" || m.phase === "waiting" || !!m.wait);
}

// Lists keep the earlier object of every entry that is equal to the new one.
function keepList<T>(old: T[] | undefined, next: T[] | undefined, id: (x: T) => unknown): T[] | undefined {
  if (!old || !next) return next;
  const byId = new Map(old.map((x) => [JSON.stringify(id(x)), x]));
  return next.map((x) => {
    const was = byId.get(JSON.stringify(id(x)));
    return was !== undefined && same(was, x) ? was : x;
  });
}

/** The rows to draw: the old object when all is equal, else the new with equal entries kept. */
export function keepEqual(old: ProjectRows | undefined, next: ProjectRows): ProjectRows {
  if (!old) return next;
  const { epoch: _e, nextChangeAt: _n, ...a } = old;
  const { epoch: _e2, nextChangeAt: _n2, ...b } = next;
  if (same(a, b)) return old;
  return {
    ...next,
    missions: keepList(old.missions, next.missions, (m) => m.id),
    workflows: keepList(old.workflows, next.workflows, (w) => w.id),
    channels: keepList(old.channels, next.channels, (c) => c.name),
    docs: keepList(old.docs, next.docs, (d) => d.name),
  };
}

/** Whether a hub change concerns the rows, the badges, or every project. */
export function concerns(change: HubChange): { rows: boolean; badges: boolean; everyProject: boolean } {
  const none = change.areas.length === 0;
  return {
    rows: none || change.areas.some((a) => ROW_AREAS.includes(a)),
    badges: none || change.areas.includes("worktrees"),
    everyProject: change.project === "" && (none || change.areas.includes("settings")),
  };
}

export class ProjectRowsReader {
  readonly trees = new Map<string, ProjectRows>();
  readonly states = new Map<string, WorktreeState>();
  private rowKeys: string[] = [];
  private badgeKeys: string[] = [];
  private readonly ledger: ChangeLedger;
  private readonly rows: ReadQueue<string>;
  private readonly badges: ReadQueue<string>;
  private readonly asked = new Map<string, Set<string>>();
  private readonly signatures = new Map<string, string>();
  private readonly drawnEpoch = new Map<string, number>();
  private readonly kept = new Map<string, ProjectRows>();
  private readonly timers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly hiddenReads = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly deferredRows = new Set<string>();
  private deferredBadges = false;
  private everyAsked = false;
  private failedOnce = false;
  private lastFull = -Infinity;
  private readonly visible: () => boolean;
  private readonly focused: () => boolean;
  private readonly now: () => number;

  constructor(private readonly o: ProjectRowsOptions) {
    this.now = o.now ?? (() => Date.now());
    this.visible = o.visible ?? (() => typeof document === "undefined" || !document.hidden);
    this.focused = o.focused ?? (() => this.visible() && (typeof document === "undefined" || document.hasFocus()));
    this.ledger = new ChangeLedger(this.now);

    this.rows = createReadQueue<string, ProjectRows>({
      name: "projectTree",
      wanted: (key) => this.rowKeys.includes(key),
      first: o.first,
      fetch: (key) => o.fetch.projectTree(key),
      got: (key, value, askedAt) => this.gotRows(key, value, askedAt),
      failed: (key, error) => {
        if (error === "timeout") return;
        console.warn(`[sidebar] the rows of ${key} could not be read: ${error}`);
      },
      lazy: (key) => !this.badgeKeys.includes(key),
      eager: () => this.visible(),
      visible: this.visible,
      now: this.now,
    });

    this.badges = createReadQueue<string, WorktreeState[]>({
      name: "worktreeStates",
      wanted: (key) => this.badgeKeys.includes(key),
      first: o.first,
      fetch: (key, force) => {
        const asked = this.asked.get(key);
        this.asked.delete(key);
        const list = asked ? [...asked] : null;
        return o.fetch.worktreeStates(key, force, force ? list : null);
      },
      got: (key, value) => this.gotStates(key, value),
      failed: (key, error) => {
        if (error === "timeout") return;
        console.warn(`[sidebar] the worktrees of ${key} could not be looked at: ${error}`);
        this.failedOnce = true;
      },
      visible: this.visible,
      now: this.now,
    });
  }

  setKeys(rowKeys: string[], badgeKeys: string[] = rowKeys): void {
    this.rowKeys = rowKeys;
    this.badgeKeys = badgeKeys;
    this.rows.prune();
    this.badges.prune();
    this.ledger.forget(rowKeys);
  }

  private ordered(keys: string[]): string[] {
    const f = this.o.first();
    return f && keys.includes(f) ? [f, ...keys.filter((k) => k !== f)] : keys;
  }

  /** Rows of every project, and the badges of each once its rows are in (or after 150 ms). */
  readEverything(): void {
    this.everyAsked = false;
    this.failedOnce = false;
    this.lastFull = this.now();
    for (const key of this.ordered(this.rowKeys)) this.rows.read(key, false, key === this.o.first());
    for (const key of this.ordered(this.badgeKeys)) {
      let done = false;
      const badge = () => {
        if (done) return;
        done = true;
        this.badges.read(key);
      };
      this.rows.whenRead(key, badge);
      setTimeout(badge, 150);
    }
  }

  start(): void {
    if (this.visible()) this.readEverything();
    else this.everyAsked = true;
  }

  focus(): void {
    if (this.failedOnce || this.everyAsked || this.now() - this.lastFull >= FULL_FOCUS_MS) return this.readEverything();
    for (const key of this.deferredRows) this.rows.read(key, false, true);
    this.deferredRows.clear();
    if (this.deferredBadges) for (const key of this.badgeKeys) this.badges.read(key);
    this.deferredBadges = false;
  }

  hide(): void {
    this.ledger.hide();
  }

  show(): void {
    const hiddenFor = this.ledger.shown();
    for (const timer of this.hiddenReads.values()) clearTimeout(timer);
    this.hiddenReads.clear();
    // Blocks read while hidden are drawn one a frame, the active project first.
    const order = this.ordered([...this.kept.keys()]);
    if (order.length > 1) console.info(`[sidebar] drawing ${order.length} project block(s) read while hidden, one a frame`);
    order.forEach((key, i) => setTimeout(() => this.draw(key, this.kept.get(key)), i * 16));
    this.kept.clear();
    const work = this.everyAsked ? "every project" : `${this.deferredRows.size} deferred read(s)`;
    if (this.everyAsked || this.deferredRows.size > 0 || this.deferredBadges)
      console.info(
        `[sidebar] window shown after ${hiddenFor}ms hidden: reading ${work} (${this.everyAsked ? this.rowKeys.length : this.deferredRows.size} rows first, ${this.deferredBadges || this.everyAsked ? this.badgeKeys.length : 0} worktree badge(s) after them)`,
      );
    this.focus();
  }

  hubChanged(change: HubChange, unfocused = !this.focused()): void {
    const c = concerns(change);
    const projects = c.everyProject ? this.rowKeys : this.rowKeys.filter((k) => k === change.project);
    if (projects.length === 0) return;
    if (c.rows) for (const p of projects) this.ledger.heard({ project: p, epoch: change.epoch, areas: change.areas }, unfocused);
    if (!this.visible()) {
      if (c.everyProject) {
        this.everyAsked = true;
        return;
      }
      for (const p of projects) {
        if (c.rows) {
          this.deferredRows.add(p);
          if ((p === this.o.first() || this.badgeKeys.includes(p)) && !this.hiddenReads.has(p)) {
            this.hiddenReads.set(
              p,
              setTimeout(() => {
                this.hiddenReads.delete(p);
                if (!this.visible()) this.rows.read(p, false, false);
              }, HIDDEN_READ_MS),
            );
          }
        }
        if (c.badges) this.deferredBadges = true;
      }
      return;
    }
    if (c.everyProject) return this.readEverything();
    for (const p of projects) {
      if (c.badges && !c.rows) {
        this.badges.read(p, false, true);
        continue;
      }
      if (c.rows && (this.drawnEpoch.get(p) ?? -Infinity) >= change.epoch) {
        const line = this.ledger.drawn(p, change.epoch, this.now(), this.now(), this.now());
        if (line) console.info(`${line}, already read`);
        continue;
      }
      this.rows.soon(p);
      if (c.badges && this.badgeKeys.includes(p)) this.rows.whenRead(p, () => this.badges.read(p, false, true));
    }
  }

  /** The right pane counted other changes for a worktree than its badge shows. */
  worktreeChanges(project: string, worktree: string | null, initial: boolean, count: number | null): void {
    if (!this.badgeKeys.includes(project)) return;
    if (initial && count !== null) {
      const path = worktree ?? this.firstWorktree(project);
      const shown = path ? this.states.get(path)?.changed : undefined;
      if (shown === count) return;
      console.info(
        `[sidebar] syncing worktree badge mismatch for ${project}${worktree ? ` (${worktree})` : ""}: sidebar=${shown ?? 0}, pane=${count}`,
      );
    }
    const set = this.asked.get(project) ?? new Set<string>();
    set.add(worktree ?? "");
    this.asked.set(project, set);
    this.badges.read(project, true, true);
  }

  /** The worktree states of one badge project, as the periodic look does. */
  readBadges(key: string): void {
    this.badges.read(key);
  }

  refreshTree(key: string): void {
    this.rows.read(key, false, true);
  }

  /** The rows of every project with missions at work (the 15-second refresh). */
  refreshAtWork(): void {
    if (!this.visible()) return;
    const busy = this.rowKeys.filter((k) => atWork(this.trees.get(k)));
    if (busy.length > 0 && !this.focused())
      console.debug(`[sidebar] 15 s refresh of ${busy.length} project(s) with missions at work while unfocused`);
    for (const k of busy) this.rows.read(k);
  }

  stop(): void {
    this.rows.stop();
    this.badges.stop();
    for (const t of [...this.timers.values(), ...this.hiddenReads.values()]) clearTimeout(t);
  }

  private firstWorktree(project: string): string | null {
    const m = this.trees.get(project)?.missions?.find((x) => x.directory);
    return (m?.directory as string | undefined) ?? null;
  }

  private gotRows(key: string, value: ProjectRows, askedAt: number): boolean {
    const answeredAt = this.now();
    if (value.missed) {
      console.info(`[sidebar] rows of ${key} were not read in time under load; keeping the rows shown, reading again in ${MISSED_REREAD_MS}ms`);
      setTimeout(() => this.rows.read(key, false, true), MISSED_REREAD_MS);
      return true;
    }
    const epoch = typeof value.epoch === "number" ? value.epoch : 0;
    const drawn = this.drawnEpoch.get(key) ?? -Infinity;
    if (this.ledger.stale(key, epoch) && epoch <= drawn) {
      this.ledger.dropped(key);
      if (this.ledger.waits(key) === 0)
        console.info(`[sidebar] dropped rows of ${key} read at epoch ${epoch}, older than a change already drawn; reading again`);
      return false;
    }
    this.drawnEpoch.set(key, Math.max(drawn, epoch));
    const signature = worktreeSignature(value);
    if (this.signatures.has(key) && this.signatures.get(key) !== signature && this.badgeKeys.includes(key))
      this.badges.read(key, false, true);
    this.signatures.set(key, signature);
    this.timeNextChange(key, value.nextChangeAt);

    if (this.visible() || key === this.o.first()) {
      this.draw(key, value);
      const log = () => {
        const line = this.ledger.drawn(key, epoch, askedAt, answeredAt, this.now());
        if (line) console.info(line);
      };
      if (this.visible()) setTimeout(log, 0);
    } else this.kept.set(key, value);
    // Newer than what was drawn but older than the newest change: drawn, and read again.
    return !this.ledger.stale(key, epoch);
  }

  private draw(key: string, value: ProjectRows | undefined) {
    if (!value) return;
    const old = this.trees.get(key);
    const next = keepEqual(old, value);
    if (next === old) return;
    this.trees.set(key, next);
    this.o.onTrees(new Map(this.trees));
  }

  private gotStates(key: string, value: WorktreeState[]): void {
    if (!Array.isArray(value)) return;
    const paths = new Set(value.map((s) => s.path));
    let changed = false;
    // The project's paths that vanished leave; the rest are replaced by path.
    const before = this.projectPaths.get(key) ?? new Set<string>();
    for (const path of before) {
      if (!paths.has(path) && this.states.delete(path)) changed = true;
    }
    for (const s of value) {
      if (!same(this.states.get(s.path), s)) {
        this.states.set(s.path, s);
        changed = true;
      }
    }
    this.projectPaths.set(key, paths);
    if (changed) this.o.onStates(new Map(this.states));
  }

  private readonly projectPaths = new Map<string, Set<string>>();

  private timeNextChange(key: string, at: number | null | undefined) {
    clearTimeout(this.timers.get(key));
    this.timers.delete(key);
    if (typeof at !== "number") return;
    const wait = Math.min(SIX_HOURS, Math.max(0, at - this.now()) + 25);
    this.timers.set(
      key,
      setTimeout(() => {
        this.timers.delete(key);
        if (!this.rowKeys.includes(key)) return;
        if (this.visible()) {
          console.info(`[sidebar] timed change of ${key} due: reading its rows again`);
          this.rows.read(key, false, true);
        } else this.deferredRows.add(key);
      }, wait),
    );
  }
}
