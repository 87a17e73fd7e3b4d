// The sidebar tree's hook around the project rows reader: hub changes, focus,
// visibility, the right pane's badge counts and the periodic refreshes.
import { useEffect, useRef, useState } from "react";
import { api, inMainWindow, type HubChange } from "../../api";
import { atWork as atWorkRows, ProjectRowsReader, type ProjectRows, type RowsFetchers, type WorktreeState } from "./projectRows";

export const BADGE_POLL_MS = 10000;
export const AT_WORK_POLL_MS = 15000;

export interface ProjectRowsValue {
  trees: Map<string, ProjectRows>;
  states: Map<string, WorktreeState>;
  refreshTree(key: string): void;
  /** Reads a project's worktree states again, as a change named by its folder asks. */
  refreshBadges(key: string): void;
}

/**
 * Rows of every project key and worktree states of the badge keys; `fetch` names the
 * desktop program's project tree and worktree state commands.
 */
export function useProjectRows(
  rowKeys: string[],
  on: boolean,
  first: string | null,
  fetch: RowsFetchers,
  badgeKeys: string[] = rowKeys,
): ProjectRowsValue {
  const [trees, setTrees] = useState(() => new Map<string, ProjectRows>());
  const [states, setStates] = useState(() => new Map<string, WorktreeState>());
  const firstRef = useRef(first);
  firstRef.current = first;
  const reader = useRef<ProjectRowsReader | null>(null);

  useEffect(() => {
    if (!on || !inMainWindow()) return;
    const r = new ProjectRowsReader({ fetch, first: () => firstRef.current, onTrees: setTrees, onStates: setStates });
    reader.current = r;
    r.setKeys(rowKeys, badgeKeys);
    r.start();
    const off = api.onHubChange((change: HubChange) => r.hubChanged(change));
    const visibility = () => (document.hidden ? r.hide() : r.show());
    const focus = () => r.focus();
    const counted = (e: Event) => {
      const d = (e as CustomEvent).detail ?? {};
      if (typeof d.project !== "string") return;
      r.worktreeChanges(d.project, typeof d.worktree === "string" ? d.worktree : null, d.initial === true,
        typeof d.count === "number" ? d.count : null);
    };
    document.addEventListener("visibilitychange", visibility);
    window.addEventListener("focus", focus);
    window.addEventListener("brindlemor-worktree-changes", counted);
    let turn = 0;
    const badges = setInterval(() => {
      if (document.hidden || badgeKeys.length === 0) return;
      const order = firstRef.current && badgeKeys.includes(firstRef.current)
        ? [firstRef.current, ...badgeKeys.filter((k) => k !== firstRef.current)] : badgeKeys;
      const key = order[turn++ % order.length];
      if (document.hasFocus() || atWorkRows(r.trees.get(key))) r.readBadges(key);
    }, BADGE_POLL_MS);
    const atWork = setInterval(() => r.refreshAtWork(), AT_WORK_POLL_MS);
    return () => {
      r.stop();
      reader.current = null;
      void off.then((stop) => stop(), () => undefined);
      document.removeEventListener("visibilitychange", visibility);
      window.removeEventListener("focus", focus);
      window.removeEventListener("brindlemor-worktree-changes", counted);
      clearInterval(badges);
      clearInterval(atWork);
    };
    // The reader lives as long as the keys; a new key list starts a fresh one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [on, rowKeys.join("\n"), badgeKeys.join("\n")]);

  return {
    trees,
    states,
    refreshTree: (key) => reader.current?.refreshTree(key),
    refreshBadges: (key) => reader.current?.readBadges(key),
  };
}
