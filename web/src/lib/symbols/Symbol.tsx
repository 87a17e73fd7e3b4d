// The interface's line icons, cut from one sprite whose alpha masks the current text
// colour, and the few glyphs drawn on their own.
import type { CSSProperties } from "react";
import { agentMark } from "../vocab/agents";
import helmetUrl from "./helmet.png";
import spriteUrl from "./symbols.png";

export const SYMBOL_CELLS = {
  mail: 0, calendar: 1, alerts: 2, db: 3, channels: 4, board: 5, docs: 6, prd: 7,
  memory: 8, browser: 9, sessions: 10, bots: 11, crm: 12, missions: 13, workflows: 14, addFolder: 15,
  right: 16, below: 17, plus: 18, sparkle: 19, close: 20, more: 21, settings: 22, terminal: 23,
  info: 24, folder: 25, sort: 26, branch: 27, base: 28, house: 29, target: 30, changed: 31,
  up: 32, down: 33, clock: 34, screens: 35, flame: 36, gauge: 37, chevronUp: 38, chevronDown: 39,
  chip: 40, moon: 41, reload: 42, bell: 43, server: 44, lock: 45, trash: 46, import: 47,
  agent: 48, sliders: 49, bolt: 50, merge: 51, pr: 52, push: 53, hourglass: 54, stack: 55,
  eyeOff: 56, minusCircle: 57, copy: 58, link: 59, pencil: 60,
} as const;

export type SymbolName = keyof typeof SYMBOL_CELLS;

const FILLED: Partial<Record<SymbolName, number>> = { folder: 61, flame: 62, bolt: 63, sparkle: 64 };

// The helmet picture of floating cards.
export const HELMET_PICTURE = helmetUrl;

export function symbolCell(name: string, filled = false): number {
  const filledCell = filled ? FILLED[name as SymbolName] : undefined;
  return filledCell ?? SYMBOL_CELLS[name as SymbolName] ?? 0;
}

// Where the mask sits for a cell: 8 columns and 9 rows, so the last column is at 100%.
export function symbolMaskPosition(index: number): string {
  const column = index % 8;
  const row = Math.floor(index / 8);
  return `${(column / 7) * 100}% ${(row / 8) * 100}%`;
}

export function Symbol({ name, size = 12, filled = false }: { name: string; size?: number; filled?: boolean }) {
  const mask = `url(${spriteUrl})`;
  const position = symbolMaskPosition(symbolCell(name, filled));
  const style: CSSProperties = {
    display: "inline-block",
    width: size,
    height: size,
    flex: "none",
    backgroundColor: "currentColor",
    maskImage: mask,
    WebkitMaskImage: mask,
    maskSize: "800% 900%",
    WebkitMaskSize: "800% 900%",
    maskPosition: position,
    WebkitMaskPosition: position,
    maskRepeat: "no-repeat",
    WebkitMaskRepeat: "no-repeat",
  };
  return (
    <span
      className="icon top-symbol top-sprite"
      data-testid={`top-symbol-${name}`}
      data-symbol={name}
      data-size={size}
      aria-hidden="true"
      style={style}
    />
  );
}

export function Chevron({ back = false, size = 10 }: { back?: boolean; size?: number }) {
  return (
    <span className="chevron" style={{ display: "inline-flex", transform: back ? "scaleX(-1)" : undefined }}>
      <Symbol name="right" size={size} />
    </span>
  );
}

export function FoldMark({ open, size = 10 }: { open: boolean; size?: number }) {
  return <Symbol name={open ? "below" : "right"} size={size} />;
}

export function PlayMark({ pause = false, size = 10 }: { pause?: boolean; size?: number }) {
  return (
    <svg className="icon play-mark" width={size} height={size} viewBox="0 0 12 12" aria-hidden="true">
      {pause ? (
        <g fill="currentColor">
          <rect x="2.5" y="2" width="2.4" height="8" rx="0.8" />
          <rect x="7.1" y="2" width="2.4" height="8" rx="0.8" />
        </g>
      ) : (
        <path
          d="M3.5 2.3 C3.5 1.8 4 1.5 4.4 1.8 L10 5.5 C10.4 5.8 10.4 6.2 10 6.5 L4.4 10.2 C4 10.5 3.5 10.2 3.5 9.7 Z"
          fill="currentColor"
        />
      )}
    </svg>
  );
}

// An agent's tile: its two-letter mark in its tint on a faint wash of the same, or the
// terminal symbol for a kind without a tint.
export function AgentTile({ kind, size = 16 }: { kind?: string | null; size?: number }) {
  const mark = kind ? agentMark(kind) : null;
  if (!kind || !mark?.tint) return <Symbol name="terminal" size={size} />;
  return (
    <span
      className="agent-tile"
      title={kind}
      data-kind={kind}
      style={{
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        width: size,
        height: size,
        borderRadius: 4,
        fontSize: Math.round(size * 0.55),
        fontWeight: 700,
        color: mark.tint,
        background: `color-mix(in srgb, ${mark.tint} 22%, transparent)`,
      }}
    >
      {mark.mark}
    </span>
  );
}

export function HelmetGlyph({ size = 12, testId, className }: { size?: number; testId?: string; className?: string }) {
  return (
    <svg
      className={className ? `icon helmet-glyph ${className}` : "icon helmet-glyph"}
      data-symbol="helmet"
      data-testid={testId}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      aria-hidden="true"
    >
      <path d="M2.5 10.5 C2.5 5.5 5 3 8 3 C11 3 13.5 5.5 13.5 10.5 L14.5 11.5 H1.5 Z" fill="currentColor" />
      <path d="M1.5 12.3 H14.5 L13.6 13.4 H2.4 Z" fill="currentColor" opacity="0.7" />
    </svg>
  );
}
