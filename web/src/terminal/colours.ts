// The colours a drawn run gets: the theme's defaults and palette, dim text kept
// readable, and a program's true colours carried over to a theme it did not expect.
import type { Look } from "./lines";

export interface Theme {
  fg: string;
  bg: string;
  palette: readonly string[];
}

export const LIGHT: Theme = {
  fg: "#1D1D1F",
  bg: "#FFFFFF",
  palette: [
    "#1D1D1F", "#B3261E", "#1E7F3A", "#8A6100", "#1F5FBF", "#9A2F9A", "#0A7A7A", "#63666D",
    "#55585F", "#D12F26", "#2A7D32", "#946200", "#2F6FD6", "#B03AB0", "#0B7D8C", "#45484F",
  ],
};

export const DARK: Theme = {
  fg: "#F5F5F7",
  bg: "#151619",
  palette: [
    "#2A2C31", "#F07178", "#73D29A", "#E3B66A", "#7CB0F2", "#D99AE8", "#5FD4C8", "#C9CCD6",
    "#8E9199", "#FF8A8F", "#8FE3B0", "#F2CB4E", "#9CC7FF", "#ECB5F7", "#85E8DE", "#F5F5F7",
  ],
};

// In a forced-colours mode the system's own colours stand for the defaults.
const FORCED: Pick<Theme, "fg" | "bg"> = { fg: "CanvasText", bg: "Canvas" };

export function themeOf(dark: boolean): Theme {
  return dark ? DARK : LIGHT;
}

type Rgb = [number, number, number];

function parse(colour: string): Rgb {
  return [1, 3, 5].map((at) => Number.parseInt(colour.slice(at, at + 2), 16)) as Rgb;
}

function write([r, g, b]: Rgb): string {
  return `#${[r, g, b].map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, "0")).join("")}`;
}

export function luma([r, g, b]: Rgb): number {
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

function relativeLuminance(rgb: Rgb): number {
  const [r, g, b] = rgb.map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
  const la = relativeLuminance(parse(a));
  const lb = relativeLuminance(parse(b));
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

const CACHE_LIMIT = 512;

class BoundedCache<T> {
  private entries = new Map<string, T>();
  get(key: string, make: () => T): T {
    const found = this.entries.get(key);
    if (found !== undefined) return found;
    if (this.entries.size >= CACHE_LIMIT) this.entries.clear();
    const made = make();
    this.entries.set(key, made);
    return made;
  }
  get size(): number {
    return this.entries.size;
  }
}

interface DimResult {
  colour: string;
  opacity: number;
}

const dimCache = new BoundedCache<DimResult>();
const shiftCache = new BoundedCache<string>();

/** Dim text: the text's own colour at 60 % when the 60/40 mix is readable, else a colour moved until it is. */
export function dimColour(fg: string, bg: string): DimResult {
  return dimCache.get(`${fg}|${bg}`, () => {
    const f = parse(fg);
    const b = parse(bg);
    const mix = write([0, 1, 2].map((i) => 0.6 * f[i] + 0.4 * b[i]) as Rgb);
    if (contrast(mix, bg) >= 4.5) return { colour: fg, opacity: 0.6 };
    const towards: Rgb = luma(b) < 128 ? [255, 255, 255] : [0, 0, 0];
    const start = parse(mix);
    let moved = mix;
    for (let step = 1; step <= 20; step++) {
      const t = step / 20;
      moved = write([0, 1, 2].map((i) => start[i] + (towards[i] - start[i]) * t) as Rgb);
      if (contrast(moved, bg) >= 4.5) break;
    }
    return { colour: moved, opacity: 1 };
  });
}

/** A true colour moved from the palette the program assumes to the theme shown, keeping its relative brightness. */
export function shiftColour(colour: string, programDark: boolean, shownDark: boolean): string {
  if (programDark === shownDark) return colour;
  return shiftCache.get(`${colour}|${programDark}`, () => {
    const from = themeOf(programDark);
    const to = themeOf(shownDark);
    const rgb = parse(colour);
    const fromBg = luma(parse(from.bg));
    const fromFg = luma(parse(from.fg));
    const toBg = luma(parse(to.bg));
    const toFg = luma(parse(to.fg));
    const position = (luma(rgb) - fromBg) / (fromFg - fromBg);
    const difference = toBg + position * (toFg - toBg) - luma(rgb);
    return write(rgb.map((v) => v + difference) as Rgb);
  });
}

export interface RunStyle {
  color: string;
  background?: string;
  opacity?: number;
}

export interface ColourContext {
  dark: boolean;
  forced: boolean;
  /** The program's palette when its true colours are to be carried over, else null. */
  adaptFrom: boolean | null;
}

/** The drawn colours of a look: palette numbers resolved, inverse swapped, dim handled. */
export function runStyle(look: Look, context: ColourContext): RunStyle {
  const theme = themeOf(context.dark);
  const defaults = context.forced ? FORCED : theme;
  const resolve = (value: string | undefined): string | undefined => {
    if (value === undefined) return undefined;
    if (!value.startsWith("#")) return theme.palette[Number(value)] ?? undefined;
    return context.adaptFrom === null ? value : shiftColour(value, context.adaptFrom, context.dark);
  };
  let fg = resolve(look.fg);
  let bg = resolve(look.bg);
  if (look.inverse) {
    const swappedFg = bg ?? defaults.bg;
    bg = fg ?? defaults.fg;
    fg = swappedFg;
  }
  const color = fg ?? defaults.fg;
  const style: RunStyle = { color };
  if (bg !== undefined) style.background = bg;
  if (look.dim) {
    const under = bg ?? defaults.bg;
    if (color.startsWith("#") && under.startsWith("#")) {
      const dim = dimColour(color, under);
      style.color = dim.colour;
      if (dim.opacity < 1) style.opacity = dim.opacity;
    } else style.opacity = 0.6;
  }
  return style;
}

export function cacheSizesForTesting(): { dim: number; shift: number } {
  return { dim: dimCache.size, shift: shiftCache.size };
}
