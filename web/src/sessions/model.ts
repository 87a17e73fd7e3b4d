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
  Partial<Pick<SessionRow, "author">>;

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
