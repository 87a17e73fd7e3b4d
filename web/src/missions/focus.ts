// Whether the keyboard focus may move to a field without taking it from the user.

function hidden(element: Element): boolean {
  for (let at: Element | null = element; at; at = at.parentElement) {
    if (at instanceof HTMLElement && at.hidden) return true;
    const style = at.ownerDocument.defaultView?.getComputedStyle(at);
    if (style && (style.display === "none" || style.visibility === "hidden")) return true;
  }
  return false;
}

function isTextField(element: Element): boolean {
  return (
    element instanceof HTMLTextAreaElement ||
    element instanceof HTMLInputElement ||
    element instanceof HTMLSelectElement ||
    (element instanceof HTMLElement && element.isContentEditable)
  );
}

export function canTakeFocus(field: HTMLElement | null | undefined): boolean {
  if (!field || !field.isConnected || hidden(field)) return false;
  const focused = field.ownerDocument.activeElement;
  if (!focused || focused === field.ownerDocument.body || hidden(focused)) return true;
  const dialog = focused.closest('[role="dialog"], [aria-modal="true"], dialog');
  if (dialog && !dialog.contains(field)) return false;
  return !isTextField(focused);
}
