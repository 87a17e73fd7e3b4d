// A high-contrast palette for terminals when the system forces its own colours: the
// system colours are read once per change, and the ANSI colours are pushed to a
// contrast of at least 7 against the system's canvas.
import { useEffect, useState, type CSSProperties } from "react";

export interface ForcedPalette {
  dark: boolean;
  canvas: string;
  canvasText: string;
  highlight: string;
  highlightText: string;
  ansi: string[];
}

type Rgb = [number, number, number];

const LIGHT_ANSI = [
  "#1D1D1F", "#C4312B", "#2E8B3E", "#A66F00", "#2463D1", "#9B3FBF", "#1B8A99", "#6E6E73",
  "#8E8E93", "#E0443C", "#34A853", "#C98A00", "#3B7BF0", "#B556D9", "#22A3B5", "#3A3A3C",
];
const DARK_ANSI = [
  "#3A3A3C", "#FF6B61", "#5BD271", "#F2C14E", "#6AA1FF", "#D58CF2", "#5AD1E0", "#D1D1D6",
  "#8E8E93", "#FF8A82", "#7EE08F", "#FFD479", "#94BBFF", "#E3AEF7", "#8BE3EE", "#F5F5F7",
];

export function parseColour(text: string): Rgb | null {
  const value = text.trim();
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value);
  if (hex) {
    const digits = hex[1].length === 3 ? [...hex[1]].map((d) => d + d).join("") : hex[1];
    return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16)) as Rgb;
  }
  const fn = /^rgba?\(\s*([-\d.]+)[\s,]+([-\d.]+)[\s,]+([-\d.]+)/i.exec(value);
  if (fn) {
    const parts = [fn[1], fn[2], fn[3]].map((n) => Math.round(Number(n)));
    if (parts.every((n) => Number.isFinite(n))) return parts as Rgb;
  }
  return null;
}

const hexOf = (rgb: Rgb) =>
  "#" + rgb.map((c) => Math.min(255, Math.max(0, Math.round(c))).toString(16).padStart(2, "0")).join("").toUpperCase();

function luminance([r, g, b]: Rgb): number {
  const channel = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

function ratio(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

export function contrastRatio(a: string, b: string): number {
  const x = parseColour(a);
  const y = parseColour(b);
  return x && y ? ratio(x, y) : 1;
}

export function ensureContrast(colour: string, background: string, minimum = 7): string {
  const fg = parseColour(colour);
  const bg = parseColour(background);
  if (!fg || !bg || ratio(fg, bg) >= minimum) return colour;
  const toward: Rgb = ratio([255, 255, 255], bg) >= ratio([0, 0, 0], bg) ? [255, 255, 255] : [0, 0, 0];
  const mix = (share: number): Rgb => fg.map((c, i) => c + (toward[i] - c) * share) as Rgb;
  if (ratio(mix(1), bg) < minimum) return hexOf(mix(1));
  let low = 0;
  let high = 1;
  for (let i = 0; i < 16; i++) {
    const middle = (low + high) / 2;
    if (ratio(mix(middle), bg) >= minimum) high = middle;
    else low = middle;
  }
  // Rounded toward the target, so rounding cannot take back the contrast just reached.
  const toWhite = toward[0] === 255;
  return hexOf(mix(high).map((c) => (toWhite ? Math.ceil(c) : Math.floor(c))) as Rgb);
}

// The system gives its colours in any CSS form; the palette holds them as six-digit hashes.
export function paletteFor(canvas: string, canvasText: string, highlight: string, highlightText: string): ForcedPalette | null {
  const read = [canvas, canvasText, highlight, highlightText].map(parseColour);
  if (read.some((rgb) => rgb === null)) return null;
  const [ground, text, mark, markText] = (read as Rgb[]).map(hexOf);
  const dark = luminance(read[0]!) < 0.5;
  const ansi = (dark ? DARK_ANSI : LIGHT_ANSI).map((c) => ensureContrast(c, ground));
  return { dark, canvas: ground, canvasText: text, highlight: mark, highlightText: markText, ansi };
}

// A terminal cell's colours: "fg"/"bg" name the system's, a hash is itself, a number an
// ANSI colour; nothing to override when the cell names neither.
export function cellColours(
  fg: string | number | null | undefined,
  bg: string | number | null | undefined,
  palette: ForcedPalette,
): { color: string; background?: string } | null {
  if ((fg === null || fg === undefined || fg === "") && (bg === null || bg === undefined || bg === "")) return null;
  const resolve = (slot: string | number | null | undefined): string | undefined => {
    if (slot === null || slot === undefined || slot === "") return undefined;
    if (slot === "fg") return palette.canvasText;
    if (slot === "bg") return palette.canvas;
    if (typeof slot === "string" && slot.startsWith("#")) return slot;
    const index = typeof slot === "number" ? slot : Number(slot);
    return palette.ansi[index] ?? palette.canvasText;
  };
  const background = resolve(bg);
  const color = ensureContrast(resolve(fg) ?? palette.canvasText, background ?? palette.canvas);
  return background === undefined ? { color } : { color, background };
}

export function paletteStyle(palette: ForcedPalette): CSSProperties {
  return {
    background: palette.canvas,
    color: palette.canvasText,
    ["--term-bg" as string]: palette.canvas,
    ["--text" as string]: palette.canvasText,
    ["--secondary" as string]: palette.canvasText,
    ["--forced-highlight" as string]: palette.highlight,
    ["--forced-highlight-text" as string]: palette.highlightText,
  };
}

export function paletteClass(palette: ForcedPalette | null): string {
  return !palette ? "" : palette.dark ? "hc-black" : "hc-light";
}

let cached: ForcedPalette | null | undefined;
const listeners = new Set<() => void>();
let watching = false;

function readPalette(): ForcedPalette | null {
  if (typeof window.matchMedia !== "function" || !window.matchMedia("(forced-colors: active)").matches) return null;
  const probe = document.createElement("div");
  probe.style.cssText =
    "position:fixed;left:-100px;top:-100px;width:10px;height:10px;forced-color-adjust:none;" +
    "color:CanvasText;background:Canvas;border-left:1px solid Highlight;border-right:1px solid HighlightText";
  document.body.appendChild(probe);
  const style = getComputedStyle(probe);
  const palette = paletteFor(style.backgroundColor, style.color, style.borderLeftColor, style.borderRightColor);
  probe.remove();
  if (!palette) {
    console.warn("[forced-colors] active, but the OS system colors could not be read; keeping the app's own colors");
    return null;
  }
  console.info(
    `[forced-colors] active: canvas ${palette.canvas}, text ${palette.canvasText}, highlight ${palette.highlight} (${
      palette.dark ? "dark" : "light"
    })`,
  );
  return palette;
}

function watch(): void {
  if (watching || typeof window.matchMedia !== "function") return;
  watching = true;
  for (const query of ["(forced-colors: active)", "(prefers-color-scheme: dark)"]) {
    window.matchMedia(query).addEventListener?.("change", () => {
      cached = undefined;
      for (const listener of listeners) listener();
    });
  }
}

export function forcedPalette(): ForcedPalette | null {
  watch();
  if (cached === undefined) cached = readPalette();
  return cached;
}

export function useForcedPalette(): ForcedPalette | null {
  const [palette, setPalette] = useState(forcedPalette);
  useEffect(() => {
    const changed = () => setPalette(forcedPalette());
    listeners.add(changed);
    return () => {
      listeners.delete(changed);
    };
  }, []);
  return palette;
}
