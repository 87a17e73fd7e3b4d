// The page's own record of where its time went: the last 64 named spans of 8 ms or
// more, and a plain-words explanation of any slow moment.

export interface Timing {
  name: string;
  start: number; // wall-clock milliseconds
  end: number;
}

const SLOTS = 64;
const SHORTEST = 8;
const ring: (Timing | null)[] = new Array(SLOTS).fill(null);
let next = 0;

export function record(name: string, start: number, end: number): void {
  if (end - start < SHORTEST) return;
  ring[next] = { name, start, end };
  next = (next + 1) % SLOTS;
}

/** Runs the work and records its time under the name, also when it fails. */
export function timed<T>(name: string, work: () => T): T {
  const start = Date.now();
  try {
    return work();
  } finally {
    record(name, start, Date.now());
  }
}

/** The records kept, oldest first. */
export function records(): Timing[] {
  const out: Timing[] = [];
  for (let i = 0; i < SLOTS; i++) {
    const entry = ring[(next + i) % SLOTS];
    if (entry) out.push(entry);
  }
  return out;
}

/** The named time within a span, summed per name over each record's overlap, largest first. */
export function named(from: number, to: number): { total: number; parts: [string, number][] } {
  const sums = new Map<string, number>();
  let total = 0;
  for (const r of records()) {
    const overlap = Math.min(r.end, to) - Math.max(r.start, from);
    if (overlap <= 0) continue;
    sums.set(r.name, (sums.get(r.name) ?? 0) + overlap);
    total += overlap;
  }
  const parts = [...sums.entries()].sort((a, b) => b[1] - a[1]);
  return { total, parts };
}

function focusPhrase(): string {
  const doc = typeof document !== "undefined" ? document : null;
  return doc && typeof doc.hasFocus === "function" && !doc.hasFocus() ? "window unfocused" : "window focused";
}

const ms = (n: number) => Math.round(n);

/** What held the page during a span, in plain words. */
export function heldBy(from: number, to: number): string {
  const length = Math.max(0, to - from);
  const { total, parts } = named(from, to);
  const rest = Math.max(0, length - total);
  const focus = focusPhrase();
  if (parts.length === 0) {
    return `nothing named ran for ${ms(rest)}ms (no frame given or work the page cannot name; ${focus})`;
  }
  let text = `held by ${parts.slice(0, 3).map(([name, n]) => `${name} ${ms(n)}ms`).join(", ")}`;
  if (parts.length > 3) text += `, ${parts.length - 3} more`;
  if (rest >= SHORTEST) text += `, ${ms(rest)}ms with nothing named`;
  return `${text} (${focus})`;
}

export function clearTimingsForTesting(): void {
  ring.fill(null);
  next = 0;
}
