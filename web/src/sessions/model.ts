// Which sessions a project's sessions page lists, how each row reads, and how the chosen
// one is shown.
import type { SessionRow } from "../shell/useSessionList";

/** What the page reads of a `sessions` row. */
export type PageSession = Pick<
  SessionRow,
  | "id"
  | "kind"
  | "directory"
  | "asleep"
  | "workflow"
  | "workflowId"
  | "workflowProject"
  | "workflowRun"
  | "workflowTasks"
  | "workflowRoutine"
  | "workflowRunning"
> &
  Partial<Pick<SessionRow, "author" | "ipc" | "transcript">>;

const norm = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");

/** The sessions working inside the project's folder; all of them without a folder. */
export function projectSessions<S extends PageSession>(sessions: readonly S[], projectPath: string | null): S[] {
  if (!projectPath) return [...sessions];
  const root = norm(projectPath);
  return sessions.filter((s) => {
    const dir = norm(s.directory);
    return dir === root || dir.startsWith(`${root}/`);
  });
}

function lastPart(path: string): string {
  return norm(path).split("/").filter(Boolean).pop() ?? "";
}

/** A row's mark and name: the first letter of its kind and its folder's last part, else its id. */
export function sessionRowText(s: PageSession): { mark: string; name: string } {
  return { mark: s.kind.slice(0, 1).toUpperCase(), name: lastPart(s.directory) || s.id };
}

/** The chosen session while it is listed, else the first one. */
export function chosenSession<S extends PageSession>(sessions: readonly S[], chosen: string | null): S | null {
  return sessions.find((s) => s.id === chosen) ?? sessions[0] ?? null;
}

export type SessionShown = "asleep" | "workflow" | "terminal";

export function sessionShown(s: PageSession): SessionShown {
  if (s.asleep) return "asleep";
  return s.workflow ? "workflow" : "terminal";
}

/** How a run's step names who does it: the agent, "@" and the bot (" ?" for a decision), else its kind. */
export function stepDoer(step: { kind: string; engine?: string; bot?: string }, engineName: (id: string) => string): string {
  if (step.kind === "agent") return engineName(step.engine ?? "claude");
  if (step.bot) return step.kind === "decision" ? `@${step.bot} ?` : `@${step.bot}`;
  return step.kind;
}

/** The run of the session when the answer has it, else the newest. */
export function sessionRun<R extends { id: number }>(runs: unknown, run: number | undefined): R | null {
  if (!Array.isArray(runs)) return null;
  const listed = runs.filter((r): r is R => !!r && typeof r === "object" && Number.isInteger(r.id));
  return listed.find((r) => r.id === run) ?? listed[0] ?? null;
}

export interface KeptSpan {
  text: string;
  fg?: string;
  bg?: string;
  bold?: boolean;
  dim?: boolean;
  italic?: boolean;
  underline?: boolean;
}

/** A kept screen as lines of spans; anything else in the answer is left out. */
export function keptLines(answer: unknown): KeptSpan[][] {
  if (!Array.isArray(answer)) return [];
  return answer.map((line) =>
    Array.isArray(line) ? line.filter((s): s is KeptSpan => !!s && typeof s === "object" && typeof s.text === "string") : [],
  );
}

/** One of the agent tools' past conversations, as `past_conversations` lists it. */
export interface PastConversation {
  engine: string;
  id: string;
  directory: string;
  title: string;
  date: number;
  session: string | null;
  asleep: boolean;
}

/** The rows of a `past_conversations` answer that read as conversations, and the match count. */
export function pastConversationList(answer: unknown): { list: PastConversation[]; total: number } {
  const value = (answer ?? {}) as { list?: unknown; total?: unknown };
  const rows = Array.isArray(value.list) ? value.list : [];
  const list = rows.flatMap((r): PastConversation[] => {
    const row = (r ?? {}) as Record<string, unknown>;
    if (typeof row.engine !== "string" || typeof row.id !== "string") return [];
    return [{
      engine: row.engine,
      id: row.id,
      directory: typeof row.directory === "string" ? row.directory : "",
      title: typeof row.title === "string" ? row.title : "",
      date: typeof row.date === "number" ? row.date : 0,
      session: typeof row.session === "string" ? row.session : null,
      asleep: row.asleep === true,
    }];
  });
  return { list, total: typeof value.total === "number" ? value.total : list.length };
}

export type SubagentState = "working" | "asking" | "done" | "stopped";

export interface Subagent {
  id: string;
  type: string;
  title: string;
  background: boolean;
  state: SubagentState;
  elapsed: number;
  tokens: number;
  steps: string[];
  stepCommands: (string | null)[] | null;
  started: number;
}

const URGENCY: Record<SubagentState, number> = { asking: 0, working: 1, stopped: 2, done: 3 };

/** The rows of a `subagents` answer that read as rows, the most urgent first (ties keep their order). */
export function subagentRows(answer: unknown): Subagent[] {
  if (!Array.isArray(answer)) return [];
  const rows = answer.filter(
    (r): r is Subagent =>
      !!r && typeof r === "object" && typeof r.id === "string" && typeof r.state === "string" && r.state in URGENCY,
  );
  return rows
    .map((row, i) => ({ row: { ...row, steps: Array.isArray(row.steps) ? row.steps : [] }, i }))
    .sort((a, b) => URGENCY[a.row.state] - URGENCY[b.row.state] || a.i - b.i)
    .map(({ row }) => row);
}

export const isRunning = (s: Subagent) => s.state === "working" || s.state === "asking";

/** The title, else the type; longer than 28 characters it is cut to 27 and "…". */
export function subagentName(s: Pick<Subagent, "title" | "type">): string {
  const chars = Array.from(s.title || s.type);
  return chars.length > 28 ? `${chars.slice(0, 27).join("")}…` : chars.join("");
}

/** "42s", "3m 5s" or "2h 7m". */
export function elapsedText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  if (whole < 60) return `${whole}s`;
  if (whole < 3600) return `${Math.floor(whole / 60)}m ${whole % 60}s`;
  return `${Math.floor(whole / 3600)}h ${Math.floor((whole % 3600) / 60)}m`;
}

/** The summary: the running count while any run, else the top state and the total. */
export function subagentSummary(rows: readonly Subagent[]): { state: SubagentState; running: number; total: number } | null {
  if (rows.length === 0) return null;
  return { state: rows[0].state, running: rows.filter(isRunning).length, total: rows.length };
}
