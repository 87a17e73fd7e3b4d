import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FetchQueue } from "./fetchQueue";

describe("the folder read queue", () => {
  let reads: { key: string; settle: () => void }[];
  let timedOut: string[];
  let queue: FetchQueue;

  beforeEach(() => {
    vi.useFakeTimers();
    reads = [];
    timedOut = [];
    queue = new FetchQueue(
      (key) => new Promise<void>((resolve) => reads.push({ key, settle: resolve })),
      (key) => timedOut.push(key),
    );
  });
  afterEach(() => vi.useRealTimers());

  const settle = async (key: string) => {
    reads.find((r) => r.key === key)!.settle();
    await vi.advanceTimersByTimeAsync(0);
  };

  it("runs four at once, the active project first among those waiting", async () => {
    for (const key of ["a", "b", "c", "d", "e", "f"]) queue.ask(key);
    queue.ask("f", true);
    expect(queue.inFlight()).toEqual(["a", "b", "c", "d"]);
    await settle("b");
    expect(queue.inFlight()).toEqual(["a", "c", "d", "f"]);
    await settle("a");
    expect(reads.map((r) => r.key)).toEqual(["a", "b", "c", "d", "f", "e"]);
  });

  it("reads once more after a read asked for while it ran, however often it was asked", async () => {
    queue.ask("a");
    queue.ask("a");
    queue.ask("a");
    await settle("a");
    expect(reads.map((r) => r.key)).toEqual(["a", "a"]);
    reads[1].settle();
    await vi.advanceTimersByTimeAsync(0);
    expect(queue.inFlight()).toEqual([]);
  });

  it("gives up a read after 20 s and frees its place", async () => {
    for (const key of ["a", "b", "c", "d", "e"]) queue.ask(key);
    await vi.advanceTimersByTimeAsync(19999);
    expect(timedOut).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(timedOut).toEqual(["a", "b", "c", "d"]);
    expect(queue.inFlight()).toEqual(["e"]);
  });

  it("forgets a project that left: its place, its repeat and its timer", async () => {
    queue.ask("a");
    queue.ask("a");
    queue.forget("a");
    await settle("a");
    await vi.advanceTimersByTimeAsync(30000);
    expect(reads.map((r) => r.key)).toEqual(["a"]);
    expect(timedOut).toEqual([]);
  });
});
