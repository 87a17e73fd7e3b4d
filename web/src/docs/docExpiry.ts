// The auto-delete arithmetic of documents, and the document whose text the center
// shows, which the right pane reads too.
import type { DocListEntry } from "../api/docs";
import type { Words } from "../i18n";

export const DOC_AUTO_DELETE_MS = 1_209_600_000;
export const DAY_MS = 86_400_000;
/** An auto-delete time at most this far away shows in red. */
export const DOC_SOON_MS = 172_800_000;


export function docExpiresAt(entry: Pick<DocListEntry, "pinned" | "expiresAt" | "modified">): number | null {
  if (entry.pinned) return null;
  if (typeof entry.expiresAt === "number") return entry.expiresAt;
  if (typeof entry.modified === "number" && entry.modified > 0) return entry.modified + DOC_AUTO_DELETE_MS;
  return null;
}

export function autoDeleteLabel(words: Words, at: number, now = Date.now()): string {
  const days = Math.ceil((at - now) / DAY_MS);
  return days <= 1 ? words.docsDeletesToday : words.docsDeletesIn(days);
}

export function shortDate(at: number, language: string): string {
  return new Date(at).toLocaleDateString(language, { month: "short", day: "numeric" });
}

export function autoDeleteDateLabel(words: Words, at: number): string {
  return words.docsAutoDeletes(shortDate(at, words.language));
}

export interface CenterDoc {
  project: string;
  name: string;
  text: string;
}

let centerDoc: CenterDoc | null = null;
const centerListeners: ((doc: CenterDoc | null) => void)[] = [];

export function getCenterDoc(): CenterDoc | null {
  return centerDoc;
}

export function setCenterDoc(doc: CenterDoc | null): void {
  const same =
    doc === centerDoc ||
    (doc !== null && centerDoc !== null && doc.project === centerDoc.project && doc.name === centerDoc.name && doc.text === centerDoc.text);
  if (same) return;
  centerDoc = doc;
  for (const listener of [...centerListeners]) listener(doc);
}

export function subscribeCenterDoc(listener: (doc: CenterDoc | null) => void): () => void {
  centerListeners.push(listener);
  return () => {
    const at = centerListeners.indexOf(listener);
    if (at >= 0) centerListeners.splice(at, 1);
  };
}
