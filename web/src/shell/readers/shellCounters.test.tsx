// The shell's counters against the command layer in memory: the page alerts of the
// active project read and folded from its rows, reset on a project change; today's count
// held back until the home is known; and the app badge sent on every change.
import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { joinPageCommands, setUpApiForTesting } from "../../api";
import { setFrameworkForTesting } from "../../api/framework";
import { MemoryFramework } from "../../api/testFramework";
import { mountHost, unmountHost } from "../../testing/dom";
import {
  badgeCount,
  caresForAlerts,
  dayBounds,
  foldRowAlerts,
  readAlerts,
  todayCount,
  useShellCounters,
  type CounterOptions,
  type ShellCounters,
} from "./useShellCounters";
import { useActiveRows } from "./activeRows";

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let seen: ShellCounters;
let lines: string[];

function Probe({ project, rows, options }: { project: string | null; rows: ReadonlyMap<string, unknown>; options: CounterOptions }) {
  seen = useShellCounters(project, rows, options);
  return null;
}
// As the shell wires them: the counters read the sidebar's rows through the fold.
let taken: ReadonlyMap<string, unknown>;
function FoldedProbe({ project, rows }: { project: string | null; rows: ReadonlyMap<string, unknown> }) {
  taken = useActiveRows(project, rows);
  seen = useShellCounters(project, taken, {});
  return null;
}
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
// The page calls go through a few promise turns each; wait turns until the value is there.
const flushUntil = async (done: () => boolean) => {
  for (let i = 0; i < 50 && !done(); i++) await flush();
};
const show = async (project: string | null, rows: ReadonlyMap<string, unknown> = new Map(), options: CounterOptions = {}) => {
  await act(async () => root.render(<Probe project={project} rows={rows} options={options} />));
  await flush();
};
const calls = (name: string) => fw.calls.filter((c) => c.name === name);
const badges = () => calls("set_app_badge").map((c) => c.args.count);
const hub = (project: string, areas: string[]) =>
  act(() => fw.emit("hub-changed", { project, areas, epoch: 1, at: Date.now() }));

// The mail badge's setting and the scheduled tasks are read through modules loaded on first
// use; loading them takes real time that fake timers do not advance (a loaded machine lost
// the race), so they are loaded before the tests, as the main window's.
beforeAll(async () => {
  setUpApiForTesting(true);
  await import("../../api/apiMore");
  await joinPageCommands();
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 29, 15, 0));
  fw = new MemoryFramework();
  fw.answers.set("mail_unread_count", () => 3);
  fw.answers.set("briefing", () => ({}));
  fw.answers.set("set_app_badge", () => null);
  fw.answers.set("app_settings_view", () => ({ values: { mail_dock_badge: "off" } }));
  fw.answers.set("page_alerts", ({ project }) => (project === "shop-1" ? { unread: 2, review: 1, conflict: false } : { unread: 0, review: 4, conflict: true }));
  setFrameworkForTesting(fw);
  setUpApiForTesting(true);
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
  lines = [];
  vi.spyOn(console, "info").mockImplementation((l: unknown) => void lines.push(String(l)));
  vi.spyOn(console, "warn").mockImplementation((l: unknown) => void lines.push(String(l)));
  ({ host, root } = mountHost());
});
afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the page alerts and the app badge", () => {
  it("reads the active project's alerts, again on its own changes only, and resets them for another project", async () => {
    await show("shop-1");
    await flush();
    expect(seen.alerts).toEqual({ unread: 2, review: 1, conflict: false });
    expect(badges().at(-1)).toBe(3);
    const asked = calls("page_alerts").length;
    await hub("other-2", ["messages"]);
    await hub("shop-1", ["mail"]);
    await flush();
    expect(calls("page_alerts").length).toBe(asked);
    await hub("shop-1", ["seen"]);
    await flush();
    expect(calls("page_alerts").length).toBe(asked + 1);

    // Another project starts from zero until its own alerts come.
    let answer: (v: unknown) => void = () => undefined;
    fw.answers.set("page_alerts", () => new Promise((resolve) => (answer = resolve)));
    await show("other-2");
    expect(seen.alerts).toEqual({ unread: 0, review: 0, conflict: false });
    await act(async () => answer({ unread: 0, review: 4, conflict: true }));
    await flush();
    expect(seen.alerts).toEqual({ unread: 0, review: 4, conflict: true });
    expect(calls("page_alerts").at(-1)?.args).toEqual({ project: "other-2" });
    expect(badges().at(-1)).toBe(4);
  });

  it("takes from the rows only the values that changed since the rows before", async () => {
    await show("shop-1");
    await flush();
    const rows = (unread: number, review: number, conflict = false) =>
      new Map([["shop-1", { review, channels: [{ unread }], missions: conflict ? [{ phase: "conflict" }] : [] }]]);
    await show("shop-1", rows(9, 9));
    await flush();
    expect(seen.alerts).toEqual({ unread: 2, review: 1, conflict: false });
    await show("shop-1", rows(5, 9));
    await flush();
    expect(seen.alerts).toEqual({ unread: 5, review: 1, conflict: false });
    await show("shop-1", rows(5, 9, true));
    await flush();
    expect(seen.alerts).toEqual({ unread: 5, review: 1, conflict: true });
    expect(badges().at(-1)).toBe(6);
  });

  it("adds unread mail to the badge while the mail badge is switched on, and ignores a refused badge", async () => {
    fw.answers.set("app_settings_view", () => ({ values: { mail_dock_badge: "on" } }));
    fw.answers.set("set_app_badge", () => {
      throw new Error("no window");
    });
    await show("shop-1");
    await flushUntil(() => seen.badge === 6);
    expect(seen.badge).toBe(6);
    expect(badges()).toContain(6);
    fw.answers.set("app_settings_view", () => ({ values: { mail_dock_badge: "off" } }));
    await hub("", ["settings"]);
    await flushUntil(() => seen.badge === 3);
    expect(seen.badge).toBe(3);
    expect(badges().at(-1)).toBe(3);
  });
});

describe("the counters behind the fold of the sidebar's rows", () => {
  const tree = (over: Record<string, unknown> = {}) => ({
    openIssues: 2,
    review: 1,
    missions: [{ id: 1, title: "Cart", phase: "working", stuck: false, blocked: false }],
    channels: [{ name: "general", unread: 4, updated: 10 }],
    docs: [{ name: "Plan", updated: 1 }],
    workflows: [{ id: 7, name: "Ship", folder: null, running: false, failed: false, updated: 5 }],
    epoch: 1,
    nextChangeAt: 0,
    ...over,
  });
  const working = { id: 1, title: "Cart", phase: "working", stuck: false, blocked: false };
  const showFolded = async (rows: ReadonlyMap<string, unknown>) => {
    await act(async () => root.render(<FoldedProbe project="shop-1" rows={rows} />));
    await flush();
  };

  // Page alerts answer unread 2 and review 1 (badge 3); the first rows are only the ground.
  it.each([
    ["a channel marked read", { channels: [{ name: "general", unread: 0, updated: 11 }] }, { unread: 0, badge: 1, waiting: 0 }],
    ["a new message", { channels: [{ name: "general", unread: 6, updated: 12 }] }, { unread: 6, badge: 7, waiting: 0 }],
    ["a mission that got stuck", { missions: [{ ...working, stuck: true }] }, { unread: 2, badge: 3, waiting: 1 }],
    ["a mission that got blocked", { missions: [{ ...working, blocked: true }] }, { unread: 2, badge: 3, waiting: 1 }],
    ["a mission in conflict", { missions: [{ ...working, phase: "conflict" }] }, { unread: 2, badge: 3, waiting: 1 }],
    ["a workflow started", { workflows: [{ id: 7, name: "Ship", folder: null, running: true, failed: false, updated: 6 }] }, null],
    ["a workflow failed, read again", { workflows: [{ id: 7, name: "Ship", folder: null, running: false, failed: true, updated: 7 }], epoch: 2, nextChangeAt: 99, missed: true }, null],
  ] as const)("%s: reaches the counters (or is left to the sidebar) after the fold", async (_what, change, expected) => {
    const first = new Map([["shop-1", tree()]]);
    await showFolded(first);
    await flushUntil(() => seen.badge === 3);
    expect(seen.badge).toBe(3);
    const sent = badges().length;

    await showFolded(new Map([["shop-1", tree({ ...change, epoch: 2 })]]));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await flush();
    if (expected === null) {
      // Only workflow state changed: the shell keeps the rows it took and nothing moves.
      expect(taken).toBe(first);
      expect(seen).toMatchObject({ badge: 3, waiting: 0, missionWaiting: 0, alerts: { unread: 2, review: 1 } });
      expect(badges()).toHaveLength(sent);
      return;
    }
    expect(taken.get("shop-1")).toMatchObject(change);
    expect(seen.alerts.unread).toBe(expected.unread);
    expect(seen.badge).toBe(expected.badge);
    expect(badges().at(-1)).toBe(expected.badge);
    expect(seen.waiting).toBe(expected.waiting);
    expect(seen.missionWaiting).toBe(expected.waiting);
  });
  it("lets a message that came and was read within one burst leave the badge", async () => {
    // The page alerts were read while the two messages were unread; the rows went from
    // none to two and back within the fold's quiet time.
    const channel = (unread: number) => ({ channels: [{ name: "general", unread }] });
    await showFolded(new Map([["shop-1", tree(channel(0))]]));
    await flushUntil(() => seen.badge === 3);
    await showFolded(new Map([["shop-1", tree(channel(2))]]));
    await act(() => vi.advanceTimersByTimeAsync(50));
    await showFolded(new Map([["shop-1", tree(channel(0))]]));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await flush();
    expect(seen.alerts.unread).toBe(0);
    expect(seen.badge).toBe(1);
    expect(badges().at(-1)).toBe(1);
  });
});

describe("today's count", () => {
  beforeEach(() => {
    fw.answers.set("calendar_events", () => [{ id: "a" }, { id: "deal-1", deal: "1" }, { id: "issue-x", issueProject: "p", isDueIssue: true }, { id: "b" }]);
    fw.answers.set("scheduled_tasks", () => [{ id: "t1", state: "waiting" }, { id: "t2", state: "done" }]);
  });

  it("is read only once the home is known, outside measuring runs, and again on calendar changes", async () => {
    await show("shop-1", new Map(), { homeKnown: false, showsToday: true });
    await flush();
    expect(calls("calendar_events")).toEqual([]);
    await show("shop-1", new Map(), { homeKnown: true, measuringOnly: true, showsToday: true });
    await flush();
    expect(calls("calendar_events")).toEqual([]);
    await show("shop-1", new Map(), { homeKnown: true, showsToday: true });
    await flushUntil(() => seen.today === 3);
    expect(seen.today).toBe(3);
    const { from, to } = dayBounds(Date.now());
    expect(calls("calendar_events")[0].args).toEqual({ from, to });
    expect(calls("scheduled_tasks")[0].args).toEqual({ from, to });

    fw.answers.set("scheduled_tasks", () => []);
    await hub("", ["missions"]);
    await flush();
    expect(seen.today).toBe(3);
    await hub("", ["calendar"]);
    await flushUntil(() => seen.today === 2);
    expect(seen.today).toBe(2);
  });

  it("keeps the count shown when a read fails", async () => {
    await show("shop-1", new Map(), { homeKnown: true, showsToday: true });
    await flush();
    await flush();
    fw.answers.set("calendar_events", () => {
      throw new Error("busy");
    });
    await hub("", ["calendar"]);
    await flush();
    expect(seen.today).toBe(3);
  });
});

describe("the counters' rules", () => {
  it.each([
    [{ unread: 2, review: 1, conflict: true }, { unread: 2, review: 1, conflict: true }],
    [{ unread: -1, review: 1.7, conflict: "yes" }, { unread: 0, review: 1, conflict: false }],
    [null, { unread: 0, review: 0, conflict: false }],
    ["text", { unread: 0, review: 0, conflict: false }],
  ])("reads the alerts %j as %j", (answer, alerts) => expect(readAlerts(answer)).toEqual(alerts));

  it.each([
    ["shop", [], true],
    ["shop", [""], true],
    ["shop", ["mail", "seen"], true],
    ["shop", ["seen.json"], true],
    ["shop", ["mail"], false],
    ["other", [], false],
    ["", [], false],
  ])("a change of %s in %j concerns the alerts: %s", (project, areas, cares) =>
    expect(caresForAlerts({ project, areas, epoch: 1, at: 0 }, "shop")).toBe(cares));

  it("folds only changed row values, keeping the shown object when nothing changes", () => {
    const shown = { unread: 1, review: 1, conflict: false };
    expect(foldRowAlerts(shown, { unread: 4, review: 2, conflict: false }, { unread: 4, review: 3, conflict: false })).toEqual({
      unread: 1,
      review: 3,
      conflict: false,
    });
    expect(foldRowAlerts(shown, { unread: 4, review: 2, conflict: false }, { unread: 4, review: 2, conflict: false })).toBe(shown);
  });

  it("counts the badge and today's items", () => {
    expect(badgeCount({ unread: 2, review: 3, conflict: true }, 5, false)).toBe(5);
    expect(badgeCount({ unread: 2, review: 3, conflict: true }, 5, true)).toBe(10);
    expect(todayCount([{}, { deal: "d" }, { issueProject: "p" }], [{ state: "waiting" }, { state: "missed" }, null])).toBe(2);
    expect(todayCount(null, "x")).toBe(0);
  });

  it("spans a local day, a short one included", () => {
    const { from, to } = dayBounds(new Date(2026, 2, 29, 15, 0).getTime());
    expect(new Date(from).getHours()).toBe(0);
    expect(new Date(to).getDate()).toBe(30);
    expect(new Date(to).getHours()).toBe(0);
  });
});
