// What the issue page works out from its data: the preselected agent, the start
// button, the edit draft, the work-time line, file sizes and comment drafts.
import { agentByName } from "../missions/agents";
import type { IssueView } from "../board/cards";

export interface Comment {
  author: string;
  text: string;
  time: number;
  app?: boolean;
  waitEnded?: boolean;
}

export interface Attachment {
  name: string;
  path: string;
  bytes: number;
}

export interface IssuePageData {
  issue: IssueView;
  commentList: Comment[];
  attachments: Attachment[];
  session: string | null;
  keyPrefix: string;
  workStarted?: number;
  workEnded?: number;
  wait?: string;
  waitReason?: string;
}

/** The page's ticket key: "BRI" stands in for a missing prefix. */
export function pageKey(prefix: string, id: number): string {
  return `${prefix || "BRI"}-${id}`;
}

/** The engine the assignee's first word names, else the project's agent. */
export function preselectedAgent(assignee: string | undefined, projectAgent: string): string {
  const first = (assignee ?? "").trim().split(/\s+/)[0] ?? "";
  return agentByName(first)?.id ?? projectAgent;
}

/** The status word of the header: a to-do issue reads "Doing" while its start runs. */
export function headerStatus(status: string, busy: boolean, waitShown: boolean): string {
  return status === "todo" && busy && !waitShown ? "doing" : status;
}

/** The words key of the start button. */
export function startLabel(status: string, busy: boolean, waits: boolean): string {
  if (busy) return "startingNow";
  if (status === "review") return "startReview";
  if (waits) return "tryStartingNow";
  return "startWork";
}

export function waitTitle(wait: string | undefined): string {
  if (wait === "memory") return "waitMemory";
  if (wait === "place") return "waitPlace";
  return "waitQueued";
}

export interface Fields {
  title: string;
  body: string;
  status: string;
  due: string;
}

export function fieldsOf(issue: IssueView): Fields {
  return { title: issue.title ?? "", body: issue.body ?? "", status: issue.status ?? "todo", due: issue.due ?? "" };
}

/** The values being edited and the issue's values when each was last taken. */
export interface Draft {
  base: Fields;
  value: Fields;
}

export function startDraft(issue: IssueView): Draft {
  const fields = fieldsOf(issue);
  return { base: fields, value: { ...fields } };
}

/** A field the user left alone follows the issue's newest value. */
export function followIssue(draft: Draft, issue: IssueView): Draft {
  const fresh = fieldsOf(issue);
  const value = { ...draft.value };
  for (const k of Object.keys(fresh) as (keyof Fields)[]) if (draft.value[k] === draft.base[k]) value[k] = fresh[k];
  return { base: fresh, value };
}

/** The edited fields as `update_issue` takes them. */
export function updateFields(value: Fields): { title: string; body: string; status: string; due: string } {
  return { title: value.title.trim(), body: value.body, status: value.status, due: value.due.trim() };
}

/** Sizes as the attachment list writes them. */
export function fileSize(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  if (bytes < 1_000_000) return `${Math.floor(bytes / 1000)} KB`;
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}

/** Whole minutes (at least one), as hours and minutes from an hour on. */
export function duration(ms: number): string {
  const minutes = Math.max(1, Math.round(ms / 60_000));
  if (minutes < 60) return `${minutes}m`;
  const rest = minutes % 60;
  return rest === 0 ? `${Math.floor(minutes / 60)}h` : `${Math.floor(minutes / 60)}h ${rest}m`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export interface WorkLine {
  start: string;
  end: string | null;
  took: string | null;
}

/** The "AI work" line: start with its date, then the end (dated only on another day) and the time taken. */
export function workLine(started: number, ended: number | undefined, language: string): WorkLine {
  const dated = new Intl.DateTimeFormat(language, { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" });
  const clock = new Intl.DateTimeFormat(language, { hour: "2-digit", minute: "2-digit" });
  const start = new Date(started);
  if (ended === undefined) return { start: dated.format(start), end: null, took: null };
  const end = new Date(ended);
  return {
    start: dated.format(start),
    end: sameDay(start, end) ? clock.format(end) : dated.format(end),
    took: duration(ended - started),
  };
}

/** Unsent comment texts of the issues most recently typed into. */
export class CommentDrafts {
  private readonly texts = new Map<string, string>();

  constructor(private readonly keep = 32) {}

  get(key: string): string {
    return this.texts.get(key) ?? "";
  }

  set(key: string, text: string): void {
    this.texts.delete(key);
    this.texts.set(key, text);
    while (this.texts.size > this.keep) this.texts.delete(this.texts.keys().next().value as string);
  }

  remove(key: string): void {
    this.texts.delete(key);
  }
}
