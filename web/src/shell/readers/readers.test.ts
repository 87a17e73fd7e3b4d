import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChangeLedger } from "./changeLedger";
import { GuardedReader } from "./guardedReader";
import { ProjectRowsReader, concerns, type ProjectRows } from "./projectRows";
import { createReadQueue, type ReadQueueOptions } from "./readQueue";

interface Pending {
  key: string;
  force: boolean;
  resolve(value: unknown): void;
  reject(err: unknown): void;
}

let lines: string[];
beforeEach(() => {
  vi.useFakeTimers();
  lines = [];
  vi.spyOn(console, "info").mockImplementation((l: unknown) => void lines.push(String(l)));
  vi.spyOn(console, "warn").mockImplementation((l: unknown) => void lines.push(String(l)));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const flush = () => vi.advanceTimersByTimeAsync(0);

function queue(first: string | null, extra: Partial<ReadQueueOptions<string, unknown>> = {}) {
  const pending: Pending[] = [];
  const got: [string, unknown][] = [];
  const failed: [string, string][] = [];
  const q = createReadQueue<string, unknown>({
    name: "projectTree",
    wanted: () => true,
    first: () => first,
    fetch: (key, force) => new Promise((resolve, reject) => pending.push({ key, force, resolve, reject })),
    got: (key, value) => void got.push([key, value]),
    failed: (key, error) => void failed.push([key, error]),
    visible: () => true,
    ...extra,
  });
  const answer = async (key: string, value: unknown = `rows of ${key}`) => {
    const i = pending.findIndex((p) => p.key === key);
    const [p] = pending.splice(i, 1);
    p.resolve(value);
    await flush();
  };
  return { q, pending, got, failed, answer };
}

describe("the read queue", () => {
  it("reads at most four at once and keeps a slot for the active project, which never waits", async () => {
    const { q, pending, answer } = queue("p9");
    for (let i = 0; i < 10; i++) q.soon(`p${i}`);
    expect(q.reading()).toEqual(["p0", "p1", "p2", "p9"]);
    expect(pending.length).toBe(4);
    // Others hold at most three slots: the next in line starts when one of theirs is free.
    await answer("p9");
    expect(q.reading()).toEqual(["p0", "p1", "p2"]);
    await answer("p1");
    expect(q.reading()).toEqual(["p0", "p2", "p3"]);
  });

  it("starts the active project's read first and holds back keys never read until it answers", async () => {
    const { q, answer } = queue("p0");
    q.read("p0", false, false);
    q.read("p1", false, true);
    q.read("p2", false, false);
    expect(q.reading()).toEqual(["p0"]);
    await answer("p0");
    expect(q.reading()).toEqual(["p1", "p2"]);
  });

  it("limits non-urgent reads of other keys to two, and lets an urgent one past", async () => {
    const { q, answer } = queue("a", { lazy: (k) => k.startsWith("lazy") });
    q.read("a");
    await answer("a");
    for (const k of ["b", "c", "d"]) q.read(k);
    expect(q.reading()).toEqual(["b", "c"]);
    q.read("d", false, true);
    expect(q.reading()).toEqual(["b", "c", "d"]);
  });

  it("frees a slot after 20 s without an answer, ignores the late answer, and retries after 1, 2 and 4 s but not a fourth time", async () => {
    const { q, pending, got, failed } = queue(null);
    q.read("slow");
    const late = pending[0];
    await vi.advanceTimersByTimeAsync(20000);
    expect(failed).toEqual([["slow", "timeout"]]);
    expect(q.busy("slow")).toBe(false);
    expect(lines).toContain("[sidebar] projectTree(slow) timed out after 20000ms; releasing slot");
    late.resolve("too late");
    await flush();
    expect(got).toEqual([]);
    const starts: number[] = [];
    for (const wait of [1000, 2000, 4000]) {
      const before = pending.length;
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(pending.length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(pending.length).toBe(before + 1);
      starts.push(wait);
      await vi.advanceTimersByTimeAsync(20000);
    }
    await vi.advanceTimersByTimeAsync(60000);
    expect(pending.length).toBe(4);
    expect(failed.length).toBe(4);
    expect(lines.filter((l) => l.includes("retry #"))).toEqual([
      "[sidebar] scheduling projectTree(slow) retry #1 in 1000ms",
      "[sidebar] scheduling projectTree(slow) retry #2 in 2000ms",
      "[sidebar] scheduling projectTree(slow) retry #3 in 4000ms",
    ]);
  });

  it("logs a time-out while hidden as information and does not retry", async () => {
    const { q, pending } = queue(null, { visible: () => false });
    q.read("p");
    await vi.advanceTimersByTimeAsync(20000);
    expect(lines).toContain("[sidebar] projectTree(p) timed out after 20000ms while hidden; releasing slot until window shows");
    await vi.advanceTimersByTimeAsync(10000);
    expect(pending.length).toBe(1);
  });

  it("folds asks during a read into one re-read, keeping force, and reads a stale answer again", async () => {
    const stale = new Set(["p"]);
    const { q, pending, answer } = queue(null, { got: (key) => !stale.delete(key) });
    q.read("p");
    q.read("p", true);
    q.read("p");
    expect(pending.length).toBe(1);
    await answer("p");
    // The answer was stale and a re-read was asked: one more read, forced.
    expect(pending.map((p) => p.force)).toEqual([true]);
    await answer("p");
    expect(pending.length).toBe(0);
  });

  it("reads soon at once after 40 ms, else when they are up, and runs idle callbacks after", async () => {
    const { q, pending, answer } = queue(null);
    q.soon("p");
    expect(pending.length).toBe(1);
    await answer("p");
    q.soon("p");
    expect(pending.length).toBe(0);
    let idle = false;
    q.whenRead("p", () => (idle = true));
    expect(idle).toBe(false);
    expect(q.takeLate()).toEqual(["p"]);
    q.soon("p");
    await vi.advanceTimersByTimeAsync(40);
    expect(pending.length).toBe(1);
    await answer("p");
    expect(idle).toBe(true);
  });

  it("drops unwanted keys and reads nothing while stopped", async () => {
    const wanted = new Set(["a", "b", "c", "d", "e"]);
    const { q, pending, answer } = queue(null, { wanted: (k) => wanted.has(k) });
    for (const k of ["a", "b", "c", "d", "e"]) q.read(k, false, true);
    expect(q.reading()).toEqual(["a", "b", "c", "d"]);
    wanted.delete("e");
    await answer("a");
    expect(q.reading()).toEqual(["b", "c", "d"]);
    q.stop();
    q.read("b");
    wanted.add("x");
    q.read("x");
    expect(pending.length).toBe(3);
    q.resume();
    q.read("x");
    expect(q.reading()).toContain("x");
  });
});

describe("the change ledger", () => {
  it("keeps sixteen waiting changes and folds the seventeenth into the last", () => {
    let t = 0;
    const ledger = new ChangeLedger(() => t);
    for (let e = 1; e <= 17; e++) ledger.heard({ project: "p", epoch: e, areas: e === 17 ? ["docs"] : ["issues"] }, e === 17);
    expect(ledger.waits("p")).toBe(16);
    t = 50;
    const line = ledger.drawn("p", 17, 10, 30, 50, 4);
    expect(line).toBe(
      "[sidebar] issues, docs change of p drawn in 50ms (epoch 17, 16 changes, window was unfocused, read in 20ms, painted in 20ms, rendered in 4ms)",
    );
    expect(ledger.waits("p")).toBe(0);
  });

  it("settles only changes up to the drawn epoch, counts dropped answers and hidden time", () => {
    let t = 1000;
    const ledger = new ChangeLedger(() => t);
    ledger.heard({ project: "p", epoch: 5, areas: ["missions"] }, false);
    t = 1100;
    ledger.hide();
    ledger.heard({ project: "p", epoch: 6, areas: ["missions"] }, false);
    t = 3100;
    expect(ledger.shown()).toBe(2000);
    expect(ledger.stale("p", 4)).toBe(true);
    expect(ledger.stale("p", 6)).toBe(false);
    ledger.dropped("p");
    const line = ledger.drawn("p", 5, 3150, 3200, 3300);
    // The delay counts from the change's arrival plus the time the window hid after it.
    expect(line).toBe(
      "[sidebar] missions change of p drawn in 300ms (hidden for 2000ms, epoch 5, 1 newer still read, dropped 1 stale answer(s), slow: asked after 150ms, read in 50ms, painted in 100ms)",
    );
    expect(ledger.waits("p")).toBe(1);
    expect(ledger.drawn("p", 5, 0, 0, 0)).toBeNull();
    ledger.forget([]);
    expect(ledger.knows("p")).toBe(false);
  });
});

describe("guarded readers", () => {
  it("keeps one read in flight, repeats once when asked during it, and sets only new values", async () => {
    const asked: ((v: unknown) => void)[] = [];
    const set: unknown[] = [];
    const r = new GuardedReader<unknown>({
      fetch: () => new Promise((resolve) => asked.push(resolve)),
      set: (v) => void set.push(v),
      timeoutLine: "[sidebar] sessions() timed out after 20000ms; releasing lock",
      deferring: () => false,
    });
    void r.read();
    void r.read();
    void r.read();
    expect(asked.length).toBe(1);
    asked[0]([1]);
    await flush();
    expect(asked.length).toBe(2);
    asked[1]([1]);
    await flush();
    expect(set).toEqual([[1]]);
    void r.read();
    await vi.advanceTimersByTimeAsync(20000);
    expect(lines).toContain("[sidebar] sessions() timed out after 20000ms; releasing lock");
    asked[2]([2]);
    await flush();
    expect(set).toEqual([[1]]);
    r.stop();
  });

  it("debounces changes, defers them while hidden and reads on focus", async () => {
    let hidden = false;
    let reads = 0;
    const r = new GuardedReader<number>({
      fetch: () => Promise.resolve(++reads),
      set: () => undefined,
      timeoutLine: "",
      debounceMs: 80,
      deferring: () => hidden,
    });
    r.changed();
    await flush();
    expect(reads).toBe(1);
    r.changed();
    r.changed();
    await vi.advanceTimersByTimeAsync(79);
    expect(reads).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads).toBe(2);
    hidden = true;
    r.changed();
    await vi.advanceTimersByTimeAsync(200);
    expect(reads).toBe(2);
    hidden = false;
    r.focus();
    await flush();
    expect(reads).toBe(3);
    r.focus();
    await flush();
    expect(reads).toBe(3);
    await vi.advanceTimersByTimeAsync(3000);
    r.focus();
    await flush();
    expect(reads).toBe(4);
    r.stop();
  });
});

describe("project rows", () => {
  function rowsReader(keys: string[], first = keys[0]) {
    const asked: { project: string; resolve(v: ProjectRows): void }[] = [];
    const badgeAsks: [string, boolean, string[] | null][] = [];
    const drawn: Map<string, ProjectRows>[] = [];
    let visible = true;
    const reader = new ProjectRowsReader({
      fetch: {
        projectTree: (project) => new Promise((resolve) => asked.push({ project, resolve })),
        worktreeStates: (project, force, list) => {
          badgeAsks.push([project, force, list]);
          return Promise.resolve([]);
        },
      },
      first: () => first,
      onTrees: (t) => void drawn.push(t),
      onStates: () => undefined,
      visible: () => visible,
      focused: () => visible,
    });
    reader.setKeys(keys);
    const answer = async (project: string, rows: ProjectRows) => {
      const i = asked.findIndex((a) => a.project === project);
      asked.splice(i, 1)[0].resolve(rows);
      await flush();
    };
    return { reader, asked, badgeAsks, drawn, answer, hide: (h: boolean) => (visible = !h) };
  }
  const change = (project: string, epoch: number, areas: string[] = ["missions"]) => ({ project, epoch, areas, at: 0 });

  it("reads rows again when an answer is older than a change already drawn, and says so when drawn", async () => {
    const { reader, asked, answer } = rowsReader(["shop"]);
    reader.start();
    await answer("shop", { epoch: 5, missions: [] });
    reader.hubChanged(change("shop", 6));
    expect(asked.map((a) => a.project)).toEqual(["shop"]);
    await answer("shop", { epoch: 5, missions: [] });
    // A change waits, so the drop is told by the line of the drawing that follows.
    expect(asked.map((a) => a.project)).toEqual(["shop"]);
    await answer("shop", { epoch: 6, missions: [{ id: 1 }] });
    await flush();
    const line = lines.find((l) => l.startsWith("[sidebar] missions change of shop drawn in"));
    expect(line).toContain("dropped 1 stale answer(s)");
    expect(line).toContain("epoch 6");
    expect(reader.trees.get("shop")?.missions).toEqual([{ id: 1 }]);
  });

  it("reads nothing for a project the sidebar does not show, and everything for a settings change", async () => {
    const { reader, asked, answer } = rowsReader(["a", "b"]);
    reader.start();
    await answer("a", { epoch: 1 });
    await answer("b", { epoch: 1 });
    reader.hubChanged(change("elsewhere", 2));
    expect(asked).toEqual([]);
    reader.hubChanged(change("", 3, ["settings"]));
    expect(asked.map((a) => a.project).sort()).toEqual(["a", "b"]);
  });

  it("keeps the drawn rows when the desktop program missed them, reads again in a second, and redraws nothing equal", async () => {
    const { reader, asked, drawn, answer } = rowsReader(["shop"]);
    reader.start();
    await answer("shop", { epoch: 1, missions: [{ id: 1, title: "a" }], docs: [{ name: "d" }] });
    const first = reader.trees.get("shop")!;
    reader.refreshTree("shop");
    await answer("shop", { missed: true });
    expect(lines).toContain("[sidebar] rows of shop were not read in time under load; keeping the rows shown, reading again in 1000ms");
    expect(reader.trees.get("shop")).toBe(first);
    await vi.advanceTimersByTimeAsync(1000);
    expect(asked.length).toBe(1);
    await answer("shop", { epoch: 2, missions: [{ id: 1, title: "a" }], docs: [{ name: "d" }] });
    expect(reader.trees.get("shop")).toBe(first);
    expect(drawn.length).toBe(1);
    reader.refreshTree("shop");
    await answer("shop", { epoch: 3, missions: [{ id: 1, title: "a" }, { id: 2 }], docs: [{ name: "d" }] });
    const next = reader.trees.get("shop")!;
    expect(next).not.toBe(first);
    // Equal entries keep their objects, so their rows do not redraw.
    expect(next.missions![0]).toBe(first.missions![0]);
    expect(next.docs![0]).toBe(first.docs![0]);
  });

  it("defers changes while hidden, reads the active project once after five seconds, and the rest when shown", async () => {
    const { reader, asked, answer, hide } = rowsReader(["a", "b"], "a");
    reader.start();
    await answer("a", { epoch: 1 });
    await answer("b", { epoch: 1 });
    hide(true);
    reader.hide();
    reader.hubChanged(change("a", 2));
    reader.hubChanged(change("b", 2));
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(asked.map((x) => x.project)).toEqual(["a", "b"]);
  });

  it("syncs a badge the right pane counts differently, forcing a read of that worktree", async () => {
    const { reader, badgeAsks, answer } = rowsReader(["shop"]);
    reader.start();
    await answer("shop", { epoch: 1, missions: [{ id: 1, directory: "/w/one" }] });
    await vi.advanceTimersByTimeAsync(200);
    badgeAsks.length = 0;
    reader.worktreeChanges("shop", "/w/one", true, 3);
    expect(lines).toContain("[sidebar] syncing worktree badge mismatch for shop (/w/one): sidebar=0, pane=3");
    expect(badgeAsks).toEqual([["shop", true, ["/w/one"]]]);
  });

  it.each([
    [["seen"], true],
    [["seen.json"], true],
    [["mail"], false],
    [["worktrees"], false],
  ])("a hub change of %j concerns the rows: %s", (areas, rows) =>
    expect(concerns({ project: "shop", areas, epoch: 1, at: 0 }).rows).toBe(rows));
});
