import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ActiveRowsFolder, rowsOutline } from "./activeRows";

type Rows = ReadonlyMap<string, unknown>;

const tree = (over: Record<string, unknown> = {}) => ({
  openIssues: 3,
  review: 1,
  missions: [{ id: 1, phase: "working" }],
  channels: [{ name: "general", unread: 3 }],
  docs: [{ name: "Plan", updated: 1 }],
  workflows: [{ id: 7, name: "Ship", folder: null, running: false }],
  ...over,
});
const rowsOf = (entries: Record<string, unknown>): Rows => new Map(Object.entries(entries));

function folder() {
  const taken: Rows[] = [];
  const lines: string[] = [];
  const f = new ActiveRowsFolder((r) => taken.push(r), (l) => lines.push(l), {
    now: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  });
  return { f, taken, lines };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("folding the sidebar's rows", () => {
  it("takes the first rows at once, then 150 ms after the last change", () => {
    const { f, taken } = folder();
    const first = rowsOf({ a: tree() });
    f.offer("a", first);
    expect(taken).toEqual([first]);
    const second = rowsOf({ a: tree({ openIssues: 2 }) });
    const third = rowsOf({ a: tree({ openIssues: 3 }) });
    f.offer("a", second);
    vi.advanceTimersByTime(100);
    f.offer("a", third);
    vi.advanceTimersByTime(149);
    expect(taken).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(taken).toEqual([first, third]);
  });

  it("flushes at most 1000 ms after the first change of a burst", () => {
    const { f, taken } = folder();
    f.offer("a", rowsOf({ a: tree() }));
    let last: Rows = rowsOf({});
    for (let i = 0; i < 13; i++) {
      last = rowsOf({ a: tree({ openIssues: 10 + i }) });
      f.offer("a", last);
      vi.advanceTimersByTime(90);
    }
    // Changes 90 ms apart never leave 150 ms of quiet: the flush came at 1000 ms with the
    // twelfth, and the thirteenth starts a burst of its own.
    expect(taken).toHaveLength(2);
    expect((taken[1].get("a") as { openIssues: number }).openIssues).toBe(10 + 11);
    vi.advanceTimersByTime(150);
    expect(taken).toHaveLength(3);
    expect(taken[2]).toBe(last);
  });

  // Only a workflow's run state and the read's own stamps are left to the sidebar; what a
  // counter, the badge or the page alerts read is taken at once; the rest after the quiet.
  const wf = (over: Record<string, unknown>) => [{ id: 7, name: "Ship", folder: null, running: false, ...over }];
  const stuck = { missions: [{ id: 1, phase: "working", stuck: true }] };
  it.each([
    ["a workflow started", "skipped", { a: { workflows: wf({ running: true }) } }],
    ["a workflow failed and was updated", "skipped", { a: { workflows: wf({ failed: true, updated: 9 }) } }],
    ["a new read stamp", "skipped", { a: { epoch: 4, nextChangeAt: 5000, missed: true } }],
    ["a channel marked read", "at once", { a: { channels: [{ name: "general", unread: 0 }] } }],
    ["a new message", "at once", { a: { channels: [{ name: "general", unread: 4 }] } }],
    ["a mission that got stuck", "at once", { a: stuck }],
    ["a mission that got blocked", "at once", { a: { missions: [{ id: 1, phase: "working", blocked: true }] } }],
    ["a mission in conflict", "at once", { a: { missions: [{ id: 1, phase: "conflict" }] } }],
    ["an issue in review", "at once", { a: { review: 2 } }],
    ["another project's mission that got stuck", "at once", { b: stuck }],
    ["a paused mission marked stuck", "folded", { a: { missions: [{ id: 1, phase: "paused", stuck: true }] } }],
    ["a new mission", "folded", { a: { missions: [{ id: 1, phase: "working" }, { id: 2 }] } }],
    ["a renamed workflow", "folded", { a: { workflows: wf({ name: "Ship it" }) } }],
    ["a workflow made a routine", "folded", { a: { workflows: wf({ routine: true }) } }],
    ["a document edited", "folded", { a: { docs: [{ name: "Plan", updated: 2 }] } }],
    ["another project's workflow started", "folded", { b: { workflows: wf({ running: true }) } }],
  ] as const)("%s: %s", (_what, how, change) => {
    const { f, taken } = folder();
    const first = rowsOf({ a: tree(), b: tree() });
    f.offer("a", first);
    const next = new Map([...first].map(([key, rows]) => [key, key in change ? tree(change[key as keyof typeof change]) : rows]));
    f.offer("a", next);
    expect(taken.at(-1)).toBe(how === "at once" ? next : first);
    vi.advanceTimersByTime(150);
    expect(taken).toEqual(how === "skipped" ? [first] : [first, next]);
  });

  it("takes a project's first rows at once, even after rows without it", () => {
    const { f, taken } = folder();
    f.offer("a", rowsOf({}));
    const first = rowsOf({ a: tree() });
    f.offer("a", first);
    expect(taken.at(-1)).toBe(first);
  });

  it("never lets a skipped change hide one that a counter reads", () => {
    const { f, taken } = folder();
    f.offer("a", rowsOf({ a: tree() }));
    // A read mark waits in the fold; workflow changes after it do not replace it.
    const read = rowsOf({ a: tree({ channels: [{ name: "general", unread: 0 }] }) });
    f.offer("a", read);
    f.offer("a", rowsOf({ a: tree({ channels: [{ name: "general", unread: 0 }], workflows: wf({ running: true }) }) }));
    vi.advanceTimersByTime(150);
    expect(taken.at(-1)).toBe(read);
    // Another project's change is taken even when it is only workflow state.
    const other = rowsOf({ a: tree({ channels: [{ name: "general", unread: 0 }] }), b: tree({ workflows: wf({ running: true }) }) });
    f.offer("a", other);
    vi.advanceTimersByTime(150);
    expect(taken.at(-1)).toBe(other);
  });

  it("takes at once when the active project changes, dropping a waiting flush", () => {
    const { f, taken } = folder();
    const one = rowsOf({ a: tree(), b: tree() });
    f.offer("a", one);
    f.offer("a", rowsOf({ a: tree({ openIssues: 9 }), b: tree() }));
    const other = rowsOf({ a: tree({ openIssues: 9 }), b: tree({ openIssues: 5 }) });
    f.offer("b", other);
    expect(taken).toEqual([one, other]);
    vi.advanceTimersByTime(1000);
    expect(taken).toEqual([one, other]);
  });

  it("logs what it took and skipped at the first flush after 60 s", () => {
    const { f, lines } = folder();
    f.offer("a", rowsOf({ a: tree() }));
    f.offer("a", rowsOf({ a: tree({ openIssues: 2 }) }));
    f.offer("a", rowsOf({ a: tree({ openIssues: 3 }) }));
    vi.advanceTimersByTime(150);
    f.offer("a", rowsOf({ a: tree({ openIssues: 3, workflows: [{ id: 7, name: "Ship", folder: null, running: true }] }) }));
    vi.advanceTimersByTime(60_000);
    expect(lines).toEqual([]);
    f.offer("a", rowsOf({ a: tree({ openIssues: 4 }) }));
    vi.advanceTimersByTime(1000);
    expect(lines).toEqual([
      "[sidebar] window shell took the active project's rows 2 time(s) after the sidebar was quiet in the last 60 s (3 change(s) folded in, 1 workflow-state-only change(s) left to the sidebar)",
    ]);
    f.offer("a", rowsOf({ a: tree({ openIssues: 5 }) }));
    vi.advanceTimersByTime(150);
    expect(lines).toHaveLength(1);
  });
});

describe("rows outline", () => {
  it("drops only workflow state and stamps, whatever order the keys come in", () => {
    const base = rowsOutline(tree());
    expect(rowsOutline({ ...tree(), epoch: 3, nextChangeAt: 9, missed: false })).toBe(base);
    expect(rowsOutline(tree({ workflows: [{ running: true, folder: null, name: "Ship", id: 7, updated: 3, failed: true }] }))).toBe(base);
    expect(rowsOutline(Object.fromEntries(Object.entries(tree()).reverse()))).toBe(base);
    expect(rowsOutline(tree({ channels: [{ unread: 3, name: "general" }] }))).toBe(base);
    expect(rowsOutline(tree({ channels: [{ name: "general", unread: 1 }] }))).not.toBe(base);
    expect(rowsOutline(tree({ boost: { paused: true } }))).not.toBe(base);
    expect(rowsOutline(undefined)).not.toBe(base);
  });
});
