// The window's three columns: widths, folding, drawers on narrow windows, the kept
// column state, and the shell's keyboard shortcuts.
import { readStored, writeStored } from "./storage";

export const SIDEBAR_DEFAULT = 328;
export const RIGHT_DEFAULT = 380;
export const SIDEBAR_MIN = 210;
export const SIDEBAR_MAX = 520;
export const RIGHT_MIN = 280;
export const RIGHT_MAX = 600;
export const CENTER_MIN = 380;
export const GAP = 8;

export interface Columns {
  sidebar: number;
  right: number;
  sidebarOpen: boolean;
  rightOpen: boolean;
}

export type WidthClass = "veryNarrow" | "narrow" | "wide";
export type Drawer = "sidebar" | "right" | null;

export function defaultColumns(): Columns {
  return { sidebar: SIDEBAR_DEFAULT, right: RIGHT_DEFAULT, sidebarOpen: true, rightOpen: true };
}

/** The kept columns; a field of the wrong type takes its default. */
export function readColumns(): Columns {
  const base = defaultColumns();
  let stored: unknown = null;
  try {
    stored = JSON.parse(readStored("columns") ?? "null");
  } catch {
    return base;
  }
  if (!stored || typeof stored !== "object") return base;
  const s = stored as Record<string, unknown>;
  const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  const flag = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);
  return {
    sidebar: num(s.sidebar, base.sidebar),
    right: num(s.right, base.right),
    sidebarOpen: flag(s.sidebarOpen, base.sidebarOpen),
    rightOpen: flag(s.rightOpen, base.rightOpen),
  };
}

export function saveColumns(c: Columns): void {
  writeStored(
    "columns",
    JSON.stringify({ sidebar: Math.round(c.sidebar), right: Math.round(c.right), sidebarOpen: c.sidebarOpen, rightOpen: c.rightOpen }),
  );
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The clamped widths of the side columns, the center keeping its room. */
export function columnsFor(
  sidebar: number,
  right: number,
  windowWidth: number,
  rightShown: boolean,
  sidebarShown: boolean,
  gap = GAP,
): { sidebar: number; right: number } {
  let s = sidebarShown ? clamp(Math.round(sidebar), SIDEBAR_MIN, SIDEBAR_MAX) : 0;
  let r = rightShown ? clamp(Math.round(right), RIGHT_MIN, RIGHT_MAX) : 0;
  if (!(windowWidth > 0)) return { sidebar: s, right: r };
  const room = windowWidth - CENTER_MIN - (2 * gap + (sidebarShown ? gap : 0) + (rightShown ? gap : 0));
  if (rightShown && s + r > room) r = Math.max(RIGHT_MIN, room - s);
  if (sidebarShown && s + r > room) s = Math.max(SIDEBAR_MIN, room - r);
  return { sidebar: s, right: r };
}

export function widthClass(width: number): WidthClass {
  if (width <= 700) return "veryNarrow";
  if (width < 1100) return "narrow";
  return "wide";
}

export function windowWidth(): number {
  const w = typeof window !== "undefined" ? window.innerWidth : 0;
  return w > 0 ? w : 1440;
}

/** Which side columns stand in the grid. */
export function shownColumns(
  cls: WidthClass,
  c: Pick<Columns, "sidebarOpen" | "rightOpen">,
  opts: { mailInFront: boolean; rightExists: boolean },
): { sidebar: boolean; right: boolean } {
  if (cls === "veryNarrow") return { sidebar: false, right: false };
  if (cls === "narrow") return { sidebar: c.sidebarOpen, right: false };
  return { sidebar: c.sidebarOpen, right: c.rightOpen && opts.rightExists && !opts.mailInFront };
}

export function gridColumns(shown: { sidebar: boolean; right: boolean }, widths: { sidebar: number; right: number }): string {
  return `${shown.sidebar ? `${widths.sidebar}px ` : ""}minmax(0, 1fr)${shown.right ? ` ${widths.right}px` : ""}`;
}

export function rightDrawerWidth(width: number): number {
  return Math.min(RIGHT_DEFAULT, width - 56);
}

/** The width a resizer key asks for, or null when the key does nothing. */
export function resizedByKey(
  column: "sidebar" | "right",
  key: string,
  shift: boolean,
  rtl: boolean,
  current: { sidebar: number; right: number },
  width: number,
  shown: { sidebar: boolean; right: boolean },
): number | null {
  const limits = (value: number) =>
    column === "sidebar"
      ? columnsFor(value, current.right, width, shown.right, true).sidebar
      : columnsFor(current.sidebar, value, width, true, shown.sidebar).right;
  const now = current[column];
  if (key === "Home") return limits(column === "sidebar" ? SIDEBAR_MIN : RIGHT_MIN);
  if (key === "End") return limits(column === "sidebar" ? SIDEBAR_MAX : RIGHT_MAX);
  if (key !== "ArrowRight" && key !== "ArrowLeft") return null;
  const step = shift ? 40 : 10;
  let sign = key === "ArrowRight" ? 1 : -1;
  if (rtl) sign = -sign;
  if (column === "right") sign = -sign;
  return limits(now + sign * step);
}

// --- shortcuts ---

export type Shortcut =
  | { kind: "escape" }
  | { kind: "look" }
  | { kind: "askBot" }
  | { kind: "sidebar"; label: string }
  | { kind: "right"; label: string }
  | { kind: "terminal" }
  | { kind: "tab"; n: number }
  | { kind: "search"; label: string };

export interface KeyLike {
  key: string;
  code?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
  defaultPrevented?: boolean;
}

function letterOf(e: KeyLike): string {
  const fromKey = e.key.length === 1 ? e.key.toLowerCase() : "";
  // Control+Alt gives other characters on some layouts: judge those by the character.
  const byChar = e.ctrlKey && e.altKey && !e.metaKey;
  if (byChar) return fromKey;
  if (fromKey >= "a" && fromKey <= "z") return fromKey;
  const m = /^Key([A-Z])$/.exec(e.code ?? "");
  return m ? m[1].toLowerCase() : fromKey;
}

function digitOf(e: KeyLike): number | null {
  if (/^[0-9]$/.test(e.key)) return Number(e.key);
  const m = /^Digit([0-9])$/.exec(e.code ?? "");
  return m ? Number(m[1]) : null;
}

/** What a key press asks of the shell, or null. */
export function shortcutOf(e: KeyLike, mac: boolean): Shortcut | null {
  if (e.defaultPrevented || e.isComposing || e.key === "Process") return null;
  if (e.key === "Escape" && !e.metaKey && !e.ctrlKey && !e.altKey) return { kind: "escape" };
  const mod = e.metaKey || e.ctrlKey;
  if (!mod) return null;
  const modName = e.metaKey ? "Cmd" : "Ctrl";
  const letter = letterOf(e);
  if (letter === "b") {
    if (!mac && e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey) return { kind: "sidebar", label: "Ctrl+Shift+B" };
    if (e.shiftKey) return null;
    const label = `${modName}+${e.altKey ? "Alt+" : ""}B`;
    return e.altKey ? { kind: "right", label } : { kind: "sidebar", label };
  }
  if (letter === "l" && e.shiftKey && !e.altKey) return { kind: "look" };
  if (letter === "a" && e.shiftKey && !e.altKey) return { kind: "askBot" };
  if (letter === "k" && !e.altKey) {
    if (e.shiftKey) return !mac && e.ctrlKey && !e.metaKey ? { kind: "search", label: "Ctrl+Shift+K" } : null;
    return { kind: "search", label: e.metaKey ? "Cmd+K" : "Ctrl+K" };
  }
  if (letter === "t" && !e.shiftKey && !e.altKey) return { kind: "terminal" };
  if (!e.shiftKey && !e.altKey) {
    const d = digitOf(e);
    if (d !== null && d >= 1) return { kind: "tab", n: d };
  }
  return null;
}

/** The index of the tab that Mod+n opens among `count` tabs, or null. */
export function tabIndexFor(n: number, count: number): number | null {
  if (count <= 0) return null;
  if (n === 9) return count - 1;
  return n <= count ? n - 1 : null;
}

export function tabShortcutText(index: number, mac: boolean): string | null {
  if (index < 0 || index > 8) return null;
  return mac ? `⌘${index + 1}` : `Ctrl+${index + 1}`;
}

export const readSideSort = (): "project" | "projectNewest" | "recent" => {
  const v = readStored("sideSort");
  return v === "project" || v === "recent" || v === "projectNewest" ? v : "projectNewest";
};

/** The folded project keys; anything but an array of texts counts as none. */
export function readFolded(): string[] {
  try {
    const v: unknown = JSON.parse(readStored("collapsedProjects") ?? "null");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

/** Folds or unfolds a project row and keeps the list at once; gives the new list. */
export function toggleFolded(key: string): string[] {
  const folded = readFolded();
  const next = folded.includes(key) ? folded.filter((k) => k !== key) : [...folded, key];
  if (next.length === 0) {
    try {
      window.localStorage.removeItem("collapsedProjects");
    } catch {
      // A fold that is not kept is only a small loss.
    }
  } else writeStored("collapsedProjects", JSON.stringify(next));
  return next;
}
