// The live and sleeping agent sessions for the tab bar: one guarded reader of
// `sessions`, read again when sessions change, on hub changes that may start or end
// one, on focus and every 30 s while focused.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, inMainWindow, type HubChange } from "../api";
import { GuardedReader } from "./readers/guardedReader";

export interface SessionRow {
  id: string;
  kind: string;
  directory: string;
  project: string;
  ipc: string;
  transcript: string | null;
  lastReply: string | null;
  lastActive: number;
  asleep: boolean;
  canSleep: boolean;
  author: string;
  own: boolean;
  alive: boolean;
  workflow?: string;
  workflowId?: number;
  workflowProject?: string;
  workflowRun?: number;
  workflowTasks?: string[];
  workflowRoutine?: boolean;
  workflowRunning?: boolean;
  branch?: string;
}

export const SESSIONS_CHANGED = "bm-sessions-changed";
const SESSION_AREAS = ["missions", "workflows", "worktrees", "agents"];

/** Whether a hub change may have started or ended a session. */
export function changesSessions(change: HubChange): boolean {
  return change.areas.length === 0 || change.areas.some((a) => SESSION_AREAS.includes(a));
}

export function isSessionRow(value: unknown): value is SessionRow {
  const row = value as SessionRow;
  return !!row && typeof row === "object" && typeof row.id === "string" && typeof row.directory === "string";
}

export interface SessionList {
  /** Whether a first answer (or a failure with nothing shown) came. */
  ready: boolean;
  sessions: SessionRow[];
  read(): Promise<void>;
}

export function useSessionList(): SessionList {
  const [state, setState] = useState<{ ready: boolean; sessions: SessionRow[] }>({ ready: false, sessions: [] });
  const reader = useRef<GuardedReader<SessionRow[]> | null>(null);

  useEffect(() => {
    if (!inMainWindow()) return;
    let shown = false;
    const r = new GuardedReader<SessionRow[]>({
      fetch: () =>
        api.sessions<unknown>().then((rows) => (Array.isArray(rows) ? rows.filter(isSessionRow) : [])),
      set: (sessions) => {
        shown = true;
        setState({ ready: true, sessions });
      },
      timeoutLine: "[sidebar] sessions() timed out after 20000ms; releasing lock",
      failed: (error) => {
        console.info(`[sidebar] sessions could not be read: ${error}`);
        if (!shown) setState({ ready: true, sessions: [] });
      },
      debounceMs: 80,
      pollMs: 30_000,
    });
    reader.current = r;
    void r.read();
    const changed = () => r.changed();
    const focus = () => r.focus();
    const visible = () => {
      if (!document.hidden) r.focus();
    };
    window.addEventListener(SESSIONS_CHANGED, changed);
    window.addEventListener("focus", focus);
    document.addEventListener("visibilitychange", visible);
    const off = api.onHubChange((change: HubChange) => {
      if (changesSessions(change)) r.changed();
    });
    return () => {
      r.stop();
      reader.current = null;
      window.removeEventListener(SESSIONS_CHANGED, changed);
      window.removeEventListener("focus", focus);
      document.removeEventListener("visibilitychange", visible);
      void off.then((stop) => stop(), () => undefined);
    };
  }, []);

  const read = useCallback(() => reader.current?.read() ?? Promise.resolve(), []);
  return { ...state, read };
}
