// What the sidebar reads and how it orders it: projects, their rows, folders and the
// stored orders, kept apart from the screens so each rule is checked on its own.

import { withSessionWorktrees } from "./sessionRows";
import { needsAttention, type MissionLike } from "../lib/vocab/missions";
import { compareNames, isWorktreePath, samePath } from "../lib/vocab/paths";

export type Sort = "project" | "projectNewest" | "recent";

export interface SideProject {
  key: string;
  name: string;
  path?: string | null;
}

export interface TreeMission {
  id: number;
  title: string;
  phase: string;
  place: number | null;
  directory: string | null;
  branch: string | null;
  baseBranch: string | null;
  agent: string | null;
  stuck: boolean;
  blocked: boolean;
  queued: boolean;
  finished: boolean;
  drafting: boolean;
  progress: string;
  stage: string;
  stageBase?: string;
  stageSince?: number; // Unix milliseconds
  resting?: boolean;
  hookProblem?: string;
  wait?: string;
  waitReason?: string;
  docs?: string[];
  updated: number;
}

export interface SidebarTree {
  missions: TreeMission[];
  cleaningWorktrees?: string[];
  openIssues: number;
  review: number;
  boardUpdated: number;
  channels: { name: string; unread: number; updated: number }[];
  docs: { name: string; updated: number }[];
  workflows: {
    id: number;
    name: string;
    folder: string | null;
    /** The schedule: `kind` ("none", "every", "daily", "weekly") and its values. */
    routine?: { kind: string; weekdays?: number[]; hour?: number; minute?: number; minutes?: number };
    running: boolean;
    failed: boolean;
    updated: number;
  }[];
  folders?: { name: string; collapsed: boolean; items: { kind: string; target: string }[]; updated: number }[];
  epoch: number;
  missed?: true;
  boost?: { target: number; paused: number; open: number };
}

export interface FolderView {
  project: string;
  groups: { name: string; project: string; collapsed: boolean }[];
  membership: Record<string, string>;
  foldedWorkflowFolders: string[];
  order: Record<string, string[]>;
}

export type RowKind = "worktree" | "board" | "channel" | "doc" | "prd" | "archmap" | "history" | "workflow";

export interface Row {
  key: string;
  kind: RowKind;
  name: string;
  time: number;
  path?: string; // worktree rows
  missions?: TreeMission[];
  /** The project's own checkout among the worktree rows. */
  main?: boolean;
  /** Commits the worktree's branch has that its target lacks, and the other way round. */
  ahead?: number;
  behind?: number;
  /** Uncommitted files, the base branch of the mission there, and whether it is the target. */
  changed?: number;
  base?: string;
  target?: boolean;
  unread?: number;
  workflow?: SidebarTree["workflows"][number];
}

function normalPath(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();
}

/** Hidden by its key, or by its path in any letter case. */
export function isHiddenProject(project: SideProject, hidden: string[]): boolean {
  if (hidden.includes(project.key)) return true;
  const path = project.path;
  return !!path && hidden.some((entry) => samePath(entry, path));
}

/** The project's name for the sidebar's folder store: its path, else its key. */
export function projectId(project: SideProject): string {
  return project.path || project.key;
}

/** Its newest activity: board, missions, channels, documents, workflows. */
export function latestActivity(tree: SidebarTree | undefined): number {
  if (!tree) return 0;
  const times = [
    tree.boardUpdated,
    ...tree.missions.map((m) => m.updated),
    ...tree.channels.map((c) => c.updated),
    ...tree.docs.map((d) => d.updated),
    ...tree.workflows.map((w) => w.updated),
  ];
  return Math.max(0, ...times.filter((t) => Number.isFinite(t)));
}

/**
 * The visible projects in the order the mode asks for; `sessionActivity` holds, per
 * project key, the newest activity of its agent sessions in milliseconds.
 */
export function orderProjects(
  visible: SideProject[],
  sort: Sort,
  sequence: string[],
  trees: Record<string, SidebarTree | undefined>,
  sessionActivity: Record<string, number> = {},
): SideProject[] {
  if (sort === "projectNewest") {
    return visible
      .map((p, i) => ({ p, i, t: Math.max(latestActivity(trees[p.key]), sessionActivity[p.key] ?? 0) }))
      .sort((a, b) => b.t - a.t || a.i - b.i)
      .map(({ p }) => p);
  }
  const placed: SideProject[] = [];
  for (const entry of sequence) {
    const found =
      visible.find((p) => p.path && samePath(p.path, entry)) ?? visible.find((p) => p.key === entry);
    if (found && !placed.includes(found)) placed.push(found);
  }
  return [...placed, ...visible.filter((p) => !placed.includes(p))];
}

/** The sequence after dropping `dragged` before or after `target`, as paths (keys without one). */
export function droppedSequence(
  shown: SideProject[],
  dragged: string,
  target: string,
  where: "before" | "after",
): string[] {
  const moving = shown.find((p) => p.key === dragged);
  if (!moving || dragged === target) return shown.map(projectId);
  const rest = shown.filter((p) => p.key !== dragged);
  const at = rest.findIndex((p) => p.key === target);
  if (at < 0) return shown.map(projectId);
  rest.splice(where === "before" ? at : at + 1, 0, moving);
  return rest.map(projectId);
}

/**
 * Rows in the stored order: the stored keys that exist, once each, then every other row
 * right after the row before it in natural order. An empty order, a single row or a
 * repeated row key keeps the natural order.
 */
export function inStoredOrder<T extends { key: string }>(rows: T[], stored: string[] | undefined): T[] {
  if (!stored || stored.length === 0 || rows.length <= 1) return rows;
  if (new Set(rows.map((r) => r.key)).size !== rows.length) return rows;
  if (new Set(stored).size !== stored.length) return rows;
  const byKey = new Map(rows.map((r) => [r.key, r]));
  const out: T[] = [];
  for (const key of stored) {
    const row = byKey.get(key);
    if (row && !out.includes(row)) out.push(row);
  }
  rows.forEach((row, i) => {
    if (out.includes(row)) return;
    const before = i > 0 ? out.indexOf(rows[i - 1]) : -1;
    out.splice(before + 1, 0, row);
  });
  return out;
}

export const rowKeys = {
  worktree: (path: string) => `t|${path}`,
  channel: (p: string, name: string) => `c|${p}|${name}`,
  doc: (p: string, name: string) => `d|${p}|${name}`,
  prd: (p: string) => `p|${p}`,
  archmap: (p: string) => `a|${p}`,
  workflow: (p: string, id: number) => `f|${p}|${id}`,
  board: (p: string) => `b|${p}`,
  history: (p: string) => `h|${p}`,
};

export const ROW_TYPE = "application/x-brindlemor-side-row";
export const PROJECT_TYPE = "application/x-brindlemor-side-project";

/** A dropped row payload, when it is an object with a string project and key. */
export function parsePayload(text: string | undefined | null): { project: string; key: string } | null {
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null) return null;
    const { project, key } = value as Record<string, unknown>;
    return typeof project === "string" && typeof key === "string" ? { project, key } : null;
  } catch {
    return null;
  }
}

/** The shared folder a row belongs to, by membership or by a workflow's own folder name. */
export function folderOf(row: Row, view: FolderView | undefined, p: string): string | null {
  if (!view) return null;
  const names = new Set(view.groups.map((g) => g.name));
  const member = view.membership[row.key];
  if (member && member.startsWith(`${p}|`)) {
    const name = member.slice(p.length + 1);
    if (names.has(name)) return name;
  }
  if (!member && row.kind === "workflow" && row.workflow?.folder && names.has(row.workflow.folder))
    return row.workflow.folder;
  return null;
}

export interface ProjectLayout {
  p: string;
  worktrees: Row[];
  missions: TreeMission[]; // missions in the project's own folder
  list: Row[];
  workflowFolders: { name: string; rows: Row[]; folded: boolean }[];
  shared: { name: string; collapsed: boolean; rows: Row[] }[];
  available: string[];
}

export interface PageHidden {
  has(page: string): boolean;
}

/**
 * Worktree groups from the folders the project's missions work in: a folder that looks
 * like a worktree and is not the project's own gets a row named by the mission's branch.
 * The other missions work in the project's folder and are listed on their own.
 */
export function worktreeRows(project: SideProject, tree: SidebarTree): { rows: Row[]; loose: TreeMission[] } {
  const groups = new Map<string, Row>();
  const loose: TreeMission[] = [];
  for (const mission of tree.missions) {
    const dir = mission.directory;
    if (!dir || (project.path && samePath(dir, project.path)) || !isWorktreePath(dir)) {
      loose.push(mission);
      continue;
    }
    let row = groups.get(normalPath(dir));
    if (!row) {
      row = { key: rowKeys.worktree(dir), kind: "worktree", name: mission.branch || lastName(dir), path: dir, time: 0, missions: [] };
      groups.set(normalPath(dir), row);
    }
    row.missions!.push(mission);
    row.time = Math.max(row.time, mission.updated);
  }
  const sorted = [...groups.values()].sort((a, b) => compareNames(a.name, b.name) || compareNames(a.path!, b.path!));
  // Among the worktrees with queued missions, the lowest place comes first.
  const place = (row: Row) => Math.min(...row.missions!.map((m) => m.place ?? Infinity));
  const slots = sorted.map((row, i) => (Number.isFinite(place(row)) ? i : -1)).filter((i) => i >= 0);
  const queued = slots.map((i) => sorted[i]).sort((a, b) => place(a) - place(b));
  slots.forEach((slot, n) => (sorted[slot] = queued[n]));
  return { rows: sorted, loose };
}

/** A worktree git lists for the project, with its catch-up counts once they are read. */
export interface GitWorktree {
  path: string;
  branch: string;
  main: boolean;
  ahead?: number;
  behind?: number;
  changed?: number;
  base?: string;
  target?: boolean;
}

const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : undefined);

/** The `worktrees` answer joined by path with the `worktree_states` answer; anything malformed is left out. */
export function joinWorktreeStates(list: unknown, states: unknown): GitWorktree[] {
  const byPath = new Map<string, { ahead?: number; behind?: number; changed?: number; base?: string; target?: boolean }>();
  if (Array.isArray(states))
    for (const s of states)
      if (s && typeof s.path === "string")
        byPath.set(normalPath(s.path), {
          ahead: count(s.ahead), behind: count(s.behind), changed: count(s.changed),
          base: typeof s.base === "string" && s.base !== "" ? s.base : undefined, target: s.target === true,
        });
  if (!Array.isArray(list)) return [];
  return list
    .filter((w) => w && typeof w.path === "string" && w.path !== "")
    .map((w) => ({
      path: w.path as string,
      branch: typeof w.branch === "string" ? w.branch : "",
      main: w.main === true,
      ...byPath.get(normalPath(w.path)),
    }));
}

/**
 * The projects a worktrees change names by its folder's last name, as the background
 * re-read of worktree states tells it; none when the name is a project's key.
 */
export function projectsByFolderName(projects: SideProject[], name: string): SideProject[] {
  if (!name || projects.some((p) => p.key === name)) return [];
  return projects.filter((p) => p.path && lastName(p.path) === name);
}

// Idle pool slots and merge stacks are the program's own scratch checkouts.
function ownScratch(path: string): boolean {
  const lower = normalPath(path);
  return lower.includes("/.pool/") || lower.includes("/.merge-stacks/");
}

/**
 * The worktree rows with git's list laid over them: the main checkout first, a row for
 * every worktree on a branch (the program's scratch checkouts only while a mission works
 * there), and each row with its ahead and behind counts.
 */
export function withGitWorktrees(rows: Row[], listed: GitWorktree[] | undefined): Row[] {
  if (!listed || listed.length === 0) return rows;
  const byPath = new Map(listed.map((w) => [normalPath(w.path), w]));
  const counted = (row: Row, w: GitWorktree | undefined): Row =>
    w ? { ...row, main: w.main, ahead: w.ahead, behind: w.behind, changed: w.changed, base: w.base, target: w.target } : row;
  const held = new Set(rows.map((r) => normalPath(r.path ?? "")));
  const main: Row[] = [];
  const extra: Row[] = [];
  for (const w of listed) {
    if (held.has(normalPath(w.path))) continue;
    if (!w.main && (!w.branch || ownScratch(w.path))) continue;
    const row: Row = { key: rowKeys.worktree(w.path), kind: "worktree", name: w.branch || lastName(w.path), path: w.path, time: 0, missions: [] };
    (w.main ? main : extra).push(counted(row, w));
  }
  extra.sort((a, b) => compareNames(a.name, b.name) || compareNames(a.path!, b.path!));
  // Rows of missions keep the order their queue gave them; the others follow by name.
  return [...main, ...rows.map((r) => counted(r, byPath.get(normalPath(r.path ?? "")))), ...extra];
}

function lastName(path: string): string {
  const parts = path.replace(/\\/g, "/").split("/").filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/** Every row of an unfolded project, grouped into its list and folders, in stored order. */
export function layoutProject(
  project: SideProject,
  tree: SidebarTree,
  view: FolderView | undefined,
  hidden: PageHidden,
  words: { issueBoardName: string; prd: string; archmap: string; historyName: string },
  git?: GitWorktree[],
  sessionFolders?: readonly { directory: string; branch?: string }[],
): ProjectLayout {
  const p = view?.project || projectId(project);
  const order = view?.order ?? {};
  const missionDocs = hidden.has("docs") ? new Set<string>() : new Set(tree.missions.flatMap((m) => m.docs ?? []));
  const rows: Row[] = [];
  if (!hidden.has("board") || tree.review > 0)
    rows.push({
      key: rowKeys.board(p), kind: "board", name: words.issueBoardName,
      time: tree.boardUpdated || Math.max(0, ...tree.missions.map((m) => m.updated)),
    });
  for (const c of tree.channels)
    if (!hidden.has("messenger") || c.unread > 0)
      rows.push({ key: rowKeys.channel(p, c.name), kind: "channel", name: c.name, time: c.updated, unread: c.unread });
  if (!hidden.has("docs"))
    for (const d of tree.docs)
      if (!missionDocs.has(d.name)) rows.push({ key: rowKeys.doc(p, d.name), kind: "doc", name: d.name, time: d.updated });
  if (!hidden.has("prd")) rows.push({ key: rowKeys.prd(p), kind: "prd", name: words.prd, time: 0 });
  if (!hidden.has("archmap")) rows.push({ key: rowKeys.archmap(p), kind: "archmap", name: words.archmap, time: 0 });
  if (!hidden.has("threads")) rows.push({ key: rowKeys.history(p), kind: "history", name: words.historyName, time: 0 });
  const workflows: Row[] = hidden.has("workflows")
    ? []
    : tree.workflows.map((w) => ({ key: rowKeys.workflow(p, w.id), kind: "workflow" as const, name: w.name, time: w.updated, workflow: w }));

  const { rows: missionRows, loose: looseMissions } = worktreeRows(project, tree);
  const worktrees = withSessionWorktrees(withGitWorktrees(missionRows, git), sessionFolders ?? []);
  const sharedNames = (view?.groups ?? []).filter((g) => g.project === p || !g.project).map((g) => g.name);
  const inShared = (row: Row) => folderOf(row, view, p);
  const loose = (row: Row) => inShared(row) === null;

  const folderNames = [
    ...new Set(
      workflows.filter((w) => loose(w) && w.workflow!.folder?.trim()).map((w) => w.workflow!.folder!.trim()),
    ),
  ].sort(compareNames);
  const listRows = [...rows, ...workflows.filter((w) => loose(w) && !w.workflow!.folder?.trim())].filter(loose);
  const folded = new Set(view?.foldedWorkflowFolders ?? []);
  const newestFirst = (a: Row, b: Row) => b.time - a.time || b.workflow!.id - a.workflow!.id;

  return {
    p,
    worktrees: inStoredOrder(worktrees.filter(loose), order[`list|${p}`]),
    missions: looseMissions,
    list: inStoredOrder(listRows, order[`list|${p}`]),
    workflowFolders: folderNames.map((name) => ({
      name,
      folded: folded.has(name),
      rows: inStoredOrder(
        workflows.filter((w) => loose(w) && w.workflow!.folder?.trim() === name).sort(newestFirst),
        order[`folder|${p}|${name}`],
      ),
    })),
    shared: (view?.groups ?? [])
      .filter((g) => sharedNames.includes(g.name))
      .map((g) => ({
        name: g.name,
        collapsed: g.collapsed,
        rows: inStoredOrder(
          [...worktrees, ...rows, ...workflows].filter((row) => inShared(row) === g.name),
          order[`group|${p}|${g.name}`],
        ),
      })),
    available: [...sharedNames, ...folderNames.filter((n) => !sharedNames.includes(n))],
  };
}

/** A mission row as the shared mission vocabulary reads it. */
export function asMission(m: TreeMission): MissionLike {
  return {
    id: m.id,
    paused: m.phase === "paused",
    stuck: m.stuck,
    blocked: m.blocked,
    conflict: m.phase === "conflict",
    stage: m.stage,
    stageBase: m.stageBase,
    stageSince: m.stageSince,
    onHold: m.phase === "onHold",
    resting: m.resting,
    working: m.phase === "working",
    waiting: m.phase === "waiting",
    place: m.place,
    wait: m.wait,
    queued: m.queued,
    started: m.phase !== "notStarted",
    finished: m.finished,
    drafting: m.drafting,
  };
}

export type ProjectSign =
  | { kind: "waiting"; count: number }
  | { kind: "running"; count: number }
  | { kind: "attention"; review: number; unread: number }
  | { kind: "failed" }
  | null;

/** How many missions of a project wait for the user. */
export function waitingMissions(tree: SidebarTree | undefined): number {
  return tree ? tree.missions.filter((m) => needsAttention(asMission(m))).length : 0;
}

/** What a folded project or folder holds, for its sign. */
interface HeldWork {
  missions: readonly TreeMission[];
  workflows: readonly { running: boolean; failed: boolean }[];
  cleaning: number;
  review: number;
  unread: number;
}

function signOf(held: HeldWork): ProjectSign {
  const live = held.missions.filter((m) => m.phase !== "paused");
  const waiting = live.filter((m) => needsAttention(asMission(m)));
  if (waiting.length > 0) return { kind: "waiting", count: waiting.length };
  const running =
    live.filter(
      (m) => !waiting.includes(m) && !m.resting && !m.queued && (m.phase === "working" || m.phase === "waiting" || !!m.stage),
    ).length +
    held.workflows.filter((w) => w.running).length +
    held.cleaning;
  if (running > 0) return { kind: "running", count: running };
  if (held.review + held.unread > 0) return { kind: "attention", review: held.review, unread: held.unread };
  if (held.workflows.some((w) => w.failed)) return { kind: "failed" };
  return null;
}

/** The sign a folded project shows: waiting missions, running work, reviews and messages, or a failed run. */
export function projectSign(tree: SidebarTree | undefined): ProjectSign {
  if (!tree) return null;
  return signOf({
    missions: tree.missions,
    workflows: tree.workflows,
    cleaning: tree.cleaningWorktrees?.length ?? 0,
    review: tree.review,
    unread: tree.channels.reduce((sum, c) => sum + c.unread, 0),
  });
}

/**
 * The sign a collapsed folder shows for its rows: waiting missions, running work (with
 * worktrees being cleaned up), unread messages, or a failed run.
 */
export function folderSign(rows: readonly Row[], cleaning: readonly string[] = []): ProjectSign {
  return signOf({
    missions: rows.flatMap((r) => r.missions ?? []),
    workflows: rows.flatMap((r) => (r.workflow ? [r.workflow] : [])),
    cleaning: rows.filter((r) => r.kind === "worktree" && !r.main && r.path && cleaning.includes(r.path)).length,
    review: 0,
    unread: rows.reduce((sum, r) => sum + (r.kind === "channel" ? r.unread ?? 0 : 0), 0),
  });
}

/** Every row of every project in one list, newest first; folder rows come with their project. */
export function recentRows(layouts: { project: SideProject; layout: ProjectLayout }[]): { project: SideProject; row: Row }[] {
  const all = layouts.flatMap(({ project, layout }) =>
    [...layout.worktrees, ...layout.list, ...layout.workflowFolders.flatMap((f) => f.rows)].map((row) => ({ project, row })),
  );
  return all.map((entry, i) => ({ entry, i })).sort((a, b) => b.entry.row.time - a.entry.row.time || a.i - b.i).map(({ entry }) => entry);
}

/** The stage a mission is timed in: it has a stage base and start, and is not paused, stuck or unmerged. */
export function timedStage(m: TreeMission): { base: string; since: number } | null {
  if (!m.stageBase || !m.stageSince) return null;
  if (m.phase === "paused" || m.stuck || m.blocked || m.phase === "conflict") return null;
  return { base: m.stageBase, since: m.stageSince };
}

/** What a project head opens: the project's main worktree as last listed, else its folder. */
export function mainTreeOf(project: SideProject, list: unknown): string | null {
  if (Array.isArray(list)) {
    const main = list.find((w) => w && typeof w === "object" && w.main === true && typeof w.path === "string" && w.path !== "");
    if (main) return main.path as string;
  }
  return project.path || null;
}
