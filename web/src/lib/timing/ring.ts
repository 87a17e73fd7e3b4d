// Where the page's time went: the last 64 named spans of 8 ms or more, and the plain
// words that explain a slow moment from them.

export interface Timing {
  name: string;
  start: number;
  end: number;
}

const SLOTS = 64;
const KEEP_MS = 8;
const ring: (Timing | null)[] = new Array(SLOTS).fill(null);
let next = 0;

const now = () => Date.now();

export function record(name: string, start: number, end: number): void {
  if (end - start < KEEP_MS) return;
  ring[next] = { name, start, end };
  next = (next + 1) % SLOTS;
}

export function timed<T>(name: string, work: () => T): T {
  const start = now();
  try {
    return work();
  } finally {
    record(name, start, now());
  }
}

export function recordsForTesting(): Timing[] {
  return ring.filter((r): r is Timing => r !== null);
}

export function resetRingForTesting(): void {
  ring.fill(null);
  next = 0;
}

// The time records cover inside the span, summed per name, largest first.
export function named(from: number, to: number): { total: number; parts: [string, number][] } {
  const sums = new Map<string, number>();
  let total = 0;
  for (const r of ring) {
    if (!r) continue;
    const overlap = Math.min(r.end, to) - Math.max(r.start, from);
    if (overlap <= 0) continue;
    sums.set(r.name, (sums.get(r.name) ?? 0) + overlap);
    total += overlap;
  }
  const parts = [...sums.entries()].sort((a, b) => b[1] - a[1]);
  return { total, parts };
}

function focusPhrase(): string {
  const canTell = typeof document !== "undefined" && typeof document.hasFocus === "function";
  return canTell && !document.hasFocus() ? "window unfocused" : "window focused";
}

export function heldBy(from: number, to: number): string {
  const length = Math.max(0, to - from);
  const { total, parts } = named(from, to);
  const rest = Math.max(0, Math.round(length - total));
  const focus = focusPhrase();
  if (parts.length === 0) return `nothing named ran for ${rest}ms (no frame given or work the page cannot name; ${focus})`;
  let text = `held by ${parts
    .slice(0, 3)
    .map(([name, ms]) => `${name} ${Math.round(ms)}ms`)
    .join(", ")}`;
  if (parts.length > 3) text += `, ${parts.length - 3} more`;
  if (rest >= KEEP_MS) text += `, ${rest}ms with nothing named`;
  return `${text} (${focus})`;
}

// Runs after the next frame was laid out and painted; waits while the page is hidden.
const waitingForShow: (() => void)[] = [];
let showListener = false;

export function afterFrame(callback: () => void): void {
  if (typeof document !== "undefined" && document.visibilityState === "hidden") {
    waitingForShow.push(callback);
    if (!showListener) {
      showListener = true;
      document.addEventListener("visibilitychange", () => {
        if (document.visibilityState === "hidden") return;
        for (const waiting of waitingForShow.splice(0)) afterFrame(waiting);
      });
    }
    return;
  }
  if (typeof requestAnimationFrame !== "function") {
    setTimeout(callback, 0);
    return;
  }
  requestAnimationFrame(() => {
    const frameAt = now();
    setTimeout(() => {
      const end = now();
      const busy = named(frameAt, end).total;
      record("layout and paint of a frame", frameAt, end - busy);
      callback();
    }, 0);
  });
}
