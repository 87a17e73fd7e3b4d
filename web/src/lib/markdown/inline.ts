// The inline pass: a paragraph's text becomes a tree of text, code, emphasis, links
// and images. Emphasis and links are matched with a stack of delimiter runs and one of
// brackets, each searched no further than it must be, so the work stays linear.
import { NAMED_ENTITIES } from "./entities";

export interface Definition {
  destination: string;
  title: string;
}

export type RefMap = Map<string, Definition>;

export type InlineType =
  | "root"
  | "text"
  | "softbreak"
  | "linebreak"
  | "code"
  | "emph"
  | "strong"
  | "del"
  | "link"
  | "image"
  | "tagLink"
  | "tagImage"
  | "tagWrap";

export class Inline {
  parent: Inline | null = null;
  prev: Inline | null = null;
  next: Inline | null = null;
  first: Inline | null = null;
  last: Inline | null = null;
  destination = "";
  title = "";
  // A checked tag's attribute text, read again when it is written out.
  attrs = "";
  constructor(
    readonly type: InlineType,
    public literal = "",
  ) {}

  append(child: Inline): void {
    child.unlink();
    child.parent = this;
    if (this.last) {
      this.last.next = child;
      child.prev = this.last;
      this.last = child;
    } else {
      this.first = this.last = child;
    }
  }

  insertAfter(sibling: Inline): void {
    sibling.unlink();
    sibling.next = this.next;
    if (sibling.next) sibling.next.prev = sibling;
    sibling.prev = this;
    this.next = sibling;
    sibling.parent = this.parent;
    if (this.parent && !sibling.next) this.parent.last = sibling;
  }

  unlink(): void {
    if (this.prev) this.prev.next = this.next;
    else if (this.parent) this.parent.first = this.next;
    if (this.next) this.next.prev = this.prev;
    else if (this.parent) this.parent.last = this.prev;
    this.parent = this.prev = this.next = null;
  }

  *childNodes(): Generator<Inline> {
    for (let c = this.first; c; c = c.next) yield c;
  }
}

export interface InlineParseOptions {
  allowHtml: boolean;
  // Inside a link tag no other link tag opens.
  insideLink?: boolean;
}

const ESCAPABLE = /[!"#$%&'()*+,./:;<=>?@[\\\]^_`{|}~-]/;
const ENTITY = /&(?:#[xX][a-fA-F0-9]{1,6}|#[0-9]{1,7}|[A-Za-z][A-Za-z0-9]{1,31});/y;
const ENTITY_OR_ESCAPE = /\\[!"#$%&'()*+,./:;<=>?@[\\\]^_`{|}~-]|&(?:#[xX][a-fA-F0-9]{1,6}|#[0-9]{1,7}|[A-Za-z][A-Za-z0-9]{1,31});/g;
const TEXT_RUN = /[^\n`[\]\\!<&*_~]+/y;
const TICKS = /`+/y;
const LINK_LABEL = /\[(?:[^\\[\]]|\\[\s\S]){0,1000}\]/y;
const DESTINATION_BRACES = /<(?:[^<>\n\\\x00]|\\[\s\S])*>/y;
const TITLE = /"(?:\\[\s\S]|[^\\"\x00])*"|'(?:\\[\s\S]|[^\\'\x00])*'|\((?:\\[\s\S]|[^\\()\x00])*\)/y;
const SPNL = /[ \t]*(?:\n[ \t]*)?/y;
const SPACE_AT_LINE_END = /[ \t]*(?:\n|$)/y;
const INITIAL_SPACE = /[ \t]*/y;
const EMAIL_AUTOLINK =
  /<([a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*)>/y;
const URI_AUTOLINK = /<[A-Za-z][A-Za-z0-9.+-]{1,31}:[^<>\x00-\x20]*>/y;
const TAG_IMAGE = /<img\b([^<>]*)>/iy;
const TAG_LINK = /<a\b([^<>]*)>/iy;
const TAG_BREAK = /<br\s*\/?>/iy;
const TAG_WRAP = /<(sub|sup)>/iy;
const WHITESPACE = /[\t\n\f\r \p{Zs}]/u;
const PUNCTUATION = /[\p{P}\p{S}]/u;
const MAX_PARENS = 32;

function decodeEntity(entity: string): string {
  if (entity[1] === "#") {
    const hex = entity[2] === "x" || entity[2] === "X";
    const code = parseInt(entity.slice(hex ? 3 : 2, -1), hex ? 16 : 10);
    if (code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return "\uFFFD";
    return String.fromCodePoint(code);
  }
  return NAMED_ENTITIES[entity.slice(1, -1)] ?? entity;
}

// Browsers drop blanks and control characters before reading a scheme, so they are
// dropped here too before the script schemes are looked for.
function isScriptAddress(destination: string): boolean {
  return /^(javascript|vbscript|data):/i.test(destination.replace(/[\u0000-\u0020]/g, ""));
}

// Backslash escapes and entities, as link destinations, titles and info strings read them.
export function unescapeString(text: string): string {
  if (!/[\\&]/.test(text)) return text;
  return text.replace(ENTITY_OR_ESCAPE, (m) => (m[0] === "\\" ? m[1] : decodeEntity(m)));
}

export function normalizeLabel(label: string): string {
  return label
    .slice(1, -1)
    .trim()
    .replace(/[ \t\r\n]+/g, " ")
    .toLowerCase()
    .toUpperCase();
}

function at(re: RegExp, subject: string, pos: number): string | null {
  re.lastIndex = pos;
  const m = re.exec(subject);
  return m ? m[0] : null;
}

interface Delimiter {
  char: string;
  count: number;
  original: number;
  node: Inline;
  previous: Delimiter | null;
  next: Delimiter | null;
  canOpen: boolean;
  canClose: boolean;
}

interface Bracket {
  node: Inline;
  previous: Bracket | null;
  previousDelimiter: Delimiter | null;
  index: number;
  image: boolean;
  active: boolean;
  bracketAfter: boolean;
}

// Reads a destination, title and label from `subject`; shared by links and definitions.
class Scanner {
  pos = 0;
  constructor(public subject: string) {}

  peek(): string {
    return this.subject[this.pos] ?? "";
  }

  match(re: RegExp): string | null {
    const m = at(re, this.subject, this.pos);
    if (m !== null) this.pos += m.length;
    return m;
  }

  spnl(): boolean {
    this.match(SPNL);
    return true;
  }

  linkLabel(): number {
    const m = at(LINK_LABEL, this.subject, this.pos);
    return m === null ? 0 : m.length;
  }

  destination(): string | null {
    const braced = this.match(DESTINATION_BRACES);
    if (braced !== null) return unescapeString(braced.slice(1, -1));
    if (this.peek() === "<") return null;
    const start = this.pos;
    let parens = 0;
    for (;;) {
      const c = this.peek();
      if (c === "") break;
      if (c === "\\" && ESCAPABLE.test(this.subject[this.pos + 1] ?? "")) this.pos += 2;
      else if (c === "(") {
        this.pos++;
        if (++parens > MAX_PARENS) return null;
      } else if (c === ")") {
        if (parens < 1) break;
        this.pos++;
        parens--;
      } else if (c.charCodeAt(0) <= 0x20 || c === "\x7f") break;
      else this.pos++;
    }
    if (this.pos === start && this.peek() !== ")") return null;
    if (parens !== 0) return null;
    return unescapeString(this.subject.slice(start, this.pos));
  }

  title(): string | null {
    const m = this.match(TITLE);
    return m === null ? null : unescapeString(m.slice(1, -1));
  }
}

// Takes one link reference definition off the start of a paragraph's text: how many
// characters it used, or 0 when none is there.
export function parseReference(text: string, refs: RefMap): number {
  const s = new Scanner(text);
  const labelLength = s.linkLabel();
  if (labelLength === 0) return 0;
  const rawLabel = text.slice(0, labelLength);
  s.pos = labelLength;
  if (s.peek() !== ":") return 0;
  s.pos++;
  s.spnl();
  const destination = s.destination();
  if (destination === null) return 0;
  const beforeTitle = s.pos;
  s.spnl();
  let title: string | null = null;
  if (s.pos !== beforeTitle) title = s.title();
  if (title === null) {
    title = "";
    s.pos = beforeTitle;
  }
  let atLineEnd = true;
  if (s.match(SPACE_AT_LINE_END) === null) {
    if (title === "") atLineEnd = false;
    else {
      title = "";
      s.pos = beforeTitle;
      atLineEnd = s.match(SPACE_AT_LINE_END) !== null;
    }
  }
  if (!atLineEnd) return 0;
  const label = normalizeLabel(rawLabel);
  if (label === "") return 0;
  if (!refs.has(label)) refs.set(label, { destination, title });
  return s.pos;
}

function codePointBefore(s: string, pos: number): string {
  if (pos <= 0) return "\n";
  const low = s.charCodeAt(pos - 1);
  if (low >= 0xdc00 && low <= 0xdfff && pos >= 2) return s.slice(pos - 2, pos);
  return s[pos - 1];
}

function codePointAt(s: string, pos: number): string {
  if (pos >= s.length) return "\n";
  return String.fromCodePoint(s.codePointAt(pos)!);
}

class InlineParser extends Scanner {
  private delimiters: Delimiter | null = null;
  private brackets: Bracket | null = null;
  private tickRuns: Map<number, number[]> | null = null;
  private readonly lastCommentEnd: number;
  private lastCloses = new Map<string, number>();

  constructor(
    subject: string,
    private readonly refs: RefMap,
    private readonly options: InlineParseOptions,
  ) {
    super(subject);
    this.lastCommentEnd = options.allowHtml ? subject.lastIndexOf("-->") : -1;
  }

  parse(): Inline {
    const root = new Inline("root");
    while (this.pos < this.subject.length) {
      if (!this.parseOne(root)) {
        root.append(new Inline("text", this.peek()));
        this.pos++;
      }
    }
    this.processEmphasis(null);
    return root;
  }

  private text(block: Inline, s: string): Inline {
    const node = new Inline("text", s);
    block.append(node);
    return node;
  }

  private parseOne(block: Inline): boolean {
    switch (this.peek()) {
      case "\n":
        return this.newline(block);
      case "\\":
        return this.backslash(block);
      case "`":
        return this.backticks(block);
      case "*":
      case "_":
      case "~":
        return this.delimiterRun(block);
      case "[":
        this.pos++;
        this.addBracket(this.text(block, "["), this.pos - 1, false);
        return true;
      case "!":
        this.pos++;
        if (this.peek() === "[") {
          this.pos++;
          this.addBracket(this.text(block, "!["), this.pos - 1, true);
        } else this.text(block, "!");
        return true;
      case "]":
        return this.closeBracket(block);
      case "<":
        return this.autolink(block) || (this.options.allowHtml && this.tag(block));
      case "&":
        return this.entity(block);
      default: {
        const run = this.match(TEXT_RUN);
        if (run === null) return false;
        this.text(block, run);
        return true;
      }
    }
  }

  private newline(block: Inline): boolean {
    this.pos++;
    const last = block.last;
    if (last && last.type === "text" && last.literal.endsWith(" ")) {
      const hard = last.literal.endsWith("  ");
      last.literal = last.literal.replace(/ +$/, "");
      block.append(new Inline(hard ? "linebreak" : "softbreak"));
    } else block.append(new Inline("softbreak"));
    this.match(INITIAL_SPACE);
    return true;
  }

  private backslash(block: Inline): boolean {
    this.pos++;
    const c = this.peek();
    if (c === "\n") {
      this.pos++;
      block.append(new Inline("linebreak"));
      this.match(INITIAL_SPACE);
    } else if (c !== "" && ESCAPABLE.test(c)) {
      this.text(block, c);
      this.pos++;
    } else this.text(block, "\\");
    return true;
  }

  // Where the next run of exactly `length` backticks starts after `from`, found through
  // an index of all runs built once, so unmatched runs cost no rescans.
  private nextTickRun(length: number, from: number): number {
    if (!this.tickRuns) {
      this.tickRuns = new Map();
      const re = /`+/g;
      for (let m = re.exec(this.subject); m; m = re.exec(this.subject)) {
        const list = this.tickRuns.get(m[0].length) ?? [];
        list.push(m.index);
        this.tickRuns.set(m[0].length, list);
      }
    }
    const list = this.tickRuns.get(length);
    if (!list) return -1;
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid] < from) lo = mid + 1;
      else hi = mid;
    }
    return lo < list.length ? list[lo] : -1;
  }

  private backticks(block: Inline): boolean {
    const ticks = this.match(TICKS)!;
    const after = this.pos;
    const close = this.nextTickRun(ticks.length, after);
    if (close < 0) {
      this.text(block, ticks);
      return true;
    }
    let content = this.subject.slice(after, close).replace(/\n/g, " ");
    if (content.length > 0 && /[^ ]/.test(content) && content.startsWith(" ") && content.endsWith(" "))
      content = content.slice(1, -1);
    block.append(new Inline("code", content));
    this.pos = close + ticks.length;
    return true;
  }

  private delimiterRun(block: Inline): boolean {
    const char = this.peek();
    const start = this.pos;
    while (this.peek() === char) this.pos++;
    const count = this.pos - start;
    const run = this.subject.slice(start, this.pos);
    const node = this.text(block, run);
    if (char === "~" && count > 2) return true;
    const before = codePointBefore(this.subject, start);
    const after = codePointAt(this.subject, this.pos);
    const afterSpace = WHITESPACE.test(after);
    const afterPunct = PUNCTUATION.test(after);
    const beforeSpace = WHITESPACE.test(before);
    const beforePunct = PUNCTUATION.test(before);
    const leftFlanking = !afterSpace && (!afterPunct || beforeSpace || beforePunct);
    const rightFlanking = !beforeSpace && (!beforePunct || afterSpace || afterPunct);
    let canOpen: boolean;
    let canClose: boolean;
    if (char === "_") {
      canOpen = leftFlanking && (!rightFlanking || beforePunct);
      canClose = rightFlanking && (!leftFlanking || afterPunct);
    } else {
      canOpen = leftFlanking;
      canClose = rightFlanking;
    }
    if (!canOpen && !canClose) return true;
    const delimiter: Delimiter = {
      char,
      count,
      original: count,
      node,
      previous: this.delimiters,
      next: null,
      canOpen,
      canClose,
    };
    if (delimiter.previous) delimiter.previous.next = delimiter;
    this.delimiters = delimiter;
    return true;
  }

  private removeDelimiter(d: Delimiter): void {
    if (d.previous) d.previous.next = d.next;
    if (d.next) d.next.previous = d.previous;
    else this.delimiters = d.previous;
  }

  private processEmphasis(bottom: Delimiter | null): void {
    // The lowest place an opener was looked for, per kind of closer, so no search repeats.
    const openersBottom = new Map<string, Delimiter | null>();
    const keyOf = (d: Delimiter) => (d.char === "~" ? `~${d.original}` : `${d.char}${d.canOpen ? 1 : 0}${d.original % 3}`);
    let closer = this.delimiters;
    while (closer && closer.previous !== bottom) closer = closer.previous;
    while (closer) {
      if (!closer.canClose) {
        closer = closer.next;
        continue;
      }
      const key = keyOf(closer);
      const floor = openersBottom.has(key) ? openersBottom.get(key)! : bottom;
      let opener = closer.previous;
      let found = false;
      while (opener && opener !== bottom && opener !== floor) {
        if (opener.char === closer.char && opener.canOpen) {
          if (closer.char === "~") {
            if (opener.original === closer.original) {
              found = true;
              break;
            }
          } else {
            const oddMatch =
              (closer.canOpen || opener.canClose) && closer.original % 3 !== 0 && (opener.original + closer.original) % 3 === 0;
            if (!oddMatch) {
              found = true;
              break;
            }
          }
        }
        opener = opener.previous;
      }
      const oldCloser = closer;
      if (found && opener) {
        const use = closer.char === "~" ? closer.count : closer.count >= 2 && opener.count >= 2 ? 2 : 1;
        const openerNode = opener.node;
        const closerNode = closer.node;
        opener.count -= use;
        closer.count -= use;
        openerNode.literal = openerNode.literal.slice(0, openerNode.literal.length - use);
        closerNode.literal = closerNode.literal.slice(0, closerNode.literal.length - use);
        const wrap = new Inline(closer.char === "~" ? "del" : use === 1 ? "emph" : "strong");
        for (let tmp = openerNode.next; tmp && tmp !== closerNode; ) {
          const next: Inline | null = tmp.next;
          wrap.append(tmp);
          tmp = next;
        }
        openerNode.insertAfter(wrap);
        if (opener.next !== closer) {
          opener.next = closer;
          closer.previous = opener;
        }
        if (opener.count === 0) {
          openerNode.unlink();
          this.removeDelimiter(opener);
        }
        if (closer.count === 0) {
          closerNode.unlink();
          const next = closer.next;
          this.removeDelimiter(closer);
          closer = next;
        }
      } else {
        closer = closer.next;
        openersBottom.set(key, oldCloser.previous);
        if (!oldCloser.canOpen) this.removeDelimiter(oldCloser);
      }
    }
    while (this.delimiters && this.delimiters !== bottom) this.removeDelimiter(this.delimiters);
  }

  private addBracket(node: Inline, index: number, image: boolean): void {
    if (this.brackets) this.brackets.bracketAfter = true;
    this.brackets = { node, previous: this.brackets, previousDelimiter: this.delimiters, index, image, active: true, bracketAfter: false };
  }

  private closeBracket(block: Inline): boolean {
    const start = this.pos;
    this.pos++;
    const after = this.pos;
    const opener = this.brackets;
    if (!opener) {
      this.text(block, "]");
      return true;
    }
    if (!opener.active) {
      this.text(block, "]");
      this.brackets = opener.previous;
      return true;
    }
    let destination: string | null = null;
    let title = "";
    let matched = false;
    if (this.peek() === "(") {
      this.pos++;
      this.spnl();
      destination = this.destination();
      if (destination !== null) {
        const beforeTitle = this.pos;
        this.spnl();
        const t = this.pos > beforeTitle ? this.title() : null;
        this.spnl();
        if (this.peek() === ")") {
          this.pos++;
          title = t ?? "";
          matched = true;
        }
      }
      if (!matched) this.pos = after;
    }
    if (!matched) {
      const beforeLabel = this.pos;
      const n = this.linkLabel();
      let label = "";
      if (n > 2) label = this.subject.slice(beforeLabel, beforeLabel + n);
      else if (!opener.bracketAfter && after - opener.index <= 1002) label = this.subject.slice(opener.index, after);
      if (n === 0) this.pos = after;
      else this.pos = beforeLabel + n;
      const found = label && this.refs.size > 0 ? this.refs.get(normalizeLabel(label)) : undefined;
      if (found) {
        destination = found.destination;
        title = found.title;
        matched = true;
      } else this.pos = after;
    }
    // A link to a script address is no link: its whole source stays as text.
    if (matched && !opener.image && isScriptAddress(destination ?? "")) matched = false;
    if (!matched) {
      this.brackets = opener.previous;
      this.pos = start + 1;
      this.text(block, "]");
      return true;
    }
    const link = new Inline(opener.image ? "image" : "link");
    link.destination = destination ?? "";
    link.title = title;
    for (let tmp = opener.node.next; tmp; ) {
      const next: Inline | null = tmp.next;
      link.append(tmp);
      tmp = next;
    }
    block.append(link);
    this.processEmphasis(opener.previousDelimiter);
    this.brackets = opener.previous;
    opener.node.unlink();
    // No link inside a link: earlier link openers die. Those below a dead one are dead.
    if (!opener.image) {
      for (let b = this.brackets; b; b = b.previous) {
        if (b.image) continue;
        if (!b.active) break;
        b.active = false;
      }
    }
    return true;
  }

  private autolink(block: Inline): boolean {
    let m = this.match(EMAIL_AUTOLINK);
    if (m !== null) {
      const link = new Inline("link");
      link.destination = "mailto:" + m.slice(1, -1);
      link.append(new Inline("text", m.slice(1, -1)));
      block.append(link);
      return true;
    }
    m = this.match(URI_AUTOLINK);
    if (m !== null) {
      const link = new Inline("link");
      link.destination = m.slice(1, -1);
      link.append(new Inline("text", m.slice(1, -1)));
      block.append(link);
      return true;
    }
    return false;
  }

  // The few tags a document may carry; their content is Markdown like the rest.
  private tag(block: Inline): boolean {
    const start = this.pos;
    if (this.subject.startsWith("<!--", start)) {
      if (this.lastCommentEnd < start + 4) return false;
      const end = this.subject.indexOf("-->", start + 4);
      this.pos = end + 3;
      return true;
    }
    let m = this.match(TAG_BREAK);
    if (m !== null) {
      block.append(new Inline("linebreak"));
      return true;
    }
    m = this.match(TAG_IMAGE);
    if (m !== null) {
      const image = new Inline("tagImage");
      image.attrs = m.slice(4, -1);
      block.append(image);
      return true;
    }
    const open = at(TAG_LINK, this.subject, start) ?? at(TAG_WRAP, this.subject, start);
    if (open === null) return false;
    const name = /^<(a|sub|sup)\b/i.exec(open)![1].toLowerCase();
    if (name === "a" && this.options.insideLink) return false;
    // Where the last closing tag of the kind is, found once, so an unclosed tag fails at once.
    if (!this.lastCloses.has(name)) this.lastCloses.set(name, this.subject.toLowerCase().lastIndexOf(`</${name}`));
    if (this.lastCloses.get(name)! < start) return false;
    const closing = new RegExp(`</${name}\\s*>`, "gi");
    closing.lastIndex = start + open.length;
    const close = closing.exec(this.subject);
    if (!close) return false;
    const inner = new InlineParser(this.subject.slice(start + open.length, close.index), this.refs, {
      allowHtml: true,
      insideLink: name === "a" || this.options.insideLink,
    }).parse();
    const node = new Inline(name === "a" ? "tagLink" : "tagWrap", name);
    node.attrs = open.slice(name.length + 1, -1);
    for (let c = inner.first; c; ) {
      const next: Inline | null = c.next;
      node.append(c);
      c = next;
    }
    block.append(node);
    this.pos = close.index + close[0].length;
    return true;
  }

  private entity(block: Inline): boolean {
    const m = this.match(ENTITY);
    if (m === null) {
      this.pos++;
      this.text(block, "&");
      return true;
    }
    this.text(block, decodeEntity(m));
    return true;
  }
}

export function parseInlines(text: string, refs: RefMap, options: InlineParseOptions): Inline {
  return new InlineParser(text, refs, options).parse();
}
