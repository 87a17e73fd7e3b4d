// The chat text size the user picked, stored only when larger than the body font.
import { useEffect, useState } from "react";

const KEY = "chatFontSize";
const EVENT = "brindlemor-chat-font";
const CEILING = 28;

let measured: number | null = null;

// The body font token's pixel size, measured once; 13 when it cannot be measured.
export function chatFontFloor(): number {
  if (measured !== null) return measured;
  let size = NaN;
  try {
    const probe = document.createElement("span");
    // No fallback size here: without the token the probe takes the body's own size.
    probe.style.cssText = "position:absolute;visibility:hidden;font-size:var(--font-body)";
    probe.textContent = "x";
    document.body.appendChild(probe);
    size = Math.round(parseFloat(getComputedStyle(probe).fontSize));
    probe.remove();
  } catch {
    size = NaN;
  }
  measured = Number.isFinite(size) && size > 0 ? size : 13;
  return measured;
}

export function forgetChatFontFloorForTesting(): void {
  measured = null;
}

function clampSize(value: number, floor: number): number {
  return Math.min(CEILING, Math.max(floor, Math.round(value)));
}

export function storedChatFont(floor: number): number | null {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(KEY);
  } catch {
    return null;
  }
  if (raw === null) return null;
  const value = Number(raw);
  return Number.isFinite(value) ? clampSize(value, floor) : null;
}

export function chatFontChoices(floor: number): number[] {
  return [...new Set([floor, 16, 18, 20, 24, 28].filter((v) => v >= floor && v <= CEILING))];
}

export function setChatFontSize(value: number, floor: number): number {
  const size = Number.isFinite(value) ? clampSize(value, floor) : floor;
  try {
    if (size === floor) localStorage.removeItem(KEY);
    else localStorage.setItem(KEY, String(size));
  } catch {
    // Storage refused: the size still applies to this page.
  }
  console.info(`[channel] chat font ${size}`);
  window.dispatchEvent(new CustomEvent(EVENT, { detail: size === floor ? null : size }));
  return size;
}

export function useChatFontSize(): { floor: number; size: number } {
  const floor = chatFontFloor();
  const [size, setSize] = useState(() => storedChatFont(floor) ?? floor);
  useEffect(() => {
    const changed = (event: Event) => {
      const detail = (event as CustomEvent<number | null>).detail;
      setSize(typeof detail === "number" ? clampSize(detail, floor) : floor);
    };
    window.addEventListener(EVENT, changed);
    return () => window.removeEventListener(EVENT, changed);
  }, [floor]);
  return { floor, size };
}
