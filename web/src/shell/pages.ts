// The names of what the center can show.
export const PAGE_NAMES = [
  "board", "channels", "docs", "prd", "archmap", "missions", "newMission", "workflows", "sessions", "tab",
  "file", "diff", "info", "mcp", "stats", "mail", "calendar", "crm", "bots", "db", "alerts",
] as const;

export type PageName = (typeof PAGE_NAMES)[number];

export interface CurrentPage {
  page: PageName;
  target: string | null;
  tab: string | null;
}

export function isPageName(value: unknown): value is PageName {
  return typeof value === "string" && (PAGE_NAMES as readonly string[]).includes(value);
}

// The pages whose screens this build has; the others are neither offered nor opened.
export const BUILT_PAGES: readonly PageName[] = ["board", "newMission", "tab", "file", "docs", "diff", "mcp", "stats", "info", "workflows", "bots", "channels", "mail", "alerts", "missions", "sessions", "archmap"];

export function isBuiltPage(page: PageName): boolean {
  return BUILT_PAGES.includes(page);
}

/** The mission number of a mission page ("missions" with a number), else null. */
export function missionPageId(page: string, target: string | null): number | null {
  if (page !== "missions" || !target || !/^\d{1,9}$/.test(target)) return null;
  const id = Number(target);
  return id > 0 ? id : null;
}

// Whether the center can show this page with this target.
export function isBuiltPlace(page: PageName, target: string | null): boolean {
  return isBuiltPage(page) || missionPageId(page, target) !== null;
}
