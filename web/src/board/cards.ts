// The board's cards as the page sees them: columns, filters, keys, chips and picks.
// Everything here is pure; the screen keeps the state.
import { BOARD_FILTERS, BOARD_STATUSES, ENGINES } from "../lib/vocab/agents";

export interface IssueView {
  id: number;
  title: string;
  body?: string;
  status?: string;
  assignee?: string;
  updated?: number;
  comments?: number;
  unseen?: boolean;
  mission?: number;
  labels?: string[];
  owner?: string;
  suggested?: boolean;
  waitingOn?: string;
  starting?: string;
  startFailed?: boolean;
  retried?: string;
  progress?: string;
  resting?: boolean;
  due?: string;
  goalLoop?: boolean;
}

export interface BoardView {
  issues: IssueView[];
  archived: number;
  keyPrefix: string;
  filter: BoardFilter;
  assignee: string;
}

export type Status = (typeof BOARD_STATUSES)[number];

export { BOARD_FILTERS };
export type BoardFilter = (typeof BOARD_FILTERS)[number];


export const EMPTY_BOARD: BoardView = { issues: [], archived: 0, keyPrefix: "", filter: "all", assignee: "all" };

export function statusOf(card: IssueView): Status {
  return (BOARD_STATUSES as readonly string[]).includes(card.status ?? "") ? (card.status as Status) : "todo";
}

/** The waiting column is drawn only while an issue of the board waits. */
export function drawnColumns(issues: readonly IssueView[]): Status[] {
  const waiting = issues.some((card) => card.status === "waiting");
  return BOARD_STATUSES.filter((status) => status !== "waiting" || waiting);
}

export function ticketKey(prefix: string, id: number): string {
  return prefix ? `${prefix}-${id}` : `#${id}`;
}

const SUGGESTED_WORDS = ["추천", "Suggested", "Vorgeschlagen", "Προτεινόμενο", "Proponowane", "सुझाया गया", "Được gợi ý", "Запропоновано"];

export type Tone = "accent" | "orange" | "red" | null;

/** What a label shows as: the words key of a known kind with its tone, or the label itself. */
export function labelChip(label: string): { key: string | null; text: string; tone: Tone } {
  if (SUGGESTED_WORDS.includes(label)) return { key: "suggested", text: "Suggested", tone: "accent" };
  if (label === "긴급" || label === "Hotfix" || label === "hotfix") return { key: "hotfix", text: "Hotfix", tone: "orange" };
  if (label === "수리" || label === "Repair" || label === "repair") return { key: "repair", text: "Repair", tone: "red" };
  return { key: null, text: label, tone: null };
}

export function byAssignee(issues: readonly IssueView[], assignee: string): IssueView[] {
  return assignee === "all" ? [...issues] : issues.filter((card) => card.owner === assignee);
}

/** The cards the filter chip and the assignee choice keep. */
export function filterCards(issues: readonly IssueView[], filter: BoardFilter, assignee: string): IssueView[] {
  const mine = byAssignee(issues, assignee);
  if (filter === "suggested") return mine.filter((card) => card.suggested);
  if (filter === "mine") return mine.filter((card) => !card.suggested);
  return mine;
}

/** The count on the "Suggested" chip: suggested cards in to do, after the assignee choice. */
export function suggestedCount(issues: readonly IssueView[], assignee: string): number {
  return byAssignee(issues, assignee).filter((card) => card.suggested && statusOf(card) === "todo").length;
}

/** Each status's cards, newest update first. */
export function columnsOf(cards: readonly IssueView[]): Record<Status, IssueView[]> {
  const out = Object.fromEntries(BOARD_STATUSES.map((s) => [s, [] as IssueView[]])) as Record<Status, IssueView[]>;
  for (const card of cards) out[statusOf(card)].push(card);
  for (const status of BOARD_STATUSES) out[status].sort((a, b) => (b.updated ?? 0) - (a.updated ?? 0));
  return out;
}

export interface AssigneeEntry {
  value: string;
  count: number;
}

/** "All", "Me", then each agent that has a card (or is the current choice). */
export function assigneeMenu(issues: readonly IssueView[], current: string): AssigneeEntry[] {
  const count = (owner: string) => issues.filter((card) => card.owner === owner).length;
  const entries: AssigneeEntry[] = [
    { value: "all", count: issues.length },
    { value: "me", count: count("me") },
  ];
  // Display names as the cards' `owner` carries them, in menu order.
  for (const { name: agent } of ENGINES) {
    const n = count(agent);
    if (n > 0 || agent === current) entries.push({ value: agent, count: n });
  }
  return entries;
}

/** To-do cards without a mission that nobody is starting, and waiting cards. */
export function isPickable(card: IssueView, starting: ReadonlyMap<number, string>): boolean {
  const status = statusOf(card);
  if (status === "waiting") return true;
  return status === "todo" && card.mission === undefined && !card.starting && !starting.has(card.id);
}

/** The picks that are still pickable. */
export function keepPickable(picked: ReadonlySet<number>, issues: readonly IssueView[], starting: ReadonlyMap<number, string>): Set<number> {
  const kept = new Set<number>();
  for (const card of issues) if (picked.has(card.id) && isPickable(card, starting)) kept.add(card.id);
  return kept;
}

/** Whether "Pick all" shows: two pickable to-do cards or more, not all picked. */
export function offersPickAll(cards: readonly IssueView[], picked: ReadonlySet<number>, starting: ReadonlyMap<number, string>): boolean {
  const todo = cards.filter((card) => statusOf(card) === "todo" && isPickable(card, starting));
  return todo.length >= 2 && todo.some((card) => !picked.has(card.id));
}

export function pickAll(cards: readonly IssueView[], picked: ReadonlySet<number>, starting: ReadonlyMap<number, string>): Set<number> {
  const out = new Set(picked);
  for (const card of cards) if (statusOf(card) === "todo" && isPickable(card, starting)) out.add(card.id);
  return out;
}

/** "Discard" instead of "Dismiss" while a picked card waits. */
export function dismissWord(picked: ReadonlySet<number>, issues: readonly IssueView[]): "dismiss" | "discard" {
  return issues.some((card) => picked.has(card.id) && card.status === "waiting") ? "discard" : "dismiss";
}

export const DONE_PAGE = 30;
export const ARCHIVE_PAGE = 50;

/** The number on "Show %@ more" of the done column, or null when nothing is hidden. */
export function moreDone(total: number, shown: number): number | null {
  const hidden = total - shown;
  return hidden > 0 ? Math.min(hidden, DONE_PAGE) : null;
}

/** Replaces a card by number, or puts it first when it is new. */
export function mergeCard(issues: readonly IssueView[], card: IssueView): IssueView[] {
  const at = issues.findIndex((each) => each.id === card.id);
  if (at < 0) return [card, ...issues];
  const out = [...issues];
  out[at] = card;
  return out;
}

/** The name a listed file shows: a staged copy loses the token put before its name. */
export function attachedName(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? path;
  const staged = /(^|[\\/])(brindlemor-)?issue-files[\\/]staged[\\/]/.test(path);
  return staged ? name.replace(/^[0-9a-f]+-(?=.)/, "") : name;
}

/** The name a file without one is staged under. */
export function namelessFileName(nowMs: number): string {
  return `Image-${nowMs}.png`;
}

/** Whether a "hub-changed" of the project asks for a new board. */
export function boardChange(change: { project: string; areas: readonly string[] }, project: string): boolean {
  if (change.project !== project) return false;
  return change.areas.length === 0 || change.areas.some((area) => area === "" || area === "issues" || area === "missions");
}

export interface StartOutcome {
  started: number;
  queued: number;
  lastReason: string | null;
}

/** The pick bar's note after starting picks: the words key, its arguments and how long it shows. */
export function startNote(outcome: StartOutcome): { key: string; args: unknown[]; ms: number } | null {
  const { started, queued, lastReason } = outcome;
  if (started > 0 && queued > 0) return { key: "pickedStartedQueued", args: [started, queued], ms: 3500 };
  if (queued > 0) return { key: "pickedQueued", args: [queued, lastReason], ms: 4500 };
  if (started > 0) return { key: "pickedStarted", args: [started], ms: 1500 };
  return null;
}
