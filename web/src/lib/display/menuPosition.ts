// Keeping popup menus inside the window.

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high));

const windowWidth = () => (typeof window !== "undefined" && window.innerWidth ? window.innerWidth : 1280);
const windowHeight = () => (typeof window !== "undefined" && window.innerHeight ? window.innerHeight : 800);

export function clampMenuPosition(
  x: number,
  y: number,
  width: number,
  height: number,
  winWidth = windowWidth(),
  winHeight = windowHeight(),
  margin = 8,
): { left: number; top: number } {
  return {
    left: Math.round(clamp(x, margin, winWidth - width - margin)),
    top: Math.round(clamp(y, margin, winHeight - height - margin)),
  };
}

export interface AnchorBox {
  top: number;
  right: number;
  bottom: number;
}

// Right-aligned under its anchor, or above it when it would run past the bottom.
export function menuBelowAnchor(
  anchor: AnchorBox,
  width: number,
  height: number,
  winWidth = windowWidth(),
  winHeight = windowHeight(),
  margin = 8,
  gap = 4,
): { left: number; top: number } {
  const left = Math.round(clamp(anchor.right - width, margin, winWidth - width - margin));
  const below = anchor.bottom + gap;
  const top = below + height <= winHeight - margin ? below : anchor.top - gap - height;
  return { left, top: Math.round(clamp(top, margin, winHeight - height - margin)) };
}
