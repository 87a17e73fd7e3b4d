// Keeps keyboard focus inside an open dialog and gives it back when the dialog goes.
import { useEffect, type RefObject } from "react";
import { isComposing } from "../keys";

const CANDIDATES =
  'a[href], button:not([disabled]), input:not([type="hidden"]):not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]';

function hidden(element: Element, container: Element): boolean {
  for (let el: Element | null = element; el; el = el.parentElement) {
    if (el.hasAttribute("hidden") || el.getAttribute("aria-hidden") === "true") return true;
    if (el !== element && el.tagName === "FIELDSET" && (el as HTMLFieldSetElement).disabled) return true;
    const style = el.ownerDocument.defaultView?.getComputedStyle(el);
    if (style?.display === "none") return true;
    if (el === element && style?.visibility === "hidden") return true;
    if (el === container) break;
  }
  return false;
}

export function focusables(container: Element): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(CANDIDATES)).filter(
    (el) => el.getAttribute("tabindex") !== "-1" && !hidden(el, container),
  );
}

export function useFocusTrap(ref: RefObject<HTMLElement | null>, active: boolean, returnTo?: HTMLElement | null): void {
  useEffect(() => {
    const container = ref.current;
    if (!active || !container) return;
    const giveBack = returnTo ?? (document.activeElement as HTMLElement | null);
    if (!container.contains(document.activeElement)) {
      const first = focusables(container)[0];
      if (first) first.focus();
      else {
        if (!container.hasAttribute("tabindex")) container.setAttribute("tabindex", "-1");
        container.focus();
      }
    }
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || event.ctrlKey || event.metaKey || event.altKey || isComposing(event)) return;
      const list = focusables(container);
      if (list.length === 0) {
        event.preventDefault();
        container.focus();
        return;
      }
      const at = document.activeElement;
      const first = list[0];
      const last = list[list.length - 1];
      if (!container.contains(at)) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      } else if (!event.shiftKey && at === last) {
        event.preventDefault();
        first.focus();
      } else if (event.shiftKey && at === first) {
        event.preventDefault();
        last.focus();
      }
    };
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("keydown", key, true);
      if (giveBack && giveBack.isConnected) giveBack.focus();
    };
  }, [ref, active, returnTo]);
}

// Whether a dialog, alert dialog or menu (not a toast) is open, outside the container when one is given.
export function modalOpen(container?: Element | null): boolean {
  for (const el of Array.from(document.querySelectorAll('[role="dialog"], [role="alertdialog"], [role="menu"]'))) {
    if (el.getAttribute("data-nonmodal-toast") === "true") continue;
    if (container && container.contains(el)) continue;
    return true;
  }
  return false;
}
