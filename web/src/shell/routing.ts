// Where a click on something in rendered text leads: a reference button opens its
// page (or the issue on the right), a mailto link opens the mail composer.
import type { Reference } from "../lib/markdown";
import { parseMailto, type MailDraft } from "../lib/vocab/mail";
import { isBuiltPlace, type PageName } from "./pages";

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
