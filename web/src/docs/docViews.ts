// What the Documents screen keeps while the user is elsewhere: each document's view
// (scroll positions, the last text seen, an unsaved draft) and each project's list.
import type { DocListEntry, DocMetaView } from "../api/docs";

export const DOC_VIEW_LIMIT = 32;
export const DOC_TEXT_LIMIT = 512_000;

export function docKey(project: string, name: string): string {
  return `${project}\u0000${name}`;
}

export interface DocView {
  scrollTop: number;
  editorScrollTop: number;
  snapshot?: { text: string; meta: DocMetaView | null };
  draft?: string;
  baseText?: string;
}

const views = new Map<string, DocView>();

export function getDocView(key: string): DocView | undefined {
  const view = views.get(key);
  if (view) {
    // Reading makes it the most recent.
    views.delete(key);
    views.set(key, view);
  }
  return view;
}

function put(key: string, view: DocView): void {
  views.delete(key);
  if (view.scrollTop === 0 && view.editorScrollTop === 0 && !view.snapshot && view.draft === undefined) return;
  views.set(key, view);
  while (views.size > DOC_VIEW_LIMIT) views.delete(views.keys().next().value as string);
}

export function updateDocView(key: string, fields: Partial<DocView>): void {
  const old = views.get(key) ?? { scrollTop: 0, editorScrollTop: 0 };
  const next: DocView = { ...old, ...fields };
  next.scrollTop = Math.max(0, next.scrollTop || 0);
  next.editorScrollTop = Math.max(0, next.editorScrollTop || 0);
  if (next.snapshot && next.snapshot.text.length > DOC_TEXT_LIMIT) delete next.snapshot;
  if (next.draft !== undefined) {
    const base = next.baseText ?? "";
    if (next.draft.length > DOC_TEXT_LIMIT || base.length > DOC_TEXT_LIMIT) {
      console.info(`[center] skipped saving oversized doc draft (${next.draft.length} chars > ${DOC_TEXT_LIMIT})`);
      delete next.draft;
      delete next.baseText;
    }
  }
  if ("draft" in fields && fields.draft === undefined) {
    delete next.draft;
    delete next.baseText;
  }
  put(key, next);
}

export function noteDocSaved(key: string, text: string): void {
  const view = views.get(key);
  if (!view) return;
  const next: DocView = { ...view, snapshot: { text, meta: view.snapshot?.meta ?? null } };
  if (next.draft === undefined || next.draft === text) {
    delete next.draft;
    delete next.baseText;
  } else {
    next.baseText = text;
  }
  put(key, next);
}

export function moveDocView(project: string, from: string, to: string | null): void {
  const view = views.get(docKey(project, from));
  views.delete(docKey(project, from));
  if (view && to !== null) put(docKey(project, to), view);
}

export function dropDocView(key: string): void {
  views.delete(key);
}

export interface DocsPage {
  list: DocListEntry[];
  open: string | null;
}

const pages = new Map<string, DocsPage>();

export function getDocsPage(project: string): DocsPage | undefined {
  return pages.get(project);
}

export function setDocsPage(project: string, fields: { list?: DocListEntry[]; open?: string | null }): void {
  const old = pages.get(project);
  const next: DocsPage = {
    list: fields.list ?? old?.list ?? [],
    open: "open" in fields ? (fields.open ?? null) : (old?.open ?? null),
  };
  pages.delete(project);
  pages.set(project, next);
  while (pages.size > DOC_VIEW_LIMIT) pages.delete(pages.keys().next().value as string);
}

export function clearDocStoresForTesting(): void {
  views.clear();
  pages.clear();
  loggedTitles.clear();
}

const ENTITIES: Record<string, string> = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'", "&#x27;": "'" };

function plainTitle(text: string): string {
  return text
    .replace(/<[^>]*>/g, "")
    .replace(/&(amp|lt|gt|quot|#39|#x27);/g, (entity) => ENTITIES[entity] ?? entity)
    .replace(/\s+/g, " ")
    .trim()
    .toLowerCase();
}

const loggedTitles = new Set<string>();
const LOGGED_TITLES_LIMIT = 256;

/** The rendered document without a first heading that only repeats the name shown in the head. */
export function withoutTitleHeading(html: string, name: string): string {
  const match = /^\s*<h1[^>]*>([\s\S]*?)<\/h1>\s*/.exec(html);
  if (!match || plainTitle(match[1]) !== plainTitle(name)) return html;
  if (!loggedTitles.has(name)) {
    if (loggedTitles.size >= LOGGED_TITLES_LIMIT) loggedTitles.delete(loggedTitles.values().next().value as string);
    loggedTitles.add(name);
    console.info(`[center] doc "${name}" shows its title once: the body's first H1 repeats it, drawn in the head only`);
  }
  return html.slice(match[0].length);
}

export function clearLoggedTitles(): void {
  loggedTitles.clear();
}

export function loggedTitlesSize(): number {
  return loggedTitles.size;
}
