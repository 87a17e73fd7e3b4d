// Where the agent sessions of a project stand among its worktree rows, what a session
// row is called, and the details a worktree row shows beside its name.
import { engineName, engineOf } from "../lib/vocab/agents";
import { needsAttention } from "../lib/vocab/missions";
import { asMission, rowKeys, type Row, type TreeMission } from "./model";
import { compareNames, isWorktreePath, samePath } from "../lib/vocab/paths";

/** What a session row needs of the `sessions` answer. */
export interface SideSession {
  id: string;
  kind: string;
  directory: string;
  project: string;
  author: string;
  asleep: boolean;
  lastActive?: number;
  workflow?: string;
  workflowRunning?: boolean;
  branch?: string;
}

/** What an asleep row needs of the `sleepingSessions` answer. */
export interface SideSleeper {
  id: string;
  project: string;
  directory: string;
  kind: string;
  author: string;
}

export function normalFolder(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();
}

function within(folder: string, root: string): boolean {
  const f = normalFolder(folder);
  const r = normalFolder(root);
  return r !== "" && (f === r || f.startsWith(`${r}/`));
}

function lastName(path: string): string {
  const parts = path.replace(/\\/g, "/").split("/").filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/** The project's sessions: those whose project is its folder, in any letter case. */
export function sessionsOfProject<T extends { project: string }>(sessions: readonly T[], projectPath: string | null | undefined): T[] {
  if (!projectPath) return [];
  const own = normalFolder(projectPath);
  return sessions.filter((s) => normalFolder(s.project) === own);
}

/**
 * The worktree rows with a row added for every checkout a session works in that looks
 * like a worktree and that no row covers, named by the session's branch or the folder.
 */
export function withSessionWorktrees(rows: Row[], sessions: readonly { directory: string; branch?: string }[]): Row[] {
  const added: Row[] = [];
  for (const s of sessions) {
    if (!s.directory || !isWorktreePath(s.directory)) continue;
    const covered = [...rows, ...added].some((r) => r.path && !r.main && within(s.directory, r.path));
    if (covered) continue;
    added.push({ key: rowKeys.worktree(s.directory), kind: "worktree", name: s.branch || lastName(s.directory), path: s.directory, time: 0, missions: [] });
  }
  if (added.length === 0) return rows;
  added.sort((a, b) => compareNames(a.name, b.name) || compareNames(a.path!, b.path!));
  return [...rows, ...added];
}

/**
 * Each session under the worktree with the longest path holding its folder. A folder
 * that looks like a worktree is never put under the main one: it is loose when no
 * other worktree holds it. A folder no worktree holds goes to the main worktree.
 */
export function placeSessions<T extends { directory: string }>(
  worktrees: readonly Row[],
  sessions: readonly T[],
): { under: Map<string, T[]>; loose: T[] } {
  const under = new Map<string, T[]>();
  const loose: T[] = [];
  const main = worktrees.find((r) => r.main);
  for (const s of sessions) {
    let best: Row | null = null;
    for (const r of worktrees)
      if (r.path && within(s.directory, r.path) && (!best || normalFolder(r.path).length > normalFolder(best.path!).length)) best = r;
    const worktreeLike = isWorktreePath(s.directory);
    if (best && best.main && worktreeLike) best = null;
    if (!best) best = worktreeLike ? null : main ?? null;
    if (!best) {
      loose.push(s);
      continue;
    }
    const held = under.get(best.key) ?? [];
    held.push(s);
    under.set(best.key, held);
  }
  return { under, loose };
}

export interface SessionWords {
  terminal: string;
}

/**
 * A session row's name: its workflow, else the title of the mission its agent works
 * on in the same folder (else any of that agent's missions), else "Terminal" and the
 * id's first letters for a shell, else the agent's name.
 */
export function sessionName(s: SideSession, missions: readonly TreeMission[], words: SessionWords): string {
  if (s.workflow) return s.workflow;
  const found = sessionMission(s, missions);
  if (found) return found.title;
  if (s.kind.toLowerCase() === "shell") return `${words.terminal} ${s.id.slice(0, 4).toUpperCase()}`;
  return agentName(s.kind);
}

/** The mission a session's agent works on: in the same folder, else any of that agent's. */
export function sessionMission(s: { kind: string; directory: string }, missions: readonly TreeMission[]): TreeMission | null {
  const engine = engineOf(s.kind)?.id ?? null;
  if (!engine) return null;
  const same = missions.filter((m) => m.agent && engineOf(m.agent)?.id === engine);
  return same.find((m) => m.directory && samePath(m.directory, s.directory)) ?? same[0] ?? null;
}

export function agentName(kind: string): string {
  const engine = engineOf(kind)?.id;
  return engine ? engineName(engine) : kind;
}

/** A worktree's state as the badges read it. */
export interface WorktreeDetails {
  changed?: number;
  ahead?: number;
  behind?: number;
  base?: string;
  target?: boolean;
}

export type DetailPart =
  | { kind: "house" }
  | { kind: "target" }
  | { kind: "base"; base: string }
  | { kind: "bell"; count: number }
  | { kind: "changed"; count: number }
  | { kind: "ahead"; count: number }
  | { kind: "behind"; count: number };

/**
 * What a worktree row shows after its name, in order: the house of the main checkout,
 * the target sign, the base branch, the bell of waiting missions, then the counts of
 * uncommitted files and commits ahead and behind, each only above 0. A worktree being
 * cleaned up shows no counts.
 */
export function worktreeDetails(
  row: Row & WorktreeDetails,
  missions: readonly TreeMission[],
  projectHasPath: boolean,
  cleaning: boolean,
): DetailPart[] {
  const parts: DetailPart[] = [];
  if (row.main && projectHasPath) parts.push({ kind: "house" });
  if (row.target) parts.push({ kind: "target" });
  if (row.base) parts.push({ kind: "base", base: row.base });
  const waiting = missions.filter((m) => needsAttention(asMission(m))).length;
  if (waiting > 0) parts.push({ kind: "bell", count: waiting });
  if (cleaning) return parts;
  for (const kind of ["changed", "ahead", "behind"] as const) {
    const n = row[kind];
    if (typeof n === "number" && n > 0) parts.push({ kind, count: n });
  }
  return parts;
}
