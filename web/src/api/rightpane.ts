// The commands the right pane and the diff tab call, with the shapes they answer.
import { invokeCommand } from "./framework";

export interface WorktreeChange {
  path: string;
  status: string;
}

export interface SessionRow {
  id: string;
  kind: string;
  directory: string;
  project: string;
  author: string;
  alive: boolean;
  asleep: boolean;
  lastReply: string | null;
}

export interface ChannelMessage {
  id: number;
  author: string;
  text: string;
  time: number;
  notice: boolean;
  reply_to?: number;
  link?: { mission?: number; issue?: number };
}

const at = (project: string, worktree: string | null | undefined) => ({ project, worktree: worktree ?? null });

/** The uncommitted change of one file as a unified diff ("" when it has none). */
export function worktreeDiff(project: string, worktree: string | null | undefined, path: string): Promise<string> {
  return invokeCommand("worktree_diff", { ...at(project, worktree), path }) as Promise<string>;
}

export function worktreeChanges(project: string, worktree: string | null | undefined): Promise<WorktreeChange[]> {
  return invokeCommand("worktree_changes", at(project, worktree)) as Promise<WorktreeChange[]>;
}

export function sessions(): Promise<SessionRow[]> {
  return invokeCommand("sessions", {}) as Promise<SessionRow[]>;
}

export function postMessage(project: string, channel: string, text: string): Promise<ChannelMessage> {
  return invokeCommand("post_message", { project, channel, text }) as Promise<ChannelMessage>;
}

export function messages(project: string, channel: string, limit = 50): Promise<ChannelMessage[]> {
  return invokeCommand("messages", { project, channel, after: null, limit }) as Promise<ChannelMessage[]>;
}

export function createIssue(project: string, title: string, files?: string[]): Promise<unknown> {
  const args: Record<string, unknown> = { project, title, body: "" };
  if (files && files.length > 0) args.files = files;
  return invokeCommand("create_issue", args as never);
}

export function projectTree(project: string): Promise<unknown> {
  return invokeCommand("project_tree", { project });
}

export function revealPath(path: string): Promise<unknown> {
  return invokeCommand("reveal_path", { path });
}

export function copyText(text: string): Promise<unknown> {
  return invokeCommand("copy_text", { text });
}
