// The page's Markdown renderer: the block pass and the inline pass build trees, and
// the HTML is written from them here. Every text is escaped on the way out, addresses
// pass only through the checks of the builders, and only the checked tags exist.
import { type Block, parseBlocks } from "./blocks";
import { carouselBlock } from "./carousel";
import { diagramBlock } from "./diagramBlock";
import { encodeUrl, escapeHtml, isLocalSource, isRelativePath, isWebAddress } from "./escape";
import {
  anchorLink,
  checkedImage,
  checkedLink,
  checkedPicture,
  fileLink,
  localImage,
  mailLink,
  readAttributes,
  webImage,
  webLink,
} from "./html";
import { type Inline, type RefMap, parseInlines } from "./inline";

export interface RenderOptions {
  mentions?: boolean;
  breaks?: boolean;
  allowHtml?: boolean;
}

const ALIGNS = new Set(["center", "left", "right"]);

function alignClass(attrs: string): string {
  const align = (readAttributes(attrs).get("align") ?? "").toLowerCase();
  return ALIGNS.has(align) ? ` class="md-align-${align}"` : "";
}

// Only images (a link around an image counts as one) and blanks.
function onlyImages(html: string, least: number): boolean {
  const unwrapped = html.replace(/<a\b[^>]*>\s*(<img\b[^>]*>)\s*<\/a>/g, "$1");
  const count = (unwrapped.match(/<img\b[^>]*>/g) ?? []).length;
  return count >= least && unwrapped.replace(/<img\b[^>]*>/g, "").replace(/<br>/g, "").trim() === "";
}

function shownText(html: string): string {
  return html
    .replace(/<[^>]*>/g, "")
    .replace(/&(amp|lt|gt|quot);/g, (_, e: string) => ({ amp: "&", lt: "<", gt: ">", quot: '"' })[e as "amp"]);
}

class HeadingIds {
  private readonly seen = new Map<string, number>();
  next(text: string): string {
    const base = text
      .toLowerCase()
      .replace(/[^\p{L}\p{N}\s_-]/gu, "")
      .replace(/\s/g, "-");
    if (!base) return "";
    const count = this.seen.get(base) ?? 0;
    this.seen.set(base, count + 1);
    return count === 0 ? base : `${base}-${count}`;
  }
}

const TASK_BOX = /^\[([ xX])\](?=[ \t\n]|$)/;

interface TaskBox {
  checked: boolean;
  line: number;
  column: number;
  rest: string;
}

// A list item whose first paragraph opens with "[ ]" or "[x]" and a blank is a task.
function taskBox(item: Block): TaskBox | null {
  const first = item.children[0];
  if (!first || first.type !== "paragraph" || first.strippedDefinitions || first.startLine !== item.startLine) return null;
  const m = TASK_BOX.exec(first.content);
  if (!m) return null;
  return { checked: m[1] !== " ", line: first.startLine, column: first.firstOffset, rest: first.content.slice(3) };
}

function titleAttr(title: string): string {
  return title ? ` title="${escapeHtml(title)}"` : "";
}

// Text that shows as a reference, an address or a mention. Patterns claim spans in
// order; a later one never takes part of a span an earlier one took.
const BEFORE = "(?<![^\\s(>])";

// An address found in text loses trailing punctuation, closing brackets it does not
// open, and an entity-like end; the brackets are counted once, so this stays linear.
function trimAddress(address: string): string {
  let open = 0;
  let close = 0;
  for (const c of address) {
    if (c === "(") open++;
    else if (c === ")") close++;
  }
  let end = address.length;
  while (end > 0) {
    const c = address[end - 1];
    if ("?!.,:*_~".includes(c)) end--;
    else if (c === ")" && open < close) {
      end--;
      close--;
    } else if (c === ";") {
      const entity = /&[A-Za-z0-9]+;$/.exec(address.slice(Math.max(0, end - 40), end));
      if (!entity) break;
      end -= entity[0].length;
    } else break;
  }
  return address.slice(0, end);
}

function validDomain(domain: string, short: boolean): boolean {
  const parts = domain.split(".");
  if (parts.some((p) => p === "")) return false;
  if (!short && parts.length < 2) return false;
  return !parts.slice(-2).some((p) => p.includes("_"));
}

export function refButton(kind: string, id: string, label: string): string {
  return `<button type="button" class="md-ref" data-ref-kind="${kind}" data-ref-id="${escapeHtml(id)}">${label}</button>`;
}

type Pattern = [RegExp, (m: RegExpExecArray) => string];

const REFERENCES: Pattern[] = [
  [new RegExp(`${BEFORE}mail:(\\d+)`, "g"), (m) => refButton("mail", m[1], `mail:${m[1]}`)],
  [
    new RegExp(`${BEFORE}(crm|cal):([A-Za-z0-9-]{4,64})(?![A-Za-z0-9-])`, "g"),
    (m) => refButton(m[1], m[2], `${m[1]}:${escapeHtml(m[2].slice(0, 8))}`),
  ],
  [new RegExp(`${BEFORE}mission:(\\d+)`, "g"), (m) => refButton("mission", m[1], `mission:${m[1]}`)],
  [new RegExp(`${BEFORE}([A-Z]{2,8})-(\\d+)(?![A-Za-z0-9])`, "g"), (m) => refButton("issue", m[2], `${m[1]}-${m[2]}`)],
];

const MENTION: Pattern = [
  new RegExp(`${BEFORE}@([A-Za-z0-9\\uAC00-\\uD7A3._-]+)`, "g"),
  (m) => `<span class="mention">@${escapeHtml(m[1])}</span>`,
];

interface Span {
  start: number;
  end: number;
  html: string;
}

interface Decorations {
  mentions: boolean;
}

function decorate(text: string, options: Decorations): string {
  const spans: Span[] = [];
  const taken = new Uint8Array(text.length);
  const claim = (start: number, end: number, html: string) => {
    for (let i = start; i < end; i++) if (taken[i]) return;
    taken.fill(1, start, end);
    spans.push({ start, end, html });
  };
  // A name is at most 120 characters, so no search runs further than that.
  for (const m of text.matchAll(/\[\[([^\]\n]{1,120})\]\]/g)) {
    const trimmed = m[1].trim();
    if (trimmed) claim(m.index, m.index + m[0].length, refButton("doc", trimmed, escapeHtml(trimmed)));
  }
  for (const m of text.matchAll(/(?<![^\s*_~(])(?:https?:\/\/|www\.)[^\s<]*/gi)) {
    const address = trimAddress(m[0]);
    const web = /^https?:\/\//i.test(address);
    const domain = /^[\p{L}\p{N}._-]*/u.exec(web ? address.replace(/^https?:\/\//i, "") : address)![0];
    if (!validDomain(domain, web)) continue;
    const href = escapeHtml(encodeUrl(web ? address : `http://${address}`));
    claim(m.index, m.index + address.length, webLink(href, escapeHtml(address)));
  }
  for (const m of text.matchAll(/(?<![A-Za-z0-9._+-])[A-Za-z0-9._+-]+@[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)+/g)) {
    if (/[-_]$/.test(m[0])) continue;
    claim(m.index, m.index + m[0].length, mailLink(escapeHtml(encodeUrl(`mailto:${m[0]}`)), escapeHtml(m[0])));
  }
  const refs = options.mentions ? [...REFERENCES, MENTION] : REFERENCES;
  for (const [re, make] of refs) for (const m of text.matchAll(re)) claim(m.index, m.index + m[0].length, make(m));
  if (spans.length === 0) return escapeHtml(text);
  spans.sort((a, b) => a.start - b.start);
  let out = "";
  let at = 0;
  for (const span of spans) {
    out += escapeHtml(text.slice(at, span.start)) + span.html;
    at = span.end;
  }
  return out + escapeHtml(text.slice(at));
}

interface InlineContext {
  mentions: boolean;
  breaks: boolean;
  inLink: boolean;
}

// An image's alt text: what its content shows, without tags. Content may nest deeply,
// so the walk keeps its own stack.
function plainText(node: Inline): string {
  let out = "";
  const stack: (Inline | null)[] = [node.first];
  while (stack.length) {
    const c = stack.pop()!;
    if (!c) continue;
    stack.push(c.next);
    if (c.type === "text" || c.type === "code") out += c.literal;
    else if (c.type === "softbreak" || c.type === "linebreak") out += "\n";
    else if (c.type === "tagImage") out += readAttributes(c.attrs).get("alt") ?? "";
    else stack.push(c.first);
  }
  return out;
}

// The HTML around a link's label: the builder's, or none when the target is refused.
function linkWrap(node: Inline, ctx: InlineContext): [string, string] {
  if (ctx.inLink) return ["", ""];
  const mark = "\u0000";
  let html = mark;
  if (node.type === "tagLink") html = checkedLink(node.attrs, mark);
  else {
    const target = node.destination;
    const extra = titleAttr(node.title);
    if (isWebAddress(target)) html = webLink(escapeHtml(encodeUrl(target)), mark, extra);
    else if (/^mailto:\S+$/i.test(target)) html = mailLink(escapeHtml(encodeUrl(target)), mark, extra);
    else if (/^#[A-Za-z0-9._-]+$/.test(target)) html = anchorLink(escapeHtml(encodeUrl(target)), mark, extra);
    else if (isRelativePath(target)) html = fileLink(escapeHtml(target), mark, extra);
  }
  // The mark stands only for the label: every other text in the wrap was escaped.
  const at = html.indexOf(mark);
  return [html.slice(0, at), html.slice(at + 1)];
}

function renderImage(node: Inline): string {
  const alt = plainText(node);
  const src = node.destination;
  const extra = titleAttr(node.title);
  if (isWebAddress(src)) return webImage(encodeUrl(src), alt, extra);
  if (isLocalSource(src)) return localImage(src, alt, extra);
  return escapeHtml(alt);
}

function leaf(node: Inline, ctx: InlineContext): string {
  switch (node.type) {
    case "softbreak":
      return ctx.breaks ? "<br>" : " ";
    case "linebreak":
      return "<br>";
    case "code":
      return `<code>${escapeHtml(node.literal)}</code>`;
    case "image":
      return renderImage(node);
    case "tagImage":
      return checkedImage(node.attrs).html;
    default:
      return escapeHtml(node.literal);
  }
}

const WRAPS: Partial<Record<Inline["type"], string>> = { emph: "em", strong: "strong", del: "del" };

// Writes the inline tree. Emphasis may nest thousands deep, so the walk keeps its own
// stack of open containers instead of recursing.
function renderChildren(root: Inline, base: InlineContext): string {
  interface Frame {
    next: Inline | null;
    ctx: InlineContext;
    close: string;
  }
  let out = "";
  let text = "";
  const flush = (ctx: InlineContext) => {
    if (text) out += ctx.inLink ? escapeHtml(text) : decorate(text, ctx);
    text = "";
  };
  const stack: Frame[] = [{ next: root.first, ctx: base, close: "" }];
  while (stack.length) {
    const frame = stack[stack.length - 1];
    const node = frame.next;
    if (!node) {
      flush(frame.ctx);
      out += frame.close;
      stack.pop();
      continue;
    }
    frame.next = node.next;
    if (node.type === "text") {
      text += node.literal;
      continue;
    }
    flush(frame.ctx);
    const tag = WRAPS[node.type];
    if (tag) {
      out += `<${tag}>`;
      stack.push({ next: node.first, ctx: frame.ctx, close: `</${tag}>` });
    } else if (node.type === "link" || node.type === "tagLink") {
      const [open, close] = linkWrap(node, frame.ctx);
      out += open;
      stack.push({ next: node.first, ctx: { ...frame.ctx, inLink: true }, close });
    } else if (node.type === "tagWrap") {
      out += `<${node.literal}>`;
      stack.push({ next: node.first, ctx: frame.ctx, close: `</${node.literal}>` });
    } else out += leaf(node, frame.ctx);
  }
  return out;
}

const ELEMENT_OPEN = /^<(h[1-6]|p)\b[^>]*>/i;

class Renderer {
  private readonly ids = new HeadingIds();
  private openDivs = 0;
  private readonly inlineOptions: InlineContext;

  constructor(
    private readonly refs: RefMap,
    private readonly options: RenderOptions,
    private readonly allowHtml: boolean,
  ) {
    this.inlineOptions = { mentions: options.mentions ?? false, breaks: options.breaks ?? false, inLink: false };
  }

  inline(text: string): string {
    return renderChildren(parseInlines(text, this.refs, { allowHtml: this.allowHtml }), this.inlineOptions);
  }

  document(root: Block): string {
    const html = this.blocks(root.children, false);
    let closing = "";
    while (this.openDivs-- > 0) closing += "\n</div>";
    return html + closing;
  }

  private blocks(blocks: Block[], tight: boolean): string {
    return blocks
      .map((b) => this.block(b, tight))
      .filter((html) => html !== "")
      .join("\n");
  }

  // The id comes from the text the heading shows, so "[docs](https://…)" counts as "docs".
  private heading(level: number, html: string, extra = ""): string {
    const id = this.ids.next(shownText(html));
    return `<h${level}${id ? ` id="${escapeHtml(id)}"` : ""}${extra}>${html}</h${level}>`;
  }

  private paragraph(text: string, tight: boolean, prefix = ""): string {
    const html = prefix + this.inline(text.trim());
    if (html.trim() === "") return "";
    if (tight) return html;
    return onlyImages(html, 2) ? `<p class="md-image-row">${html}</p>` : `<p>${html}</p>`;
  }

  private block(b: Block, tight: boolean): string {
    switch (b.type) {
      case "paragraph":
        return this.paragraph(b.content, tight);
      case "heading":
        return this.heading(b.level, this.inline(b.content.trim()));
      case "rule":
        return "<hr>";
      case "code":
        return this.code(b);
      case "blockquote": {
        const inner = this.blocks(b.children, false);
        return inner ? `<blockquote>\n${inner}\n</blockquote>` : "<blockquote>\n</blockquote>";
      }
      case "list": {
        const data = b.list!;
        const tag = data.ordered ? "ol" : "ul";
        const start = data.ordered && data.start !== 1 ? ` start="${data.start}"` : "";
        const items = b.children.map((item) => this.item(item, data.tight)).join("\n");
        return `<${tag}${start}>\n${items}\n</${tag}>`;
      }
      case "table":
        return this.table(b);
      case "divOpen":
        this.openDivs++;
        return `<div${alignClass(b.attrs)}>`;
      case "divClose":
        if (this.openDivs === 0) return "";
        this.openDivs--;
        return "</div>";
      case "picture":
        return checkedPicture(b.content);
      case "element":
        return this.element(b);
      default:
        return "";
    }
  }

  private code(b: Block): string {
    const language = (b.info.split(/[ \t]/)[0] ?? "").toLowerCase();
    const body = b.literal.endsWith("\n") ? b.literal.slice(0, -1) : b.literal;
    if (b.fenced && language === "diagram") return diagramBlock(body);
    if (b.fenced && language === "carousel") {
      const carousel = carouselBlock(body);
      if (carousel) return carousel;
    }
    const cls = language ? ` class="language-${escapeHtml(b.info.split(/[ \t]/)[0])}"` : "";
    return `<pre><code${cls}>${escapeHtml(b.literal)}</code></pre>`;
  }

  private item(item: Block, tight: boolean): string {
    const box = taskBox(item);
    const parts: string[] = [];
    item.children.forEach((child, i) => {
      if (i === 0 && box) {
        const input = `<input type="checkbox" disabled${box.checked ? " checked" : ""}> `;
        const html = this.inline(box.rest.trim());
        parts.push(tight ? input + html : `<p>${input}${html}</p>`);
      } else {
        const html = this.block(child, tight);
        if (html !== "") parts.push(html);
      }
    });
    const cls = box ? ' class="md-task"' : "";
    if (parts.length === 0) return `<li${cls}></li>`;
    const bare = (i: number) => tight && item.children[i]?.type === "paragraph";
    const open = bare(0) ? "" : "\n";
    const close = bare(item.children.length - 1) ? "" : "\n";
    return `<li${cls}>${open}${parts.join("\n")}${close}</li>`;
  }

  private table(b: Block): string {
    const width = b.header.length;
    const align = (k: number) => (b.aligns[k] ? ` align="${b.aligns[k]}"` : "");
    const cells = (row: string[], tag: string) =>
      Array.from({ length: width }, (_, k) => `<${tag}${align(k)}>${this.inline(row[k] ?? "")}</${tag}>`).join("");
    const head = b.header.every((cell) => cell === "") ? "" : `<thead><tr>${cells(b.header, "th")}</tr></thead>`;
    const body = b.rows.length ? `<tbody>${b.rows.map((row) => `<tr>${cells(row, "td")}</tr>`).join("")}</tbody>` : "";
    return `<div class="md-table-wrap"><table>${head}${body}</table></div>`;
  }

  // An HTML heading or paragraph: its content up to the closing tag, lines joined.
  private element(b: Block): string {
    const lines = b.content.split("\n");
    lines.pop();
    const joined = [lines[0].trim().replace(ELEMENT_OPEN, ""), ...lines.slice(1).map((l) => l.trim())].join(" ");
    const closing = new RegExp(`</${b.tag}\\s*>`, "i");
    const end = joined.search(closing);
    const html = this.inline((end >= 0 ? joined.slice(0, end) : joined).trim());
    const align = alignClass(b.attrs);
    if (b.tag === "p") {
      const cls = onlyImages(html, 1)
        ? align
          ? align.replace('class="', 'class="md-image-row ')
          : ' class="md-image-row"'
        : align;
      return `<p${cls}>${html}</p>`;
    }
    return this.heading(Number(b.tag[1]), html, align);
  }
}

// U+0001 to U+0004 are dropped and U+0000 stands for the replacement character.
function clean(text: string): string {
  return text.replace(/[\u0001-\u0004]/g, "");
}

export function renderMarkdown(text: string, options: RenderOptions = {}): string {
  const allowHtml = options.allowHtml ?? true;
  const { root, refs } = parseBlocks(clean(text), { allowHtml });
  return new Renderer(refs, options, allowHtml).document(root);
}

export function renderMessage(text: string): string {
  return renderMarkdown(text, { mentions: true, allowHtml: false });
}

export function renderChat(text: string): string {
  return renderMarkdown(text, { mentions: true, breaks: true, allowHtml: false });
}

// Flips the index-th task box in text order. The boxes are found by the same parse
// that renders them, so the n-th box on the page is the one flipped.
export function toggleTask(text: string, index: number): string {
  const { root } = parseBlocks(clean(text), { allowHtml: true });
  const boxes: TaskBox[] = [];
  const walk = (block: Block) => {
    if (block.type === "item") {
      const box = taskBox(block);
      if (box) boxes.push(box);
    }
    block.children.forEach(walk);
  };
  walk(root);
  const box = boxes[index];
  if (!box) return text;
  const lineStarts = [0];
  for (const m of text.matchAll(/\r\n|\n|\r/g)) lineStarts.push(m.index + m[0].length);
  const at = lineStarts[box.line - 1] + box.column;
  if (text[at] !== "[" || !" xX".includes(text[at + 1]) || text[at + 2] !== "]") return text;
  return text.slice(0, at + 1) + (text[at + 1] === " " ? "x" : " ") + text.slice(at + 2);
}
