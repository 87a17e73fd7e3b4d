// The window's own model of a session's terminal: program output with its escape
// sequences goes in, a grid of cells with a cursor, a scrollback and the modes the
// program switched on comes out, and the answers the program asks for go back
// through the reply hook.
import { BLANK, Line, DEFAULT_LOOK, isDefaultLook, makeCell, makeLook, repairWide, sameLook, type Cell, type Look } from "./lines";
import { charWidth } from "./widths";

export const SCROLLBACK_LIMIT = 1000;
const PARAMS_LIMIT = 256;
const OSC_KEPT = 32;

type State = "ground" | "escape" | "csi" | "string" | "stringEscape" | "charset" | "skip";

interface CursorState {
  x: number;
  y: number;
  look: Look;
  lineDrawing: boolean;
  origin: boolean;
  autoWrap: boolean;
  pendingWrap: boolean;
}

interface MainScreen {
  lines: Line[];
  cursor: CursorState;
}

export interface ThemeColours {
  fg: string;
  bg: string;
}

// DEC special graphics for the bytes 0x5f-0x7e.
const LINE_DRAWING: Record<number, string> = Object.fromEntries(
  [..."\u00a0◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·"].map((ch, i) => [0x5f + i, ch]),
);

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

function hex2(value: number): string {
  return value.toString(16).padStart(2, "0");
}

/** A 256-colour index as a look colour: a palette number, or a colour of the cube or the grey ramp. */
export function indexedColour(index: number): string | undefined {
  if (!Number.isInteger(index) || index < 0 || index > 255) return undefined;
  if (index < 16) return String(index);
  if (index < 232) {
    const n = index - 16;
    const level = (step: number) => (step === 0 ? 0 : 55 + 40 * step);
    return `#${hex2(level(Math.floor(n / 36)))}${hex2(level(Math.floor(n / 6) % 6))}${hex2(level(n % 6))}`;
  }
  const grey = 8 + 10 * (index - 232);
  return `#${hex2(grey)}${hex2(grey)}${hex2(grey)}`;
}

function number(text: string | undefined): number | undefined {
  if (text === undefined || text === "") return undefined;
  const value = Number.parseInt(text, 10);
  return Number.isNaN(value) ? undefined : value;
}

function sgrCodes(look: Look): string {
  const codes: (string | number)[] = [];
  if (look.bold) codes.push(1);
  if (look.dim) codes.push(2);
  if (look.italic) codes.push(3);
  if (look.underline) codes.push(4);
  if (look.inverse) codes.push(7);
  const colour = (value: string | undefined, base: number, bright: number, extended: number) => {
    if (value === undefined) return;
    if (value.startsWith("#")) {
      const rgb = [1, 3, 5].map((at) => Number.parseInt(value.slice(at, at + 2), 16));
      codes.push(`${extended};2;${rgb.join(";")}`);
      return;
    }
    const n = Number(value);
    codes.push(n < 8 ? base + n : bright + n - 8);
  };
  colour(look.fg, 30, 90, 38);
  colour(look.bg, 40, 100, 48);
  return `\x1b[${codes.join(";")}m`;
}

export class ScreenModel {
  cols: number;
  rows: number;
  lines: Line[];
  scrollback: Line[] = [];
  /** How many scrollback lines were discarded so far. */
  dropped = 0;
  x = 0;
  y = 0;
  pendingWrap = false;
  autoWrap = true;
  origin = false;
  top = 0;
  bottom: number;
  look: Look = DEFAULT_LOOK;
  lineDrawing = false;
  cursorShown = true;
  appCursor = false;
  bracketedPaste = false;
  mouseMode: 0 | 1000 | 1002 | 1003 = 0;
  sgrMouse = false;
  altScroll = true;
  syncOutput = false;
  colorSchemeUpdates = false;
  /** The colour scheme the window shows. */
  dark = false;
  /** The program's own palette as guessed from its backgrounds; null while unknown. */
  programDark: boolean | null = null;
  /** Grows with every write, so a view can tell the model changed. */
  version = 0;

  /** Answers to the program; nothing is answered while it is null. */
  onReply: ((text: string) => void) | null = null;
  /** The theme's default colours, for the program's colour queries. */
  colours: (() => ThemeColours) | null = null;

  private saved: CursorState | null = null;
  private main: MainScreen | null = null;
  private state: State = "ground";
  private params = "";
  private marker = "";
  private intermediates = "";
  private broken = false;
  private stringText = "";
  private stringIsOsc = false;
  private charsetTarget = "";
  private pendingHigh = "";
  private decoder: TextDecoder | null = null;
  private lastPrinted: number | null = null;
  private joinNext = false;

  constructor(cols = 80, rows = 24) {
    this.cols = Math.max(2, Math.floor(cols));
    this.rows = Math.max(2, Math.floor(rows));
    this.bottom = this.rows - 1;
    this.lines = this.blankLines(this.rows);
  }

  get alternate(): boolean {
    return this.main !== null;
  }

  /** Feeds program output: text, or bytes (split UTF-8 sequences wait for their rest). */
  write(data: string | Uint8Array): void {
    let text: string;
    if (typeof data === "string") text = data;
    else {
      this.decoder ??= new TextDecoder("utf-8");
      text = this.decoder.decode(data, { stream: true });
    }
    if (this.pendingHigh) {
      text = this.pendingHigh + text;
      this.pendingHigh = "";
    }
    const n = text.length;
    for (let i = 0; i < n; i++) {
      let cp = text.charCodeAt(i);
      if (cp >= 0xd800 && cp <= 0xdbff) {
        if (i + 1 >= n) {
          this.pendingHigh = text[i];
          break;
        }
        const low = text.charCodeAt(i + 1);
        if (low >= 0xdc00 && low <= 0xdfff) {
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          i++;
        } else cp = 0xfffd;
      } else if (cp >= 0xdc00 && cp <= 0xdfff) cp = 0xfffd;
      this.feed(cp);
    }
    this.version++;
  }

  private feed(cp: number): void {
    switch (this.state) {
      case "ground":
        if (cp === 27) this.state = "escape";
        else if (cp < 32 || cp === 127) this.control(cp);
        else this.print(cp);
        return;
      case "escape":
        this.escape(cp);
        return;
      case "csi":
        this.csiByte(cp);
        return;
      case "string":
        if (cp === 7) this.endString("\x07");
        else if (cp === 27) this.state = "stringEscape";
        else if (this.stringIsOsc && this.stringText.length < OSC_KEPT) this.stringText += String.fromCodePoint(cp);
        return;
      case "stringEscape":
        if (cp === 0x5c) this.endString("\x1b\\");
        else {
          this.state = "escape";
          this.escape(cp);
        }
        return;
      case "charset":
        if (this.charsetTarget === "(") this.lineDrawing = cp === 0x30;
        this.state = "ground";
        return;
      case "skip":
        this.state = "ground";
        return;
    }
  }

  private control(cp: number): void {
    switch (cp) {
      case 8:
        this.x = Math.max(0, this.x - 1);
        break;
      case 9:
        this.x = Math.min(this.cols - 1, (Math.floor(this.x / 8) + 1) * 8);
        break;
      case 10:
      case 11:
      case 12:
        this.index();
        break;
      case 13:
        this.x = 0;
        break;
      default:
        return;
    }
    this.pendingWrap = false;
  }

  private escape(cp: number): void {
    if (cp < 32 && cp !== 27) {
      this.control(cp);
      return;
    }
    this.state = "ground";
    switch (String.fromCharCode(cp)) {
      case "\x1b":
        this.state = "escape";
        return;
      case "[":
        this.state = "csi";
        this.params = "";
        this.marker = "";
        this.intermediates = "";
        this.broken = false;
        return;
      case "]":
        this.state = "string";
        this.stringIsOsc = true;
        this.stringText = "";
        return;
      case "P":
      case "_":
      case "^":
      case "X":
        this.state = "string";
        this.stringIsOsc = false;
        this.stringText = "";
        return;
      case "(":
      case ")":
      case "*":
      case "+":
        this.charsetTarget = String.fromCharCode(cp);
        this.state = "charset";
        return;
      case "#":
      case "%":
      case " ":
        this.state = "skip";
        return;
      case "7":
        this.saveCursor();
        return;
      case "8":
        this.restoreCursor();
        return;
      case "D":
        this.index();
        this.pendingWrap = false;
        return;
      case "E":
        this.x = 0;
        this.index();
        this.pendingWrap = false;
        return;
      case "M":
        this.reverseIndex();
        this.pendingWrap = false;
        return;
      case "c":
        this.reset();
        return;
    }
  }

  private endString(end: string): void {
    this.state = "ground";
    if (!this.stringIsOsc) return;
    const text = this.stringText;
    if (text !== "10;?" && text !== "11;?") return;
    const theme = this.colours?.();
    const colour = text.startsWith("10") ? theme?.fg : theme?.bg;
    if (!colour || !/^#[0-9a-fA-F]{6}$/.test(colour)) return;
    const part = (at: number) => colour.slice(at, at + 2).repeat(2);
    this.reply(`\x1b]${text.slice(0, 2)};rgb:${part(1)}/${part(3)}/${part(5)}`.toLowerCase() + end);
  }

  private csiByte(cp: number): void {
    if (cp === 27) {
      this.state = "escape";
      return;
    }
    if (cp < 32) {
      this.control(cp);
      return;
    }
    if (cp >= 0x40 && cp <= 0x7e) {
      this.state = "ground";
      if (!this.broken) this.dispatch(String.fromCharCode(cp));
      return;
    }
    const ch = String.fromCodePoint(cp);
    if (cp >= 0x30 && cp <= 0x3f) {
      if (this.params === "" && this.marker === "" && this.intermediates === "" && "<=>?".includes(ch)) this.marker = ch;
      else if (this.intermediates !== "") this.broken = true;
      else if (this.params.length < PARAMS_LIMIT) this.params += ch;
    } else if (cp >= 0x20 && cp <= 0x2f) {
      this.intermediates += ch;
    } else {
      this.broken = true;
    }
  }

  private dispatch(final: string): void {
    if (this.intermediates !== "" && !(this.intermediates === "$" && final === "p")) return;
    const raw = this.params;
    const p = raw === "" ? [] : raw.split(/[;:]/).map(number);
    const count = (i = 0) => {
      const value = p[i];
      return value === undefined || value === 0 ? 1 : value;
    };
    if (this.marker === "?") {
      this.privateSequence(final, p);
      return;
    }
    if (this.marker === ">") {
      if (final === "c") this.reply("\x1b[>0;0;0c");
      return;
    }
    if (this.marker !== "" || this.intermediates !== "") return;
    switch (final) {
      case "A":
      case "k":
        this.moveUp(count());
        break;
      case "B":
      case "e":
        this.moveDown(count());
        break;
      case "C":
      case "a":
        this.x = Math.min(this.cols - 1, this.x + count());
        break;
      case "D":
      case "j":
        this.x = Math.max(0, this.x - count());
        break;
      case "E":
        this.moveDown(count());
        this.x = 0;
        break;
      case "F":
        this.moveUp(count());
        this.x = 0;
        break;
      case "G":
      case "`":
        this.x = clamp(count() - 1, 0, this.cols - 1);
        break;
      case "d":
        this.y = this.rowFrom(count());
        break;
      case "H":
      case "f":
        this.y = this.rowFrom(count(0));
        this.x = clamp(count(1) - 1, 0, this.cols - 1);
        break;
      case "I":
        for (let i = 0; i < count(); i++) this.x = Math.min(this.cols - 1, (Math.floor(this.x / 8) + 1) * 8);
        break;
      case "Z":
        for (let i = 0; i < count(); i++) this.x = Math.max(0, (Math.ceil(this.x / 8) - 1) * 8);
        break;
      case "J":
        this.eraseDisplay(p[0] ?? 0);
        break;
      case "K":
        this.eraseLine(p[0] ?? 0);
        break;
      case "X":
        this.fill(this.lines[this.y], this.x, this.x + count(), this.blankCell());
        break;
      case "P":
        this.deleteChars(count());
        break;
      case "@":
        this.insertChars(count());
        break;
      case "L":
        this.insertLines(count());
        break;
      case "M":
        this.deleteLines(count());
        break;
      case "S":
        this.scrollUp(count());
        break;
      case "T":
        this.scrollDown(count());
        break;
      case "b":
        this.repeat(count());
        return;
      case "m":
        this.graphicRendition(raw);
        return;
      case "r":
        this.setRegion(p[0], p[1]);
        break;
      case "s":
        this.saveCursor();
        return;
      case "u":
        this.restoreCursor();
        return;
      case "n":
        if (p[0] === 5) this.reply("\x1b[0n");
        else if (p[0] === 6) this.reply(`\x1b[${this.y + 1};${this.x + 1}R`);
        return;
      case "c":
        if (p[0] === undefined || p[0] === 0) this.reply("\x1b[?1;2c");
        return;
      default:
        return;
    }
    this.pendingWrap = false;
  }

  private privateSequence(final: string, p: (number | undefined)[]): void {
    switch (final) {
      case "h":
      case "l":
        for (const mode of p) if (mode !== undefined) this.setMode(mode, final === "h");
        return;
      case "J":
        this.eraseDisplay(p[0] ?? 0);
        this.pendingWrap = false;
        return;
      case "K":
        this.eraseLine(p[0] ?? 0);
        this.pendingWrap = false;
        return;
      case "n":
        if (p[0] === 996) this.reportColourScheme(true);
        return;
      case "p":
        if (this.intermediates === "$" && p[0] !== undefined) this.answerModeRequest(p[0]);
        return;
    }
  }

  private answerModeRequest(mode: number): void {
    const states: Record<number, boolean> = {
      2026: this.syncOutput,
      2004: this.bracketedPaste,
      1007: this.altScroll,
      7: this.autoWrap,
      25: this.cursorShown,
      2031: this.colorSchemeUpdates,
    };
    const value = mode in states ? (states[mode] ? 1 : 2) : mode === 1004 ? 2 : 0;
    this.reply(`\x1b[?${mode};${value}$y`);
  }

  private setMode(mode: number, on: boolean): void {
    switch (mode) {
      case 1:
        this.appCursor = on;
        return;
      case 6:
        this.origin = on;
        this.x = 0;
        this.y = on ? this.top : 0;
        this.pendingWrap = false;
        return;
      case 7:
        this.autoWrap = on;
        if (!on) this.pendingWrap = false;
        return;
      case 25:
        this.cursorShown = on;
        return;
      case 1048:
        if (on) this.saveCursor();
        else this.restoreCursor();
        return;
      case 47:
      case 1047:
      case 1049:
        if (on) this.enterAlternate();
        else this.leaveAlternate();
        return;
      case 1000:
      case 1002:
      case 1003:
        if (on) this.mouseMode = mode;
        else if (this.mouseMode === mode) this.mouseMode = 0;
        return;
      case 1006:
        this.sgrMouse = on;
        return;
      case 1007:
        this.altScroll = on;
        return;
      case 2004:
        this.bracketedPaste = on;
        return;
      case 2026:
        this.syncOutput = on;
        return;
      case 2031:
        this.colorSchemeUpdates = on;
        return;
    }
  }

  private reply(text: string): void {
    this.onReply?.(text);
  }

  /** Records the scheme shown; a change is told to a program that asked for updates. */
  setColourScheme(dark: boolean, tell: boolean): void {
    const changed = dark !== this.dark;
    this.dark = dark;
    if (changed && tell) this.reportColourScheme(false);
  }

  /** Answers the scheme shown: always when asked, else only to a program that asked for updates. */
  reportColourScheme(asked = false): void {
    if (!asked && !this.colorSchemeUpdates) return;
    this.reply(`\x1b[?997;${this.dark ? 1 : 2}n`);
  }

  // ---- printing

  private print(cp: number): void {
    if (this.lineDrawing && LINE_DRAWING[cp] !== undefined) cp = LINE_DRAWING[cp].codePointAt(0)!;
    const ch = String.fromCodePoint(cp);
    if (this.joinNext) {
      this.joinNext = false;
      if (this.appendToPrevious(ch, false)) {
        this.joinNext = cp === 0x200d;
        return;
      }
    }
    if (cp === 0x200d) {
      this.joinNext = this.appendToPrevious(ch, false);
      return;
    }
    if (cp === 0xfe0f) {
      this.appendToPrevious(ch, true);
      return;
    }
    const width = charWidth(cp);
    if (width === 0) {
      this.appendToPrevious(ch, false);
      return;
    }
    if (this.pendingWrap) this.wrap();
    if (width === 2 && this.x === this.cols - 1) {
      if (!this.autoWrap) return;
      this.fill(this.lines[this.y], this.x, this.cols, this.blankCell());
      this.wrap();
    }
    this.put(this.lines[this.y], this.x, makeCell(ch, this.look, width));
    this.lastPrinted = cp;
    this.advance(width);
  }

  private advance(width: number): void {
    this.x += width;
    if (this.x >= this.cols) {
      this.x = this.cols - 1;
      this.pendingWrap = this.autoWrap;
    }
  }

  private wrap(): void {
    this.x = 0;
    this.pendingWrap = false;
    this.index();
  }

  /** Adds a mark to the cell last printed; U+FE0F may widen a narrow one when there is room. */
  private appendToPrevious(ch: string, widen: boolean): boolean {
    let at = this.pendingWrap ? this.x : this.x - 1;
    if (at < 0) return false;
    const line = this.lines[this.y];
    const cells = line.cells;
    if (cells[at].width === 0 && at > 0) at--;
    const cell = cells[at];
    if (widen && cell.width === 1 && at + 1 < this.cols) {
      cells[at] = makeCell(cell.ch + ch, cell.look, 2);
      const rightEnd = at + 2;
      cells[at + 1] = makeCell("", cell.look, 0);
      if (rightEnd < this.cols && cells[rightEnd].width === 0) cells[rightEnd] = BLANK;
      line.changed();
      this.pendingWrap = false;
      this.x = at;
      this.advance(2);
      return true;
    }
    cells[at] = makeCell(cell.ch + ch, cell.look, cell.width);
    line.changed();
    return true;
  }

  private repeat(times: number): void {
    if (this.lastPrinted === null) return;
    const cp = this.lastPrinted;
    const n = Math.min(times, this.cols * this.rows);
    for (let i = 0; i < n; i++) this.print(cp);
  }

  // ---- cells and lines

  private blankCell(): Cell {
    return this.look.bg === undefined ? BLANK : makeCell(" ", makeLook({ bg: this.look.bg }), 1);
  }

  private blankLines(count: number, fill: Cell = BLANK): Line[] {
    return Array.from({ length: count }, () => Line.blank(this.cols, fill));
  }

  /** Writes one cell (and the right half of a wide one), blanking halves it breaks. */
  private put(line: Line, x: number, cell: Cell): void {
    const cells = line.cells;
    cells[x] = cell;
    if (cell.width === 2) cells[x + 1] = makeCell("", cell.look, 0);
    this.mendEdges(cells, x, x + cell.width);
    line.changed();
  }

  private fill(line: Line, from: number, to: number, cell: Cell): void {
    const start = clamp(from, 0, this.cols);
    const end = clamp(to, 0, this.cols);
    if (start >= end) return;
    const cells = line.cells;
    for (let i = start; i < end; i++) cells[i] = cell;
    this.mendEdges(cells, start, end);
    line.changed();
  }

  private mendEdges(cells: Cell[], from: number, to: number): void {
    if (from > 0 && cells[from - 1].width === 2 && cells[from]?.width !== 0) cells[from - 1] = BLANK;
    if (to < cells.length && cells[to].width === 0) cells[to] = BLANK;
  }

  private eraseDisplay(mode: number): void {
    const blank = this.blankCell();
    if (mode === 0) {
      this.fill(this.lines[this.y], this.x, this.cols, blank);
      for (let y = this.y + 1; y < this.rows; y++) this.fill(this.lines[y], 0, this.cols, blank);
    } else if (mode === 1) {
      for (let y = 0; y < this.y; y++) this.fill(this.lines[y], 0, this.cols, blank);
      this.fill(this.lines[this.y], 0, this.x + 1, blank);
    } else if (mode === 2) {
      for (const line of this.lines) this.fill(line, 0, this.cols, blank);
    } else if (mode === 3) {
      this.dropped += this.scrollback.length;
      this.scrollback = [];
    }
  }

  private eraseLine(mode: number): void {
    const line = this.lines[this.y];
    const blank = this.blankCell();
    if (mode === 0) this.fill(line, this.x, this.cols, blank);
    else if (mode === 1) this.fill(line, 0, this.x + 1, blank);
    else if (mode === 2) this.fill(line, 0, this.cols, blank);
  }

  private insertChars(n: number): void {
    const line = this.lines[this.y];
    const cells = line.cells;
    const blank = this.blankCell();
    cells.splice(this.x, 0, ...new Array<Cell>(Math.min(n, this.cols - this.x)).fill(blank));
    cells.length = this.cols;
    repairWide(cells);
    line.changed();
  }

  private deleteChars(n: number): void {
    const line = this.lines[this.y];
    const cells = line.cells;
    const removed = Math.min(n, this.cols - this.x);
    cells.splice(this.x, removed);
    for (let i = 0; i < removed; i++) cells.push(this.blankCell());
    repairWide(cells);
    line.changed();
  }

  private insertLines(n: number): void {
    if (this.y < this.top || this.y > this.bottom) return;
    const count = Math.min(n, this.bottom - this.y + 1);
    this.lines.splice(this.bottom - count + 1, count);
    this.lines.splice(this.y, 0, ...this.blankLines(count, this.blankCell()));
    this.x = 0;
  }

  private deleteLines(n: number): void {
    if (this.y < this.top || this.y > this.bottom) return;
    const count = Math.min(n, this.bottom - this.y + 1);
    this.lines.splice(this.y, count);
    this.lines.splice(this.bottom - count + 1, 0, ...this.blankLines(count, this.blankCell()));
    this.x = 0;
  }

  private scrollUp(n: number): void {
    const count = Math.min(n, this.bottom - this.top + 1);
    const removed = this.lines.splice(this.top, count);
    this.lines.splice(this.bottom - count + 1, 0, ...this.blankLines(count, this.blankCell()));
    if (this.top === 0 && this.bottom === this.rows - 1 && !this.alternate) for (const line of removed) this.keep(line);
  }

  private scrollDown(n: number): void {
    const count = Math.min(n, this.bottom - this.top + 1);
    this.lines.splice(this.bottom - count + 1, count);
    this.lines.splice(this.top, 0, ...this.blankLines(count, this.blankCell()));
  }

  /** A line into the scrollback, as runs only; the oldest go past the limit. */
  private keep(line: Line): void {
    line.compact();
    this.scrollback.push(line);
    if (this.scrollback.length > SCROLLBACK_LIMIT) {
      const excess = this.scrollback.length - SCROLLBACK_LIMIT;
      this.scrollback.splice(0, excess);
      this.dropped += excess;
    }
  }

  private index(): void {
    if (this.y === this.bottom) this.scrollUp(1);
    else if (this.y < this.rows - 1) this.y++;
  }

  private reverseIndex(): void {
    if (this.y === this.top) this.scrollDown(1);
    else if (this.y > 0) this.y--;
  }

  // ---- cursor

  private moveUp(n: number): void {
    this.y = this.y >= this.top ? Math.max(this.top, this.y - n) : Math.max(0, this.y - n);
  }

  private moveDown(n: number): void {
    this.y = this.y <= this.bottom ? Math.min(this.bottom, this.y + n) : Math.min(this.rows - 1, this.y + n);
  }

  private rowFrom(row: number): number {
    return this.origin ? clamp(this.top + row - 1, this.top, this.bottom) : clamp(row - 1, 0, this.rows - 1);
  }

  private setRegion(top: number | undefined, bottom: number | undefined): void {
    const from = (top === undefined || top === 0 ? 1 : top) - 1;
    const to = (bottom === undefined || bottom === 0 ? this.rows : Math.min(bottom, this.rows)) - 1;
    if (from >= to) return;
    this.top = from;
    this.bottom = to;
    this.x = 0;
    this.y = this.origin ? this.top : 0;
  }

  private cursorState(): CursorState {
    return {
      x: this.x,
      y: this.y,
      look: this.look,
      lineDrawing: this.lineDrawing,
      origin: this.origin,
      autoWrap: this.autoWrap,
      pendingWrap: this.pendingWrap,
    };
  }

  private applyCursor(state: CursorState): void {
    this.x = clamp(state.x, 0, this.cols - 1);
    this.y = clamp(state.y, 0, this.rows - 1);
    this.look = state.look;
    this.lineDrawing = state.lineDrawing;
    this.origin = state.origin;
    this.autoWrap = state.autoWrap;
    this.pendingWrap = state.pendingWrap && state.x === this.x;
  }

  private saveCursor(): void {
    this.saved = this.cursorState();
  }

  private restoreCursor(): void {
    if (this.saved) this.applyCursor(this.saved);
    else {
      this.x = 0;
      this.y = 0;
      this.look = DEFAULT_LOOK;
      this.pendingWrap = false;
    }
  }

  private enterAlternate(): void {
    if (this.main) return;
    // The cursor stays where it was, a pending wrap included, as terminals keep it.
    this.main = { lines: this.lines, cursor: this.cursorState() };
    this.lines = this.blankLines(this.rows);
  }

  private leaveAlternate(): void {
    if (!this.main) return;
    this.lines = this.main.lines;
    this.applyCursor(this.main.cursor);
    this.main = null;
  }

  // ---- graphic rendition

  private graphicRendition(raw: string): void {
    const next: { -readonly [K in keyof Look]?: Look[K] } = { ...this.look };
    const groups = raw.split(";");
    const setColour = (target: "fg" | "bg", value: string | undefined, exact: boolean) => {
      if (value === undefined) return;
      next[target] = value;
      if (target === "bg" && exact) this.guessPalette(value);
    };
    const trueColour = (parts: (string | undefined)[]) =>
      `#${parts.map((part) => hex2(Math.min(255, number(part) ?? 0))).join("")}`;
    for (let i = 0; i < groups.length; i++) {
      const parts = groups[i].split(":");
      const code = number(parts[0]) ?? 0;
      if (code === 38 || code === 48 || code === 58) {
        const target = code === 38 ? "fg" : "bg";
        let value: string | undefined;
        const kind = number(parts.length > 1 ? parts[1] : groups[i + 1]);
        if (parts.length > 1) {
          if (kind === 5) value = indexedColour(number(parts[2]) ?? -1);
          else if (kind === 2) value = trueColour(parts.length >= 6 ? parts.slice(3, 6) : parts.slice(2, 5));
        } else if (kind === 5) {
          value = indexedColour(number(groups[i + 2]) ?? -1);
          i += 2;
        } else if (kind === 2) {
          value = trueColour(groups.slice(i + 2, i + 5));
          i += 4;
        } else i += 1;
        if (code !== 58) setColour(target, value, kind === 2);
        continue;
      }
      if (code === 4 && parts.length > 1) {
        next.underline = number(parts[1]) !== 0;
        continue;
      }
      this.applyRendition(code, next);
    }
    const look = makeLook(next);
    if (!sameLook(look, this.look)) this.look = look;
  }

  private applyRendition(code: number, next: { -readonly [K in keyof Look]?: Look[K] }): void {
    if (code >= 30 && code <= 37) next.fg = String(code - 30);
    else if (code >= 40 && code <= 47) next.bg = String(code - 40);
    else if (code >= 90 && code <= 97) next.fg = String(code - 90 + 8);
    else if (code >= 100 && code <= 107) next.bg = String(code - 100 + 8);
    else
      switch (code) {
        case 0:
          for (const key of Object.keys(next)) delete next[key as keyof Look];
          break;
        case 1:
          next.bold = true;
          break;
        case 2:
          next.dim = true;
          break;
        case 3:
          next.italic = true;
          break;
        case 4:
          next.underline = true;
          break;
        case 7:
          next.inverse = true;
          break;
        case 22:
          next.bold = false;
          next.dim = false;
          break;
        case 23:
          next.italic = false;
          break;
        case 24:
          next.underline = false;
          break;
        case 27:
          next.inverse = false;
          break;
        case 39:
          delete next.fg;
          break;
        case 49:
          delete next.bg;
          break;
      }
  }

  private guessPalette(colour: string): void {
    if (this.programDark !== null || !colour.startsWith("#")) return;
    const [r, g, b] = [1, 3, 5].map((at) => Number.parseInt(colour.slice(at, at + 2), 16));
    if (Math.max(r, g, b) - Math.min(r, g, b) > 16) return;
    const luma = 0.299 * r + 0.587 * g + 0.114 * b;
    if (luma <= 70 || luma >= 207) this.programDark = luma < 128;
  }

  // ---- size and reset

  resize(cols: number, rows: number): void {
    const newCols = Math.max(2, Math.floor(cols));
    const newRows = Math.max(2, Math.floor(rows));
    if (newCols === this.cols && newRows === this.rows) return;
    if (this.main) {
      const mainY = this.fitLines(this.main.lines, this.main.cursor.y, newCols, newRows, true);
      this.main.cursor = {
        ...this.main.cursor,
        y: mainY,
        x: Math.min(this.main.cursor.x, newCols - 1),
        pendingWrap: false,
      };
      this.y = this.fitLines(this.lines, this.y, newCols, newRows, false);
    } else {
      this.y = this.fitLines(this.lines, this.y, newCols, newRows, true);
    }
    this.cols = newCols;
    this.rows = newRows;
    this.x = Math.min(this.x, newCols - 1);
    this.pendingWrap = false;
    this.top = 0;
    this.bottom = newRows - 1;
    if (this.saved) this.saved = { ...this.saved, x: Math.min(this.saved.x, newCols - 1), y: Math.min(this.saved.y, newRows - 1) };
    this.version++;
  }

  /** Fits a screen's lines to a new size in place; answers the cursor's new row. */
  private fitLines(lines: Line[], cursorY: number, cols: number, rows: number, withScrollback: boolean): number {
    let y = cursorY;
    for (const line of lines) line.setWidth(cols);
    while (lines.length > rows && lines.length - 1 > y && lines[lines.length - 1].isBlank) lines.pop();
    while (lines.length > rows) {
      const gone = lines.shift()!;
      y--;
      if (withScrollback) this.keep(gone);
    }
    while (lines.length < rows && withScrollback && this.scrollback.length > 0) {
      const back = this.scrollback.pop()!;
      back.setWidth(cols);
      lines.unshift(back);
      y++;
    }
    while (lines.length < rows) lines.push(Line.blank(cols));
    return clamp(y, 0, rows - 1);
  }

  /** Everything but the size, the hooks and the shown scheme back to its start. */
  reset(): void {
    this.main = null;
    this.lines = this.blankLines(this.rows);
    this.scrollback = [];
    this.x = 0;
    this.y = 0;
    this.pendingWrap = false;
    this.autoWrap = true;
    this.origin = false;
    this.top = 0;
    this.bottom = this.rows - 1;
    this.look = DEFAULT_LOOK;
    this.lineDrawing = false;
    this.cursorShown = true;
    this.appCursor = false;
    this.bracketedPaste = false;
    this.mouseMode = 0;
    this.sgrMouse = false;
    this.altScroll = true;
    this.syncOutput = false;
    this.colorSchemeUpdates = false;
    this.saved = null;
    this.lastPrinted = null;
    this.joinNext = false;
  }

  // ---- reading the screen

  /** The plain text of the screen, with the scrollback above it when asked. */
  text(withScrollback = false): string {
    const lines = withScrollback ? [...this.scrollback, ...this.lines] : this.lines;
    return lines.map((line) => line.text()).join("\n");
  }

  /** The newest scrollback lines and the screen as text with SGR attributes, for a kept screen. */
  toAnsi(scrollbackLines = 300): string {
    const lines = [...(scrollbackLines > 0 ? this.scrollback.slice(-scrollbackLines) : []), ...this.lines];
    return lines
      .map((line) =>
        line.runs.map((run) => (isDefaultLook(run.look) ? run.text : `${sgrCodes(run.look)}${run.text}\x1b[0m`)).join(""),
      )
      .join("\n")
      .replace(/\n+$/, "");
  }

  /** Keeps only the newest `n` scrollback lines. */
  trimScrollback(n: number): void {
    const excess = this.scrollback.length - Math.max(0, n);
    if (excess <= 0) return;
    this.scrollback.splice(0, excess);
    this.dropped += excess;
  }

  /** Trims the scrollback and keeps every screen line as runs only. */
  compact(n: number): void {
    this.trimScrollback(n);
    for (const line of this.lines) line.compact();
    for (const line of this.main?.lines ?? []) line.compact();
  }
}
