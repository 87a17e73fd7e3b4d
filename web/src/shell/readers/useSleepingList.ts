// The asleep sessions of one project folder: one guarded reader of `sleepingSessions`,
// emptied when the folder changes and read again when sessions may have slept or woken.
import { useEffect, useState } from "react";
import { api, inMainWindow, type HubChange } from "../../api";
import { GuardedReader } from "./guardedReader";

export interface SleepingSession {
  id: string;
  project: string;
  directory: string;
  kind: string;
  conversation: string;
  author: string;
  kept: boolean;
  desktop: boolean;
}

export function isSleepingSession(value: unknown): value is SleepingSession {
  const row = value as SleepingSession;
  return !!row && typeof row === "object" && typeof row.id === "string" && row.id !== "" && typeof row.directory === "string";
}

const SLEEP_AREAS = ["missions", "agents"];

/** Whether a hub change may have put a session of `path` to sleep or woken one. */
export function changesSleeping(change: HubChange, path: string): boolean {
  if (change.project === "" || change.project === path) return change.areas.length === 0 || change.areas.some((a) => SLEEP_AREAS.includes(a));
  return change.areas.includes("agents");
}

export function useSleepingList(path: string | null): SleepingSession[] {
  const [list, setList] = useState<SleepingSession[]>([]);
  useEffect(() => {
    setList([]);
    if (!path || !inMainWindow()) return;
    const r = new GuardedReader<SleepingSession[]>({
      fetch: () =>
        api.sleepingSessions<unknown>(path).then((rows) => (Array.isArray(rows) ? rows.filter(isSleepingSession) : [])),
      set: setList,
      timeoutLine: `[sidebar] sleepingSessions(${path}) timed out after 20000ms; preserving previous list`,
      failed: (error) => console.info(`[asleep] could not read the sleeping sessions of ${path}: ${error}; preserving previous list`),
      debounceMs: 40,
      pollMs: 30_000,
    });
    void r.read();
    const changed = () => r.changed();
    const focus = () => r.focus();
    const visible = () => {
      if (!document.hidden) r.focus();
    };
    window.addEventListener("bm-sessions-changed", changed);
    window.addEventListener("focus", focus);
    document.addEventListener("visibilitychange", visible);
    const off = api.onHubChange((change: HubChange) => {
      if (changesSleeping(change, path)) r.changed();
    });
    return () => {
      r.stop();
      window.removeEventListener("bm-sessions-changed", changed);
      window.removeEventListener("focus", focus);
      document.removeEventListener("visibilitychange", visible);
      void off.then((stop) => stop(), () => undefined);
    };
  }, [path]);
  return list;
}
