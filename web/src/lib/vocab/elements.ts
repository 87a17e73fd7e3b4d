// Whether an element shows, takes typing, or may be given the keyboard focus without
// taking it from the user.

function styleOf(element: Element): CSSStyleDeclaration | null {
  return element.ownerDocument.defaultView?.getComputedStyle(element) ?? null;
}

export function isHidden(element: Element): boolean {
  if (!element.isConnected) return true;
  const own = element instanceof HTMLElement ? element.style.visibility : "";
  if (own === "hidden" || styleOf(element)?.visibility === "hidden") return true;
  for (let at: Element | null = element; at; at = at.parentElement) {
    if (at instanceof HTMLElement && (at.hidden || at.style.display === "none")) return true;
    if (styleOf(at)?.display === "none") return true;
  }
  return false;
}

/** Takes typing: a text area, input, select or editable element; any other target does not. */
export function isEditable(element: EventTarget | null | undefined): boolean {
  if (!(element instanceof Element)) return false;
  if (element instanceof HTMLTextAreaElement || element instanceof HTMLInputElement || element instanceof HTMLSelectElement) return true;
  const editable = element.getAttribute("contenteditable");
  return editable === "" || editable === "true" || editable === "plaintext-only";
}

/** The focus may move here unless the user is typing elsewhere or a dialog without it is open. */
export function mayTakeFocus(element: Element | null | undefined): boolean {
  if (!element || isHidden(element)) return false;
  const doc = element.ownerDocument;
  const focused = doc.activeElement;
  if (!focused || focused === doc.body || focused === doc.documentElement || focused === element || isHidden(focused)) return true;
  if (isEditable(focused)) return false;
  const dialog = focused.closest('dialog, [role="dialog"], [aria-modal="true"]');
  return !dialog || dialog.contains(element);
}
