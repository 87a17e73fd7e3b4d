// One queue per kind of read from the desktop program: at most four reads in flight,
// a slot kept for the active project, urgent reads ahead of the rest, a time limit per
// read with a few retries, and re-reads folded into the read under way.

export const MAX_READS = 4;
export const READ_LIMIT_MS = 20000;
export const SOON_MS = 40;
const RETRIES = 3;

export interface ReadQueueOptions<K, V> {
  name: string;
  wanted(key: K): boolean;
  first(): K | null;
  fetch(key: K, force: boolean): Promise<V>;
  // False: the answer is stale and the key is read again.
  got(key: K, value: V, askedAt: number): boolean | void;
  failed(key: K, error: string): void;
  ready?(key: K): boolean;
  eager?(key: K): boolean;
  lazy?(key: K): boolean;
  visible?(): boolean;
  now?(): number;
}

interface Waiting<K> {
  key: K;
  force: boolean;
  urgent: boolean;
}

export interface ReadQueue<K> {
  read(key: K, force?: boolean, urgent?: boolean): void;
  soon(key: K): void;
  busy(key: K): boolean;
  whenRead(key: K, callback: () => void): void;
  prune(): void;
  takeLate(): K[];
  stop(): void;
  resume(): void;
  // For the log and the tests: the keys being read, in start order.
  reading(): K[];
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function createReadQueue<K, V>(o: ReadQueueOptions<K, V>): ReadQueue<K> {
  const now = o.now ?? (() => Date.now());
  const visible = o.visible ?? (() => typeof document === "undefined" || !document.hidden);
  const ready = (key: K) => o.ready?.(key) ?? true;
  const lazy = (key: K) => o.lazy?.(key) ?? false;
  const eager = (key: K) => o.eager?.(key) ?? false;

  // Key → whether the read under way is urgent.
  const inFlight = new Map<K, { urgent: boolean; lazy: boolean }>();
  let waiting: Waiting<K>[] = [];
  const again = new Map<K, { force: boolean; urgent: boolean }>();
  const generation = new Map<K, number>();
  const lastStart = new Map<K, number>();
  const retries = new Map<K, number>();
  const retryTimers = new Map<K, ReturnType<typeof setTimeout>>();
  const soonTimers = new Map<K, ReturnType<typeof setTimeout>>();
  const limitTimers = new Map<K, ReturnType<typeof setTimeout>>();
  const idleCallbacks = new Map<K, (() => void)[]>();
  const completed = new Set<K>();
  let stopped = false;

  const othersThanFirst = (f: K | null, pick: (v: { urgent: boolean; lazy: boolean }) => boolean) => {
    let n = 0;
    for (const [k, v] of inFlight) if (k !== f && pick(v)) n++;
    return n;
  };

  function admits(key: K, urgent: boolean): boolean {
    if (inFlight.size >= MAX_READS) return false;
    const f = o.first();
    if (f !== null && key === f) return true;
    if (f !== null && othersThanFirst(f, () => true) >= MAX_READS - 1) return false;
    if (f !== null && inFlight.has(f) && !completed.has(f) && (!urgent || !completed.has(key))) return false;
    if (!urgent && othersThanFirst(f, (v) => !v.urgent) >= 2) return false;
    if (lazy(key) && othersThanFirst(null, (v) => v.lazy) >= (f !== null ? 2 : 3)) return false;
    return true;
  }

  function classOf(entry: Waiting<K>, f: K | null): number {
    if (f !== null && entry.key === f) return 0;
    if (entry.urgent) return lazy(entry.key) ? 2 : 1;
    return 3;
  }

  function sortWaiting() {
    const f = o.first();
    // A stable sort keeps first come, first served within a class.
    waiting = waiting.map((e, i) => ({ e, i })).sort((a, b) => classOf(a.e, f) - classOf(b.e, f) || a.i - b.i).map((x) => x.e);
  }

  function enqueue(key: K, force: boolean, urgent: boolean) {
    const there = waiting.find((e) => e.key === key);
    if (there) {
      there.force ||= force;
      if (urgent && !there.urgent) {
        // Moved to the urgent class: it queues behind the urgent entries already there.
        waiting = waiting.filter((e) => e !== there);
        there.urgent = true;
        waiting.push(there);
      }
    } else waiting.push({ key, force, urgent });
    sortWaiting();
  }

  function idle(key: K) {
    return !inFlight.has(key) && !again.has(key) && !soonTimers.has(key) && !waiting.some((e) => e.key === key);
  }

  function runIdleCallbacks() {
    for (const [key, callbacks] of [...idleCallbacks]) {
      if (!stopped && !idle(key)) continue;
      idleCallbacks.delete(key);
      for (const cb of callbacks) cb();
    }
  }

  function start(key: K, force: boolean, urgent: boolean) {
    const queued = waiting.find((e) => e.key === key);
    if (queued) {
      force ||= queued.force;
      urgent ||= queued.urgent;
      waiting = waiting.filter((e) => e !== queued);
    }
    inFlight.set(key, { urgent, lazy: lazy(key) });
    const askedAt = now();
    lastStart.set(key, askedAt);
    const gen = (generation.get(key) ?? 0) + 1;
    generation.set(key, gen);
    const current = () => generation.get(key) === gen;

    limitTimers.set(
      key,
      setTimeout(() => {
        if (!current()) return;
        generation.set(key, gen + 1);
        limitTimers.delete(key);
        const shown = visible() && ready(key);
        if (shown) console.warn(`[sidebar] ${o.name}(${String(key)}) timed out after ${READ_LIMIT_MS}ms; releasing slot`);
        else console.info(`[sidebar] ${o.name}(${String(key)}) timed out after ${READ_LIMIT_MS}ms while hidden; releasing slot until window shows`);
        o.failed(key, "timeout");
        release(key);
        if (shown) scheduleRetry(key);
      }, READ_LIMIT_MS),
    );

    let fetched: Promise<V>;
    try {
      fetched = o.fetch(key, force);
    } catch (err) {
      fetched = Promise.reject(err);
    }
    fetched.then(
      (value) => {
        if (!current()) return;
        clearTimeout(limitTimers.get(key));
        limitTimers.delete(key);
        retries.delete(key);
        if (!stopped && o.wanted(key)) {
          if (o.got(key, value, askedAt) === false) recordAgain(key, true, true);
        }
        release(key);
      },
      (err: unknown) => {
        if (!current()) return;
        clearTimeout(limitTimers.get(key));
        limitTimers.delete(key);
        o.failed(key, errorText(err));
        release(key);
        scheduleRetry(key);
      },
    );
  }

  function scheduleRetry(key: K) {
    const n = (retries.get(key) ?? 0) + 1;
    if (n > RETRIES) return;
    retries.set(key, n);
    clearTimeout(retryTimers.get(key));
    const wait = 1000 * 2 ** (n - 1);
    console.info(`[sidebar] scheduling ${o.name}(${String(key)}) retry #${n} in ${wait}ms`);
    retryTimers.set(
      key,
      setTimeout(() => {
        retryTimers.delete(key);
        if (o.wanted(key) && visible() && ready(key)) read(key, false, false);
      }, wait),
    );
  }

  function recordAgain(key: K, force: boolean, urgent: boolean) {
    const had = again.get(key);
    again.set(key, { force: force || !!had?.force, urgent: urgent || !!had?.urgent });
  }

  function release(key: K) {
    inFlight.delete(key);
    const f = o.first();
    completed.add(key);
    const re = again.get(key);
    if (re) {
      again.delete(key);
      const queueIt = key !== f && (waiting.some((e) => e.urgent) || (!re.urgent && waiting.length > 0));
      if (stopped || !o.wanted(key)) {
        // Nothing to read again.
      } else if (queueIt) enqueue(key, re.force, re.urgent);
      else start(key, re.force, re.urgent);
    }
    drain();
    runIdleCallbacks();
  }

  function drain() {
    if (stopped) return;
    sortWaiting();
    for (const entry of [...waiting]) {
      if (inFlight.size >= MAX_READS) break;
      if (!waiting.includes(entry)) continue;
      if (!o.wanted(entry.key)) {
        waiting = waiting.filter((e) => e !== entry);
        continue;
      }
      if (admits(entry.key, entry.urgent)) start(entry.key, entry.force, entry.urgent);
    }
  }

  function read(key: K, force = false, urgent = false) {
    if (stopped || !o.wanted(key)) return;
    if (inFlight.has(key)) {
      recordAgain(key, force, urgent);
      return;
    }
    if (admits(key, urgent)) start(key, force, urgent);
    else enqueue(key, force, urgent);
  }

  return {
    read,
    soon(key) {
      if (soonTimers.has(key)) return;
      if (inFlight.has(key)) {
        recordAgain(key, false, true);
        return;
      }
      const since = now() - (lastStart.get(key) ?? -Infinity);
      if (since >= SOON_MS || eager(key)) {
        read(key, false, true);
        return;
      }
      soonTimers.set(
        key,
        setTimeout(() => {
          soonTimers.delete(key);
          if (ready(key)) read(key, false, true);
          else runIdleCallbacks();
        }, SOON_MS - since),
      );
    },
    busy: (key) => inFlight.has(key),
    whenRead(key, callback) {
      if (stopped || idle(key)) return callback();
      idleCallbacks.set(key, [...(idleCallbacks.get(key) ?? []), callback]);
    },
    prune() {
      waiting = waiting.filter((e) => o.wanted(e.key));
      for (const key of [...again.keys()]) if (!o.wanted(key)) again.delete(key);
      for (const [key, timer] of [...soonTimers]) {
        if (o.wanted(key)) continue;
        clearTimeout(timer);
        soonTimers.delete(key);
      }
      runIdleCallbacks();
    },
    takeLate() {
      const keys = [...soonTimers.keys()];
      for (const timer of soonTimers.values()) clearTimeout(timer);
      soonTimers.clear();
      return keys;
    },
    stop() {
      stopped = true;
      for (const timer of [...soonTimers.values(), ...retryTimers.values()]) clearTimeout(timer);
      soonTimers.clear();
      retryTimers.clear();
      runIdleCallbacks();
    },
    resume() {
      stopped = false;
      drain();
    },
    reading: () => [...inFlight.keys()],
  };
}
