// The tab bar of the current scope as one hook: what it lists, its preview, and
// opening, keeping, moving and closing tabs.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Words } from "../i18n";
import { dropSavedState } from "../lib/hooks";
import { isBuiltPage, isPageName, type CurrentPage } from "./pages";
import {
  barKeys, listedElsewhere, moveKey, nextFront, normScope, sameScope, pageTabKey, pageTitle, parseTabKey, readBarTabs, readPreviews,
  sessionTabKey, sessionTitle, storeBarTabs, storedKeys, storedPreview, storePreview, tabSymbol, type TabRecord,
} from "./tabs";

/** The tab key of what the center shows; an issue opened on the board is the board's tab. */
export function frontKeyFor(current: CurrentPage): string | null {
  if (current.page === "tab") return current.tab ? sessionTabKey(current.tab) : null;
  if (current.page === "board") return pageTabKey("board");
  return pageTabKey(current.page, current.target);
}

export function pageOfKey(key: string): CurrentPage | null {
  const p = parseTabKey(key);
  if (!p) return null;
  if (p.kind === "session") return { page: "tab", target: null, tab: p.id };
  if (!isPageName(p.page) || !isBuiltPage(p.page) || p.page === "tab") return null;
  return { page: p.page, target: p.target, tab: null };
}

export interface CenterTabsInput {
  scope: string;
  current: CurrentPage;
  go(next: CurrentPage): void;
  words: Words;
  projectName: string | null;
  project: string | null;
  worktree: string | null;
}

// A closed or replaced page tab that no other scope lists takes its screen's state along.
function dropStateOf(key: string, project: string | null, worktree: string | null, why: "closed tab" | "replaced preview") {
  const p = parseTabKey(key);
  if (!p || p.kind !== "item" || !project) return;
  dropSavedState(project, worktree, p.page, p.target);
  console.info(`[center] dropped the saved state of ${why} ${key}`);
}

export function useCenterTabs({ scope, current, go, words, projectName, project, worktree }: CenterTabsInput) {
  const [bars, setBars] = useState(readBarTabs);
  const [previews, setPreviews] = useState(readPreviews);
  const front = frontKeyFor(current);
  const sessions = current.page === "tab" && current.tab ? [sessionTabKey(current.tab)] : [];
  const stored = storedKeys(bars, scope);
  const storedPrev = storedPreview(previews, scope);
  const preview = storedPrev !== null && stored.includes(storedPrev) ? storedPrev : null;
  const bar = barKeys({ stored, preview, front, sessions: sessions });
  const sessionsKey = sessions.join("\n");

  const latest = useRef({ bar, scope, front, bars, previews, project, worktree });
  latest.current = { bar, scope, front, bars, previews, project, worktree };

  const write = useCallback((scopeName: string, keys: string[], previewKey: string | null) => {
    storeBarTabs(scopeName, keys);
    storePreview(scopeName, previewKey);
    setBars(readBarTabs());
    setPreviews(readPreviews());
  }, []);

  // The bar is stored whenever what it lists or its preview changes.
  const listKey = bar.keys.join("\n");

  // The tab last in front in each scope, for the way back to it.
  const lastFront = useRef(new Map<string, string>());
  useEffect(() => {
    if (front) lastFront.current.set(normScope(scope), front);
  }, [scope, front]);
  useEffect(() => {
    const { bars: b, previews: p } = latest.current;
    const same = (b[scope] ?? []).join("\n") === listKey && (p[scope] ?? null) === bar.preview;
    if (same) return;
    const old = storedPreview(p, scope);
    if (old && bar.preview && old !== bar.preview && !bar.keys.includes(old)) {
      console.info(`[center] preview tab ${bar.preview} replaced ${old}`);
      if (!listedElsewhere(b, scope, old)) dropStateOf(old, latest.current.project, latest.current.worktree, "replaced preview");
    }
    write(scope, bar.keys, bar.preview);
  }, [scope, listKey, bar.preview, sessionsKey, write, bar.keys]);

  const keep = useCallback(
    (key: string, why: string) => {
      const { bar: b, scope: s } = latest.current;
      if (b.preview !== key) return;
      console.info(`[center] preview tab ${key} kept (${why})`);
      write(s, b.keys, null);
    },
    [write],
  );

  const openTab = useCallback(
    (key: string) => {
      const next = pageOfKey(key);
      if (next) go(next);
    },
    [go],
  );

  const openItem = useCallback(
    (page: CurrentPage["page"], target: string | null) => {
      const key = pageTabKey(page, target);
      console.info(`[sidebar] ${key} opened`);
      if (latest.current.bar.preview === key) keep(key, "opened again");
      go({ page, target, tab: null });
    },
    [go, keep],
  );

  const closeTab = useCallback(
    (key: string) => {
      const { bar: b, scope: s, front: f, bars: all, project: pr, worktree: wt } = latest.current;
      console.info(`[tabs] closing ${key}`);
      const keys = b.keys.filter((k) => k !== key);
      write(s, keys, b.preview === key ? null : b.preview);
      if (!listedElsewhere(all, s, key)) dropStateOf(key, pr, wt, "closed tab");
      if (f !== key) return;
      const next = nextFront(b.keys, key);
      const page = next ? pageOfKey(next) : null;
      go(page ?? { page: "tab", target: null, tab: null });
    },
    [go, write],
  );

  const moveTab = useCallback(
    (key: string, onto: string) => {
      const { bar: b, scope: s } = latest.current;
      const keys = moveKey(b.keys, key, onto);
      if (keys === b.keys) return;
      if (b.preview === key) console.info(`[center] preview tab ${key} kept (moved)`);
      write(s, keys, b.preview === key ? null : b.preview);
    },
    [write],
  );

  /** Takes a tab out of the bar without changing what is in front (a mission was launched). */
  const removeTab = useCallback(
    (key: string) => {
      const { bar: b, scope: s } = latest.current;
      if (!b.keys.includes(key)) return;
      write(s, b.keys.filter((k) => k !== key), b.preview === key ? null : b.preview);
    },
    [write],
  );

  const tabs: TabRecord[] = useMemo(
    () =>
      bar.keys.map((key) => {
        const p = parseTabKey(key)!;
        if (p.kind === "session") {
          // Ending a session needs its command; until then a session tab stays.
          return {
            key, kind: "session", symbol: "sessions", title: sessionTitle(p.id, words),
            asleep: false, closable: false, preview: false,
          } satisfies TabRecord;
        }
        return {
          key, kind: "item", symbol: tabSymbol(p.page), title: pageTitle(p.page, p.target, { words, projectName }),
          asleep: false, closable: true, preview: key === bar.preview,
        } satisfies TabRecord;
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [listKey, bar.preview, words, projectName],
  );

  /** What the center shows when a scope is chosen (Part of showing a tree in the sidebar). */
  const frontOfScope = useCallback((next: string): CurrentPage => {
    const { scope: s, bars: all } = latest.current;
    const stored = storedKeys(all, next);
    const last = lastFront.current.get(normScope(next));
    if (sameScope(s, next)) {
      // Back from a page to the scope's session in front.
      const session = [last, ...stored].find((k) => k && parseTabKey(k)?.kind === "session");
      if (session) console.info(`[sidebar] returning to worktree ${next} from page`);
      return (session && pageOfKey(session)) || { page: "tab", target: null, tab: null };
    }
    const key = last ?? stored[0];
    return (key && pageOfKey(key)) || { page: "tab", target: null, tab: null };
  }, []);

  return { tabs, front, preview: bar.preview, openTab, openItem, closeTab, moveTab, keep, removeTab, frontOfScope };
}
