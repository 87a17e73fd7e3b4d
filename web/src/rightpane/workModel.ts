// The work area's pure parts: the board in status groups and the message times.
import type { IssueView } from "../board/cards";

export const WORK_GROUPS = ["review", "doing", "todo", "waiting", "done"] as const;
export type WorkGroup = (typeof WORK_GROUPS)[number];
export const DONE_SHOWN = 50;

export interface IssueGroup {
  status: WorkGroup;
  issues: IssueView[];
  /** Issues counted in the heading: the group, and for "done" the archived ones too. */
  count: number;
}

export function issueGroups(issues: IssueView[], archived: number): IssueGroup[] {
  return WORK_GROUPS.map((status) => {
    const inGroup = issues.filter((i) => (WORK_GROUPS as readonly string[]).includes(i.status ?? "") ? i.status === status : status === "todo");
    return { status, issues: inGroup, count: inGroup.length + (status === "done" ? archived : 0) };
  }).filter((g) => g.issues.length > 0);
}

export type WorkRow =
  | { kind: "head"; status: WorkGroup; count: number }
  | { kind: "issue"; issue: IssueView; done: boolean }
  | { kind: "more"; left: number };

/** The rows of the list: each group's heading, its issues, and "Show more done" when folded. */
export function workRows(groups: IssueGroup[], allDone: boolean): WorkRow[] {
  const rows: WorkRow[] = [];
  for (const g of groups) {
    rows.push({ kind: "head", status: g.status, count: g.count });
    const shown = g.status === "done" && !allDone ? g.issues.slice(0, DONE_SHOWN) : g.issues;
    for (const issue of shown) rows.push({ kind: "issue", issue, done: g.status === "done" });
    if (shown.length < g.issues.length) rows.push({ kind: "more", left: g.issues.length - shown.length });
  }
  return rows;
}

export function issueKey(prefix: string, id: number): string {
  return prefix ? `${prefix}-${id}` : `#${id}`;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");

/** Hours and minutes for today, else the short month, day and time; a 24-hour clock. */
export function messageTime(ms: number, now = new Date()): string {
  const d = new Date(ms);
  const clock = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? clock : `${MONTHS[d.getMonth()]} ${d.getDate()} ${clock}`;
}
