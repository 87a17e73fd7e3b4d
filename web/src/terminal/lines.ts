// Cells, looks, runs and lines of the window's terminal screen. Cells and looks
// are never changed in place, so plain ones can be shared between lines.
import { charWidth } from "./widths";

export interface Look {
  readonly fg?: string;
  readonly bg?: string;
  readonly bold?: boolean;
  readonly dim?: boolean;
  readonly italic?: boolean;
  readonly underline?: boolean;
  readonly inverse?: boolean;
}

export const DEFAULT_LOOK: Look = Object.freeze({});

/** `width` 0 is the right half of the wide character in the cell before. */
export interface Cell {
  readonly ch: string;
  readonly look: Look;
  readonly width: 0 | 1 | 2;
}

/** Cells of one look joined; a wide character is always a run of its own. */
export interface Run {
  readonly text: string;
  readonly look: Look;
  readonly cells: number;
  readonly wide: boolean;
}

const FLAGS = ["bold", "dim", "italic", "underline", "inverse"] as const;

export function sameLook(a: Look, b: Look): boolean {
  if (a === b) return true;
  if (a.fg !== b.fg || a.bg !== b.bg) return false;
  return FLAGS.every((flag) => Boolean(a[flag]) === Boolean(b[flag]));
}

export function isDefaultLook(look: Look): boolean {
  return look === DEFAULT_LOOK || sameLook(look, DEFAULT_LOOK);
}

/** A look with only its set members, or the shared default look. */
export function makeLook(parts: { -readonly [K in keyof Look]?: Look[K] }): Look {
  const out: { -readonly [K in keyof Look]?: Look[K] } = {};
  if (parts.fg !== undefined) out.fg = parts.fg;
  if (parts.bg !== undefined) out.bg = parts.bg;
  for (const flag of FLAGS) if (parts[flag]) out[flag] = true;
  return Object.keys(out).length === 0 ? DEFAULT_LOOK : Object.freeze(out);
}

const ASCII: Cell[] = Array.from({ length: 95 }, (_, i) =>
  Object.freeze({ ch: String.fromCharCode(32 + i), look: DEFAULT_LOOK, width: 1 as const }),
);

export const BLANK: Cell = ASCII[0];

export function makeCell(ch: string, look: Look, width: 0 | 1 | 2): Cell {
  if (width === 1 && look === DEFAULT_LOOK && ch.length === 1) {
    const code = ch.charCodeAt(0);
    if (code >= 32 && code < 127) return ASCII[code - 32];
  }
  return { ch, look, width };
}

function isTrailingBlank(cell: Cell): boolean {
  return cell.width === 1 && cell.ch === " " && isDefaultLook(cell.look);
}

export function runsOf(cells: readonly Cell[]): Run[] {
  let end = cells.length;
  while (end > 0 && isTrailingBlank(cells[end - 1])) end--;
  const runs: Run[] = [];
  let text = "";
  let count = 0;
  let look: Look | null = null;
  const flush = () => {
    if (look && count > 0) runs.push({ text, look, cells: count, wide: false });
    text = "";
    count = 0;
    look = null;
  };
  for (let i = 0; i < end; i++) {
    const cell = cells[i];
    if (cell.width === 2) {
      flush();
      runs.push({ text: cell.ch, look: cell.look, cells: 2, wide: true });
      if (cells[i + 1]?.width === 0) i++;
      continue;
    }
    const ch = cell.width === 0 ? " " : cell.ch;
    if (look && !sameLook(look, cell.look)) flush();
    look ??= cell.look;
    text += ch;
    count++;
  }
  flush();
  return runs;
}

/** Splits a run's text back into cells: marks and joined characters stay with the cell before. */
function splitCells(text: string): string[] {
  const out: string[] = [];
  let joinNext = false;
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if (out.length > 0 && (joinNext || charWidth(cp) === 0)) out[out.length - 1] += ch;
    else out.push(ch);
    joinNext = cp === 0x200d;
  }
  return out;
}

export function cellsFromRuns(runs: readonly Run[], cols: number): Cell[] {
  const cells: Cell[] = [];
  for (const run of runs) {
    if (cells.length >= cols) break;
    if (run.wide) {
      if (cells.length + 2 > cols) {
        cells.push(BLANK);
        break;
      }
      cells.push(makeCell(run.text, run.look, 2), makeCell("", run.look, 0));
      continue;
    }
    for (const ch of splitCells(run.text)) {
      if (cells.length >= cols) break;
      cells.push(makeCell(ch, run.look, 1));
    }
  }
  while (cells.length < cols) cells.push(BLANK);
  return cells;
}

/** Blanks any half of a wide character whose other half is gone. */
export function repairWide(cells: Cell[]): void {
  for (let i = 0; i < cells.length; i++) {
    const width = cells[i].width;
    if (width === 2 && cells[i + 1]?.width !== 0) cells[i] = BLANK;
    else if (width === 0 && cells[i - 1]?.width !== 2) cells[i] = BLANK;
  }
}

let nextLineId = 1;

/** One screen line of exactly `cols` cells; a compacted line keeps only its runs. */
export class Line {
  readonly id = nextLineId++;
  private cellList: Cell[] | null;
  private runList: Run[] | null;

  constructor(
    private width: number,
    cells: Cell[] | null,
    runs: Run[] | null = null,
  ) {
    this.cellList = cells;
    this.runList = runs;
  }

  static blank(cols: number, fill: Cell = BLANK): Line {
    return new Line(cols, new Array<Cell>(cols).fill(fill));
  }

  get cols(): number {
    return this.width;
  }

  /** The cells to read or change; call `changed` after a change. */
  get cells(): Cell[] {
    this.cellList ??= cellsFromRuns(this.runList ?? [], this.width);
    return this.cellList;
  }

  get runs(): Run[] {
    this.runList ??= runsOf(this.cells);
    return this.runList;
  }

  get compacted(): boolean {
    return this.cellList === null;
  }

  get isBlank(): boolean {
    return this.runs.length === 0;
  }

  changed(): void {
    this.runList = null;
  }

  compact(): void {
    void this.runs;
    this.cellList = null;
  }

  setWidth(cols: number): void {
    if (cols === this.width) return;
    const wasCompact = this.compacted;
    const cells = this.cells.slice(0, cols);
    while (cells.length < cols) cells.push(BLANK);
    repairWide(cells);
    this.width = cols;
    this.cellList = cells;
    this.runList = null;
    if (wasCompact) this.compact();
  }

  /** The plain text, trailing blanks removed. */
  text(): string {
    return this.runs
      .map((run) => run.text)
      .join("")
      .replace(/ +$/, "");
  }
}
