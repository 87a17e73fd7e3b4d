// The center's guide card scrolls away with the page under it, so a long page gets its
// room back, and comes back when the page is scrolled back to its top.

const WHEEL_LINE = 16;
const WHEEL_REST_MS = 300;

function isPageScroller(el: Element, parent: Element, slot: Element): boolean {
  if (!parent.contains(el) || slot.contains(el) || el === parent) return false;
  if (el.closest(".top, .center-head")) return false;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return false;
  return el.getBoundingClientRect().bottom >= parent.getBoundingClientRect().bottom - 4;
}

/** Something under the pointer that can still scroll up on its own takes the wheel first. */
function scrollsUpItself(target: EventTarget | null, parent: Element): boolean {
  for (let el = target instanceof Element ? target : null; el && el !== parent; el = el.parentElement) {
    if (el.scrollTop > 0 && el.scrollHeight > el.clientHeight) return true;
  }
  return false;
}

/** Starts following; returns the function that stops and gives the card back. */
export function followPageScroll(slot: HTMLElement, card: HTMLElement, id: string): () => void {
  const parent = slot.parentElement;
  if (!parent) return () => {};
  const lastTop = new WeakMap<Element, number>();
  let taken = 0;
  let whole = 0;
  let gap = 0;
  let lastWheel = -Infinity;

  const apply = () => {
    if (taken === 0) {
      slot.style.removeProperty("height");
      slot.style.removeProperty("overflow");
      card.style.removeProperty("margin-top");
      return;
    }
    slot.style.height = `${whole - taken}px`;
    slot.style.overflow = "hidden";
    card.style.marginTop = `${gap - taken}px`;
  };
  const giveBack = (amount: number) => {
    if (taken === 0) return;
    taken = Math.max(0, taken - amount);
    apply();
    if (taken === 0) console.info(`[tutorial] back above the page ${id}`);
  };
  const measure = () => {
    gap = parseFloat(getComputedStyle(card).marginTop) || 0;
    whole = card.offsetHeight + gap;
  };

  const onScroll = (e: Event) => {
    const el = e.target;
    if (!(el instanceof Element) || !isPageScroller(el, parent, slot)) return;
    const before = lastTop.get(el) ?? 0;
    const now = el.scrollTop;
    const d = now - before;
    if (d > 0 && (taken === 0 || taken < whole)) {
      if (taken === 0) measure();
      const take = Math.min(d, whole - taken);
      if (take > 0) {
        taken += take;
        el.scrollTop = now - take;
        apply();
        if (taken === whole) console.info(`[tutorial] scrolled away with the page ${id}`);
      }
    } else if (now === 0 && before > 0 && performance.now() - lastWheel > WHEEL_REST_MS) {
      giveBack(taken);
    }
    lastTop.set(el, el.scrollTop);
  };
  const onWheel = (e: WheelEvent) => {
    lastWheel = performance.now();
    if (e.deltaY >= 0 || taken === 0 || scrollsUpItself(e.target, parent)) return;
    const unit = e.deltaMode === 1 ? WHEEL_LINE : e.deltaMode === 2 ? parent.clientHeight : 1;
    giveBack(-e.deltaY * unit);
  };
  const onResize = () => giveBack(taken);

  parent.addEventListener("scroll", onScroll, true);
  parent.addEventListener("wheel", onWheel, { capture: true, passive: true });
  window.addEventListener("resize", onResize);
  return () => {
    parent.removeEventListener("scroll", onScroll, true);
    parent.removeEventListener("wheel", onWheel, { capture: true });
    window.removeEventListener("resize", onResize);
    taken = 0;
    apply();
  };
}
