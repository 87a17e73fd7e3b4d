// What a file view leaves behind when it goes away: the preview switch, cursor and
// scroll, and the unsaved draft with the stamp and text it was based on. It lives for
// the window's lifetime, not past a restart.

export interface FileViewState {
  preview: boolean;
  cursor: { line: number; column: number };
  scroll: number;
  draft?: string;
  baseStamp?: string;
  baseText?: string;
}

const MOST_FILES = 32;
// A draft and its base over this many characters together are not kept.
const MOST_DRAFT_CHARS = 4 * 1024 * 1024;

const states = new Map<string, FileViewState>();

function keyOf(project: string, worktree: string | null | undefined, path: string): string {
  return JSON.stringify([project, worktree ?? "", path]);
}

export function readViewState(project: string, worktree: string | null | undefined, path: string): FileViewState | null {
  return states.get(keyOf(project, worktree, path)) ?? null;
}

export function storeViewState(
  project: string,
  worktree: string | null | undefined,
  path: string,
  state: FileViewState,
): void {
  const key = keyOf(project, worktree, path);
  let kept = state;
  if ((state.draft?.length ?? 0) + (state.baseText?.length ?? 0) > MOST_DRAFT_CHARS) {
    kept = { preview: state.preview, cursor: state.cursor, scroll: state.scroll };
  }
  states.delete(key);
  states.set(key, kept);
  while (states.size > MOST_FILES) states.delete(states.keys().next().value!);
}

/** Keeps the view's place but forgets its draft. */
export function clearDraft(project: string, worktree: string | null | undefined, path: string): void {
  const state = readViewState(project, worktree, path);
  if (!state) return;
  storeViewState(project, worktree, path, { preview: state.preview, cursor: state.cursor, scroll: state.scroll });
}

export function clearViewStatesForTesting(): void {
  states.clear();
}

// ---- word wrap, one switch for every editor ----

const WRAP_KEY = "brindlemor.editorWrap";
const WRAP_EVENT = "brindlemor-editor-wrap";

export function readWordWrap(): boolean {
  try {
    return window.localStorage.getItem(WRAP_KEY) === "1";
  } catch {
    return false;
  }
}

export function setWordWrap(on: boolean): void {
  try {
    window.localStorage.setItem(WRAP_KEY, on ? "1" : "0");
  } catch {
    // Not kept: it still applies until the window closes.
  }
  console.info(`[editor] word wrap ${on ? "on" : "off"}`);
  window.dispatchEvent(new CustomEvent(WRAP_EVENT, { detail: on }));
}

export function onWordWrap(handler: (on: boolean) => void): () => void {
  const listener = (event: Event) => handler(Boolean((event as CustomEvent).detail));
  window.addEventListener(WRAP_EVENT, listener);
  return () => window.removeEventListener(WRAP_EVENT, listener);
}
