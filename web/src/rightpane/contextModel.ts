// What a text open in the center mentions: issues, missions, documents and files, found
// in the text and resolved against the board and the sidebar's missions.

export type MentionKind = "issue" | "mission" | "doc" | "file";

export interface Mention {
  kind: MentionKind;
  /** The issue or mission number, the document's name or "doc:" id, or the file path. */
  value: string;
  /** An issue written "#12" counts only when the board has it. */
  needsIssue?: boolean;
  /** A document named by its "doc:" id rather than its name. */
  byId?: boolean;
}

export type MissionState = "planning" | "running" | "waiting" | "merged";

export interface ContextRow {
  kind: MentionKind;
  key: string;
  label: string;
  /** An issue's status, or a mission's state. */
  state?: string;
  /** For files: the path and its folder. */
  path?: string;
  folder?: string;
  /** For documents: the name or "doc:" id to open. */
  target?: string;
  byId?: boolean;
  dimmed: boolean;
}

export const MAX_CONTEXT_ROWS = 12;

const FILE_EXTENSIONS = new Set(
  ("c cc cpp cxx h hh hpp hxx m mm swift kt kts java scala go rs py rb php pl lua r jl dart cs fs vb ts tsx js jsx mjs cjs " +
    "vue svelte html htm css scss sass less json jsonc yaml yml toml ini cfg conf xml plist gradle cmake mk sh bash zsh fish " +
    "ps1 bat sql graphql proto md mdx markdown txt rst adoc csv tsv lock env").split(" "),
);
const NOT_ISSUE_PREFIXES = new Set(["UTF", "ISO", "SHA", "RFC", "IEEE", "HTTP", "TLS", "AES", "RSA"]);
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** A path the text names, cleaned, or null when it is not one of the project's files. */
export function mentionedPath(word: string, marked: boolean): string | null {
  let path = word.replace(/[)\]}>,.;!?'"`]+$/, "");
  path = path.replace(/#L\d+(-L?\d+)?$/, "").replace(/:\d+(:\d+)?$/, "");
  if (path === "" || path.startsWith("/") || path.endsWith("/") || path.includes(":")) return null;
  const parts = path.split("/");
  if (parts.includes("..") || parts.some((p) => p === "")) return null;
  if (!marked) {
    if (parts.length < 2) return null;
    const last = parts[parts.length - 1];
    const dot = last.lastIndexOf(".");
    if (dot <= 0 || !FILE_EXTENSIONS.has(last.slice(dot + 1).toLowerCase())) return null;
  }
  return path;
}

/** The mentions of a text, each once, in the order they first appear. */
export function findMentions(text: string, keyPrefix: string): Mention[] {
  const found: { at: number; mention: Mention }[] = [];
  // Names between double brackets are read once, then left out of the other searches.
  const rest = text.replace(/\[\[([^\]\n]+)\]\]/g, (whole, inner: string, at: number) => {
    const name = inner.split("|")[0].trim().replace(/\.md$/i, "");
    if (name) found.push({ at, mention: { kind: "doc", value: name } });
    return " ".repeat(whole.length);
  });
  const add = (re: RegExp, make: (m: RegExpExecArray) => Mention | null) => {
    for (const m of rest.matchAll(re)) {
      const mention = make(m as RegExpExecArray);
      if (mention) found.push({ at: m.index ?? 0, mention });
    }
  };
  if (keyPrefix) add(new RegExp(`(?<![\\w-])${escape(keyPrefix)}-(\\d+)\\b`, "g"), (m) => ({ kind: "issue", value: String(Number(m[1])) }));
  add(/(?<![\w&])#(\d+)\b/g, (m) => ({ kind: "issue", value: String(Number(m[1])), needsIssue: true }));
  add(/\bmission:(\d+)\b/g, (m) => ({ kind: "mission", value: String(Number(m[1])) }));
  add(/\bdoc:([0-9a-f]{6})\b/g, (m) => ({ kind: "doc", value: `doc:${m[1]}`, byId: true }));
  // Words that may be paths: web addresses and mail links are not.
  add(/\S+/g, (m) => {
    const word = m[0].replace(/^[(<["'`]+/, "");
    if (/^[a-z][a-z0-9+.-]*:\/\//i.test(word) || /^mailto:/i.test(word) || /^(mission|doc):/.test(word)) return null;
    const marked = word.startsWith("file:");
    if (!marked && !word.includes("/")) return null;
    const path = mentionedPath(marked ? word.slice("file:".length) : word, marked);
    return path ? { kind: "file", value: path } : null;
  });
  found.sort((a, b) => a.at - b.at);
  const seen = new Set<string>();
  const out: Mention[] = [];
  for (const { mention } of found) {
    const key = `${mention.kind}:${mention.value}`;
    if (seen.has(key)) {
      // A key written both ways is a real issue either way.
      if (mention.kind === "issue" && !mention.needsIssue) {
        const earlier = out.find((m) => m.kind === "issue" && m.value === mention.value);
        if (earlier) delete earlier.needsIssue;
      }
      continue;
    }
    seen.add(key);
    out.push({ ...mention });
  }
  return out;
}

/**
 * The mentions of a channel's messages, given newest first: a message's linked issue and
 * mission count as mentions of it, before what its text names.
 */
export function channelMentions(
  messages: { text: string; link?: { issue?: number; mission?: number } }[],
  keyPrefix: string,
): Mention[] {
  const out: Mention[] = [];
  const add = (m: Mention) => {
    const key = `${m.kind}:${m.value}`;
    const earlier = out.find((o) => `${o.kind}:${o.value}` === key);
    if (earlier) {
      if (!m.needsIssue) delete earlier.needsIssue;
      return;
    }
    out.push({ ...m });
  };
  for (const message of messages) {
    if (message.link?.issue !== undefined) add({ kind: "issue", value: String(message.link.issue) });
    if (message.link?.mission !== undefined) add({ kind: "mission", value: String(message.link.mission) });
    for (const m of findMentions(message.text, keyPrefix)) add(m);
  }
  return out;
}

/** Whether the text mentions an issue, so that the board is worth reading. */
export function mentionsIssue(text: string): boolean {
  if (/(?<![\w&])#\d+\b/.test(text)) return true;
  for (const m of text.matchAll(/\b([A-Z]+)-\d+\b/g)) if (!NOT_ISSUE_PREFIXES.has(m[1])) return true;
  return false;
}

export interface ContextMission {
  id: number;
  title: string;
  phase: string;
  drafting?: boolean;
  resting?: boolean;
  stuck?: boolean;
  blocked?: boolean;
  queued?: boolean;
  finished?: boolean;
}

export function missionState(m: ContextMission): MissionState {
  if (m.phase === "merged") return "merged";
  if (m.drafting || m.phase === "notStarted") return "planning";
  if (m.phase === "working" && !m.resting && !m.stuck && !m.blocked && !m.queued && !m.finished) return "running";
  return "waiting";
}

export interface ContextIssue {
  id: number;
  title: string;
  status?: string;
}

/**
 * The rows for the mentions: issues resolved against the board (an issue written "#n"
 * only when the board has it), missions against the sidebar's missions, the document
 * itself left out; issues in review first, at most twelve.
 */
export function contextRows(
  mentions: Mention[],
  from: { issues: ContextIssue[] | null; keyPrefix: string; missions: ContextMission[]; selfDoc?: string | null },
): ContextRow[] {
  const rows: ContextRow[] = [];
  for (const m of mentions) {
    if (m.kind === "issue") {
      const issue = from.issues?.find((i) => String(i.id) === m.value);
      if (!issue && m.needsIssue) continue;
      const key = from.keyPrefix ? `${from.keyPrefix}-${m.value}` : `#${m.value}`;
      rows.push({
        kind: "issue", key: `issue:${m.value}`, label: issue ? `${key} ${issue.title}` : key, state: issue?.status,
        dimmed: issue?.status === "done",
      });
    } else if (m.kind === "mission") {
      const mission = from.missions.find((x) => String(x.id) === m.value);
      const state = mission ? missionState(mission) : undefined;
      rows.push({
        kind: "mission", key: `mission:${m.value}`, label: mission?.title || `mission:${m.value}`, state, dimmed: state === "merged",
      });
    } else if (m.kind === "doc") {
      if (!m.byId && from.selfDoc && m.value.toLowerCase() === from.selfDoc.toLowerCase()) continue;
      rows.push({ kind: "doc", key: m.byId ? m.value : `doc:${m.value}`, label: m.value, target: m.value, byId: m.byId, dimmed: false });
    } else {
      const slash = m.value.lastIndexOf("/");
      rows.push({
        kind: "file", key: `file:${m.value}`, label: m.value.slice(slash + 1), path: m.value,
        folder: slash > 0 ? m.value.slice(0, slash) : "", dimmed: false,
      });
    }
  }
  const review = rows.filter((r) => r.kind === "issue" && r.state === "review");
  return [...review, ...rows.filter((r) => !review.includes(r))].slice(0, MAX_CONTEXT_ROWS);
}
