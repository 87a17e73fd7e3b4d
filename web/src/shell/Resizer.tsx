// The separator beside a side column: dragged, moved by keys, reset by a double click.
import { useEffect, useRef } from "react";
import { useWords } from "../i18n";
import { RIGHT_DEFAULT, SIDEBAR_DEFAULT, GAP } from "./layout";
import { isComposing } from "../lib/keys";

export interface ResizerProps {
  column: "sidebar" | "right";
  width: number;
  min: number;
  max: number;
  rtl: boolean;
  // The width the column takes for a wanted width (clamped by the window).
  onDrag(wanted: number): void;
  onDone(): void;
  onKey(key: string, shift: boolean): void;
}

export function Resizer({ column, width, min, max, rtl, onDrag, onDone, onKey }: ResizerProps) {
  const words = useWords();
  const drag = useRef<{ x: number; width: number } | null>(null);
  const latest = useRef({ onDrag, onDone });
  latest.current = { onDrag, onDone };

  useEffect(() => {
    const move = (e: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      let dx = e.clientX - d.x;
      if (rtl) dx = -dx;
      latest.current.onDrag(column === "sidebar" ? d.width + dx : d.width - dx);
    };
    const end = () => {
      if (!drag.current) return;
      drag.current = null;
      document.body.removeAttribute("data-resizing");
      latest.current.onDone();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("blur", end);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("blur", end);
    };
  }, [column, rtl]);

  const side = column === "sidebar" ? "insetInlineStart" : "insetInlineEnd";
  return (
    <div
      role="separator"
      tabIndex={0}
      aria-orientation="vertical"
      aria-label={column === "sidebar" ? words.resizeSidebar : words.resizeRightPanel}
      aria-valuenow={width}
      aria-valuemin={min}
      aria-valuemax={max}
      className={`col-resizer ${column}-resizer`}
      data-testid={`${column}-resizer`}
      style={{ [side]: GAP + width }}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        drag.current = { x: e.clientX, width };
        document.body.setAttribute("data-resizing", column);
      }}
      onDoubleClick={() => {
        onDrag(column === "sidebar" ? SIDEBAR_DEFAULT : RIGHT_DEFAULT);
        onDone();
      }}
      onKeyDown={(e) => {
        if (e.altKey || e.ctrlKey || e.metaKey || isComposing(e)) return;
        if (!["ArrowLeft", "ArrowRight", "Home", "End"].includes(e.key)) return;
        e.preventDefault();
        onKey(e.key, e.shiftKey);
      }}
    />
  );
}
