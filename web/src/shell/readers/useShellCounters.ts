// The shell's counters: unread mail, what waits in the briefing, the active project's
// alerts (read, and folded from the sidebar's rows), today's calendar items and the app
// badge. Each is a guarded reader kept fresh by hub changes of its areas, focus and
// visibility.
import { useEffect, useMemo, useRef, useState } from "react";
import { api, inMainWindow, joinPageCommands, type HubChange } from "../../api";
import { GuardedReader } from "./guardedReader";
import { useGuarded } from "./useGuarded";

export interface PageAlerts {
  unread: number;
  review: number;
  conflict: boolean;
}

export interface RowsLike {
  review?: number;
  channels?: { unread?: number }[];
  missions?: { phase?: string; stuck?: boolean; blocked?: boolean }[];
}

interface BriefingLike {
  waiting?: unknown[];
  botAlerts?: unknown[];
  offers?: unknown[];
}

export interface ShellCounters {
  mailUnread: number;
  /** Today's calendar items that are neither deals nor issues, and the tasks still to run. */
  today: number;
  /** The count on the app's icon. */
  badge: number;
  /** The count on the alerts button. */
  waiting: number;
  alerts: PageAlerts;
  /** Missions across all projects that are stuck, blocked or in conflict and not paused. */
  missionWaiting: number;
}

const NO_ALERTS: PageAlerts = { unread: 0, review: 0, conflict: false };
const BRIEFING_AREAS = ["missions", "bots", "agents", "channels", "messages", "issues", "crm"];
// The hub watcher names a changed file by its entry ("seen.json"); the window's own
// commands name the area ("seen"). Both mean the read marks moved.
const ALERT_AREAS = ["", "messages", "channels", "seen", "seen.json", "issues", "missions"];

const whole = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

/** The page alerts as the desktop program answers them; anything else counts as none. */
export function readAlerts(value: unknown): PageAlerts {
  if (typeof value !== "object" || value === null) return NO_ALERTS;
  const v = value as Record<string, unknown>;
  return { unread: whole(v.unread), review: whole(v.review), conflict: v.conflict === true };
}

/** Whether a hub change concerns the active project's alerts. */
export function caresForAlerts(change: HubChange, project: string | null): boolean {
  if (!project || change.project !== project) return false;
  return change.areas.length === 0 || change.areas.some((a) => ALERT_AREAS.includes(a));
}

/** The fields of `next` rows' alerts that changed since the previous rows, laid over `shown`. */
export function foldRowAlerts(shown: PageAlerts, previous: PageAlerts, next: PageAlerts): PageAlerts {
  const out: PageAlerts = {
    unread: next.unread !== previous.unread ? next.unread : shown.unread,
    review: next.review !== previous.review ? next.review : shown.review,
    conflict: next.conflict !== previous.conflict ? next.conflict : shown.conflict,
  };
  return out.unread === shown.unread && out.review === shown.review && out.conflict === shown.conflict ? shown : out;
}

/** The app badge: unread messages and reviews, with unread mail when the mail badge is on. */
export function badgeCount(alerts: PageAlerts, mailUnread: number, mailBadge: boolean): number {
  return alerts.unread + alerts.review + (mailBadge ? mailUnread : 0);
}

/** Local midnight starting the day of `now`, and the next one (a day of 23 or 25 hours included). */
export function dayBounds(now: number): { from: number; to: number } {
  const d = new Date(now);
  return {
    from: new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(),
    to: new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime(),
  };
}

/** Today's count: events that are neither deals nor issues, and the tasks still waiting. */
export function todayCount(events: unknown, tasks: unknown): number {
  const list = (v: unknown) => (Array.isArray(v) ? (v as unknown[]) : []);
  const own = list(events).filter((e) => {
    if (typeof e !== "object" || e === null) return false;
    const item = e as Record<string, unknown>;
    return !item.deal && !item.issueProject && !item.isDueIssue;
  }).length;
  const waiting = list(tasks).filter((t) => typeof t === "object" && t !== null && (t as { state?: unknown }).state === "waiting").length;
  return own + waiting;
}

function readToday(): Promise<number> {
  const { from, to } = dayBounds(Date.now());
  // The scheduled tasks are a page command: the page chunk joins first.
  return Promise.all([
    api.calendarEvents<unknown>(from, to),
    joinPageCommands().then(() => api.scheduledTasks<unknown>(from, to)),
  ]).then(([events, tasks]) => todayCount(events, tasks));
}

function readMailBadge(): Promise<boolean> {
  // The settings' commands load with the screens that need them, not with the shell.
  return import("../../api/apiMore")
    .then(({ more }) => more.appSettingsView<{ values?: Record<string, unknown> }>())
    .then((view) => view?.values?.mail_dock_badge === "on");
}

const waits = (m: { phase?: string; stuck?: boolean; blocked?: boolean }) =>
  m.phase !== "paused" && (!!m.stuck || !!m.blocked || m.phase === "conflict");

/** The alerts of one project's rows: unread messages, issues in review and a conflict. */
export function alertsOfRows(rows: RowsLike | undefined): PageAlerts {
  if (!rows) return NO_ALERTS;
  const unread = (rows.channels ?? []).reduce((sum, c) => sum + (Number.isFinite(c.unread) ? Number(c.unread) : 0), 0);
  const conflict = (rows.missions ?? []).some((m) => m.phase === "conflict");
  return { unread, review: Number.isFinite(rows.review) ? Number(rows.review) : 0, conflict };
}

/** Missions of every project that wait on the user. */
export function missionsWaiting(rows: Iterable<RowsLike>): number {
  let n = 0;
  for (const tree of rows) n += (tree.missions ?? []).filter(waits).length;
  return n;
}

/** The briefing's dot: its waiting entries and bot alerts, plus one for offers. */
export function briefingDot(b: BriefingLike | null): number {
  if (!b) return 0;
  const list = (v: unknown) => (Array.isArray(v) ? v.length : 0);
  return list(b.waiting) + list(b.botAlerts) + (list(b.offers) > 0 ? 1 : 0);
}

/** A count as a button shows it: nothing at 0 or below, "999+" above 999. */
export function countText(n: number): string {
  if (!(n > 0)) return "";
  return n > 999 ? "999+" : String(Math.floor(n));
}

export interface CounterOptions {
  /** The answers of the first read, when they came. */
  firstAlerts?: unknown;
  /** `homeInfo` is known. */
  homeKnown?: boolean;
  /** A measuring run without real data. */
  measuringOnly?: boolean;
  /** Something shows today's count. */
  showsToday?: boolean;
}

/**
 * `rows` are every project's sidebar rows as the sidebar hands them over; `project`
 * the active project.
 */
export function useShellCounters(
  project: string | null,
  rowsGiven: ReadonlyMap<string, unknown>,
  options: CounterOptions = {},
): ShellCounters {
  const rows = rowsGiven as ReadonlyMap<string, RowsLike>;
  const live = inMainWindow();
  const [mailUnread] = useGuarded<number>(
    (set) =>
      new GuardedReader<number>({
        fetch: () => api.mailUnreadCount<unknown>().then((n) => (typeof n === "number" && n > 0 ? n : 0)),
        set,
        timeoutLine: "[sidebar] mailUnreadCount() timed out after 20000ms; releasing lock",
      }),
    (change) => change.areas.includes("mail"),
    0,
    live,
  );
  const [briefing] = useGuarded<number>(
    (set) =>
      new GuardedReader<number>({
        fetch: () => api.briefing<BriefingLike>(false).then(briefingDot),
        set,
        timeoutLine: "[sidebar] briefing() timed out after 20000ms; releasing lock",
        failed: (error) => console.info(`[briefing] inbox dot could not be read: ${error}`),
        debounceMs: 150,
        pollMs: 2000,
      }),
    (change) => change.areas.length === 0 || change.areas.some((a) => BRIEFING_AREAS.includes(a)),
    0,
    live,
  );

  // The active project's alerts: read from the desktop program, and from the sidebar's
  // rows each value only when it changed since the rows before.
  const firstAlerts = useRef(options.firstAlerts);
  const [alerts, setAlerts] = useGuarded<PageAlerts>(
    (set) =>
      new GuardedReader<PageAlerts>({
        fetch: () => api.pageAlerts<unknown>(project).then(readAlerts),
        set,
        timeoutLine: `[sidebar] pageAlerts(${project}) timed out after 20000ms; releasing lock`,
        failed: (error) => console.warn(`[sidebar] page alerts of ${project} could not be read: ${error}`),
      }),
    (change) => caresForAlerts(change, project),
    readAlerts(firstAlerts.current),
    live && !!project,
    project,
  );
  const shownProject = useRef(project);
  const rowsBefore = useRef<PageAlerts | null>(null);
  useEffect(() => {
    if (shownProject.current === project) return;
    shownProject.current = project;
    rowsBefore.current = null;
    setAlerts(NO_ALERTS);
  }, [project, setAlerts]);
  useEffect(() => {
    const tree = project ? rows.get(project) : undefined;
    if (!tree) return;
    const next = alertsOfRows(tree);
    const previous = rowsBefore.current;
    rowsBefore.current = next;
    // The first rows of a project are only the ground the next rows are compared with.
    if (previous) setAlerts(foldRowAlerts(alerts, previous, next));
    // Only a change of the rows folds in; the alerts themselves are the result.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [project, rows]);

  const [mailBadge] = useGuarded<boolean>(
    (set) =>
      new GuardedReader<boolean>({
        fetch: readMailBadge,
        set,
        timeoutLine: "[sidebar] appSettingsView() timed out after 20000ms; releasing lock",
      }),
    (change) => change.areas.includes("settings"),
    false,
    live,
  );
  const [today] = useGuarded<number>(
    (set) =>
      new GuardedReader<number>({
        fetch: readToday,
        set,
        timeoutLine: "[sidebar] today's calendar timed out after 20000ms; releasing lock",
      }),
    (change) => change.areas.includes("calendar"),
    0,
    live && !!options.homeKnown && !options.measuringOnly && !!options.showsToday,
  );

  const badge = badgeCount(alerts, mailUnread, mailBadge);
  useEffect(() => {
    if (!live) return;
    api.setAppBadge(badge).then(
      () => undefined,
      () => undefined,
    );
  }, [badge, live]);

  const missionWaiting = useMemo(() => missionsWaiting(rows.values()), [rows]);
  const waiting = Math.max(briefing, alerts.conflict ? 1 : 0, missionWaiting);
  return { mailUnread, today, badge, waiting, alerts, missionWaiting };
}
