// A reader of one value from the desktop program: one read in flight and one more
// when asked during it, answers of an older generation ignored, equal values not set
// again, reads held back while the window is hidden or unfocused, and a time limit.
import { READ_LIMIT_MS } from "./readQueue";

export const FOCUS_REREAD_MS = 3000;

export interface GuardedReaderOptions<T> {
  fetch(): Promise<T>;
  set(value: T): void;
  equal?(a: T, b: T): boolean;
  // The line warned when a read passes the limit.
  timeoutLine: string;
  failed?(error: string): void;
  // Reads at once when this long passed since the last and none is under way, else this long later.
  debounceMs?: number;
  // While focused, a read every this long.
  pollMs?: number;
  deferring?(): boolean;
  focused?(): boolean;
  now?(): number;
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

function pageDeferring(): boolean {
  if (typeof document === "undefined") return false;
  if (document.documentElement.hasAttribute("data-smoke")) return false;
  return document.hidden || (typeof document.hasFocus === "function" && !document.hasFocus());
}

export class GuardedReader<T> {
  private running = false;
  private again = false;
  private generation = 0;
  private stopped = false;
  private shown: { value: T } | null = null;
  private lastRead = -Infinity;
  private deferred = false;
  private debounce: ReturnType<typeof setTimeout> | null = null;
  private poll: ReturnType<typeof setInterval> | null = null;
  private readonly o: GuardedReaderOptions<T>;
  private readonly now: () => number;

  constructor(options: GuardedReaderOptions<T>) {
    this.o = options;
    this.now = options.now ?? (() => Date.now());
    if (options.pollMs) {
      this.poll = setInterval(() => {
        if (this.o.focused?.() ?? !pageDeferring()) void this.read();
      }, options.pollMs);
    }
  }

  /** Whether a read is under way. */
  busy(): boolean {
    return this.running;
  }

  read(): Promise<void> {
    if (this.stopped) return Promise.resolve();
    if (this.running) {
      this.again = true;
      return Promise.resolve();
    }
    this.running = true;
    this.deferred = false;
    this.lastRead = this.now();
    const gen = ++this.generation;
    return new Promise<void>((resolve) => {
      let settled = false;
      const finish = () => {
        if (settled) return;
        settled = true;
        clearTimeout(limit);
        this.running = false;
        resolve();
        if (this.again && !this.stopped) {
          this.again = false;
          void this.read();
        }
      };
      const limit = setTimeout(() => {
        if (gen !== this.generation) return;
        // The late answer is dropped; the lock is free for the next read.
        this.generation++;
        console.warn(this.o.timeoutLine);
        finish();
      }, READ_LIMIT_MS);
      let fetched: Promise<T>;
      try {
        fetched = this.o.fetch();
      } catch (err) {
        fetched = Promise.reject(err);
      }
      fetched.then(
        (value) => {
          if (gen !== this.generation || this.stopped) return finish();
          const equal = this.o.equal ?? sameJson;
          if (!this.shown || !equal(this.shown.value, value)) {
            this.shown = { value };
            this.o.set(value);
          }
          finish();
        },
        (err: unknown) => {
          if (gen === this.generation && !this.stopped) this.o.failed?.(errorText(err));
          finish();
        },
      );
    });
  }

  /** A change of what it reads: read now or after the debounce, or note it while deferring. */
  changed(): void {
    if (this.stopped) return;
    if (this.o.deferring?.() ?? pageDeferring()) {
      this.deferred = true;
      return;
    }
    const wait = this.o.debounceMs ?? 0;
    if (wait <= 0) {
      void this.read();
      return;
    }
    if (this.debounce) return;
    if (!this.running && this.now() - this.lastRead >= wait) {
      void this.read();
      return;
    }
    this.debounce = setTimeout(() => {
      this.debounce = null;
      void this.read();
    }, wait);
  }

  /** The window got focus or became visible. */
  focus(): void {
    if (this.deferred || this.now() - this.lastRead >= FOCUS_REREAD_MS) void this.read();
  }

  stop(): void {
    this.stopped = true;
    this.generation++;
    if (this.debounce) clearTimeout(this.debounce);
    if (this.poll) clearInterval(this.poll);
  }
}
