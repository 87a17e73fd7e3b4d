// What each kind of center screen keeps while the user moves between tabs: ten small
// stores of at most 32 entries, least recently used out first, for this page's life.

const LIMIT = 32;
const TEXT_CAP = 512_000;
const FILE_PAIR_CAP = 1_024_000;
const CHANNEL_SNAPSHOT_CAP = 200;

export const stateKey = (...parts: string[]) => parts.join("\u0000");

export class LruStore<V> {
  private readonly entries = new Map<string, V>();
  constructor(private readonly limit = LIMIT) {}
  get(key: string): V | undefined {
    const value = this.entries.get(key);
    if (value === undefined) return undefined;
    this.entries.delete(key);
    this.entries.set(key, value);
    return value;
  }
  set(key: string, value: V): void {
    this.entries.delete(key);
    this.entries.set(key, value);
    while (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
  }
  delete(key: string): boolean {
    return this.entries.delete(key);
  }
  keys(): string[] {
    return [...this.entries.keys()];
  }
  entriesList(): [string, V][] {
    return [...this.entries.entries()];
  }
  clear(): number {
    const n = this.entries.size;
    this.entries.clear();
    return n;
  }
  get size(): number {
    return this.entries.size;
  }
}

export interface FileTabState {
  preview: boolean;
  cursor: { line: number; col: number };
  scrollTop: number;
  draft?: string;
  baseStamp?: string;
  baseText?: string;
}
export interface DiffTabState {
  selection: { start: number; end: number } | null;
  comment: string;
  scrollTop: number;
}
export interface DocState {
  scrollTop: number;
  editorScrollTop: number;
  snapshot?: { text: string; meta: unknown };
  draft?: string;
  baseText?: string;
}
export interface DocListState {
  list: unknown;
  open: string | null;
}
export interface ChannelState {
  scrollTop: number;
  atBottom: boolean;
  threadId: string | null;
  snapshot: unknown[] | null;
}
export interface PaneState {
  scrollTop: number;
  editDraft?: Record<string, unknown> | null;
  editBase?: Record<string, unknown> | null;
  snapshot?: unknown;
}
export interface HScrollState {
  scrollLeft: number;
  width: number;
}
export interface MissionState {
  scrollTop: number;
  snapshot: unknown;
  changes: unknown;
}
export interface WorkflowState {
  scrollTop: number;
  listScrollTop: number;
  openId: string | null;
  start: string;
  snapshot: unknown;
}

const stores = {
  files: new LruStore<FileTabState>(),
  diffs: new LruStore<DiffTabState>(),
  docs: new LruStore<DocState>(),
  docLists: new LruStore<DocListState>(),
  channels: new LruStore<ChannelState>(),
  panes: new LruStore<PaneState>(),
  boards: new LruStore<unknown>(),
  hscroll: new LruStore<HScrollState>(),
  missions: new LruStore<MissionState>(),
  workflows: new LruStore<WorkflowState>(),
};

export function resetSavedStatesForTesting(): void {
  for (const store of Object.values(stores)) store.clear();
}

const fileKey = (project: string, worktree: string | null, path: string) => stateKey(project, worktree ?? "", path);

export const getFileTab = (project: string, worktree: string | null, path: string) =>
  stores.files.get(fileKey(project, worktree, path));

export function setFileTab(project: string, worktree: string | null, path: string, state: FileTabState): void {
  const kept: FileTabState = { ...state, scrollTop: Math.max(0, state.scrollTop) };
  const { draft, baseText } = kept;
  if (draft !== undefined) {
    const unchanged = draft === (baseText ?? "");
    const oversized = draft.length > TEXT_CAP || draft.length + (baseText ?? "").length > FILE_PAIR_CAP;
    if (oversized) console.info(`[center] skipped saving oversized file draft (${draft.length} chars > ${TEXT_CAP})`);
    if (unchanged || oversized) {
      delete kept.draft;
      delete kept.baseText;
    }
  }
  stores.files.set(fileKey(project, worktree, path), kept);
}

// "<worktree> :: <path>" names a file of another worktree.
export function splitDiffTarget(target: string): { worktree: string | null; path: string } {
  const at = target.indexOf(" :: ");
  if (at <= 0) return { worktree: null, path: at === 0 ? target.slice(4) : target };
  return { worktree: target.slice(0, at), path: target.slice(at + 4) };
}

export const getDiffTab = (project: string, worktree: string | null, path: string) =>
  stores.diffs.get(fileKey(project, worktree, path));

export function setDiffTab(project: string, worktree: string | null, path: string, state: DiffTabState): void {
  const key = fileKey(project, worktree, path);
  const comment = state.comment.length > TEXT_CAP ? state.comment.slice(0, TEXT_CAP) : state.comment;
  if (!state.selection && comment === "" && state.scrollTop === 0) {
    stores.diffs.delete(key);
    return;
  }
  stores.diffs.set(key, { ...state, comment });
}

export function clearDiffTab(project: string, worktree: string | null, path: string): void {
  const key = fileKey(project, worktree, path);
  const old = stores.diffs.get(key);
  if (old && old.scrollTop !== 0) stores.diffs.set(key, { selection: null, comment: "", scrollTop: old.scrollTop });
  else stores.diffs.delete(key);
}

export const getDoc = (project: string, name: string) => stores.docs.get(stateKey(project, name));

export function setDoc(project: string, name: string, state: DocState): void {
  const key = stateKey(project, name);
  const before = stores.docs.get(key);
  const kept: DocState = { scrollTop: state.scrollTop, editorScrollTop: state.editorScrollTop };
  if (state.snapshot && state.snapshot.text.length <= TEXT_CAP) kept.snapshot = state.snapshot;
  if (state.draft !== undefined) {
    if (state.draft.length <= TEXT_CAP && (state.baseText ?? "").length <= TEXT_CAP) {
      kept.draft = state.draft;
      if (state.baseText !== undefined) kept.baseText = state.baseText;
    } else if (before?.draft !== undefined) {
      console.info(`[center] skipped saving oversized doc draft (${state.draft.length} chars > ${TEXT_CAP})`);
    }
  }
  if (kept.scrollTop === 0 && kept.editorScrollTop === 0 && !kept.snapshot && kept.draft === undefined) {
    stores.docs.delete(key);
    return;
  }
  stores.docs.set(key, kept);
}

export function renameDoc(project: string, from: string, to: string): void {
  const entry = stores.docs.get(stateKey(project, from));
  if (!entry) return;
  stores.docs.delete(stateKey(project, from));
  stores.docs.set(stateKey(project, to), entry);
}

export const getDocList = (project: string) => stores.docLists.get(stateKey(project));
export const setDocList = (project: string, state: DocListState) => stores.docLists.set(stateKey(project), state);

export const getChannel = (project: string, channel: string) => stores.channels.get(stateKey(project, channel));
export function setChannel(project: string, channel: string, state: Partial<ChannelState> & { scrollTop: number }): void {
  const snapshot = state.snapshot ? state.snapshot.slice(-CHANNEL_SNAPSHOT_CAP) : null;
  stores.channels.set(stateKey(project, channel), {
    scrollTop: state.scrollTop,
    atBottom: state.atBottom ?? true,
    threadId: state.threadId ?? null,
    snapshot,
  });
}

const paneKey = (project: string, pane: string | null | undefined, id: string) => stateKey(project, pane || "center", id);
export const getPane = (project: string, pane: string | null | undefined, id: string) =>
  stores.panes.get(paneKey(project, pane, id));
export const setPane = (project: string, pane: string | null | undefined, id: string, state: PaneState) =>
  stores.panes.set(paneKey(project, pane, id), state);

export const getBoard = (project: string) => stores.boards.get(stateKey(project));
export function setBoard(project: string, snapshot: unknown): void {
  if (snapshot === null || snapshot === undefined) stores.boards.delete(stateKey(project));
  else stores.boards.set(stateKey(project), snapshot);
}

export const getHScroll = (screen: string) => stores.hscroll.get(stateKey(screen));
export function setHScroll(screen: string, state: HScrollState): void {
  if (state.scrollLeft === 0) stores.hscroll.delete(stateKey(screen));
  else stores.hscroll.set(stateKey(screen), state);
}

const empty = (v: unknown) =>
  v === null || v === undefined || (Array.isArray(v) && v.length === 0) || (typeof v === "object" && Object.keys(v as object).length === 0);

export const getMission = (project: string, id: string | null) => stores.missions.get(stateKey(project, id ?? ""));
export function setMission(project: string, id: string | null, state: MissionState): void {
  const key = stateKey(project, id ?? "");
  if (state.scrollTop === 0 && empty(state.snapshot) && empty(state.changes)) stores.missions.delete(key);
  else stores.missions.set(key, state);
}

export const getWorkflow = (project: string, id: string | null) => stores.workflows.get(stateKey(project, id ?? ""));
export function setWorkflow(project: string, id: string | null, state: Partial<WorkflowState>): void {
  const key = stateKey(project, id ?? "");
  const full: WorkflowState = {
    scrollTop: state.scrollTop ?? 0,
    listScrollTop: state.listScrollTop ?? 0,
    openId: state.openId ?? null,
    start: state.start ?? "all",
    snapshot: state.snapshot ?? null,
  };
  const defaults =
    full.scrollTop === 0 && full.listScrollTop === 0 && full.openId === null && full.start === "all" && empty(full.snapshot);
  if (defaults) stores.workflows.delete(key);
  else stores.workflows.set(key, full);
}

// A tab was closed or its preview replaced: its screen's state goes with it.
export function dropSavedState(project: string, worktree: string | null, page: string, target: string | null): boolean {
  switch (page) {
    case "missions":
      return stores.missions.delete(stateKey(project, target ?? ""));
    case "workflows":
      return target === "new" ? false : stores.workflows.delete(stateKey(project, target ?? ""));
    case "board": {
      let dropped = stores.boards.delete(stateKey(project));
      for (const key of stores.panes.keys())
        if (key.startsWith(`${project}\u0000`)) dropped = stores.panes.delete(key) || dropped;
      return dropped;
    }
    case "docs": {
      if (target) return stores.docs.delete(stateKey(project, target));
      const list = stores.docLists.get(stateKey(project));
      let dropped = list?.open ? stores.docs.delete(stateKey(project, list.open)) : false;
      dropped = stores.docLists.delete(stateKey(project)) || dropped;
      return dropped;
    }
    case "file":
      return target ? stores.files.delete(fileKey(project, worktree, target)) : false;
    case "diff": {
      if (!target) return false;
      const named = splitDiffTarget(target);
      return stores.diffs.delete(fileKey(project, named.worktree ?? worktree, named.path));
    }
    case "channels":
      return target && target !== "new" ? stores.channels.delete(stateKey(project, target)) : false;
    default:
      return false;
  }
}

function editChanged(draft: Record<string, unknown> | null | undefined, base: Record<string, unknown> | null | undefined) {
  if (!draft) return false;
  return ["title", "body", "status", "due"].some((field) => draft[field] !== base?.[field]);
}

// The idle clean-up: only unsaved work is kept; the answer is how many entries went or shrank.
export function trimSavedStates(): number {
  let changed = 0;
  for (const [key, entry] of stores.files.entriesList())
    if (entry.draft === undefined || entry.draft === (entry.baseText ?? "")) changed += Number(stores.files.delete(key));
  for (const [key, entry] of stores.diffs.entriesList()) if (!entry.comment) changed += Number(stores.diffs.delete(key));
  for (const [key, entry] of stores.docs.entriesList()) {
    if (entry.draft === undefined || entry.draft === (entry.baseText ?? "")) changed += Number(stores.docs.delete(key));
    else if (entry.snapshot) {
      delete entry.snapshot;
      changed++;
    }
  }
  for (const [key, entry] of stores.panes.entriesList()) {
    if (!editChanged(entry.editDraft, entry.editBase)) changed += Number(stores.panes.delete(key));
    else if (entry.snapshot !== undefined) {
      delete entry.snapshot;
      changed++;
    }
  }
  for (const store of [stores.docLists, stores.channels, stores.hscroll, stores.missions, stores.workflows])
    changed += store.clear();
  return changed;
}
