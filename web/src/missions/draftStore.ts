// The new-mission screen's draft and choices in local storage. Storage that cannot
// be read or written is ignored: nothing is kept and a read gives nothing.
import { isEffort, type Effort } from "./agents";
import type { StartMode } from "./send";

export const DRAFT_KEY = "bm-mission-draft";
export const FILES_KEY = "bm-mission-draft-files";
export const MODE_KEY = "bm-mission-mode";
export const EFFORT_KEY = "bm-mission-effort";
export const TURN_KEY = "bm-mission-suggestion-turn";
export const SUGGEST_KEY = "bm-mission-suggest";

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Not kept.
  }
}

export function readDraft(): string {
  return read(DRAFT_KEY) ?? "";
}

export function writeDraft(text: string): void {
  write(DRAFT_KEY, text === "" ? null : text);
}

export function readFiles(): string[] {
  try {
    const list: unknown = JSON.parse(read(FILES_KEY) ?? "[]");
    return Array.isArray(list) ? list.filter((p): p is string => typeof p === "string" && p !== "") : [];
  } catch {
    return [];
  }
}

export function writeFiles(paths: string[]): void {
  write(FILES_KEY, paths.length === 0 ? null : JSON.stringify(paths));
}

export function readMode(): StartMode {
  const mode = read(MODE_KEY);
  return mode === "ask" || mode === "goal" ? mode : "auto";
}

export function writeMode(mode: StartMode): void {
  write(MODE_KEY, mode);
}

export function readEffort(): Effort {
  const effort = read(EFFORT_KEY);
  return isEffort(effort) ? effort : "default";
}

export function storedEffort(): Effort | null {
  const effort = read(EFFORT_KEY);
  return isEffort(effort) ? effort : null;
}

export function writeEffort(effort: Effort): void {
  write(EFFORT_KEY, effort);
}

/** The counter as read, raised by one for the next visit. */
export function takeSuggestionTurn(): number {
  const stored = Number(read(TURN_KEY));
  const turn = Number.isFinite(stored) && stored >= 0 ? Math.floor(stored) : 0;
  write(TURN_KEY, String(turn + 1));
  return turn;
}

/** The next new-mission screen starts with its suggestion as the draft (the tour's end). */
export function askSuggestion(): void {
  write(SUGGEST_KEY, "1");
}

/** Whether a suggestion was asked for; the ask is used up. */
export function takeSuggestionAsk(): boolean {
  const asked = read(SUGGEST_KEY) === "1";
  if (asked) write(SUGGEST_KEY, null);
  return asked;
}

export function clearDraft(): void {
  write(DRAFT_KEY, null);
  write(FILES_KEY, null);
}
