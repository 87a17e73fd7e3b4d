// Where a search hit opens: the page that shows its kind, with the record to focus.
import { isBuiltPlace, missionPageId, type CurrentPage, type PageName } from "../shell/pages";
import type { SearchHit } from "./palette";

const HIT_PAGES: Record<string, PageName> = {
  doc: "docs",
  channel: "channels",
  workflow: "workflows",
  bot: "bots",
  mission: "missions",
  event: "calendar",
  crm: "crm",
  mail: "mail",
};

/** The center page a hit opens, or null for a kind no built page shows. */
export function hitPage(hit: SearchHit): CurrentPage | null {
  // The right pane shows no single issue yet: an issue opens as its page in the center.
  if (hit.kind === "issue") return { page: "board", target: `issue:${hit.id}`, tab: null };
  const page = HIT_PAGES[hit.kind];
  const target = page === "calendar" ? null : hit.id;
  if (!page || !isBuiltPlace(page, target)) return null;
  // A mission hit names one mission: one without a sound number opens nothing.
  if (page === "missions" && missionPageId(page, target) === null) return null;
  return { page, target, tab: null };
}
