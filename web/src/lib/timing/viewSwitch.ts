// After the center switches view, the desktop program is asked to give memory back a
// little later (and once more after the heavy screens), and what only the old view
// needed is let go: the board last loaded, the preloaded first board, and a focused
// field that went out of sight with it.

export interface View {
  project: string | null;
  page: string;
  // The session tab in front, for the page "tab".
  tab: string | null;
}

export interface SwitchHooks {
  collect(clearUndo: boolean): Promise<unknown>;
  forgetBoard(): void;
  dropPreloaded(): void;
}

export const COLLECT_AFTER_MS = 2_500;
export const COLLECT_AGAIN_MS = 10_000;

// Screens that leave much behind when they go.
const HEAVY = new Set(["mail", "tab", "board", "workflows"]);

function shown(el: Element): boolean {
  if (!el.isConnected || el.closest("[hidden]")) return false;
  for (let node: Element | null = el; node; node = node.parentElement) {
    if (getComputedStyle(node).display === "none") return false;
  }
  return true;
}

function isField(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement)) return false;
  return el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement || el instanceof HTMLSelectElement || el.isContentEditable;
}

/** Blurs a focused text field that the new view no longer shows; answers whether it did. */
export function blurHiddenField(doc: Document = document): boolean {
  const el = doc.activeElement;
  if (!isField(el) || shown(el)) return false;
  el.blur();
  console.info("[focus] blurred hidden input on view switch");
  return true;
}

/** Schedules what follows a switch from one view to the next; answers a cancel of its timers. */
export function viewSwitched(before: View, after: View, hooks: SwitchHooks): () => void {
  const pageChanged = before.page !== after.page || before.tab !== after.tab;
  if (!pageChanged && before.project === after.project) return () => undefined;
  const collect = (clearUndo: boolean) => void hooks.collect(clearUndo).catch(() => undefined);
  const timers = [setTimeout(() => collect(pageChanged), COLLECT_AFTER_MS)];
  if (HEAVY.has(before.page) && before.page !== after.page) timers.push(setTimeout(() => collect(false), COLLECT_AGAIN_MS));
  if (pageChanged) {
    if (after.page !== "board") hooks.forgetBoard();
    hooks.dropPreloaded();
    blurHiddenField();
  }
  return () => timers.forEach(clearTimeout);
}
