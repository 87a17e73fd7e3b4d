// The tab bar of the current scope as one hook: what it lists, its preview, its
// sessions, and opening, keeping, moving, closing tabs and starting sessions.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api, reportAgentLaunchFailure } from "../api";
import type { Words } from "../i18n";
import { dropSavedState, noteFileAsked } from "../lib/hooks";
import { engineName, engineOf } from "../lib/vocab/agents";
import { samePath } from "../lib/vocab/paths";
import { sentence } from "../lib/vocab/sentence";
import { isBuiltPlace, isPageName, type CurrentPage } from "./pages";
import {
  barKeys, listedElsewhere, previewsRenamed, removedFromScopes, renamedInScopes, storeAllScopes, moveKey, nextFront, normScope, sameScope, pageTabKey, pageTitle, parseTabKey, readBarTabs, readPreviews, rowsNames,
  scopeSessionKeys, sessionRowTitle, sessionTabKey, sessionTitle, storeBarTabs, storedKeys, storedPreview, storePreview, tabSymbol,
  withClosed, type TabRecord,
} from "./tabs";
import { SESSIONS_CHANGED, type SessionRow } from "./useSessionList";

/** How long a session tab opened before the session list names it keeps its place. */
export const HOLD_MS = 10_000;
const HOLD_RETRY_MS = 2_000;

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
  if (!isPageName(p.page) || !isBuiltPlace(p.page, p.target) || p.page === "tab") return null;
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
  // The active project's folder: the scope's folder when no worktree is chosen.
  projectPath?: string | null;
  // The session list; `ready` once it has answered.
  sessionList?: { ready: boolean; sessions: SessionRow[]; read(): Promise<void> };
  // The active project's rows as the sidebar last drew them: mission titles and workflow names.
  rows?: unknown;
  // Asks the right pane to follow a page that came to the front.
  syncRight?(page: CurrentPage["page"], target: string | null, reason: string): void;
}

const NO_SESSIONS = { ready: true, sessions: [] as SessionRow[], read: () => Promise.resolve() };

// A closed or replaced page tab that no other scope lists takes its screen's state along.
function dropStateOf(key: string, project: string | null, worktree: string | null, why: "closed tab" | "replaced preview") {
  const p = parseTabKey(key);
  if (!p || p.kind !== "item" || !project) return;
  dropSavedState(project, worktree, p.page, p.target);
  console.info(`[center] dropped the saved state of ${why} ${key}`);
}

export function useCenterTabs(input: CenterTabsInput) {
  const { scope, current, go, words, projectName, project, worktree } = input;
  const sessionList = input.sessionList ?? NO_SESSIONS;
  const [bars, setBars] = useState(readBarTabs);
  const [previews, setPreviews] = useState(readPreviews);
  // Session tabs closed in this page life stay out of the bar while the list still names them.
  const [closed, setClosed] = useState<string[]>([]);
  // Session tabs opened before the list names them, with the time they were opened.
  const held = useRef(new Map<string, number>());
  const [heldTick, setHeldTick] = useState(0);
  const front = frontKeyFor(current);
  const stored = storedKeys(bars, scope);
  const rows = sessionList.sessions;
  const sessions = scopeSessionKeys({
    rows, folder: worktree || input.projectPath || null, stored, closed, front, samePath,
  });
  const storedPrev = storedPreview(previews, scope);
  const preview = storedPrev !== null && stored.includes(storedPrev) ? storedPrev : null;
  const bar = barKeys({ stored, preview, front, sessions: sessions });
  const sessionsKey = sessions.join("\n");
  const rowsById = useMemo(() => new Map(rows.map((r) => [r.id, r])), [rows]);

  const syncRight = input.syncRight;
  const latest = useRef({ bar, scope, front, bars, previews, project, worktree, closed, sessionList, rowsById, syncRight, sessions });
  latest.current = { bar, scope, front, bars, previews, project, worktree, closed, sessionList, rowsById, syncRight, sessions };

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
    // Until the sessions answer, the kept session tabs are not known to be gone.
    if (!sessionList.ready) return;
    const { bars: b, previews: p } = latest.current;
    const same = (b[scope] ?? []).join("\n") === listKey && (p[scope] ?? null) === bar.preview;
    if (same) return;
    const old = storedPreview(p, scope);
    if (old && bar.preview && old !== bar.preview && !bar.keys.includes(old)) {
      console.info(`[center] preview tab ${bar.preview} replaced ${old}`);
      if (!listedElsewhere(b, scope, old)) dropStateOf(old, latest.current.project, latest.current.worktree, "replaced preview");
    }
    write(scope, bar.keys, bar.preview);
  }, [scope, listKey, bar.preview, sessionsKey, write, bar.keys, sessionList.ready]);

  // A session tab in front that the list does not name is held for a while, else replaced.
  const listedIds = rows.map((r) => r.id).join("\n");
  const frontSession = current.page === "tab" ? current.tab : null;
  useEffect(() => {
    if (!frontSession) return;
    const key = sessionTabKey(frontSession);
    if (latest.current.rowsById.has(frontSession)) {
      held.current.delete(key);
      return;
    }
    if (!sessionList.ready) return;
    const heldAt = held.current.get(key);
    if (heldAt !== undefined) {
      const left = heldAt + HOLD_MS - Date.now();
      if (left > 0) {
        const timer = setTimeout(() => setHeldTick((n) => n + 1), left);
        return () => clearTimeout(timer);
      }
      held.current.delete(key);
      console.info(`[center] ${key} was not in the list of sessions ${HOLD_MS} ms after it was opened`);
    }
    const { bar: b, rowsById: listed } = latest.current;
    const next = b.keys.find((k) => {
      const p = parseTabKey(k);
      return p?.kind === "session" && k !== key && listed.has(p.id);
    });
    console.info(`[center] ${key} is not open any more; ${next ?? "the empty center"} takes its place`);
    go((next && pageOfKey(next)) || { page: "tab", target: null, tab: null });
  }, [frontSession, listedIds, sessionList.ready, go, heldTick]);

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
      if (!next) return;
      const p = parseTabKey(key);
      if (p?.kind === "item" && latest.current.front !== key) latest.current.syncRight?.(next.page, next.target, `tab ${key} selected`);
      if (p?.kind === "session" && !latest.current.rowsById.has(p.id)) {
        console.info(`[center] ${key} opened before the list of sessions names it; holding its place`);
        held.current.set(key, Date.now());
        setClosed((c) => (c.includes(key) ? c.filter((k) => k !== key) : c));
        // The list is asked again now and once more a little later, so a new session is named in time.
        void latest.current.sessionList.read();
        setTimeout(() => {
          if (held.current.has(key)) void latest.current.sessionList.read();
        }, HOLD_RETRY_MS);
      }
      go(next);
    },
    [go],
  );

  const openSession = useCallback((id: string) => openTab(sessionTabKey(id)), [openTab]);

  const startSession = useCallback(
    (engine: string) => {
      const { project: pr, worktree: wt, sessionList: list } = latest.current;
      if (!pr) return;
      console.info(`[tabs] starting ${engine} session in ${wt ?? pr}`);
      api.startSession<unknown>(pr, engine, wt ?? null).then(
        (id) => {
          if (typeof id !== "string" || id === "") return;
          window.dispatchEvent(new Event(SESSIONS_CHANGED));
          void list.read();
          openSession(id);
        },
        (err: unknown) => {
          const text = sentence(err);
          if (!text.startsWith("[agent-missing:")) console.info(`[tabs] could not start ${engine} session: ${text}`);
          reportAgentLaunchFailure(engine, err);
        },
      );
    },
    [openSession],
  );

  const openItem = useCallback(
    (page: CurrentPage["page"], target: string | null) => {
      const key = pageTabKey(page, target);
      console.info(`[sidebar] ${key} opened`);
      if (latest.current.bar.preview === key) keep(key, "opened again");
      // The file screen tells how long the file took from this moment.
      if (page === "file" && target) noteFileAsked(target);
      go({ page, target, tab: null });
      latest.current.syncRight?.(page, target, `${key} opened`);
    },
    [go, keep],
  );

  const closeTab = useCallback(
    (key: string) => {
      const { bar: b, scope: s, front: f, bars: all, project: pr, worktree: wt, sessionList: list } = latest.current;
      console.info(`[tabs] closing ${key}`);
      const keys = b.keys.filter((k) => k !== key);
      write(s, keys, b.preview === key ? null : b.preview);
      const p = parseTabKey(key);
      if (p?.kind !== "session" && !listedElsewhere(all, s, key)) dropStateOf(key, pr, wt, "closed tab");
      const wasFront = f === key;
      if (wasFront) {
        const next = nextFront(b.keys, key);
        const page = next ? pageOfKey(next) : null;
        go(page ?? { page: "tab", target: null, tab: null });
      }
      if (p?.kind !== "session") return;
      held.current.delete(key);
      setClosed((c) => withClosed(c, key));
      api.endSession(p.id).then(
        () => {
          window.dispatchEvent(new Event(SESSIONS_CHANGED));
          void list.read();
        },
        (err: unknown) => {
          console.info(`[tabs] could not close ${key}: ${sentence(err)}`);
          setClosed((c) => c.filter((k) => k !== key));
          if (wasFront) go({ page: "tab", target: null, tab: p.id });
        },
      );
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

  /** A page item got a new name (a renamed document): every scope's tab and preview follow it. */
  const renameItem = useCallback((from: string, to: string) => {
    storeAllScopes(renamedInScopes(readBarTabs(), from, to), previewsRenamed(readPreviews(), from, to));
    setBars(readBarTabs());
    setPreviews(readPreviews());
  }, []);

  /** A page item is gone (a deleted document): its tab leaves every scope. */
  const dropItem = useCallback((key: string) => {
    storeAllScopes(removedFromScopes(readBarTabs(), key), previewsRenamed(readPreviews(), key, null));
    setBars(readBarTabs());
    setPreviews(readPreviews());
  }, []);

  const names = useMemo(() => rowsNames(input.rows), [input.rows]);
  const tabs: TabRecord[] = useMemo(
    () =>
      bar.keys.map((key) => {
        const p = parseTabKey(key)!;
        if (p.kind === "session") {
          const row = rowsById.get(p.id);
          if (!row) {
            return {
              key, kind: "session", symbol: "sessions", title: sessionTitle(p.id, words),
              asleep: false, closable: true, preview: false,
            } satisfies TabRecord;
          }
          return {
            key, kind: "session", symbol: row.workflow ? "workflows" : "sessions",
            title: sessionRowTitle(row, words, engineName, names.missionOfAgent(row.author, row.directory, samePath)), hint: row.branch ?? row.directory,
            asleep: row.asleep, closable: true, preview: false, agent: engineOf(row.kind)?.id,
            workflow: Boolean(row.workflow),
          } satisfies TabRecord;
        }
        return {
          key, kind: "item", symbol: tabSymbol(p.page), title: pageTitle(p.page, p.target, { words, projectName, missionTitle: names.missionTitle, workflowName: names.workflowName }),
          asleep: false, closable: true, preview: key === bar.preview,
        } satisfies TabRecord;
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [listKey, bar.preview, words, projectName, rowsById, names],
  );

  /** What the center shows when a project or worktree is chosen in the sidebar. */
  const frontOfScope = useCallback((next: string): CurrentPage => {
    const { scope: s, bars: all, sessions: listed } = latest.current;
    const stored = storedKeys(all, next);
    const last = lastFront.current.get(normScope(next));
    if (sameScope(s, next)) {
      // Back from a page to the scope's session in front, else to any session the scope lists.
      const session = [last, ...stored, ...listed].find((k) => k && parseTabKey(k)?.kind === "session");
      if (session) console.info(`[sidebar] returning to worktree ${next} from page`);
      return (session && pageOfKey(session)) || { page: "tab", target: null, tab: null };
    }
    const key = last ?? stored[0];
    return (key && pageOfKey(key)) || { page: "tab", target: null, tab: null };
  }, []);

  return {
    tabs, front, preview: bar.preview, openTab, openItem, closeTab, moveTab, keep, removeTab, renameItem, dropItem, frontOfScope, openSession,
    startSession,
  };
}
