// Tooltips the page draws itself, for elements that can vanish under the pointer (a closed
// tab, an ended session's row). The desktop window's own tooltip for a `title` stays on
// screen after its element is gone until the pointer moves; this one goes with it.
// An element opts in with `data-tip`; the layer is mounted once.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

const SHOW_AFTER_MS = 500;
const TIP_ID = "bm-tip";

type Shown = { text: string; x: number; y: number; below: boolean };

function tipped(target: EventTarget | null): HTMLElement | null {
  return target instanceof Element ? (target.closest("[data-tip]") as HTMLElement | null) : null;
}

export function TipLayer({ delay = SHOW_AFTER_MS }: { delay?: number } = {}) {
  const [shown, setShown] = useState<Shown | null>(null);
  const owner = useRef<HTMLElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const clear = () => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      owner.current?.removeAttribute("aria-describedby");
      owner.current = null;
      setShown(null);
    };
    const show = (el: HTMLElement, at: number) => {
      if (owner.current === el) return;
      clear();
      owner.current = el;
      timer.current = setTimeout(() => {
        const text = el.dataset.tip ?? "";
        if (!el.isConnected || text === "") return;
        const box = el.getBoundingClientRect();
        const below = box.bottom + 32 < window.innerHeight;
        el.setAttribute("aria-describedby", TIP_ID);
        setShown({ text, x: Math.max(4, Math.min(box.left, window.innerWidth - 240)), y: below ? box.bottom + 4 : box.top - 4, below });
      }, at);
    };
    const over = (e: Event) => {
      const el = tipped(e.target);
      if (el) show(el, delay);
      else if (owner.current) clear();
    };
    const out = (e: Event) => {
      const to = (e as PointerEvent).relatedTarget;
      if (owner.current && !(to instanceof Node && owner.current.contains(to))) clear();
    };
    const focus = (e: Event) => {
      const el = tipped(e.target);
      if (el) show(el, 0);
    };
    // The element, or the part of the page that held it, left the document.
    const watch = new MutationObserver(() => {
      if (owner.current && !owner.current.isConnected) clear();
    });
    watch.observe(document.body, { childList: true, subtree: true });
    document.addEventListener("pointerover", over);
    document.addEventListener("pointerout", out);
    document.addEventListener("focusin", focus);
    document.addEventListener("focusout", clear);
    document.addEventListener("pointerdown", clear, true);
    document.addEventListener("keydown", clear, true);
    window.addEventListener("blur", clear);
    return () => {
      watch.disconnect();
      document.removeEventListener("pointerover", over);
      document.removeEventListener("pointerout", out);
      document.removeEventListener("focusin", focus);
      document.removeEventListener("focusout", clear);
      document.removeEventListener("pointerdown", clear, true);
      document.removeEventListener("keydown", clear, true);
      window.removeEventListener("blur", clear);
      clear();
    };
  }, [delay]);

  if (!shown) return null;
  return createPortal(
    <div
      id={TIP_ID}
      role="tooltip"
      className={`bm-tip${shown.below ? "" : " above"}`}
      style={{ left: shown.x, top: shown.y }}
      data-testid="tip"
    >
      {shown.text}
    </div>,
    document.body,
  );
}
