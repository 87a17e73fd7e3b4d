// The look of the window (light, dark or the system's) and the design tokens that
// every screen's style sheets read.
import { inMainWindow } from "../api";
import { frame } from "../api/frame";
import { readStored, writeStored } from "./storage";

export type Look = "light" | "dark" | "system";

type Colour = string | [string, number];

// [light, dark]; a pair with an alpha is written as rgba().
const COLOURS: Record<string, [Colour, Colour]> = {
  side: ["#F2F3F5", "#1F2125"],
  strip: ["#F5F6F8", "#0E0F12"],
  center: ["#FFFFFF", "#151619"],
  card: ["#FFFFFF", "#1F2125"],
  field: [["#000000", 0.05], ["#FFFFFF", 0.05]],
  hover: [["#000000", 0.05], ["#FFFFFF", 0.05]],
  selected: [["#000000", 0.08], ["#FFFFFF", 0.08]],
  // A solid chip behind a short label, readable in both looks.
  chip: ["#E4E5E8", "#34373D"],
  border: [["#000000", 0.08], ["#FFFFFF", 0.08]],
  shadow: ["#000000", "#000000"],
  text: ["#1D1D1F", "#F5F5F7"],
  secondary: ["#636369", "#A5A5AC"],
  tertiary: ["#6D6D73", "#8A8A91"],
  accent: ["#3B424D", "#C8CDD3"],
  link: ["#0B6BC4", "#7CB8F2"],
  working: ["#0A7A70", "#5FD4C8"],
  folder: ["#8A6420", "#D4B483"],
  onAccent: ["#FFFFFF", "#0C0F14"],
  green: ["#1E7F3A", "#73D29A"],
  merged: ["#7A4CC9", "#B392F0"],
  orange: ["#A35200", "#E3B66A"],
  red: ["#C41E2A", "#EE7A7A"],
  // Tinted grounds behind a warning or a note, readable in both looks.
  redSoft: ["#FBE3E1", "#3A2326"],
  noticeSoft: ["#FFF4D6", "#342F20"],
  notice: ["#946200", "#F2CB4E"],
  claude: ["#AD5430", "#E08A62"],
  codex: ["#55585F", "#C9CCD6"],
  white: ["#FFFFFF", "#FFFFFF"],
  black: ["#000000", "#000000"],
};

const RADII = { chip: 5, control: 8, card: 12, window: 20, panel: 12 };
const SPACES = { hair: 2, tight: 4, close: 6, item: 8, inset: 12, group: 16, page: 20, wide: 28, float: 8 };
const FONTS = { micro: 11, caption: 11, label: 12, body: 13, reading: 14, title: 17, display: 24 };

const FIXED: Record<string, [string, string]> = {
  "panel-shadow": ["0 3px 14px rgba(0, 0, 0, 0.1)", "0 3px 14px rgba(0, 0, 0, 0.45)"],
  "helmet-rim": ["rgba(0, 0, 0, 0.12)", "rgba(255, 255, 255, 0.5)"],
  "floating-plate": [
    "linear-gradient(180deg, #FCFCFD 0%, #E6E9EE 100%)",
    "linear-gradient(180deg, #30343B 0%, #24272D 100%)",
  ],
  "floating-shadow": [
    "0 0 3px rgba(12, 15, 20, 0.34), 0 6px 18px rgba(0, 0, 0, 0.3)",
    "0 0 3px rgba(12, 15, 20, 0.34), 0 6px 18px rgba(0, 0, 0, 0.3)",
  ],
  "steel-headline": ["#0C0F14", "#F5F5F7"],
  "steel-title": ["#5B636E", "#A9B0BA"],
  "steel-chip": ["#2A2F37", "#E6E9EE"],
  "steel-silver": ["#5B636E", "#AEB5BF"],
  "hq-mine": ["#1D1D1F", "#454D59"],
  "on-hq-mine": ["#FFFFFF", "#FFFFFF"],
  "helmet-tile": ["#1D1D1F", "#0C0F14"],
  "on-helmet-tile": ["#FFFFFF", "#F5F5F7"],
  "helmet-tile-rim": ["transparent", "rgba(255, 255, 255, 0.22)"],
  // The board's stage heads are solid bars of the stage's colour under dark words, in both looks.
  "stage-todo": ["#5B8DEF", "#5B8DEF"],
  "stage-waiting": ["#C9A227", "#C9A227"],
  "stage-doing": ["#F5A524", "#F5A524"],
  "stage-review": ["#A97BFF", "#A97BFF"],
  "stage-done": ["#3FB950", "#3FB950"],
  "on-stage": ["#101521", "#101521"],
  // The rim of a card that asks the user something.
  "question-rim": ["#C98A2B", "#C98A2B"],
};

export const kebab = (name: string) => name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);

export function colourText(c: Colour): string {
  if (typeof c === "string") return c;
  const [hex, alpha] = c;
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

/** The custom properties of one set. */
export function tokenSet(dark: boolean): string[] {
  const i = dark ? 1 : 0;
  const lines = Object.entries(COLOURS).map(([name, pair]) => `--${kebab(name)}: ${colourText(pair[i])};`);
  for (const [n, v] of Object.entries(RADII)) lines.push(`--radius-${n}: ${v}px;`);
  for (const [n, v] of Object.entries(SPACES)) lines.push(`--space-${n}: ${v}px;`);
  for (const [n, v] of Object.entries(FONTS)) lines.push(`--font-${n}: ${v}px;`);
  for (const [n, pair] of Object.entries(FIXED)) lines.push(`--${n}: ${pair[i]};`);
  lines.push(`color-scheme: ${dark ? "dark" : "light"};`);
  return lines;
}

export function tokenStyleText(): string {
  const light = tokenSet(false).join(" ");
  const dark = tokenSet(true).join(" ");
  return [
    `:root { ${light} }`,
    `@media (prefers-color-scheme: dark) { :root:not([data-look="light"]) { ${dark} } }`,
    `:root[data-look="dark"] { ${dark} }`,
    `:root[data-look-switching] *, :root[data-look-switching] *::before, :root[data-look-switching] *::after { transition: none !important; }`,
  ].join("\n");
}

export function insertDesignTokens(doc: Document = document): void {
  if (doc.getElementById("design-tokens")) return;
  const style = doc.createElement("style");
  style.id = "design-tokens";
  style.textContent = tokenStyleText();
  doc.head.appendChild(style);
}

export function readLook(): Look {
  const v = readStored("look");
  return v === "light" || v === "dark" ? v : "system";
}

function systemDark(): boolean {
  try {
    return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return false;
  }
}

export function isDark(): boolean {
  const set = document.documentElement.getAttribute("data-look");
  return set === "dark" || (set !== "light" && systemDark());
}

const listeners = new Set<() => void>();
let applied: Look | null = null;
let sentTheme: string | null | undefined = undefined;

function nextFrames(done: () => void): void {
  if (typeof window.requestAnimationFrame !== "function") return done();
  window.requestAnimationFrame(() => window.requestAnimationFrame(done));
}

/** Sets the look on the page only: for the start, before the window may be asked anything. */
export function showLook(look: Look): void {
  if (look === "system") document.documentElement.removeAttribute("data-look");
  else document.documentElement.setAttribute("data-look", look);
}

export function applyLook(look: Look): void {
  const root = document.documentElement;
  const old = applied ?? "system";
  const changed = applied !== null && applied !== look;
  applied = look;
  if (changed) {
    root.setAttribute("data-look-switching", "1");
    nextFrames(() => root.removeAttribute("data-look-switching"));
  }
  if (look === "system") root.removeAttribute("data-look");
  else root.setAttribute("data-look", look);
  if (changed) console.info(`[look] switched ${old} -> ${look}`);
  for (const l of listeners) l();
  const theme = look === "system" ? null : look;
  if (inMainWindow() && theme !== sentTheme) {
    sentTheme = theme;
    frame.setWindowTheme(theme).catch(() => undefined);
  }
}

export function chooseLook(look: Look): void {
  if (look === "system") {
    try {
      window.localStorage.removeItem("look");
    } catch {
      // A look that is not kept only returns to the system's next time.
    }
  } else writeStored("look", look);
  applyLook(look);
}

export function toggleLook(): Look {
  const next: Look = isDark() ? "light" : "dark";
  chooseLook(next);
  return next;
}

export function onLookChange(listener: () => void): () => void {
  listeners.add(listener);
  let media: MediaQueryList | null = null;
  try {
    media = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  } catch {
    media = null;
  }
  media?.addEventListener?.("change", listener);
  return () => {
    listeners.delete(listener);
    media?.removeEventListener?.("change", listener);
  };
}

export function resetLookForTesting(): void {
  applied = null;
  sentTheme = undefined;
  listeners.clear();
}
