// The right pane's live count of a worktree's changed files: read at start, every 4 s
// while the window is seen and focused, on focus, on other views' announcements and
// after "hub-changed" bursts; never two reads at once; told to the other views.
import { useCallback, useEffect, useRef, useState } from "react";
import { worktreeChanges, type WorktreeChange } from "../api/rightpane";
import { WORKTREE_CHANGES_EVENT, type WorktreeChangesDetail } from "../changes/events";
import { onProjectBurst } from "./hubEvents";

export const COUNT_POLL_MS = 4000;

export interface ChangeCount {
  count: number | null;
  changes: WorktreeChange[];
  /** Bumped when the file list should be read again as well (a saved file, a hub change). */
  filesTurn: number;
  reload(): void;
}

export function useChangeCount(project: string | null, worktree: string | null, active: boolean): ChangeCount {
  const [count, setCount] = useState<number | null>(null);
  const [changes, setChanges] = useState<WorktreeChange[]>([]);
  const [filesTurn, setFilesTurn] = useState(0);
  const seq = useRef(0);
  const running = useRef(false);
  const last = useRef<number | null>(null);

  const read = useCallback(
    (forced: boolean) => {
      if (!project) return;
      if (running.current && !forced) return;
      const mine = ++seq.current;
      running.current = true;
      const done = (list: WorktreeChange[], failed: unknown) => {
        if (mine !== seq.current) return;
        running.current = false;
        if (failed !== undefined) console.warn(`[right-pane] changes of ${worktree ?? project} not read: ${String(failed)}`);
        setChanges(list);
        const n = list.length;
        setCount(n);
        if (last.current !== n) {
          const detail: WorktreeChangesDetail = { project, worktree, source: "right-pane", count: n };
          if (last.current === null) detail.initial = true;
          else console.info(`[right-pane] ${worktree ?? project}: ${last.current} -> ${n} changed file(s)`);
          last.current = n;
          window.dispatchEvent(new CustomEvent(WORKTREE_CHANGES_EVENT, { detail }));
        }
      };
      worktreeChanges(project, worktree).then(
        (list) => done(Array.isArray(list) ? list : [], undefined),
        (err: unknown) => done([], err),
      );
    },
    [project, worktree],
  );

  useEffect(() => {
    seq.current += 1;
    running.current = false;
    last.current = null;
    setCount(null);
    setChanges([]);
    if (!project || !active) return;
    read(true);
    const seen = () => document.visibilityState === "visible" && document.hasFocus();
    const tick = setInterval(() => seen() && read(false), COUNT_POLL_MS);
    const onFocus = () => read(false);
    const onVisible = () => document.visibilityState === "visible" && read(false);
    const onOther = (event: Event) => {
      const detail = (event as CustomEvent<Partial<WorktreeChangesDetail>>).detail;
      if (!detail || detail.project !== project || detail.source === "right-pane") return;
      if (detail.source === "file") setFilesTurn((t) => t + 1);
      read(true);
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    window.addEventListener(WORKTREE_CHANGES_EVENT, onOther);
    const off = onProjectBurst(project, ["worktrees"], () => {
      setFilesTurn((t) => t + 1);
      read(false);
    });
    return () => {
      clearInterval(tick);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
      window.removeEventListener(WORKTREE_CHANGES_EVENT, onOther);
      off();
    };
  }, [project, worktree, active, read]);

  const reload = useCallback(() => {
    setFilesTurn((t) => t + 1);
    read(true);
  }, [read]);

  return { count, changes, filesTurn, reload };
}
