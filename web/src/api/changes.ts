// The desk's changes and paused-operation commands, with the shapes they answer.
import { invokeCommand } from "./framework";

export interface ChangeEntry {
  path: string;
  state: "U" | "A" | "D" | "M";
  added: number | null;
  removed: number | null;
  viewed: boolean;
  again: boolean;
  hash: string;
}

export interface PausedOperation {
  operation: string;
  unmerged: string[];
  conflicted: string[];
}

export interface ChangeList {
  root: string;
  list: ChangeEntry[];
  total: number;
  paused: PausedOperation | null;
}

type Where = { project: string; worktree: string | null };

const where = (project: string, worktree: string | null | undefined): Where => ({ project, worktree: worktree ?? null });

/** The folder's changes; null when it is not inside a git repository. */
export function changesList(project: string, worktree?: string | null): Promise<ChangeList | null> {
  return invokeCommand("changes_list", where(project, worktree)) as Promise<ChangeList | null>;
}

/** Marks a change viewed with its hash, or takes the mark away with null. */
export function changesViewed(project: string, worktree: string | null | undefined, path: string, hash: string | null) {
  return invokeCommand("changes_viewed", { ...where(project, worktree), path, hash }).then(() => undefined);
}

export function changesDiscard(project: string, worktree: string | null | undefined, path: string) {
  return invokeCommand("changes_discard", { ...where(project, worktree), path }).then(() => undefined);
}

/** Commits everything; answers the message as committed (with its ticket key). */
export function changesCommit(project: string, worktree: string | null | undefined, message: string): Promise<string> {
  return invokeCommand("changes_commit", { ...where(project, worktree), message }) as Promise<string>;
}

export function pausedContinue(project: string, worktree?: string | null) {
  return invokeCommand("paused_continue", where(project, worktree)).then(() => undefined);
}

export function pausedAbort(project: string, worktree?: string | null) {
  return invokeCommand("paused_abort", where(project, worktree)).then(() => undefined);
}

/** Hands the conflicts to a new agent session; answers the session. */
export function pausedAgent(project: string, worktree?: string | null): Promise<string> {
  return invokeCommand("paused_agent", where(project, worktree)) as Promise<string>;
}
