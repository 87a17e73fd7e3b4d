// How long a change of a project's files took to reach the screen: every change heard
// waits here until rows of its epoch are drawn, and the drawing gives one log line.

export const MAX_WAITING = 16;

export interface HeardChange {
  project: string;
  epoch: number;
  areas: string[];
}

interface Waiting {
  epoch: number;
  at: number;
  areas: string[];
  unfocused: boolean;
}

export class ChangeLedger {
  private highest = new Map<string, number>();
  private waiting = new Map<string, Waiting[]>();
  private staleCount = new Map<string, number>();
  private hiddenSince: number | null = null;
  private hiddenPeriods: [number, number][] = [];

  constructor(private readonly now: () => number = () => Date.now()) {}

  heard(change: HeardChange, unfocused: boolean): void {
    const { project, epoch } = change;
    this.highest.set(project, Math.max(this.highest.get(project) ?? -Infinity, epoch));
    const list = this.waiting.get(project) ?? [];
    if (list.length >= MAX_WAITING) {
      // A seventeenth change folds into the last one.
      const last = list[list.length - 1];
      last.epoch = Math.max(last.epoch, epoch);
      last.areas = [...new Set([...last.areas, ...change.areas])];
      last.unfocused ||= unfocused;
    } else list.push({ epoch, at: this.now(), areas: [...change.areas], unfocused });
    this.waiting.set(project, list);
  }

  hide(): void {
    this.hiddenSince ??= this.now();
  }

  /** How long the window was hidden. */
  shown(): number {
    if (this.hiddenSince === null) return 0;
    const at = this.now();
    this.hiddenPeriods.push([this.hiddenSince, at]);
    const took = at - this.hiddenSince;
    this.hiddenSince = null;
    return took;
  }

  knows(project: string): boolean {
    return this.highest.has(project);
  }

  /** Whether an answer of this epoch is older than a change already heard. */
  stale(project: string, epoch: number): boolean {
    return epoch < (this.highest.get(project) ?? -Infinity);
  }

  dropped(project: string): void {
    this.staleCount.set(project, (this.staleCount.get(project) ?? 0) + 1);
  }

  waits(project: string): number {
    return this.waiting.get(project)?.length ?? 0;
  }

  // The part of every hidden period that came after the change arrived.
  private hiddenAfter(at: number, now: number): number {
    let total = 0;
    const periods = this.hiddenSince === null ? this.hiddenPeriods : [...this.hiddenPeriods, [this.hiddenSince, now] as [number, number]];
    for (const [start, end] of periods) total += Math.max(0, end - Math.max(start, at));
    return total;
  }

  /** Settles the changes up to the drawn epoch; gives the log line, or null when none waited. */
  drawn(project: string, epoch: number, askedAt: number, answeredAt: number, now: number, renderMs?: number | null): string | null {
    const list = this.waiting.get(project) ?? [];
    const settled = list.filter((c) => c.epoch <= epoch);
    if (settled.length === 0) return null;
    const left = list.filter((c) => c.epoch > epoch);
    if (left.length > 0) this.waiting.set(project, left);
    else this.waiting.delete(project);

    let earliestAt = Infinity;
    let hidden = 0;
    for (const c of settled) {
      const h = this.hiddenAfter(c.at, now);
      if (c.at + h < earliestAt) {
        earliestAt = c.at + h;
        hidden = h;
      }
    }
    const delay = Math.round(now - earliestAt);
    const parts: string[] = [];
    if (hidden > 0) parts.push(`hidden for ${Math.round(hidden)}ms`);
    parts.push(`epoch ${Math.max(...settled.map((c) => c.epoch))}`);
    if (settled.length > 1) parts.push(`${settled.length} changes`);
    if (left.length > 0) parts.push(`${left.length} newer still read`);
    const stale = this.staleCount.get(project) ?? 0;
    if (stale > 0) {
      parts.push(`dropped ${stale} stale answer(s)`);
      this.staleCount.delete(project);
    }
    if (settled.some((c) => c.unfocused)) parts.push("window was unfocused");
    const read = Math.round(answeredAt - askedAt);
    const painted = Math.round(now - answeredAt);
    if (delay > 100) parts.push(`slow: asked after ${Math.round(askedAt - earliestAt)}ms, read in ${read}ms, painted in ${painted}ms`);
    else parts.push(`read in ${read}ms, painted in ${painted}ms`);
    if (renderMs !== undefined && renderMs !== null) parts.push(`rendered in ${Math.round(renderMs)}ms`);
    const areas = [...new Set(settled.flatMap((c) => c.areas))];
    return `[sidebar] ${areas.join(", ")} change of ${project} drawn in ${delay}ms (${parts.join(", ")})`;
  }

  /** Forgets the projects not kept. */
  forget(keep: Iterable<string>): void {
    const kept = new Set(keep);
    for (const map of [this.highest, this.waiting, this.staleCount] as Map<string, unknown>[])
      for (const key of [...map.keys()]) if (!kept.has(key)) map.delete(key);
  }
}
