// The diff tab's pure parts: line kinds and new-side numbers, widening a picked range,
// the review comment's text and the agent session it goes to.
import type { SessionRow } from "../api/rightpane";

export type DiffKind = "hunk" | "add" | "del" | "ctx";

export interface DiffLine {
  text: string;
  kind: DiffKind;
  number: number | null;
}

export interface LineRange {
  start: number;
  end: number;
}

export function lineKind(line: string): DiffKind {
  if (line.startsWith("@@")) return "hunk";
  if (line.startsWith("+") && !line.startsWith("+++")) return "add";
  if (line.startsWith("-") && !line.startsWith("---")) return "del";
  return "ctx";
}

const HEADERS = ["diff ", "index ", "---", "+++"];

/** Every line of the text with its kind and, where it has one, its new-side number. */
export function diffLines(text: string): DiffLine[] {
  let counter = 0;
  return text.split("\n").map((line) => {
    const kind = lineKind(line);
    if (kind === "hunk") {
      const plus = /\+(\d+)/.exec(line);
      counter = plus ? Number(plus[1]) - 1 : 0;
      return { text: line, kind, number: null };
    }
    const numbered = kind === "add" || (kind === "ctx" && !HEADERS.some((h) => line.startsWith(h)));
    if (numbered && (counter > 0 || kind === "add")) {
      counter = Math.max(1, counter + 1);
      return { text: line, kind, number: counter };
    }
    return { text: line, kind, number: null };
  });
}

/** A click picks one line; a Shift+click widens the current range to include it. */
export function pickLine(current: LineRange | null, line: number, shift: boolean): LineRange {
  if (!shift || !current) return { start: line, end: line };
  return { start: Math.min(current.start, line), end: Math.max(current.end, line) };
}

/** "Review comment on `path:L7`:" or "`path:L7-L9`:", then the comment on the next line. */
export function reviewMessage(path: string, range: LineRange, comment: string): string {
  const place = range.start === range.end ? `L${range.start}` : `L${range.start}-L${range.end}`;
  return `Review comment on \`${path}:${place}\`:\n${comment}`;
}

const norm = (path: string) => path.replace(/\\/g, "/").replace(/\/+$/, "");

function ofProject(session: SessionRow, project: string, projectPath: string | null): boolean {
  const p = norm(session.project ?? "");
  return p === norm(project) || (projectPath !== null && p === norm(projectPath));
}

/** The first non-shell session of the project in this worktree, else of the project at all. */
export function reviewSession(
  list: SessionRow[],
  project: string,
  projectPath: string | null,
  worktree: string | null,
): SessionRow | null {
  const agents = list.filter((s) => s.kind !== "Shell" && ofProject(s, project, projectPath));
  const folder = worktree ?? projectPath;
  const here = folder ? agents.find((s) => norm(s.directory ?? "") === norm(folder)) : undefined;
  return here ?? agents[0] ?? null;
}

/** The channel a review comment goes to: the session's direct channel, else "general". */
export function reviewChannel(session: SessionRow | null): string {
  return session?.author ? `@${session.author}` : "general";
}
