// The sidebar: the projects in the chosen order under a sort heading, each project's
// rows in their folders and stored order, moved by dragging, with row menus and the
// folder and delete dialogs.
import { Fragment, useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type ReactNode } from "react";
import { inMainWindow, type HubChange } from "../api";
import { api } from "../api/sidebar";
import { useWords } from "../i18n";
import "../i18n/sidebarTexts";
import "./worktreeTexts";
import "./sidebar.css";
import { ProjectMenu } from "../project/ProjectMenu";
import { tuning } from "../api/tuning";
import { readStored, writeStored } from "../shell/storage";
import { readSideSort } from "../shell/layout";
import { createReadQueue, type ReadQueue } from "../shell/readers/readQueue";
import type { ProjectRows, RowsFetchers, WorktreeState } from "../shell/readers/projectRows";
import { useProjectRows } from "../shell/readers/useProjectRows";
import { SideFoot } from "./SideFoot";
import {
  ContextMenu, DeleteConfirm, FolderDialog, FORCE_STOP_AFTER_MS, menuPlace, confirmTitle, channelMayDelete, rowButtonItems, rowMenuItems,
  type FolderDialogMode, type MenuItem, type MenuTarget, type RowActions,
} from "./menus";
import { AsleepLine, SessionLine } from "./SessionLines";
import { Symbol } from "../lib/symbols/Symbol";
import { placeSessions, sessionsOfProject, worktreeDetails, type SideSession, type SideSleeper } from "./sessionRows";
import "./sessionRowTexts";
import { useSleepingList } from "../shell/readers/useSleepingList";
import { LaterClock, useScheduledTasks } from "./LaterClock";
import "../i18n/workTexts";
import { routineLabel } from "../missions/labels";
import { samePath } from "../lib/vocab/paths";
import type { Routine } from "../missions/schedule";
import "./laterTexts";
import { boltState, boostSummary, boostTotal, nextBoosted, sameSummary, type BoostCounts, type BoostSummary } from "./laterModel";
import { useDismiss, within } from "../lib/hooks/small";
import {
  asMission, droppedSequence, folderOf, joinWorktreeStates, mainTreeOf, projectsByFolderName, isHiddenProject, timedStage, layoutProject, orderProjects, parsePayload, projectSign, folderSign, recentRows, waitingMissions,
  PROJECT_TYPE, ROW_TYPE, type FolderView, type GitWorktree, type ProjectLayout, type ProjectSign, type Row, type SideProject, type SidebarTree, type Sort, type TreeMission,
} from "./model";
import { isComposing } from "../lib/keys";
import { missionNote, needsAttention, stageText } from "../lib/vocab/missions";

export interface SidebarProps {
  projects: SideProject[];
  project: string | null;
  /** Hidden pages of the window ("docs", "messenger", ...). */
  hiddenPages?: string[] | null;
  /** The architecture map switch: its row shows only while it is on. */
  archMapEnabled?: boolean;
  onProject(key: string): void;
  /**
   * A project head (its main worktree, else its folder) or a worktree row was clicked. The shell
   * answers "fold" when the click folds the project; on "show" a folded project unfolds.
   */
  onTree?: (project: string, tree: string | null, kind: "project" | "worktree", folded: boolean) => "fold" | "right" | "show";
  /** The active worktree path: its row is marked as the current one. */
  tree?: string | null;
  /** The tab key in front of the center, if any: the current worktree row is selected only without one. */
  open?: string | null;
  /** Opens a page of a project: "board", "channels", "docs", "prd", "archmap", "threads", "workflows", "newMission", "missions". */
  onItem(project: string, page: string, target: string | null): void;
  /** Told true while a menu or dialog of the sidebar is open, false when all are closed. */
  onOverlayChange?: (open: boolean) => void;
  /** Drawn beside the heading, such as the add-project button. */
  actions?: ReactNode;
  /** Shown under the projects heading, across the sidebar (the clones under way). */
  underHeading?: ReactNode;
  /** A project left the list or was deleted: the shell reads the project list again. */
  onProjectsChanged?: () => void;
  /** Told every project's rows whenever they change, for the shell's counters. */
  onRows?: (rows: ReadonlyMap<string, unknown>) => void;
  // Every project's worktree list as last read, by project key.
  onWorktreeLists?: (lists: Record<string, unknown>) => void;
  /** The live and asleep agent sessions of every project, as the shell's session list reads them. */
  sessions?: readonly SideSession[];
  /** Opens a session's tab; `asleep` when it is opened from its asleep row. */
  onOpenSession?: (id: string, asleep: boolean) => void;
  /** Closes a session; without it the rows offer no close button. */
  onCloseSession?: (id: string) => void;
  /** Told the boost counts over the shown projects whenever they change. */
  onBoostSummary?: (summary: BoostSummary) => void;
  /** Given by a shell that turns a project's boost on or off itself. */
  onToggleBoost?: (key: string) => void;
}

type Where = "before" | "after" | "inside";

interface MenuState {
  x: number;
  y: number;
  items: MenuItem[] | (() => MenuItem[]);
}

interface DialogState {
  mode: FolderDialogMode;
  project: SideProject;
  initial: string;
  rowKey?: string;
}

type DeleteState =
  | { kind: "worktree"; project: SideProject; path: string }
  | { kind: "channel"; project: SideProject; name: string }
  | { kind: "workflow"; project: SideProject; id: number; name: string };

const normalPath = (path: string) => path.replace(/\/+$/, "");

const FOLDER_AREAS = ["settings", "docs", "workflows", "worktrees"];
// Coming back later than this after the last full folder refresh refreshes them all.
const FULL_FOLDERS_GAP_MS = 3000;
const WORKTREE_AREAS = ["worktrees", "missions"];
const FULL_FOCUS_MS = 3000;

const ROW_FETCH: RowsFetchers = {
  projectTree: (key) => api.projectTree<ProjectRows>(key),
  worktreeStates: (key, force, asked) => {
    const named = (asked ?? []).filter((path) => path !== "");
    return api.worktreeStates<WorktreeState[]>(key, force || null, named.length === 1 ? named[0] : null, named.length > 1 ? named : null);
  },
};

// A worktree list is replaced only when a path, branch or main flag differs.
function listSign(list: unknown): string {
  if (!Array.isArray(list)) return "";
  return JSON.stringify(list.map((w) => (w && typeof w === "object" ? [w.path, w.branch, w.main] : null)));
}

function readFolded(): string[] {
  try {
    const value: unknown = JSON.parse(readStored("collapsedProjects") ?? "[]");
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

function half(e: DragEvent<HTMLElement>): "before" | "after" {
  const rect = e.currentTarget.getBoundingClientRect();
  return e.clientY > rect.top + rect.height / 2 ? "after" : "before";
}

function payloadOf(e: DragEvent<HTMLElement>) {
  return parsePayload(e.dataTransfer?.getData(ROW_TYPE) || e.dataTransfer?.getData("text/plain"));
}

function sameView(a: FolderView | undefined, b: FolderView): boolean {
  if (!a) return false;
  const groups = (v: FolderView) => JSON.stringify(v.groups.map((g) => [g.name, g.collapsed, g.project]));
  return (
    a.project === b.project && groups(a) === groups(b) && JSON.stringify(a.membership) === JSON.stringify(b.membership) &&
    JSON.stringify(a.order) === JSON.stringify(b.order) &&
    JSON.stringify(a.foldedWorkflowFolders) === JSON.stringify(b.foldedWorkflowFolders)
  );
}

// A timed stage counts up every second while it is shown.
function MissionNote({ mission }: { mission: TreeMission }) {
  const w = useWords();
  const timed = timedStage(mission);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!timed) return;
    const tick = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(tick);
  }, [timed?.since]); // eslint-disable-line react-hooks/exhaustive-deps
  const text = timed ? stageText(asMission(mission), now, w) : missionNote(asMission(mission), w);
  return <span className={needsAttention(asMission(mission)) || mission.phase === "waiting" ? "side-note attention" : "side-note"}>{text}</span>;
}

export function Sidebar({
  projects, project, hiddenPages, archMapEnabled = false, onProject, onTree, tree: activeTree, open: openKey, onItem, onOverlayChange, actions, underHeading, onProjectsChanged, onRows, onWorktreeLists, sessions, onOpenSession, onCloseSession,
  onBoostSummary, onToggleBoost,
}: SidebarProps) {
  const w = useWords();
  const live = inMainWindow();
  // The active project's asleep sessions; the others show only their live ones.
  const activePath = projects.find((p) => p.key === project)?.path ?? null;
  const sleeping = useSleepingList(live ? activePath : null);
  const [hidden, setHidden] = useState<string[] | null>(live ? null : []);
  const [sequence, setSequence] = useState<string[]>([]);
  const [sort, setSort] = useState<Sort>(readSideSort);
  const [folded, setFolded] = useState<string[]>(readFolded);
  const [views, setViews] = useState<Record<string, FolderView>>({});
  const [lists, setLists] = useState<Record<string, unknown>>({});
  const onListsRef = useRef(onWorktreeLists);
  onListsRef.current = onWorktreeLists;
  useEffect(() => onListsRef.current?.(lists), [lists]);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [sortOpen, setSortOpen] = useState(false);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [confirm, setConfirm] = useState<DeleteState | null>(null);
  const [mark, setMark] = useState<{ key: string; where: Where } | null>(null);
  const [hiddenMenu, setHiddenMenu] = useState(false);
  const pages = useMemo(
    () => new Set([...(hiddenPages ?? []), ...(archMapEnabled ? [] : ["archmap"])]),
    [hiddenPages, archMapEnabled],
  );
  const projectsRef = useRef(projects);
  projectsRef.current = projects;
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  // Folder refreshes put off while the window was away: all of them, or these projects.
  const folderDefer = useRef({ full: false, keys: new Set<string>(), lastFull: 0 });

  const activeRef = useRef(project);
  activeRef.current = project;
  const keysRef = useRef<string[]>([]);

  // The queue of a kind of read, made once and stopped with the sidebar.
  const folderAsk = useRef<ReadQueue<string> | null>(null);
  folderAsk.current ??= createReadQueue<string, FolderView>({
    name: "sidebarFolders",
    wanted: (key) => keysRef.current.includes(key),
    first: () => activeRef.current,
    fetch: (key) => api.sidebarFolders<FolderView>(key),
    got: (key, view) => {
      if (view) setViews((held) => (sameView(held[key], view) ? held : { ...held, [key]: view }));
    },
    failed: (key, error) => console.info(`[sidebar] folders of ${key} could not be read: ${error}`),
  });
  const listAsk = useRef<ReadQueue<string> | null>(null);
  listAsk.current ??= createReadQueue<string, unknown>({
    name: "worktrees",
    wanted: (key) => keysRef.current.includes(key) && !!projectsRef.current.find((p) => p.key === key)?.path,
    first: () => activeRef.current,
    fetch: (key) => api.worktrees(key),
    got: (key, list) => setLists((held) => (key in held && listSign(held[key]) === listSign(list) ? held : { ...held, [key]: list })),
    failed: (key, error) => {
      console.info(`[sidebar] worktrees of ${key} could not be read: ${error}`);
      setLists((held) => (key in held ? held : { ...held, [key]: [] }));
    },
    eager: () => !document.hidden,
  });
  useEffect(() => {
    const queues = [folderAsk.current, listAsk.current];
    for (const q of queues) q?.resume();
    return () => {
      for (const q of queues) q?.stop();
    };
  }, []);

  const readFolders = useCallback((key: string) => folderAsk.current!.read(key, false, key === activeRef.current), []);
  const lastLists = useRef(-Infinity);
  const readWorktrees = useCallback((key: string) => listAsk.current!.soon(key), []);
  const readAllWorktrees = useCallback(() => {
    lastLists.current = Date.now();
    const first = activeRef.current;
    const keys = keysRef.current;
    for (const key of first && keys.includes(first) ? [first, ...keys.filter((k) => k !== first)] : keys)
      listAsk.current!.read(key, false, key === first);
  }, []);

  const readLayout = useCallback(() => {
    api.sidebarHiddenProjects<string[]>().then(
      (list) => setHidden((held) => (Array.isArray(list) && JSON.stringify(list) !== JSON.stringify(held) ? list : held ?? [])),
      (err: unknown) => {
        console.info(`[sidebar] hidden projects could not be read: ${String(err)}`);
        setHidden((held) => held ?? []);
      },
    );
    api.sidebarProjectSequence<string[]>().then(
      (list) => Array.isArray(list) && setSequence((held) => (JSON.stringify(list) === JSON.stringify(held) ? held : list)),
      () => undefined,
    );
  }, []);

  const visible = useMemo(() => projects.filter((p) => !isHiddenProject(p, hidden ?? [])), [projects, hidden]);
  const visibleKeys = useMemo(() => visible.map((p) => p.key), [visible]);
  keysRef.current = visibleKeys;
  // Rows of every project and worktree badges of the listed ones, once the hidden
  // projects are known: a hidden project's rows only tell whether its missions wait.
  const hiddenKeys = useMemo(() => projects.filter((p) => isHiddenProject(p, hidden ?? [])).map((p) => p.key), [projects, hidden]);
  const rowKeys = useMemo(() => [...visibleKeys, ...hiddenKeys], [visibleKeys, hiddenKeys]);
  const rows = useProjectRows(rowKeys, live && hidden !== null, project, ROW_FETCH, visibleKeys);
  const readTree = rows.refreshTree;
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const trees = useMemo(() => {
    const held: Record<string, SidebarTree> = {};
    for (const key of visibleKeys) {
      const tree = rows.trees.get(key);
      if (tree) held[key] = tree as unknown as SidebarTree;
    }
    return held;
  }, [rows.trees, visibleKeys]);
  const onRowsRef = useRef(onRows);
  onRowsRef.current = onRows;
  useEffect(() => {
    const listed = new Map([...rows.trees].filter(([key]) => visibleKeys.includes(key)));
    onRowsRef.current?.(listed);
  }, [rows.trees, visibleKeys]);
  const gitTrees = useMemo(() => {
    const states = [...rows.states.values()];
    const held: Record<string, GitWorktree[]> = {};
    for (const key of visibleKeys) if (key in lists) held[key] = joinWorktreeStates(lists[key], states);
    return held;
  }, [lists, rows.states, visibleKeys]);
  // The newest activity of each project's sessions counts among its rows' times.
  const sessionActivity = useMemo(() => {
    const held: Record<string, number> = {};
    for (const p of visible)
      for (const s of sessionsOfProject(sessions ?? [], p.path))
        if (typeof s.lastActive === "number" && Number.isFinite(s.lastActive))
          held[p.key] = Math.max(held[p.key] ?? 0, s.lastActive * 1000);
    return held;
  }, [visible, sessions]);
  const shown = useMemo(
    () => orderProjects(visible, sort, sequence, trees, sessionActivity),
    [visible, sort, sequence, trees, sessionActivity],
  );
  const unfolded = (p: SideProject) => sort === "recent" || !folded.includes(p.key);

  // A toggled boost shows the answered counts until the project's rows are read again.
  const [boostKept, setBoostKept] = useState<Record<string, { counts: BoostCounts; tree: unknown }>>({});
  const boosts = useMemo(() => {
    const held: Record<string, BoostCounts | undefined> = {};
    for (const key of visibleKeys) {
      const kept = boostKept[key];
      held[key] = kept && kept.tree === trees[key] ? kept.counts : trees[key]?.boost;
    }
    return held;
  }, [boostKept, trees, visibleKeys]);
  const summary = useMemo(() => boostSummary(visible, boosts), [visible, boosts]);
  const toldSummary = useRef<BoostSummary | null>(null);
  useEffect(() => {
    if (sameSummary(toldSummary.current, summary)) return;
    toldSummary.current = summary;
    onBoostSummary?.(summary);
  }, [summary, onBoostSummary]);
  const toggleBoost = (p: SideProject) => {
    if (onToggleBoost) return onToggleBoost(p.key);
    const on = (boosts[p.key]?.target ?? 0) === 0;
    console.info(`[sidebar] boost bolt clicked: project ${p.key}, turning boost ${on ? "on" : "off"}`);
    const tree = trees[p.key];
    tuning.setProjectBoost<BoostCounts>(p.key, on, null).then(
      (counts) => setBoostKept((held) => ({ ...held, [p.key]: { counts, tree } })),
      (err: unknown) => console.warn(`[sidebar] boost toggle failed for ${p.key}: ${String(err)}`),
    );
  };
  const pauseAll = (pause: boolean) => {
    setBoostMenu(null);
    console.info(pause ? "[sidebar] boost total: pausing all boosted projects" : "[sidebar] boost total: resuming paused boosted projects");
    tuning.pauseAllProjectsBoost(pause).then(
      () => {
        setBoostKept({});
        for (const p of visible) if (p.path) readTree(p.key);
      },
      (err: unknown) => console.warn(`[sidebar] boost total: ${pause ? "pause" : "resume"} failed: ${String(err)}`),
    );
  };
  const later = useScheduledTasks(live, useCallback((handler: (areas: string[]) => void) => api.onHubChange((c: HubChange) => handler(c.areas)), []));

  useEffect(() => {
    if (!live) return;
    readLayout();
    api.sidebarSort<string>().then(
      (mode) => (mode === "project" || mode === "projectNewest" || mode === "recent") && setSort(mode),
      () => undefined,
    );
  }, [live, readLayout]);

  // Worktree lists and folder views, once the hidden projects are known.
  const shownKeys = shown.map((p) => p.key).join("\n");
  useEffect(() => {
    if (!live || hidden === null) return;
    readAllWorktrees();
    for (const p of shown) if (unfolded(p)) readFolders(p.key);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [live, hidden === null, shownKeys, folded.join("\n"), sort]);

  // A project that leaves the list leaves the held hidden array and sequence at once,
  // and its rows, folder view and pending reads go with it.
  useEffect(() => {
    const paths = new Set(projects.flatMap((p) => [p.key, p.path ?? ""]));
    const keys = new Set(projects.map((p) => p.key));
    setHidden((held) => (held === null ? held : held.filter((entry) => paths.has(entry))));
    setSequence((held) => held.filter((entry) => paths.has(entry)));
    const gone = <T,>(held: Record<string, T>) => {
      const left = Object.keys(held).filter((key) => !keys.has(key));
      if (left.length === 0) return held;
      return Object.fromEntries(Object.entries(held).filter(([key]) => keys.has(key)));
    };
    setViews(gone);
    setLists(gone);
    folderAsk.current?.prune();
    listAsk.current?.prune();
  }, [projects]);

  // The sort and hidden-projects menus close on a press outside them or on Escape.
  const sortBox = useRef<HTMLDivElement>(null);
  const hiddenBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!sortOpen && !hiddenMenu) return;
    const press = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!sortBox.current?.contains(t)) setSortOpen(false);
      if (!hiddenBox.current?.contains(t)) setHiddenMenu(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || isComposing(e)) return;
      setSortOpen(false);
      setHiddenMenu(false);
    };
    document.addEventListener("mousedown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", press);
      document.removeEventListener("keydown", key);
    };
  }, [sortOpen, hiddenMenu]);

  const [menuLayer, setMenuLayer] = useState(false);
  // When a stop of a running workflow was asked, by project and workflow id.
  const [stopAsked, setStopAsked] = useState<Record<string, number>>({});
  const stopAskedRef = useRef(stopAsked);
  stopAskedRef.current = stopAsked;
  const [drawn, redraw] = useState(0);
  useEffect(() => {
    const running = new Set(
      Object.entries(trees).flatMap(([key, t]) => (t.workflows ?? []).filter((f) => f.running).map((f) => `${key}|${f.id}`)),
    );
    setStopAsked((held) => {
      const kept = Object.fromEntries(Object.entries(held).filter(([key]) => running.has(key)));
      return Object.keys(kept).length === Object.keys(held).length ? held : kept;
    });
  }, [trees]);
  // An open menu shows "Force stop" once a stop has waited long enough.
  useEffect(() => {
    if (!menu || typeof menu.items !== "function") return;
    const waits = Object.values(stopAsked).map((at) => at + FORCE_STOP_AFTER_MS - Date.now()).filter((ms) => ms > 0);
    if (waits.length === 0) return;
    // Armed again after each redraw: a clock that has not reached the moment yet (set back,
    // or behind the timer) waits on instead of leaving "Stopping" for good.
    const timer = setTimeout(() => redraw((n) => n + 1), Math.min(...waits) + 20);
    return () => clearTimeout(timer);
  }, [menu, stopAsked, drawn]);
  const [laterOpen, setLaterOpen] = useState(0);
  const [boostMenu, setBoostMenu] = useState<{ x: number; y: number } | null>(null);
  const boostBox = useRef<HTMLDivElement>(null);
  useDismiss(!!boostMenu, (target) => within(target, boostBox), () => setBoostMenu(null));
  const overlay = !!menu || !!dialog || !!confirm || sortOpen || hiddenMenu || menuLayer || laterOpen > 0 || !!boostMenu;
  const told = useRef(false);
  useEffect(() => {
    if (told.current === overlay) return;
    told.current = overlay;
    onOverlayChange?.(overlay);
  }, [overlay, onOverlayChange]);

  useEffect(() => {
    if (!live) return;
    const later = (key: string, run: () => void) => {
      const held = timers.current.get(key);
      if (held) clearTimeout(held);
      timers.current.set(key, setTimeout(run, 100));
    };
    // Folder views of a window in the background are read again when it comes back.
    const away = () => document.visibilityState === "hidden" || !document.hasFocus();
    const foldersSoon = (key: string, full: boolean) =>
      later(`f|${key}`, () => {
        const put = folderDefer.current;
        if (away()) {
          if (full) put.full = true;
          else put.keys.add(key);
          return;
        }
        if (full) put.lastFull = Date.now();
        readFolders(key);
      });
    const back = () => {
      const put = folderDefer.current;
      if (away() || (!put.full && put.keys.size === 0)) return;
      if (put.full || Date.now() - put.lastFull >= FULL_FOLDERS_GAP_MS) {
        console.info("[sidebar] draining deferred full folder refresh after list change");
        put.lastFull = Date.now();
        for (const p of projectsRef.current) readFolders(p.key);
      } else {
        console.info(`[sidebar] focus return selectively refreshing ${put.keys.size} folder list(s)`);
        for (const key of put.keys) readFolders(key);
      }
      put.full = false;
      put.keys.clear();
    };
    // The rows and badges read themselves; the layout, the worktree lists and the folder
    // views follow the changes of their own areas here.
    const off = api.onHubChange((change: HubChange) => {
      const folders = change.areas.length === 0 || change.areas.some((a) => FOLDER_AREAS.includes(a));
      const lists = change.areas.length === 0 || change.areas.some((a) => WORKTREE_AREAS.includes(a));
      if (change.project === "") {
        if (change.areas.length > 0 && !change.areas.includes("settings")) return;
        readLayout();
        for (const p of projectsRef.current) {
          readWorktrees(p.key);
          foldersSoon(p.key, true);
        }
        return;
      }
      // The background look at worktree states names a project by its folder's last name.
      for (const named of projectsByFolderName(projectsRef.current, change.project))
        if (change.areas.includes("worktrees")) {
          readWorktrees(named.key);
          rowsRef.current.refreshBadges(named.key);
        }
      if (!projectsRef.current.some((p) => p.key === change.project)) return;
      if (lists) readWorktrees(change.project);
      if (folders) foldersSoon(change.project, false);
    });
    // Back in front after a while, the worktree lists are read again.
    const focus = () => {
      if (Date.now() - lastLists.current >= FULL_FOCUS_MS) readAllWorktrees();
      back();
    };
    window.addEventListener("focus", focus);
    document.addEventListener("visibilitychange", back);
    const held = timers.current;
    return () => {
      void off.then((stop) => stop(), () => undefined);
      window.removeEventListener("focus", focus);
      document.removeEventListener("visibilitychange", back);
      for (const t of held.values()) clearTimeout(t);
    };
  }, [live, readLayout, readFolders, readWorktrees, readAllWorktrees]);

  const fold = (key: string) => {
    setFolded((held) => {
      const next = held.includes(key) ? held.filter((k) => k !== key) : [...held, key];
      writeStored("collapsedProjects", JSON.stringify(next));
      return next;
    });
  };

  const chooseSort = (mode: Sort) => {
    setSortOpen(false);
    console.info(`[sidebar] sort order changed to ${mode}`);
    setSort(mode);
    writeStored("sideSort", mode);
    api.setSidebarSort(mode).catch((err: unknown) => console.warn(`[sidebar] sort order save failed: ${String(err)}`));
  };

  const hide = (p: SideProject) => {
    const rest = shown.filter((q) => q.key !== p.key);
    const next = rest[Math.max(0, shown.indexOf(p))] ?? rest[rest.length - 1];
    console.info(`[sidebar] hiding project ${p.key} from list${next ? `; next visible is ${next.key}` : ""}`);
    api.setSidebarProjectHidden<string[]>(p.key, true).then(
      (list) => {
        if (Array.isArray(list)) setHidden(list);
        if (p.key === project && next) onProject(next.key);
      },
      (err: unknown) => console.warn(`[sidebar] hide project ${p.key} failed: ${String(err)}`),
    );
  };

  const showAgain = (p: SideProject) => {
    api.setSidebarProjectHidden<string[]>(p.key, false).then(
      (list) => Array.isArray(list) && setHidden(list),
      (err: unknown) => console.warn(`[sidebar] show project ${p.key} failed: ${String(err)}`),
    );
  };

  const keepView = (key: string) => (view: unknown) => {
    if (view && typeof view === "object") setViews((held) => ({ ...held, [key]: view as FolderView }));
  };

  const moveRow = (p: SideProject, itemKey: string, folder: string | null, place: object | null, listKeys: string[] | null) =>
    api.sidebarFolderMove(p.key, itemKey, folder, place, listKeys).then(keepView(p.key), (err: unknown) => {
      console.warn(`[sidebar] move of ${itemKey} failed: ${String(err)}`);
      throw err;
    });

  // Drops of a project head onto another head.
  const dropProject = (target: SideProject, e: DragEvent<HTMLElement>) => {
    const dragged = e.dataTransfer?.getData(PROJECT_TYPE);
    const row = payloadOf(e);
    setMark(null);
    if (dragged) {
      e.preventDefault();
      const where = half(e);
      if (dragged === target.key) return;
      const next = droppedSequence(shown, dragged, target.key, where);
      setSequence(next);
      console.info(`[sidebar] project ${dragged} reordered ${where} ${target.key}`);
      api.setSidebarProjectSequence(next).catch((err: unknown) =>
        console.warn(`[sidebar] project sequence save failed: ${String(err)}`),
      );
      if (sort !== "project") chooseSort("project");
    } else if (row && row.project === target.key) {
      e.preventDefault();
      void moveRow(target, row.key, null, null, null).catch(() => undefined);
    }
  };

  const folderItems = (p: SideProject, layout: ProjectLayout, row: Row): MenuItem[] => {
    const own = folderOf(row, views[p.key], layout.p);
    const items: MenuItem[] = layout.available
      .filter((name) => name !== own)
      .map((name) => ({ label: w.sideMoveToFolder(name), run: () => void moveRow(p, row.key, name, null, null).catch(() => undefined) }));
    items.push({ label: w.sideMoveToNewFolder, run: () => setDialog({ mode: "moveNew", project: p, initial: "", rowKey: row.key }) });
    if (own) items.push({ label: w.sideTakeOut, run: () => void moveRow(p, row.key, null, null, null).catch(() => undefined) });
    return items;
  };

  const worktreeBase = (path: string): string | null => {
    for (const state of rows.states.values())
      if (normalPath(state.path) === normalPath(path)) return state.base ? state.base : null;
    return null;
  };

  const menuTarget = (p: SideProject, row: Row): MenuTarget => {
    if (row.kind === "worktree")
      return { kind: "worktree", path: row.path!, main: !!row.main, behind: row.behind, base: worktreeBase(row.path!) };
    if (row.kind === "channel") return { kind: "channel", name: row.name };
    if (row.kind === "workflow") {
      const f = row.workflow!;
      return { kind: "workflow", id: f.id, name: f.name, running: f.running, stopAsked: stopAskedRef.current[`${p.key}|${f.id}`] ?? null };
    }
    return { kind: "doc" };
  };

  const stopWorkflow = (p: SideProject, id: number, force: boolean) => {
    console.info(`[sidebar] ${force ? "force " : ""}stopping workflow ${id} of ${p.key}`);
    if (!force) setStopAsked((held) => ({ ...held, [`${p.key}|${id}`]: Date.now() }));
    (force ? api.forceStopWorkflow(p.key, id) : api.stopWorkflow(p.key, id)).then(
      () => readTree(p.key),
      (err: unknown) => console.warn(`[sidebar] workflow stop failed for ${id}: ${String(err)}`),
    );
  };

  const worktreesChanged = (key: string) => {
    readWorktrees(key);
    rows.refreshBadges(key);
  };

  const rowActions = (p: SideProject, layout: ProjectLayout, row: Row): RowActions => ({
    folderItems: folderItems(p, layout, row),
    catchUp: () => {
      const path = row.path!;
      const base = worktreeBase(path)!;
      console.info(`[sidebar] catching up worktree ${path} with ${base}`);
      api.catchUpWorktree(p.key, path, base).then(
        () => {
          worktreesChanged(p.key);
          window.dispatchEvent(
            new CustomEvent("brindlemor-worktree-changes", { detail: { project: p.key, worktree: path, source: "sidebar" } }),
          );
          readTree(p.key);
        },
        (err: unknown) => console.warn(`[sidebar] catch up failed for ${path}: ${String(err)}`),
      );
    },
    reveal: () => api.revealPath(row.path!).catch((err: unknown) => console.warn(`[sidebar] reveal failed: ${String(err)}`)),
    copyPath: () =>
      api.copyText(row.path!).then(
        () => console.info(`[sidebar] copied ${row.path} to clipboard`),
        (err: unknown) => console.warn(`[sidebar] copy failed: ${String(err)}`),
      ),
    deleteWorktree: () => setConfirm({ kind: "worktree", project: p, path: row.path! }),
    renameChannel: () => setDialog({ mode: "renameChannel", project: p, initial: row.name }),
    deleteChannel: () => setConfirm({ kind: "channel", project: p, name: row.name }),
    stop: () => stopWorkflow(p, row.workflow!.id, false),
    forceStop: () => stopWorkflow(p, row.workflow!.id, true),
    deleteWorkflow: () => setConfirm({ kind: "workflow", project: p, id: row.workflow!.id, name: row.workflow!.name }),
  });

  const rowMenu = (p: SideProject, layout: ProjectLayout, row: Row) => () =>
    rowMenuItems(menuTarget(p, row), rowActions(p, layout, row), w, Date.now());
  const rowButtonMenu = (p: SideProject, layout: ProjectLayout, row: Row) => () =>
    rowButtonItems(menuTarget(p, row), rowActions(p, layout, row), w, Date.now());

  const missionMenu = (p: SideProject, id: number, paused: boolean): MenuItem[] => [
    {
      label: paused ? w.sideResume : w.sidePause,
      run: () => {
        const verb = paused ? "resum" : "paus";
        console.info(`[sidebar] ${verb}ing mission ${id} in ${p.key}`);
        (paused ? api.resumeMission(p.key, id) : api.pauseMission(p.key, id)).then(
          () => {
            readTree(p.key);
            window.dispatchEvent(new Event("bm-sessions-changed"));
          },
          (err: unknown) => console.warn(`[sidebar] ${paused ? "resume" : "pause"} mission ${id} failed: ${String(err)}`),
        );
      },
    },
  ];

  const folderMenu = (p: SideProject, name: string, shared: boolean): MenuItem[] => {
    const others = shown.filter((q) => q.key !== p.key);
    const transfer = (to: SideProject, mode: "move" | "copy") =>
      api.transferSidebarFolder(p.key, to.key, name, mode).then(
        () => {
          for (const key of [p.key, to.key]) {
            readTree(key);
            readFolders(key);
          }
        },
        (err: unknown) => console.warn(`[sidebar] folder '${name}' could not be ${mode === "move" ? "moved" : "copied"}: ${String(err)}`),
      );
    const items: MenuItem[] = [
      { label: w.sideRenameFolder, run: () => setDialog({ mode: "rename", project: p, initial: name }) },
      {
        label: shared ? w.sideRemoveFolderItems : w.sideRemoveFolderWorkflows,
        run: () =>
          api.sidebarFolderRemove(p.key, name).then(keepView(p.key), (err: unknown) =>
            console.warn(`[sidebar] folder '${name}' could not be removed: ${String(err)}`),
          ),
      },
    ];
    if (others.length > 0) {
      items.push({ label: w.sideMoveToProject, heading: true });
      for (const q of others) items.push({ label: q.name, run: () => void transfer(q, "move") });
      items.push({ label: w.sideCopyToProject, heading: true });
      for (const q of others) items.push({ label: q.name, run: () => void transfer(q, "copy") });
    }
    return items;
  };

  const openMenu = (e: React.MouseEvent, items: MenuItem[] | (() => MenuItem[])) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const submitDialog = (state: DialogState) => (name: string) => {
    const p = state.project;
    const done = (view: unknown) => keepView(p.key)(view);
    if (state.mode === "create") return api.sidebarFolderCreate(p.key, name).then(done);
    if (state.mode === "rename") return api.sidebarFolderRename(p.key, state.initial, name).then(done);
    if (state.mode === "renameChannel")
      return api.renameChannel<string>(p.key, state.initial, name).then((renamed) => {
        console.info(`[sidebar] channel '${state.initial}' of ${p.key} renamed to '${renamed}'`);
        readTree(p.key);
      });
    return api.sidebarFolderMove(p.key, state.rowKey!, name, null, null).then(done);
  };

  const removeConfirmed = (c: DeleteState): Promise<void> => {
    const key = c.project.key;
    if (c.kind === "worktree")
      return api.removeProjectWorktree(key, c.path).then(() => {
        console.info(`[sidebar] removed worktree ${c.path}`);
        worktreesChanged(key);
        readTree(key);
      });
    if (c.kind === "channel")
      return api.removeChannel(key, c.name).then(() => {
        console.info(`[sidebar] removed channel ${c.name} of ${key}`);
        readTree(key);
      });
    return api.removeWorkflow(key, c.id).then(() => {
      console.info(`[sidebar] removed workflow ${c.id} of ${key}`);
      readTree(key);
    });
  };

  const sessionMenu = (p: SideProject, s: SideSession, name: string): MenuItem[] => {
    const copy = (text: string) =>
      api.copyText(text).then(
        () => console.info(`[sidebar] copied ${text} to clipboard`),
        (err: unknown) => console.warn(`[sidebar] copy failed: ${String(err)}`),
      );
    const items: MenuItem[] = [
      { label: w.sideSessionOpen, run: () => onOpenSession?.(s.id, false) },
      { label: "", divider: true },
      { label: w.sideCopyName, run: () => void copy(name) },
      { label: w.sideCopyFolderPath, run: () => void copy(s.directory) },
    ];
    if (s.author) {
      items.push({ label: "", divider: true });
      items.push({
        label: w.sideSendDm,
        run: () => {
          onProject(p.key);
          onItem(p.key, "channels", `@${s.author}`);
        },
      });
    }
    if (onCloseSession) {
      items.push({ label: "", divider: true });
      items.push({ label: w.sideCloseSession(name), run: () => closeSession(s.id) });
    }
    return items;
  };

  const closeSession = (id: string) => {
    console.info(`[sidebar] closing session ${id} from sidebar row`);
    onCloseSession?.(id);
  };

  // The project's live sessions and (for the active project) asleep ones, by worktree.
  const placedCache = useRef(new WeakMap<ProjectLayout, ReturnType<typeof placeAll>>());
  const placeAll = (p: SideProject, layout: ProjectLayout) => {
    const rows = [...layout.worktrees, ...layout.shared.flatMap((f) => f.rows.filter((r) => r.kind === "worktree"))];
    const liveOnes = sessionsOfProject((sessions ?? []).filter((s) => !s.asleep), p.path);
    const asleep = p.key === project ? sessionsOfProject<SideSleeper>(sleeping, p.path) : [];
    return { live: placeSessions(rows, liveOnes), asleep: placeSessions(rows, asleep) };
  };
  const placed = (p: SideProject, layout: ProjectLayout) => {
    let found = placedCache.current.get(layout);
    if (!found) {
      found = placeAll(p, layout);
      placedCache.current.set(layout, found);
    }
    return found;
  };
  const sessionFolders = (p: SideProject) => [
    ...sessionsOfProject((sessions ?? []).filter((s) => !s.asleep), p.path),
    ...(p.key === project ? sessionsOfProject<SideSleeper>(sleeping, p.path) : []),
  ];

  const sessionLines = (p: SideProject, layout: ProjectLayout, live: readonly SideSession[], asleep: readonly SideSleeper[], indent: number) => {
    const missions = trees[p.key]?.missions ?? [];
    return [
      ...live.map((s) => (
        <SessionLine
          key={`s-${s.id}`}
          session={s}
          missions={missions}
          indent={indent}
          onOpen={() => onOpenSession?.(s.id, false)}
          onClose={onCloseSession ? () => closeSession(s.id) : undefined}
          onMenu={(e, name) => openMenu(e, sessionMenu(p, s, name))}
        />
      )),
      ...asleep.map((s) => (
        <AsleepLine key={`z-${s.id}`} session={s} missions={missions} indent={indent} onOpen={() => onOpenSession?.(s.id, true)} />
      )),
    ];
  };

  // A mission's own documents follow it, and only there (the project's list leaves them out).
  const missionDocLines = (p: SideProject, m: TreeMission, indent: number) => {
    if (pages.has("docs")) return [];
    const docs = trees[p.key]?.docs ?? [];
    return [...new Set(m.docs ?? [])]
      .filter((name) => docs.some((d) => d.name === name))
      .map((name) => (
        <div key={`${m.id}|doc|${name}`} className="side-row side-doc side-mission-doc" data-mission-doc={name} style={{ paddingInlineStart: indent + 12 }}>
          <button
            type="button"
            className="side-row-name"
            onClick={() => {
              onProject(p.key);
              onItem(p.key, "docs", name);
            }}
          >
            {name}
          </button>
        </div>
      ));
  };

  const missionLine = (p: SideProject, m: TreeMission, indent: number) => (
    <Fragment key={m.id}>
      <div
        className="side-row side-mission"
        style={{ paddingInlineStart: indent }}
        onContextMenu={(e) => openMenu(e, missionMenu(p, m.id, m.phase === "paused"))}
      >
        <button
          type="button"
          className="side-row-name"
          title={[m.title, missionNote(asMission(m), w), m.waitReason, m.progress, m.phase === "conflict" && w.sideResolveTip, m.hookProblem]
            .filter(Boolean)
            .join("\n")}
          onClick={() => onItem(p.key, "missions", String(m.id))}
        >
          {m.title}
        </button>
        {m.hookProblem && !needsAttention(asMission(m)) && (
          <span className="side-hook" title={`${w.sideHookOff}: ${m.hookProblem}`}>
            !
          </span>
        )}
        <MissionNote mission={m} />
      </div>
      {missionDocLines(p, m, indent)}
    </Fragment>
  );

  // A head or worktree row goes to the shell, which says whether the click folds the project.
  const chooseTree = (p: SideProject, path: string | null, kind: "project" | "worktree") => {
    const isFolded = folded.includes(p.key);
    if (!onTree) {
      onProject(p.key);
      return;
    }
    const answer = onTree(p.key, path, kind, isFolded);
    if (answer === "fold" ? !isFolded : answer === "show" && isFolded) fold(p.key);
  };

  const rowLine = (
    p: SideProject, layout: ProjectLayout, row: Row, list: Row[], folder: string | null, indent: number, projectName?: string,
  ) => {
    const tree = trees[p.key];
    const cleaning = row.kind === "worktree" && !row.main && !!tree?.cleaningWorktrees?.includes(row.path!);
    const pageRow = row.kind === "board" || row.kind === "prd" || row.kind === "archmap" || row.kind === "history";
    const current = row.kind === "worktree" && p.key === project && !!activeTree && !!row.path && samePath(row.path, activeTree);
    const draggable = !pageRow;
    const direct = row.kind === "channel" && row.name.startsWith("@");
    const open = () => {
      if (row.kind === "worktree") {
        chooseTree(p, row.path!, "worktree");
        return;
      }
      onProject(p.key);
      const page: Record<string, string> = {
        board: "board", channel: "channels", doc: "docs", prd: "prd", archmap: "archmap", history: "sessions", workflow: "workflows",
      };
      const target = row.kind === "workflow" ? String(row.workflow!.id) : row.name;
      onItem(p.key, page[row.kind], pageRow ? null : target);
    };
    const flow = row.kind === "workflow" ? row.workflow! : null;
    const routineNote = flow?.routine && flow.routine.kind !== "none" ? routineLabel(flow.routine as Routine, w) : "";
    const liveSessions = row.kind === "history" ? sessionsOfProject((sessions ?? []).filter((s) => !s.asleep), p.path).length : 0;
    const reviews = row.kind === "board" && tree ? tree.review : 0;
    const note =
      row.kind === "board"
        ? reviews > 0 ? w.sideReviewWaiting(reviews) : tree ? w.sideOpenIssues(tree.openIssues) : ""
        : flow ? routineNote : row.kind === "history" && liveSessions > 0 ? String(liveSessions) : cleaning ? w.sideCleaningUp : "";
    const tip = flow
      ? [row.name, routineNote, flow.running ? w.noteWorking : flow.failed ? w.sideLastRunFailed : ""].filter(Boolean).join(", ")
      : direct ? w.sideDirectTip(row.name.slice(1)) : cleaning ? w.sideCleaningTip : row.path;
    return (
      <div key={`${p.key}|${row.key}`} className="side-row-group">
        <div
          className={`side-row side-${row.kind}${current ? " current" : ""}${current && !openKey ? " selected" : ""}${mark?.key === row.key ? ` drop-${mark.where}` : ""}`}
          aria-current={current ? "true" : undefined}
          data-key={row.key}
          style={{ paddingInlineStart: indent }}
          draggable={draggable}
          onDragStart={(e) => {
            const payload = JSON.stringify({ project: p.key, key: row.key });
            e.dataTransfer?.setData(ROW_TYPE, payload);
            e.dataTransfer?.setData("text/plain", payload);
            if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
          }}
          onDragOver={(e) => {
            if (!draggable) return;
            e.preventDefault();
            setMark({ key: row.key, where: half(e) });
          }}
          onDragLeave={() => setMark(null)}
          onDrop={(e) => {
            setMark(null);
            const dropped = payloadOf(e);
            if (!draggable || !dropped || dropped.project !== p.key || dropped.key === row.key) return;
            e.preventDefault();
            void moveRow(p, dropped.key, folder, { [half(e)]: row.key }, list.map((r) => r.key)).catch(() => undefined);
          }}
          onContextMenu={(e) => openMenu(e, rowMenu(p, layout, row))}
        >
          <button
            type="button"
            className={row.unread || reviews > 0 ? "side-row-name unread" : "side-row-name"}
            title={tip}
            onClick={open}
          >
            {direct ? row.name.slice(1) : row.name}
          </button>
          {projectName && row.kind === "worktree" && <span className="side-note">{projectName}</span>}
          {note && <span className="side-note">{note}</span>}
          {flow?.running ? (
            <span className="side-spinner" aria-hidden="true" />
          ) : flow?.failed ? (
            <span className="side-sign failed" title={w.sideLastRunFailed}>●</span>
          ) : null}
          {row.kind === "worktree" && worktreeExtras(p, row, !!cleaning)}
          {!!row.unread && <span className="side-badge">{row.unread > 99 ? "99+" : row.unread}</span>}
          {(row.kind === "workflow" || (row.kind === "channel" && channelMayDelete(row.name))) && (
            <button
              type="button"
              className="side-more"
              aria-haspopup="menu"
              aria-label={w.sideManage(direct ? row.name.slice(1) : row.name)}
              title={w.sideManage(direct ? row.name.slice(1) : row.name)}
              onClick={(e) => openMenu(e, rowButtonMenu(p, layout, row))}
            >
              …
            </button>
          )}
          {row.kind === "worktree" && (
            <button
              type="button"
              className="side-more"
              aria-label={w.sideStartMissionIn(row.name)}
              title={w.sideStartMissionIn(row.name)}
              onClick={() => {
                onProject(p.key);
                onItem(p.key, "newMission", row.path!);
              }}
            >
              +
            </button>
          )}
        </div>
        {row.kind === "worktree" && row.missions!.map((m) => missionLine(p, m, indent + 20))}
        {row.kind === "worktree" &&
          sessionLines(p, layout, placed(p, layout).live.under.get(row.key) ?? [], placed(p, layout).asleep.under.get(row.key) ?? [], indent + 20)}
      </div>
    );
  };

  // Signs and counts after a worktree's name; the counts wait for the worktree's state.
  const worktreeExtras = (p: SideProject, row: Row, cleaning: boolean) => {
    const parts = worktreeDetails(row, row.missions ?? [], !!p.path, cleaning);
    const signs = parts.map((part) => {
      switch (part.kind) {
        case "house":
          return (
            <span key="house" className="side-sign side-house" role="img" title={w.sideHouseTip} aria-label={w.sideHouseTip}>
              <Symbol name="house" size={11} />
            </span>
          );
        case "target":
          return (
            <span key="target" className="side-sign side-target" role="img" title={w.sideTargetTip} aria-label={w.sideTargetTip}>
              <Symbol name="target" size={11} />
            </span>
          );
        case "base":
          return <span key="base" className="side-note side-base" title={w.sideBaseTip(part.base, part.base)}>{part.base}</span>;
        case "bell":
          return (
            <span key="bell" className="side-sign waiting" title={w.sideWaitingSessions(part.count)}>
              <Symbol name="bell" size={11} />
              {part.count > 1 ? part.count : ""}
            </span>
          );
        default:
          return null;
      }
    });
    const counted = parts.filter((part) => part.kind === "changed" || part.kind === "ahead" || part.kind === "behind");
    const tips = { changed: w.sideUncommitted, ahead: w.sideCommitsAhead, behind: w.sideCommitsBehind } as const;
    const marks = { changed: "●", ahead: "↑", behind: "↓" } as const;
    return (
      <>
        {signs}
        {row.ahead !== undefined && row.behind !== undefined && (
          <span className="side-counts" data-changed={row.changed ?? 0} data-ahead={row.ahead} data-behind={row.behind}>
            {counted.map((part) => {
              const kind = part.kind as keyof typeof tips;
              const n = (part as { count: number }).count;
              return (
                <span key={kind} className={`side-count-${kind}`} title={tips[kind](n)} aria-label={tips[kind](n)}>
                  {marks[kind]}
                  {n}
                </span>
              );
            })}
          </span>
        )}
      </>
    );
  };

  const folderLine = (
    p: SideProject,
    name: string,
    count: number,
    isFolded: boolean,
    flip: () => void,
    menuItems: MenuItem[],
    dropKey: string,
    folder = name,
    shownSign: ReactNode = null,
  ) => (
    <div
      className={`side-folder${mark?.key === dropKey ? " drop-inside" : ""}`}
      data-folder={folder}
      onDragOver={(e) => {
        e.preventDefault();
        setMark({ key: dropKey, where: "inside" });
      }}
      onDragLeave={() => setMark(null)}
      onDrop={(e) => {
        setMark(null);
        const dropped = payloadOf(e);
        if (!dropped || dropped.project !== p.key) return;
        e.preventDefault();
        void moveRow(p, dropped.key, folder, null, null).catch(() => undefined);
      }}
      onContextMenu={(e) => openMenu(e, menuItems)}
    >
      <button type="button" aria-expanded={!isFolded} aria-label={w.sideFolderLabel(name, count) + (isFolded ? w.sideFolded : "")} onClick={flip}>
        {isFolded ? "▸" : "▾"} <Symbol name="folder" size={11} filled={!isFolded} /> {name} <span className="side-count">{count}</span>
      </button>
      {isFolded && shownSign}
      <button type="button" className="side-more" aria-label={w.sideManageFolder(name)} onClick={(e) => openMenu(e, menuItems)}>
        …
      </button>
    </div>
  );

  const projectRows = (p: SideProject) => {
    const tree = trees[p.key];
    if (!tree) return null;
    const view = views[p.key];
    const layout = layoutProject(p, tree, view, pages, w as never, gitTrees[p.key], sessionFolders(p));
    // The worktrees and the list share the project's one stored order, so a drop on
    // either sends both: a drop among the worktrees must not lose the list's order.
    const topLevel = [...layout.worktrees, ...layout.list];
    const { live: liveSessions, asleep } = placed(p, layout);
    return (
      <div className="side-rows" data-testid={`rows-${p.key}`}>
        {layout.worktrees.map((row) => rowLine(p, layout, row, topLevel, null, 20))}
        {sessionLines(p, layout, liveSessions.loose, p.key === project ? asleep.loose : [], 20)}
        {p.key === project && layout.missions.map((m) => missionLine(p, m, 20))}
        {layout.list.map((row) => rowLine(p, layout, row, topLevel, null, 20))}
        {layout.workflowFolders.map((f) => {
          const isFolded = f.folded || folded.includes(`${p.key}/${f.name}`);
          const flip = () => {
            if (folded.includes(`${p.key}/${f.name}`) !== !isFolded) fold(`${p.key}/${f.name}`);
            if (view) api.sidebarFolderFold(p.key, f.name, !isFolded).then(keepView(p.key), () => undefined);
          };
          return (
            <div key={`wf-${f.name}`} className="side-folder-group">
              {folderLine(
                p, f.name, f.rows.length, isFolded, flip, folderMenu(p, f.name, false), `wf|${p.key}|${f.name}`, f.name,
                workflowFolderSign(f.rows),
              )}
              {!isFolded && f.rows.map((row) => rowLine(p, layout, row, f.rows, f.name, 36))}
            </div>
          );
        })}
        {layout.shared.map((f) => (
          <div key={`sf-${f.name}`} className="side-folder-group">
            {folderLine(
              p, f.name, f.rows.length, f.collapsed,
              () => void api.sidebarFolderFold(p.key, f.name, null).then(keepView(p.key), () => undefined),
              folderMenu(p, f.name, true), `sf|${p.key}|${f.name}`, f.name,
              signLine(folderSign(f.rows, trees[p.key]?.cleaningWorktrees ?? [])),
            )}
            {!f.collapsed && f.rows.map((row) => rowLine(p, layout, row, f.rows, f.name, 36))}
            {!f.collapsed && f.rows.length === 0 && (
              <div
                className="side-folder-empty"
                onDragOver={(e) => e.preventDefault()}
                onDrop={(e) => {
                  const dropped = payloadOf(e);
                  if (!dropped || dropped.project !== p.key) return;
                  e.preventDefault();
                  void moveRow(p, dropped.key, f.name, null, null).catch(() => undefined);
                }}
              >
                {w.sideFolderEmpty}
              </div>
            )}
          </div>
        ))}
      </div>
    );
  };

  const sign = (p: SideProject) => signLine(projectSign(trees[p.key]));
  const workflowFolderSign = (rows: Row[]) =>
    rows.some((r) => r.workflow?.running) ? (
      <span className="side-spinner" aria-hidden="true" />
    ) : rows.some((r) => r.workflow?.failed) ? (
      <span className="side-sign failed" title={w.sideLastRunFailed}>●</span>
    ) : null;
  const signLine = (found: ProjectSign) => {
    if (!found) return null;
    if (found.kind === "waiting")
      return <span className="side-sign waiting" title={w.sideWaitingSessions(found.count)}>🔔{found.count > 1 ? found.count : ""}</span>;
    if (found.kind === "running")
      return <span className="side-sign running" title={w.sideRunning(found.count)}>⟳{found.count > 1 ? found.count : ""}</span>;
    if (found.kind === "attention") {
      const tips = [found.review > 0 && w.sideReviewWaiting(found.review), found.unread > 0 && `${w.sideMessenger} ${found.unread}`];
      const total = found.review + found.unread;
      return <span className="side-sign side-badge" title={tips.filter(Boolean).join(", ")}>{total > 99 ? "99+" : total}</span>;
    }
    return <span className="side-sign failed" title={w.sideLastRunFailed}>●</span>;
  };

  const recentList = () => {
    const layouts = shown.flatMap((p) =>
      trees[p.key] ? [{ project: p, layout: layoutProject(p, trees[p.key], views[p.key], pages, w as never, gitTrees[p.key]) }] : [],
    );
    // Worktree groups count the activity of their sessions; loose sessions join by theirs.
    const active = (list: readonly SideSession[] | undefined) => Math.max(0, ...(list ?? []).map((x) => (x.lastActive ?? 0) * 1000));
    type Entry = { time: number; at: number; draw(): ReactNode };
    const recent = recentRows(layouts);
    const entries: Entry[] = [
      ...recent.map(({ project: p, row }, at): Entry => {
        const layout = layouts.find((l) => l.project === p)!.layout;
        const time = row.kind === "worktree" ? Math.max(row.time, active(placed(p, layout).live.under.get(row.key))) : row.time;
        const list = () => recent.filter((r) => r.project === p).map((r) => r.row);
        return { time, at, draw: () => rowLine(p, layout, row, list(), folderOf(row, views[p.key], layout.p), 8, p.name) };
      }),
      ...layouts.flatMap(({ project: p, layout }) =>
        placed(p, layout).live.loose.map((x, i): Entry => ({
          time: active([x]), at: 1e9 + i, draw: () => sessionLines(p, layout, [x], [], 8),
        })),
      ),
    ].sort((a, b) => b.time - a.time || a.at - b.at);
    return (
      <div className="side-rows side-recent" data-testid="rows-recent">
        {layouts.flatMap(({ project: p, layout }) =>
          layout.shared.map((f) => (
            <div key={`sf-${p.key}-${f.name}`} className="side-folder-group">
              {folderLine(p, `${f.name} · ${p.name}`, f.rows.length, f.collapsed,
                () => void api.sidebarFolderFold(p.key, f.name, null).then(keepView(p.key), () => undefined),
                folderMenu(p, f.name, true), `sf|${p.key}|${f.name}`, f.name,
                signLine(folderSign(f.rows, trees[p.key]?.cleaningWorktrees ?? [])))}
              {!f.collapsed && f.rows.map((row) => rowLine(p, layout, row, f.rows, f.name, 36))}
            </div>
          )),
        )}
        {entries.map((e) => e.draw())}
      </div>
    );
  };

  const sortTitle = sort === "recent" ? w.sideNewest : sort === "projectNewest" ? w.sideNewestByProject : w.sideByProject;
  const hiddenProjects = projects.filter((p) => isHiddenProject(p, hidden ?? []));

  return (
    <div className="side-tree">
      <div className="side-sort-line" ref={sortBox}>
        <h2>{w.projects}</h2>
        {actions}
        {(() => {
          const total = boostTotal(summary);
          if (!total) return null;
          const menuAt = (e: { preventDefault(): void; clientX: number; clientY: number }) => {
            e.preventDefault();
            setBoostMenu({ x: e.clientX, y: e.clientY });
          };
          return (
            <button
              type="button"
              className={`side-boost-total${total.kind === "boosted" && total.over ? " over" : ""}${total.kind === "paused" ? " paused" : ""}`}
              title={
                total.kind === "boosted"
                  ? w.sideBoostTotal(summary.boosted, total.open, total.target)
                  : w.sideBoostPausedTotal(summary.paused, total.target)
              }
              onClick={(e) => {
                if (total.kind === "paused") return menuAt(e);
                const next = nextBoosted(summary.keys, project);
                if (next) onProject(next);
              }}
              onContextMenu={menuAt}
            >
              ⚡{total.open}/{total.target}
            </button>
          );
        })()}
        <button type="button" className="side-sort" aria-haspopup="menu" aria-expanded={sortOpen} onClick={() => setSortOpen(!sortOpen)}>
          {sortTitle}
        </button>
        {sortOpen && (
          <div className="side-menu" role="menu">
            {(
              [
                ["projectNewest", w.sideSortProjectNewest],
                ["project", w.sideSortProject],
                ["recent", w.sideSortRecent],
              ] as [Sort, string][]
            ).map(([mode, label]) => (
              <button key={mode} type="button" role="menuitemradio" aria-checked={sort === mode} onClick={() => chooseSort(mode)}>
                {label}
              </button>
            ))}
          </div>
        )}
      </div>
      {underHeading}
      {projects.length === 0 ? (
        <p className="sidebar-empty">{w.nothingYet}</p>
      ) : sort === "recent" ? (
        recentList()
      ) : (
        <ul data-testid="project-list">
          {shown.map((p) => {
            const isFolded = folded.includes(p.key);
            return (
              <li key={p.key} data-project={p.key}>
                <div
                  className={`side-head${mark?.key === `head|${p.key}` ? ` drop-${mark.where}` : ""}`}
                  draggable
                  onDragStart={(e) => {
                    e.dataTransfer?.setData(PROJECT_TYPE, p.key);
                    if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
                  }}
                  onDragOver={(e) => {
                    e.preventDefault();
                    setMark({ key: `head|${p.key}`, where: half(e) });
                  }}
                  onDragLeave={() => setMark(null)}
                  onDrop={(e) => dropProject(p, e)}
                >
                  <button
                    type="button"
                    className="side-fold"
                    aria-label={`${p.name}${isFolded ? w.sideFolded : ""} - ${w.sideFold}`}
                    onClick={() => fold(p.key)}
                  >
                    {isFolded ? "▸" : "▾"}
                  </button>
                  <button
                    type="button"
                    className="side-project"
                    data-mark={p.name.slice(0, 2).toUpperCase()}
                    title={p.path || p.key}
                    aria-current={p.key === project ? "true" : undefined}
                    onClick={() => chooseTree(p, mainTreeOf(p, lists[p.key]), "project")}
                  >
                    {p.name}
                  </button>
                  {p.path &&
                    (() => {
                      const b = boosts[p.key];
                      const state = boltState(b);
                      const open = b?.open ?? 0;
                      const target = b?.target ?? 0;
                      const tip =
                        state === "over" ? w.sideBoostOver(open, target) : state === "on" ? w.sideBoostOn(open, target) : w.sideBoostOff;
                      return (
                        <button
                          type="button"
                          className={`side-bolt${state === "over" ? " over" : ""}`}
                          aria-pressed={state !== "off"}
                          title={tip}
                          // The name starts with the counts the bolt shows.
                          aria-label={state !== "off" ? `${open}/${target} ${tip}` : tip}
                          onClick={() => toggleBoost(p)}
                        >
                          ⚡{state !== "off" ? `${open}/${target}` : ""}
                        </button>
                      );
                    })()}
                  {p.path && (
                    <LaterClock
                      project={p}
                      tasks={later.tasks}
                      reread={later.reread}
                      onNewMission={() => {
                        onProject(p.key);
                        onItem(p.key, "newMission", null);
                      }}
                      onOpenChange={(open) => setLaterOpen((n) => Math.max(0, n + (open ? 1 : -1)))}
                    />
                  )}
                  {isFolded && sign(p)}
                  <ProjectMenu
                    project={p}
                    onNewMission={() => {
                      onProject(p.key);
                      onItem(p.key, "newMission", null);
                    }}
                    onNewWorkflow={() => {
                      onProject(p.key);
                      onItem(p.key, "workflows", "new");
                    }}
                    onNewChannel={() => {
                      onProject(p.key);
                      onItem(p.key, "channels", "new");
                    }}
                    onNewFolder={() => setDialog({ mode: "create", project: p, initial: "" })}
                    onDocumentMade={(name) => {
                      readTree(p.key);
                      onProject(p.key);
                      onItem(p.key, "docs", name);
                    }}
                    onHide={() => hide(p)}
                    boost={trees[p.key]?.boost}
                    onBoostOff={() =>
                      tuning.setProjectBoost(p.key, false, null).then(
                        () => readTree(p.key),
                        (err: unknown) => console.warn(`[sidebar] boost of ${p.key} not turned off: ${String(err)}`),
                      )
                    }
                    onBoost={() => readTree(p.key)}
                    onWorktreesChanged={() => {
                      readWorktrees(p.key);
                      rows.refreshBadges(p.key);
                    }}
                    onProjectsChanged={onProjectsChanged}
                    onTemplateApplied={(report) => {
                      readTree(p.key);
                      if (report.firstWorkflowId !== null) {
                        onProject(p.key);
                        onItem(p.key, "workflows", String(report.firstWorkflowId));
                      }
                    }}
                    onSharedImported={(outcome) => {
                      readTree(p.key);
                      onProject(p.key);
                      if (outcome.workflowId !== null) onItem(p.key, "workflows", String(outcome.workflowId));
                      else if (outcome.botsAdded.length > 0) onItem(p.key, "bots", null);
                    }}
                    onLayer={setMenuLayer}
                  />
                </div>
                {!isFolded && projectRows(p)}
              </li>
            );
          })}
        </ul>
      )}
      {hiddenProjects.length > 0 && (
        <div className="side-hidden-row" ref={hiddenBox}>
          <button
            type="button"
            onClick={() => setHiddenMenu(!hiddenMenu)}
            onContextMenu={(e) => {
              e.preventDefault();
              setHiddenMenu(true);
            }}
          >
            <span className="side-sign side-hidden-sign" aria-hidden="true">
              <Symbol name="eyeOff" size={11} />
            </span>
            {w.sideHiddenProjects(hiddenProjects.length)}
            {(() => {
              const waiting = hiddenProjects.reduce((sum, p) => sum + waitingMissions(rows.trees.get(p.key) as SidebarTree | undefined), 0);
              return waiting > 0 ? (
                <span className="side-sign waiting" title={w.sideWaitingSessions(waiting)}>🔔{waiting > 1 ? waiting : ""}</span>
              ) : null;
            })()}
          </button>
          {hiddenMenu && (
            <div className="side-menu" role="menu">
              {hiddenProjects.map((p) => (
                <button
                  key={p.key}
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setHiddenMenu(false);
                    showAgain(p);
                  }}
                >
                  {w.sideShowAgain(p.name)}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          items={typeof menu.items === "function" ? menu.items() : menu.items}
          onClose={() => setMenu(null)}
        />
      )}
      {boostMenu && (
        <div
          ref={boostBox}
          className="side-menu side-boost-menu"
          role="menu"
          style={{ position: "fixed", ...menuPlace(boostMenu.x, boostMenu.y, window.innerWidth, window.innerHeight) }}
        >
          <button type="button" role="menuitem" disabled={!visible.some((p) => p.path && (boosts[p.key]?.target ?? 0) > 0)} onClick={() => pauseAll(true)}>
            {w.sidePauseAll}
          </button>
          <button type="button" role="menuitem" disabled={!visible.some((p) => p.path && (boosts[p.key]?.paused ?? 0) > 0)} onClick={() => pauseAll(false)}>
            {w.sideResumeAll}
          </button>
        </div>
      )}
      {dialog && (
        <FolderDialog
          mode={dialog.mode}
          projectName={dialog.project.name}
          initial={dialog.initial}
          submit={submitDialog(dialog)}
          onClose={() => setDialog(null)}
        />
      )}
      {confirm && (
        <DeleteConfirm
          kind={confirm.kind}
          title={confirmTitle(
            confirm.kind === "worktree" ? w.sideDeleteWorktree
            : confirm.kind === "workflow" ? w.sideDeleteWorkflow
            : confirm.name.startsWith("@") ? w.sideDeleteDm : w.sideDeleteChannel,
          )}
          line={confirm.kind === "worktree" ? confirm.path : confirm.name}
          remove={() => removeConfirmed(confirm)}
          onClose={() => setConfirm(null)}
        />
      )}
      <SideFoot onAlerts={() => onItem(project ?? "", "alerts", null)} />
    </div>
  );
}

