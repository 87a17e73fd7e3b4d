// The center's tab bar: tab keys, scopes, the kept tabs and preview of each scope, the
// order of the bar, titles, and which tab takes the front when one closes.
import type { Words } from "../i18n";
import { isPageName, type CurrentPage, type PageName } from "./pages";
import { readStored, writeStored } from "./storage";

export const MAX_SCOPES = 40;

export interface TabRecord {
  key: string;
  kind: "item" | "session";
  symbol: string;
  title: string;
  hint?: string;
  asleep: boolean;
  closable: boolean;
  preview: boolean;
  agent?: string;
  workflow?: boolean;
}

export function pageTabKey(page: string, target?: string | null): string {
  return target ? `item ${page} ${target}` : `item ${page}`;
}

export function sessionTabKey(id: string): string {
  return `session ${id}`;
}

export type ParsedKey = { kind: "item"; page: string; target: string | null } | { kind: "session"; id: string } | null;

export function parseTabKey(key: string): ParsedKey {
  if (key.startsWith("session ")) {
    const id = key.slice("session ".length);
    return id ? { kind: "session", id } : null;
  }
  if (!key.startsWith("item ")) return null;
  const rest = key.slice("item ".length);
  const space = rest.indexOf(" ");
  const page = space < 0 ? rest : rest.slice(0, space);
  if (!page) return null;
  return { kind: "item", page, target: space < 0 ? null : rest.slice(space + 1) || null };
}

/** The key of what is in front: the session tab, or the page item. */
export function frontKey(current: CurrentPage): string | null {
  if (current.page === "tab") return current.tab;
  return pageTabKey(current.page, current.target);
}

export function normScope(scope: string): string {
  return scope.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();
}

export function sameScope(a: string, b: string): boolean {
  return normScope(a) === normScope(b);
}

/** The project's own folder is its main worktree: choosing it keeps the project's tabs. */
export function scopeOf(worktree: string | null, project: string | null, projectPath?: string | null): string {
  if (worktree && projectPath && project && sameScope(worktree, projectPath)) return project;
  return worktree || project || "";
}

type ScopedMap<T> = Record<string, T>;

function readMap(name: string): ScopedMap<unknown> {
  try {
    const parsed: unknown = JSON.parse(readStored(name) ?? "null");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as ScopedMap<unknown>) : {};
  } catch {
    return {};
  }
}

const isStringArray = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");

export function readBarTabs(): ScopedMap<string[]> {
  const out: ScopedMap<string[]> = {};
  for (const [scope, keys] of Object.entries(readMap("barTabs"))) if (isStringArray(keys)) out[scope] = keys;
  return out;
}

export function readPreviews(): ScopedMap<string> {
  const out: ScopedMap<string> = {};
  for (const [scope, key] of Object.entries(readMap("previewTab"))) if (typeof key === "string") out[scope] = key;
  return out;
}

// Writing one scope keeps the last 39 others.
function writeScope<T>(name: string, map: ScopedMap<T>, scope: string, value: T | null): void {
  const others = Object.entries(map).filter(([s]) => s !== scope);
  const kept = others.slice(Math.max(0, others.length - (MAX_SCOPES - 1)));
  const next: ScopedMap<T> = Object.fromEntries(kept);
  if (value !== null) next[scope] = value;
  writeStored(name, JSON.stringify(next));
}

export function storeBarTabs(scope: string, keys: string[]): void {
  writeScope("barTabs", readBarTabs(), scope, keys);
}

export function storePreview(scope: string, key: string | null): void {
  writeScope("previewTab", readPreviews(), scope, key);
}

/** Every scope's stored keys with one key renamed; a scope that already had the new key keeps it once. */
export function renamedInScopes(map: ScopedMap<string[]>, from: string, to: string): ScopedMap<string[]> {
  const out: ScopedMap<string[]> = {};
  for (const [scope, keys] of Object.entries(map)) {
    const next: string[] = [];
    for (const k of keys) {
      const key = k === from ? to : k;
      if (!next.includes(key)) next.push(key);
    }
    out[scope] = next;
  }
  return out;
}

/** Every scope's stored keys without one key. */
export function removedFromScopes(map: ScopedMap<string[]>, key: string): ScopedMap<string[]> {
  return Object.fromEntries(Object.entries(map).map(([scope, keys]) => [scope, keys.filter((k) => k !== key)]));
}

/** Every scope's preview with one key renamed (`to` null: that preview is dropped). */
export function previewsRenamed(map: ScopedMap<string>, from: string, to: string | null): ScopedMap<string> {
  const out: ScopedMap<string> = {};
  for (const [scope, key] of Object.entries(map)) {
    if (key !== from) out[scope] = key;
    else if (to !== null) out[scope] = to;
  }
  return out;
}

/** Stores the kept tabs and previews of every scope at once. */
export function storeAllScopes(bars: ScopedMap<string[]>, previews: ScopedMap<string>): void {
  writeStored("barTabs", JSON.stringify(bars));
  writeStored("previewTab", JSON.stringify(previews));
}

/** The stored keys of every scope equal to this one, the exact one first, without repeats. */
export function storedKeys(map: ScopedMap<string[]>, scope: string): string[] {
  const scopes = Object.keys(map).filter((s) => s !== scope && sameScope(s, scope));
  const out: string[] = [];
  for (const s of [scope, ...scopes]) for (const k of map[s] ?? []) if (!out.includes(k)) out.push(k);
  return out;
}

export function storedPreview(map: ScopedMap<string>, scope: string): string | null {
  if (map[scope] !== undefined) return map[scope];
  const other = Object.keys(map).find((s) => sameScope(s, scope));
  return other === undefined ? null : map[other];
}

/** Whether any scope other than this one lists the key. */
export function listedElsewhere(map: ScopedMap<string[]>, scope: string, key: string): boolean {
  return Object.entries(map).some(([s, keys]) => !sameScope(s, scope) && keys.includes(key));
}

export interface BarInput {
  stored: string[];
  preview: string | null;
  front: string | null;
  // The session tabs of the scope in their order.
  sessions: string[];
}

/** The bar's keys and its preview after the front is placed. */
export function barKeys({ stored, preview, front, sessions }: BarInput): { keys: string[]; preview: string | null } {
  let keys = stored.filter((k) => {
    const p = parseTabKey(k);
    return p !== null && (p.kind === "session" ? sessions.includes(k) : isPageName(p.page) && p.page !== "tab");
  });
  let shownPreview = preview !== null && keys.includes(preview) ? preview : null;
  const frontParsed = front ? parseTabKey(front) : null;
  if (front && frontParsed?.kind === "item" && !keys.includes(front)) {
    if (shownPreview) keys = keys.map((k) => (k === shownPreview ? front : k));
    else keys = [...keys, front];
    shownPreview = front;
  }
  for (const s of sessions) if (!keys.includes(s)) keys.push(s);
  return { keys, preview: shownPreview };
}

/** The tab that takes the front when `key` closes: the one after it, else before it. */
export function nextFront(keys: string[], key: string): string | null {
  const i = keys.indexOf(key);
  if (i < 0) return null;
  return keys[i + 1] ?? keys[i - 1] ?? null;
}

/** The bar's keys after `key` moved to the place of `onto`. */
export function moveKey(keys: string[], key: string, onto: string): string[] {
  const from = keys.indexOf(key);
  const to = keys.indexOf(onto);
  if (from < 0 || to < 0 || from === to) return keys;
  const next = keys.filter((k) => k !== key);
  next.splice(to, 0, key);
  return next;
}

const SYMBOLS: Partial<Record<PageName, string>> = {
  file: "docs", diff: "changed", mcp: "server", stats: "flame", newMission: "missions", archmap: "stack",
};

export function tabSymbol(page: string): string {
  return SYMBOLS[page as PageName] ?? page;
}

const lastSegment = (path: string) => path.replace(/\\/g, "/").replace(/\/+$/, "").split("/").pop() || path;

export interface TitleContext {
  words: Words;
  projectName: string | null;
  missionTitle?: (id: string) => string | null;
  workflowName?: (id: string) => string | null;
}

export function pageTitle(page: string, target: string | null, ctx: TitleContext): string {
  const w = ctx.words;
  switch (page) {
    case "board":
      return w.issueBoardName;
    case "sessions":
      return w.historyName;
    case "db":
      return "DB";
    case "mcp":
      return `MCP ${w.mcpServers ?? "Servers"}`;
    case "stats":
      return w.workStats ?? "Work stats";
    case "missions":
      // A worktree row opens the list with the worktree's path, which names no mission.
      return target && /^\d+$/.test(target) ? (ctx.missionTitle?.(target) ?? `#${target}`) : w.missions;
    case "newMission":
      return ctx.projectName ? w.uiNewMissionNamed(ctx.projectName) : w.uiNewMissionPlain;
    case "workflows":
      return target ? (ctx.workflowName?.(target) ?? `#${target}`) : w.workflows;
    case "file":
    case "diff":
      if (target) return lastSegment(target);
      break;
  }
  if (target) return target.replace(/^@/, "");
  return typeof w[page] === "string" ? w[page] : page;
}

/** The title of a session tab without a session list: a shell's name or the id's head. */
export function sessionTitle(id: string, words: Words): string {
  return `${words.terminal} ${id.slice(0, 4).toUpperCase()}`;
}

/** What a session tab needs of its session's row. */
export interface SessionTabSource {
  id: string;
  kind: string;
  directory: string;
  author: string;
  asleep: boolean;
  workflow?: string;
}

const HEX_SUFFIX = /^[0-9a-f]{2,8}$/i;

/** The last word of the author's name: what tells two sessions of one engine apart. */
function authorSuffix(author: string): string {
  const words = author.trim().split(/\s+/);
  return words.length > 1 ? words[words.length - 1] : "";
}

/** A workflow's name, else its agent's mission, else "Terminal" or the engine's name with the author's suffix. */
export function sessionRowTitle(
  row: SessionTabSource,
  words: Words,
  engineName: (kind: string) => string,
  missionTitle: string | null = null,
): string {
  if (row.workflow) return row.workflow;
  if (missionTitle) return missionTitle;
  const suffix = authorSuffix(row.author);
  const shown = HEX_SUFFIX.test(suffix) ? suffix.toUpperCase() : suffix;
  if (row.kind.toLowerCase() === "shell") return `${words.terminal} ${shown || row.id.slice(0, 4).toUpperCase()}`;
  const name = engineName(row.kind.toLowerCase());
  return shown ? `${name} ${shown}` : name;
}

export interface ScopeSessionsInput {
  rows: readonly SessionTabSource[];
  // The folder whose sessions the bar shows: the worktree, else the project's folder.
  folder: string | null;
  stored: string[];
  closed: readonly string[];
  front: string | null;
  samePath(a: string, b: string): boolean;
}

/**
 * The session tab keys of a scope: the listed sessions working in its folder or kept in
 * its bar, less the ones just closed, in the bar's order and new ones after; the front
 * session tab is added when the list does not name it yet.
 */
export function scopeSessionKeys({ rows, folder, stored, closed, front, samePath }: ScopeSessionsInput): string[] {
  const keys: string[] = [];
  for (const row of rows) {
    const key = sessionTabKey(row.id);
    if (closed.includes(key)) continue;
    if ((folder && samePath(row.directory, folder)) || stored.includes(key)) keys.push(key);
  }
  const order = (k: string) => {
    const i = stored.indexOf(k);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  const sorted = keys
    .map((k, i) => ({ k, i }))
    .sort((a, b) => order(a.k) - order(b.k) || a.i - b.i)
    .map((e) => e.k);
  if (front && parseTabKey(front)?.kind === "session" && !sorted.includes(front) && !closed.includes(front)) sorted.push(front);
  return sorted;
}

export const RECENTLY_CLOSED = 32;

/** The recently closed sessions with one more at the end, the oldest let go past 32. */
export function withClosed(closed: readonly string[], key: string): string[] {
  const next = [...closed.filter((k) => k !== key), key];
  return next.slice(Math.max(0, next.length - RECENTLY_CLOSED));
}

/** What the tab titles take from the active project's rows: mission titles, workflow names, missions by agent. */
export interface RowsNames {
  missionTitle(id: string): string | null;
  workflowName(id: string): string | null;
  // The title of the mission whose agent is the author, preferring one working in the folder.
  missionOfAgent(author: string, folder: string, samePath: (a: string, b: string) => boolean): string | null;
}

interface NamedMission {
  id?: unknown;
  title?: unknown;
  agent?: unknown;
  directory?: unknown;
}

export function rowsNames(rows: unknown): RowsNames {
  const r = (rows && typeof rows === "object" ? rows : {}) as { missions?: unknown; workflows?: unknown };
  const missions = (Array.isArray(r.missions) ? r.missions : []) as NamedMission[];
  const workflows = (Array.isArray(r.workflows) ? r.workflows : []) as { id?: unknown; name?: unknown }[];
  const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  return {
    missionTitle: (id) => text(missions.find((m) => String(m?.id) === id)?.title),
    workflowName: (id) => text(workflows.find((w) => String(w?.id) === id)?.name),
    missionOfAgent: (author, folder, samePath) => {
      if (!author) return null;
      const theirs = missions.filter((m) => m && m.agent === author && text(m.title));
      const here = theirs.find((m) => typeof m.directory === "string" && folder !== "" && samePath(m.directory, folder));
      return text((here ?? theirs[0])?.title);
    },
  };
}
