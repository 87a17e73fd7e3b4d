// Where a click on something in rendered text leads: a reference button opens its
// page (or the issue on the right), a mailto link opens the mail composer.
import type { Reference } from "../lib/markdown/dom";
import { parseMailto, type MailDraft } from "../lib/vocab/mail";
import { isBuiltPlace, type CurrentPage, type PageName } from "./pages";

export type ReferenceRoute =
  | { to: "page"; page: PageName; target: string | null; clearTree: boolean }
  | { to: "issue"; id: number; reason: string };

function positive(id: string): number | null {
  if (!/^\d{1,9}$/.test(id)) return null;
  const n = Number(id);
  return n > 0 ? n : null;
}

/** The route of a reference; null when its id is unusable or its page is not in this build. */
export function referenceRoute(ref: Reference, built: (page: PageName, target: string | null) => boolean = isBuiltPlace): ReferenceRoute | null {
  const page = (name: PageName, target: string | null, clearTree = false): ReferenceRoute | null =>
    built(name, target) ? { to: "page", page: name, target, clearTree } : null;
  switch (ref.kind) {
    case "doc":
      return ref.id ? page("docs", ref.id) : null;
    case "issue": {
      const id = positive(ref.id);
      return id === null ? null : { to: "issue", id, reason: `issue #${id} opened from reference` };
    }
    case "mail":
      return positive(ref.id) === null ? null : page("mail", ref.id);
    case "crm":
      return ref.id ? page("crm", ref.id) : null;
    case "cal":
      return page("calendar", null);
    case "mission":
      return positive(ref.id) === null ? null : page("missions", ref.id, true);
    default:
      return null;
  }
}

/** The mailto address of a clicked link or image-map area, else null. */
export function mailtoOfClick(target: EventTarget | null): string | null {
  if (!(target instanceof Element)) return null;
  const link = target.closest("a[href], area[href]");
  const href = link?.getAttribute("href")?.trim() ?? "";
  return href.toLowerCase().startsWith("mailto:") ? href : null;
}

/** The log line of a mailto link that opened the composer. */
export function composerLine(draft: MailDraft, from: "in the window" | "from the app"): string {
  let line = `[mail] a mailto link (${from}) opened the composer`;
  if (draft.cc) line += " with cc";
  if (draft.subject) line += " with a subject";
  if (draft.body) line += " with a body";
  return line;
}

/** The draft of a "mail-compose" event's payload (the link as text), else null. */
export function composeDraftOf(payload: unknown): MailDraft | null {
  return typeof payload === "string" ? parseMailto(payload) : null;
}

/** What the right pane is asked for when a page comes to the front; null for pages it does not follow. */
export interface PageRightRequest {
  mode: "work" | "changes";
  section?: "issues" | "docs" | "messages";
  docName?: string;
  channelName?: string;
  reason: string;
}

export function rightRequestFor(page: PageName, target: string | null, reason: string): PageRightRequest | null {
  switch (page) {
    case "board":
      return { mode: "work", section: "issues", reason };
    case "docs":
      return target ? { mode: "work", section: "docs", docName: target, reason } : null;
    case "channels":
      return target && target !== "new" ? { mode: "work", section: "messages", channelName: target, reason } : null;
    case "diff":
      return { mode: "changes", reason };
    default:
      return null;
  }
}

/** A project's key prefix: its own, else the first three letters or digits of its name, upper-cased. */
export function keyPrefixOf(project: { keyPrefix?: string | null; name?: string | null }): string {
  if (project.keyPrefix) return project.keyPrefix;
  return (project.name ?? "").replace(/[^\p{L}\p{N}]/gu, "").slice(0, 3).toUpperCase();
}

/** A path relative to the project's folder, or null when it lies outside it. */
export function projectRelative(path: string, projectPath: string | null): string | null {
  const p = path.replace(/\\/g, "/");
  const absolute = p.startsWith("/") || /^[A-Za-z]:\//.test(p);
  if (!absolute) return p.replace(/^\.\//, "") || null;
  if (!projectPath) return null;
  const root = projectPath.replace(/\\/g, "/").replace(/\/+$/, "");
  if (!p.toLowerCase().startsWith(`${root.toLowerCase()}/`)) return null;
  return p.slice(root.length + 1).replace(/^\.\//, "") || null;
}

export interface ReferencePlace {
  page: PageName;
  target: string | null;
  tab: string | null;
  project: { keyPrefix?: string | null; name?: string | null; path?: string | null } | null;
}

/** The reference the ask-a-bot box attaches for what is in front, or null. */
export function askBotReference({ page, target, tab, project }: ReferencePlace, diffPath: (target: string) => string = (t) => t): string | null {
  const number = target !== null && /^\d+$/.test(target) ? target : null;
  const path = project?.path ?? null;
  switch (page) {
    case "channels": {
      const channel = target || "general";
      return channel === "new" || channel.startsWith("@") ? null : `channel:#${channel}`;
    }
    case "diff": {
      if (!target) return "git:diff";
      const relative = projectRelative(diffPath(target), path);
      return relative ? `file:${relative}` : "git:diff";
    }
    case "missions":
      return number ? `mission:${number}` : null;
    case "workflows":
      return number ? `wf:${number}` : null;
    case "board": {
      const issue = /^issue:(\d+)$/.exec(target ?? "");
      if (!issue) return null;
      const prefix = project ? keyPrefixOf(project) : "";
      return prefix ? `${prefix}-${issue[1]}` : `#${issue[1]}`;
    }
    case "docs":
      return target ? (target.startsWith("doc:") ? target : `doc:${target}`) : null;
    case "prd":
      return target ? `prd:${target}` : null;
    case "file": {
      const relative = target ? projectRelative(target, path) : null;
      return relative ? `file:${relative}` : null;
    }
    case "mail":
      return target ? `mail:${target}` : null;
    case "tab":
      return tab ? `session:${tab}` : null;
    default:
      return null;
  }
}

/** What the ask-a-bot box shows for the reference it attaches: a session by the title its
 * tab shows, not by its bare id; anything else by its key, which reads as what it is. */
export function attachedLabel(reference: string, sessionTitle: (id: string) => string | null): string {
  if (!reference.startsWith("session:")) return reference;
  return sessionTitle(reference.slice("session:".length)) ?? reference;
}

// The reference forms the ask-a-bot box attaches, as they may be typed into its line.
const REFERENCE_IN_TEXT =
  /(?:^|[\s(])((?:mission|run|wf|cal|alert|mail|crm|session):[\w.-]+|(?:doc|prd|table|file|url):\S+|channel:#[\w.-]+|git:diff|[A-Z][A-Z0-9]{1,7}-\d+|#\d+)/u;

/** The first reference key in a line of text, or null. */
export function firstReferenceIn(text: string): string | null {
  return REFERENCE_IN_TEXT.exec(text)?.[1] ?? null;
}

/** The issue a board opens on the right: unseen, waiting for review, and updated longest ago. */
export function unseenReviewIssue(board: unknown): number | null {
  const issues = board && typeof board === "object" ? (board as { issues?: unknown }).issues : null;
  if (!Array.isArray(issues)) return null;
  let best: { id: number; updated: number } | null = null;
  for (const issue of issues) {
    if (!issue || typeof issue !== "object") continue;
    const { id, status, unseen, updated } = issue as { id?: unknown; status?: unknown; unseen?: unknown; updated?: unknown };
    if (unseen !== true || status !== "review" || typeof id !== "number") continue;
    const at = typeof updated === "number" ? updated : 0;
    if (!best || at < best.updated) best = { id, updated: at };
  }
  return best?.id ?? null;
}

/** The page after a document was renamed: a page that showed it shows it under the new name. */
export function renamedDocPage(current: CurrentPage, from: string, to: string): CurrentPage {
  return current.page === "docs" && current.target === from ? { page: "docs", target: to, tab: null } : current;
}

/** The page after a document was deleted: a page that showed it falls back to the documents page. */
export function deletedDocPage(current: CurrentPage, name: string): CurrentPage {
  return current.page === "docs" && current.target === name ? { page: "docs", target: null, tab: null } : current;
}

/** What a click on a sidebar project head or worktree row does. */
export type SidebarClick =
  | { action: "fold"; line: string }
  | { action: "right"; mode: "files" | "changes"; line: string }
  | { action: "show" };

export function sidebarClick(input: {
  kind: "project" | "worktree";
  project: string;
  tree: string | null;
  // The clicked row is the current scope and a session tab is in front.
  onFrontSession: boolean;
  folded: boolean;
  rightShown: boolean;
  rightMode: string | null;
}): SidebarClick {
  const { kind, project, tree, onFrontSession, folded, rightShown, rightMode } = input;
  if (!onFrontSession) return { action: "show" };
  if (kind === "project") {
    if (folded) return { action: "show" };
    return { action: "fold", line: `[sidebar] project-row clicked on active expanded project ${project}; toggling fold` };
  }
  if (!rightShown) return { action: "right", mode: "files", line: `[sidebar] worktree ${tree} clicked while right pane closed; opening files pane` };
  const mode = rightMode === "files" ? "changes" : "files";
  return { action: "right", mode, line: `[sidebar] worktree ${tree} clicked on active tab; toggling right pane to ${mode}` };
}
