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
  choices?: string[];
  withdraws?: boolean;
  reason?: string;
  link?: { mission?: number; issue?: number };
}

export type Delivery = "none" | "delivered" | "woken" | "ended" | "failed";
export type SentMessage = ChannelMessage & { delivery: Delivery };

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

export interface QuestionChoice {
  number: number;
  label: string;
  recommended: boolean;
}

export interface ScreenQuestion {
  text: string;
  command: string;
  choices: QuestionChoice[];
  writes: boolean;
  approval: boolean;
  several: boolean;
  step: string | null;
  key: string;
}

export interface WaitingRow {
  why: "asking" | "trust" | "signIn" | "mcp" | "stuck" | "notMerged" | "conflict";
  project: string;
  place: string;
  title: string;
  session: string | null;
  mission: number | null;
  question: ScreenQuestion | null;
  at: number;
}

export interface BotAlertRow {
  id: string;
  project: string;
  place: string;
  bot: string;
  headline: string;
  body: string;
  kind: string;
  at: number;
}

export interface Briefing {
  waiting: WaitingRow[];
  botAlerts?: BotAlertRow[];
}

/** The digest of what waits for the user; with `screens` the asking sessions' questions are read first. */
export function briefing(screens: boolean): Promise<Briefing> {
  return invokeCommand("briefing", { screens }) as Promise<Briefing>;
}

export type QuestionReply = { choice: number } | { choices: number[] } | { text: string };

/** Types the answer into the session when it still shows the question with this key. */
export function questionAnswer(id: string, key: string, reply: QuestionReply): Promise<"sent" | "changed" | "gone"> {
  return invokeCommand("question_answer", { id, key, ...reply } as never) as Promise<"sent" | "changed" | "gone">;
}
