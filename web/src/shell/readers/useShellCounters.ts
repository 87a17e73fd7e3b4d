// The shell's counters: unread mail, what waits in the briefing, and the active
// project's alerts folded from the sidebar's rows. Each is a guarded reader kept
// fresh by hub changes of its areas, focus and visibility.
import { useEffect, useMemo, useRef, useState } from "react";
import { api, inMainWindow, type HubChange } from "../../api";
import { GuardedReader } from "./guardedReader";

export interface PageAlerts {
  unread: number;
  review: number;
  conflict: boolean;
}

interface RowsLike {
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
  /** The count on the alerts button. */
  waiting: number;
  alerts: PageAlerts;
  /** Missions across all projects that are stuck, blocked or in conflict and not paused. */
  missionWaiting: number;
}

const NO_ALERTS: PageAlerts = { unread: 0, review: 0, conflict: false };
const BRIEFING_AREAS = ["missions", "bots", "agents", "channels", "messages", "issues", "crm"];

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

function useGuarded<T>(
  make: (set: (value: T) => void) => GuardedReader<T>,
  cares: (change: HubChange) => boolean,
  initial: T,
  enabled: boolean,
): T {
  const [value, setValue] = useState<T>(initial);
  useEffect(() => {
    if (!enabled) return;
    const reader = make(setValue);
    void reader.read();
    const focus = () => reader.focus();
    const visible = () => {
      if (!document.hidden) reader.focus();
    };
    window.addEventListener("focus", focus);
    document.addEventListener("visibilitychange", visible);
    const off = api.onHubChange((change: HubChange) => {
      if (cares(change)) reader.changed();
    });
    return () => {
      reader.stop();
      window.removeEventListener("focus", focus);
      document.removeEventListener("visibilitychange", visible);
      void off.then((stop) => stop(), () => undefined);
    };
    // The reader is made once per enabling; its options read nothing from render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled]);
  return value;
}

/**
 * `rows` are every project's sidebar rows as the sidebar hands them over; `project`
 * the active project.
 */
export function useShellCounters(project: string | null, rowsGiven: ReadonlyMap<string, unknown>): ShellCounters {
  const rows = rowsGiven as ReadonlyMap<string, RowsLike>;
  const live = inMainWindow();
  const mailUnread = useGuarded<number>(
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
  const briefing = useGuarded<number>(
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

  // The active project's alerts change only when one of their three values does.
  const held = useRef<{ project: string | null; alerts: PageAlerts }>({ project, alerts: NO_ALERTS });
  const alerts = useMemo(() => {
    const next = alertsOfRows(project ? rows.get(project) : undefined);
    const last = held.current;
    if (last.project === project && last.alerts.unread === next.unread && last.alerts.review === next.review && last.alerts.conflict === next.conflict)
      return last.alerts;
    held.current = { project, alerts: next };
    return next;
  }, [project, rows]);
  const missionWaiting = useMemo(() => missionsWaiting(rows.values()), [rows]);
  const waiting = Math.max(briefing, alerts.conflict ? 1 : 0, missionWaiting);
  return { mailUnread, waiting, alerts, missionWaiting };
}
