// The block pass: lines are fed one at a time through the open container blocks
// (quotes, lists, items), each line either continuing them or closing them, then
// what is left starts a new block or joins the open paragraph (lazily, too).
import { parseReference, unescapeString, type RefMap } from "./inline";

export type BlockType =
  | "document"
  | "blockquote"
  | "list"
  | "item"
  | "paragraph"
  | "heading"
  | "rule"
  | "code"
  | "table"
  | "comment"
  | "divOpen"
  | "divClose"
  | "picture"
  | "element";

export interface ListData {
  ordered: boolean;
  bullet: string;
  start: number;
  delimiter: string;
  padding: number;
  markerOffset: number;
  tight: boolean;
}

export type Align = "" | "left" | "center" | "right";

export class Block {
  parent: Block | null = null;
  children: Block[] = [];
  open = true;
  content = "";
  endLine = 0;
  level = 0;
  fenced = false;
  fenceChar = "";
  fenceLength = 0;
  fenceOffset = 0;
  info = "";
  literal = "";
  list: ListData | null = null;
  aligns: Align[] = [];
  header: string[] = [];
  rows: string[][] = [];
  tag = "";
  attrs = "";
  ended = false;
  // Where a paragraph's first line starts in the source, so a task box can be found again.
  firstOffset = -1;
  strippedDefinitions = false;
  // The lines taken so far and the last one, read without rereading the whole content.
  lineCount = 0;
  lastLine = "";
  constructor(
    readonly type: BlockType,
    readonly startLine: number,
  ) {}

  get lastChild(): Block | null {
    return this.children.length ? this.children[this.children.length - 1] : null;
  }

  append(child: Block): void {
    child.parent = this;
    this.children.push(child);
  }

  unlink(): void {
    if (!this.parent) return;
    const siblings = this.parent.children;
    const at = siblings.lastIndexOf(this);
    if (at >= 0) siblings.splice(at, 1);
    this.parent = null;
  }
}

export interface BlockOptions {
  allowHtml: boolean;
}

export interface ParsedDocument {
  root: Block;
  refs: RefMap;
}

const CODE_INDENT = 4;
// Quotes and lists nest no deeper than this; a marker below it is text. Nothing written
// by hand comes near, and the writers need not recurse without end.
const MAX_DEPTH = 100;

function depth(block: Block): number {
  let n = 0;
  for (let b = block.parent; b && n <= MAX_DEPTH; b = b.parent) n++;
  return n;
}
const MAYBE_SPECIAL = /^[#`~*+_=<>0-9|:-]/;
const ATX = /^#{1,6}(?:[ \t]+|$)/;
const FENCE = /^`{3,}(?!.*`)|^~{3,}/;
const CLOSING_FENCE = /^(?:`{3,}|~{3,})(?=[ \t]*$)/;
const SETEXT = /^(?:=+|-+)[ \t]*$/;
const RULE = /^(?:\*[ \t]*){3,}$|^(?:_[ \t]*){3,}$|^(?:-[ \t]*){3,}$/;
const BULLET = /^[*+-]/;
const ORDERED = /^(\d{1,9})([.)])/;
const TABLE_DELIMITER = /^\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
const DIV_OPEN = /^<div\b([^>]*)>$/i;
const DIV_CLOSE = /^<\/div\s*>$/i;
const PICTURE_OPEN = /^<picture\b/i;
const PICTURE_CLOSE = /<\/picture\s*>/i;
const ELEMENT_OPEN = /^<(h[1-6]|p)\b([^>]*)>/i;

function isSpaceOrTab(c: string | undefined): boolean {
  return c === " " || c === "\t";
}

function isBlankText(s: string): boolean {
  return /^[ \t\n\r]*$/.test(s);
}

// A table row's cells: the outer bars go, cells split at bars that are not escaped
// (a bar inside a code span must be escaped too, as on GitHub), "\|" stands for "|".
export function splitCells(line: string): string[] {
  let row = line.trim();
  if (row.startsWith("|")) row = row.slice(1);
  if (row.endsWith("|") && !row.endsWith("\\|")) row = row.slice(0, -1);
  const cells: string[] = [];
  let cell = "";
  for (let i = 0; i < row.length; i++) {
    const c = row[i];
    if (c === "\\" && row[i + 1] === "|") {
      cell += "|";
      i++;
    } else if (c === "|") {
      cells.push(cell.trim());
      cell = "";
    } else cell += c;
  }
  cells.push(cell.trim());
  return cells;
}

function cellAlign(cell: string): Align {
  const left = cell.startsWith(":");
  const right = cell.endsWith(":");
  return left && right ? "center" : left ? "left" : right ? "right" : "";
}

class BlockParser {
  private doc = new Block("document", 1);
  private tip: Block = this.doc;
  private oldtip: Block = this.doc;
  private lastMatchedContainer: Block = this.doc;
  private line = "";
  private lines: string[] = [];
  private lineNumber = 0;
  private offset = 0;
  private column = 0;
  private nextNonspace = 0;
  private nextNonspaceColumn = 0;
  private indent = 0;
  private indented = false;
  private blank = false;
  private partiallyConsumedTab = false;
  private allClosed = true;
  readonly refs: RefMap = new Map();

  constructor(private readonly options: BlockOptions) {}

  parse(text: string): Block {
    this.lines = text.split(/\r\n|\n|\r/);
    let count = this.lines.length;
    if (text.endsWith("\n") || text.endsWith("\r")) count--;
    for (let i = 0; i < count; i++) this.incorporate(this.lines[i]);
    while (this.tip !== this.doc) this.finalize(this.tip, count);
    this.finalize(this.doc, count);
    return this.doc;
  }

  private findNextNonspace(): void {
    const line = this.line;
    let i = this.offset;
    let cols = this.column;
    let c = "";
    while (i < line.length) {
      c = line[i];
      if (c === " ") {
        i++;
        cols++;
      } else if (c === "\t") {
        i++;
        cols += 4 - (cols % 4);
      } else break;
    }
    this.blank = i >= line.length;
    this.nextNonspace = i;
    this.nextNonspaceColumn = cols;
    this.indent = cols - this.column;
    this.indented = this.indent >= CODE_INDENT;
  }

  private advanceNextNonspace(): void {
    this.offset = this.nextNonspace;
    this.column = this.nextNonspaceColumn;
    this.partiallyConsumedTab = false;
  }

  private advanceOffset(count: number, columns: boolean): void {
    const line = this.line;
    while (count > 0 && this.offset < line.length) {
      const c = line[this.offset];
      if (c === "\t") {
        const toTab = 4 - (this.column % 4);
        if (columns) {
          this.partiallyConsumedTab = toTab > count;
          const step = toTab > count ? count : toTab;
          this.column += step;
          this.offset += this.partiallyConsumedTab ? 0 : 1;
          count -= step;
        } else {
          this.partiallyConsumedTab = false;
          this.column += toTab;
          this.offset += 1;
          count -= 1;
        }
      } else {
        this.partiallyConsumedTab = false;
        this.offset += 1;
        this.column += 1;
        count -= 1;
      }
    }
  }

  private addLine(): void {
    if (this.partiallyConsumedTab) {
      this.offset += 1;
      this.tip.content += " ".repeat(4 - (this.column % 4));
    }
    const text = this.line.slice(this.offset);
    this.tip.content += text + "\n";
    this.tip.lastLine = text;
    this.tip.lineCount++;
  }

  private addChild(type: BlockType, offset: number): Block {
    while (!canContain(this.tip.type, type)) this.finalize(this.tip, this.lineNumber - 1);
    const block = new Block(type, this.lineNumber);
    if (type === "paragraph") block.firstOffset = offset;
    this.tip.append(block);
    this.tip = block;
    return block;
  }

  private closeUnmatchedBlocks(): void {
    if (this.allClosed) return;
    while (this.oldtip !== this.lastMatchedContainer) {
      const parent = this.oldtip.parent!;
      this.finalize(this.oldtip, this.lineNumber - 1);
      this.oldtip = parent;
    }
    this.allClosed = true;
  }

  // 0: the line continues the block; 1: it does not; 2: the line is used up.
  private continues(block: Block): number {
    const line = this.line;
    switch (block.type) {
      case "document":
      case "list":
        return 0;
      case "blockquote":
        if (!this.indented && line[this.nextNonspace] === ">") {
          this.advanceNextNonspace();
          this.advanceOffset(1, false);
          if (isSpaceOrTab(line[this.offset])) this.advanceOffset(1, true);
          return 0;
        }
        return 1;
      case "item":
        if (this.blank) {
          if (block.children.length === 0) return 1;
          this.advanceNextNonspace();
          return 0;
        }
        if (this.indent >= block.list!.markerOffset + block.list!.padding) {
          this.advanceOffset(block.list!.markerOffset + block.list!.padding, true);
          return 0;
        }
        return 1;
      case "code":
        if (block.fenced) {
          const rest = line.slice(this.nextNonspace);
          const m = this.indent <= 3 && rest[0] === block.fenceChar ? CLOSING_FENCE.exec(rest) : null;
          if (m && m[0].length >= block.fenceLength) {
            this.finalize(block, this.lineNumber);
            return 2;
          }
          let i = block.fenceOffset;
          while (i > 0 && isSpaceOrTab(line[this.offset])) {
            this.advanceOffset(1, true);
            i--;
          }
          return 0;
        }
        if (this.indent >= CODE_INDENT) this.advanceOffset(CODE_INDENT, true);
        else if (this.blank) this.advanceNextNonspace();
        else return 1;
        return 0;
      case "paragraph":
      case "table":
        return this.blank ? 1 : 0;
      case "comment":
      case "picture":
      case "element":
        return block.ended ? 1 : 0;
      default:
        return 1;
    }
  }

  private finalize(block: Block, lineNumber: number): void {
    const above = block.parent;
    block.open = false;
    block.endLine = lineNumber;
    switch (block.type) {
      case "paragraph": {
        let used: number;
        while (block.content.startsWith("[") && (used = parseReference(block.content, this.refs)) > 0) {
          block.content = block.content.slice(used);
          block.strippedDefinitions = true;
        }
        if (block.strippedDefinitions && isBlankText(block.content)) block.unlink();
        break;
      }
      case "code":
        if (block.fenced) {
          const newline = block.content.indexOf("\n");
          block.info = unescapeString(block.content.slice(0, newline).trim());
          block.literal = block.content.slice(newline + 1);
        } else {
          const lines = block.content.split("\n");
          while (lines.length && /^[ \t]*$/.test(lines[lines.length - 1])) lines.pop();
          block.literal = lines.join("\n") + "\n";
          block.endLine = block.startLine + lines.length - 1;
        }
        break;
      case "table": {
        const rows = block.content.split("\n");
        rows.pop();
        block.rows = rows.slice(1).map(splitCells);
        break;
      }
      case "item":
      case "list":
        // Where an item or list ends is where its last part ends, so blank lines after it
        // tell whether the list is loose.
        if (block.lastChild) block.endLine = block.lastChild.endLine;
        else if (block.type === "item") block.endLine = block.startLine;
        if (block.type === "list") block.list!.tight = listIsTight(block);
        break;
    }
    this.tip = above ?? this.doc;
  }

  private incorporate(raw: string): void {
    let container: Block = this.doc;
    this.oldtip = this.tip;
    this.offset = 0;
    this.column = 0;
    this.blank = false;
    this.partiallyConsumedTab = false;
    this.lineNumber++;
    this.line = raw.replace(/\u0000/g, "\uFFFD");

    for (let child = container.lastChild; child && child.open; child = container.lastChild) {
      container = child;
      this.findNextNonspace();
      const result = this.continues(container);
      if (result === 2) return;
      if (result === 1) {
        container = container.parent!;
        break;
      }
    }
    this.allClosed = container === this.oldtip;
    this.lastMatchedContainer = container;

    let matchedLeaf = container.type !== "paragraph" && container.type !== "table" && acceptsLines(container.type);
    while (!matchedLeaf) {
      this.findNextNonspace();
      if (!this.indented && !MAYBE_SPECIAL.test(this.line.slice(this.nextNonspace, this.nextNonspace + 1))) {
        this.advanceNextNonspace();
        break;
      }
      const result = this.blockStart(container);
      if (result === 0) {
        this.advanceNextNonspace();
        break;
      }
      container = this.tip;
      if (result === 2) matchedLeaf = true;
    }

    if (!this.allClosed && !this.blank && this.tip.type === "paragraph") {
      this.addLine();
      return;
    }
    this.closeUnmatchedBlocks();
    if (acceptsLines(container.type)) {
      this.addLine();
      this.checkEnd(container);
    } else if (this.offset < this.line.length && !this.blank) {
      container = this.addChild("paragraph", this.offset);
      this.advanceNextNonspace();
      this.tip.firstOffset = this.offset;
      this.addLine();
    }
  }

  // The page's own HTML blocks end on the line that closes them.
  private checkEnd(block: Block): void {
    const rest = this.line.slice(this.offset);
    if (block.type === "comment" && rest.includes("-->")) block.ended = true;
    else if (block.type === "picture" && PICTURE_CLOSE.test(rest)) block.ended = true;
    else if (block.type === "element") {
      const search = block.lineCount === 1 ? rest.replace(ELEMENT_OPEN, "") : rest;
      if (new RegExp(`</${block.tag}\\s*>`, "i").test(search)) block.ended = true;
    }
    if (block.ended) this.finalize(block, this.lineNumber);
  }

  // The first raw line at or after `from` that passes `test` (the count of lines when
  // none does), from a table built once per test, so many unclosed tags cost no rescans.
  private nextLines = new Map<string, Int32Array>();
  private nextLine(key: string, test: (line: string) => boolean, from: number): number {
    let table = this.nextLines.get(key);
    if (!table) {
      table = new Int32Array(this.lines.length + 1);
      table[this.lines.length] = this.lines.length;
      for (let i = this.lines.length - 1; i >= 0; i--) table[i] = test(this.lines[i]) ? i : table[i + 1];
      this.nextLines.set(key, table);
    }
    return table[Math.min(from, this.lines.length)];
  }

  // Whether the closing tag is on this line's rest or a later raw line (before a blank
  // one, when stopAtBlank).
  private ahead(tag: string, first: string, stopAtBlank: boolean): boolean {
    const closing = new RegExp(`</${tag}\\s*>`, "i");
    if (closing.test(first)) return true;
    const close = this.nextLine(tag, (l) => closing.test(l), this.lineNumber);
    if (close >= this.lines.length) return false;
    return !stopAtBlank || close < this.nextLine("", (l) => l.trim() === "", this.lineNumber);
  }

  // 0: nothing starts; 1: a container started; 2: a leaf started.
  private blockStart(container: Block): number {
    const line = this.line;
    const rest = line.slice(this.nextNonspace);
    const indented = this.indented;

    const tooDeep = depth(container) >= MAX_DEPTH;
    if (!indented && rest[0] === ">" && !tooDeep) {
      this.advanceNextNonspace();
      this.advanceOffset(1, false);
      if (isSpaceOrTab(line[this.offset])) this.advanceOffset(1, true);
      this.closeUnmatchedBlocks();
      this.addChild("blockquote", this.nextNonspace);
      return 1;
    }

    let m: RegExpExecArray | null;
    if (!indented && (m = ATX.exec(rest))) {
      this.advanceNextNonspace();
      this.advanceOffset(m[0].length, false);
      this.closeUnmatchedBlocks();
      const heading = this.addChild("heading", this.nextNonspace);
      heading.level = m[0].trim().length;
      heading.content = line
        .slice(this.offset)
        .replace(/^[ \t]*#+[ \t]*$/, "")
        .replace(/[ \t]+#+[ \t]*$/, "");
      this.advanceOffset(line.length - this.offset, false);
      return 2;
    }

    if (!indented && (m = FENCE.exec(rest))) {
      this.closeUnmatchedBlocks();
      const code = this.addChild("code", this.nextNonspace);
      code.fenced = true;
      code.fenceLength = m[0].length;
      code.fenceChar = m[0][0];
      code.fenceOffset = this.indent;
      this.advanceNextNonspace();
      this.advanceOffset(m[0].length, false);
      return 2;
    }

    if (!indented && this.options.allowHtml && rest[0] === "<") {
      const started = this.htmlStart(rest);
      if (started) return started;
    }

    if (!indented && container.type === "paragraph" && this.tableStart(container, rest)) return 2;

    if (!indented && container.type === "paragraph" && (m = SETEXT.exec(rest))) {
      this.closeUnmatchedBlocks();
      let used: number;
      while (container.content.startsWith("[") && (used = parseReference(container.content, this.refs)) > 0) {
        container.content = container.content.slice(used);
        container.strippedDefinitions = true;
      }
      if (container.content.length > 0) {
        const heading = new Block("heading", container.startLine);
        heading.level = m[0][0] === "=" ? 1 : 2;
        heading.content = container.content;
        const parent = container.parent!;
        parent.children[parent.children.lastIndexOf(container)] = heading;
        heading.parent = parent;
        container.parent = null;
        this.tip = heading;
        this.advanceOffset(line.length - this.offset, false);
        return 2;
      }
      return 0;
    }

    if (!indented && RULE.test(rest)) {
      this.closeUnmatchedBlocks();
      this.addChild("rule", this.nextNonspace);
      this.advanceOffset(line.length - this.offset, false);
      return 2;
    }

    if ((!indented || container.type === "list") && !tooDeep) {
      const data = this.listMarker(container);
      if (data) {
        this.closeUnmatchedBlocks();
        if (this.tip.type !== "list" || !listsMatch(this.tip.list!, data)) {
          const list = this.addChild("list", this.nextNonspace);
          list.list = data;
        }
        const item = this.addChild("item", this.nextNonspace);
        item.list = data;
        return 1;
      }
    }

    if (indented && this.tip.type !== "paragraph" && this.tip.type !== "table" && !this.blank) {
      this.advanceOffset(CODE_INDENT, true);
      this.closeUnmatchedBlocks();
      this.addChild("code", this.offset);
      return 2;
    }
    return 0;
  }

  private htmlStart(rest: string): number {
    const trimmed = rest.trim();
    if (rest.startsWith("<!--")) {
      this.closeUnmatchedBlocks();
      this.addChild("comment", this.nextNonspace);
      this.advanceNextNonspace();
      return 2;
    }
    let m = DIV_OPEN.exec(trimmed);
    if (m || DIV_CLOSE.test(trimmed)) {
      this.closeUnmatchedBlocks();
      const div = this.addChild(m ? "divOpen" : "divClose", this.nextNonspace);
      div.attrs = m ? m[1] : "";
      this.advanceOffset(this.line.length - this.offset, false);
      return 2;
    }
    if (PICTURE_OPEN.test(rest) && this.ahead("picture", rest, false)) {
      this.closeUnmatchedBlocks();
      this.addChild("picture", this.nextNonspace);
      this.advanceNextNonspace();
      return 2;
    }
    m = ELEMENT_OPEN.exec(rest);
    if (m) {
      if (this.ahead(m[1].toLowerCase(), rest.slice(m[0].length), true)) {
        this.closeUnmatchedBlocks();
        const element = this.addChild("element", this.nextNonspace);
        element.tag = m[1].toLowerCase();
        element.attrs = m[2];
        this.advanceNextNonspace();
        return 2;
      }
    }
    return 0;
  }

  // A delimiter row under a paragraph's last line, with as many cells, makes that line
  // a table's header.
  private tableStart(paragraph: Block, rest: string): boolean {
    if (!rest.includes("|") || !TABLE_DELIMITER.test(rest)) return false;
    // Only the last line is looked at, so a long paragraph is not split line by line.
    const headerLine = paragraph.lastLine;
    if (!headerLine.includes("|")) return false;
    const delimiters = splitCells(rest);
    const header = splitCells(headerLine);
    if (header.length !== delimiters.length) return false;
    this.closeUnmatchedBlocks();
    const parent = paragraph.parent!;
    if (paragraph.lineCount > 1) {
      const content = paragraph.content;
      paragraph.content = content.slice(0, content.lastIndexOf("\n", content.length - 2) + 1);
      this.finalize(paragraph, this.lineNumber - 2);
    } else {
      paragraph.unlink();
      this.tip = parent;
    }
    const table = new Block("table", this.lineNumber - 1);
    table.header = header;
    table.aligns = delimiters.map(cellAlign);
    parent.append(table);
    this.tip = table;
    this.advanceOffset(this.line.length - this.offset, false);
    return true;
  }

  private listMarker(container: Block): ListData | null {
    if (this.indent >= 4) return null;
    const rest = this.line.slice(this.nextNonspace);
    const data: ListData = {
      ordered: false,
      bullet: "",
      start: 1,
      delimiter: "",
      padding: 0,
      markerOffset: this.indent,
      tight: true,
    };
    let marker: string;
    let m: RegExpExecArray | null;
    if ((m = BULLET.exec(rest))) {
      data.bullet = m[0];
      marker = m[0];
    } else if ((m = ORDERED.exec(rest)) && (container.type !== "paragraph" || m[1] === "1")) {
      data.ordered = true;
      data.start = parseInt(m[1], 10);
      data.delimiter = m[2];
      marker = m[0];
    } else return null;
    const after = this.line[this.nextNonspace + marker.length];
    if (!(after === undefined || after === "\t" || after === " ")) return null;
    if (container.type === "paragraph" && isBlankText(this.line.slice(this.nextNonspace + marker.length))) return null;

    this.advanceNextNonspace();
    this.advanceOffset(marker.length, true);
    const spacesStartColumn = this.column;
    const spacesStartOffset = this.offset;
    do {
      this.advanceOffset(1, true);
    } while (this.column - spacesStartColumn < 5 && isSpaceOrTab(this.line[this.offset]));
    const blankItem = this.offset >= this.line.length;
    const spaces = this.column - spacesStartColumn;
    if (spaces >= 5 || spaces < 1 || blankItem) {
      data.padding = marker.length + 1;
      this.column = spacesStartColumn;
      this.offset = spacesStartOffset;
      if (isSpaceOrTab(this.line[this.offset])) this.advanceOffset(1, true);
    } else {
      data.padding = marker.length + spaces;
    }
    return data;
  }
}

function canContain(parent: BlockType, child: BlockType): boolean {
  switch (parent) {
    case "document":
    case "blockquote":
    case "item":
      return child !== "item";
    case "list":
      return child === "item";
    default:
      return false;
  }
}

function acceptsLines(type: BlockType): boolean {
  return type === "paragraph" || type === "code" || type === "table" || type === "comment" || type === "picture" || type === "element";
}

function listsMatch(a: ListData, b: ListData): boolean {
  return a.ordered === b.ordered && a.delimiter === b.delimiter && a.bullet === b.bullet;
}

function endsWithBlankLine(block: Block, next: Block): boolean {
  return block.endLine !== next.startLine - 1;
}

function listIsTight(list: Block): boolean {
  const items = list.children;
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    if (i + 1 < items.length && endsWithBlankLine(item, items[i + 1])) return false;
    const parts = item.children;
    for (let j = 0; j + 1 < parts.length; j++) if (endsWithBlankLine(parts[j], parts[j + 1])) return false;
  }
  return true;
}

export function parseBlocks(text: string, options: BlockOptions): ParsedDocument {
  const parser = new BlockParser(options);
  const root = parser.parse(text);
  return { root, refs: parser.refs };
}
