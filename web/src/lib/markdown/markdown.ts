// The page's Markdown renderer: a line-based block pass over an inline pass that
// works on escaped text, so nothing in a document can become unchecked markup.
import { carouselBlock } from "./carousel";
import { diagramBlock } from "./diagramBlock";
import { escapeHtml } from "./escape";
import { checkedPicture, readAttributes } from "./html";
import { renderInline } from "./inline";

export interface RenderOptions {
  mentions?: boolean;
  breaks?: boolean;
  allowHtml?: boolean;
}

const FENCE = /^(`{3,}|~{3,})\s*([A-Za-z0-9_+-]*)\s*$/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const RULE = /^([-*_])(?:\s*\1){2,}\s*$/;
const BULLET = /^[-*]\s+(.*)$/;
const NUMBERED = /^\d+[.)]\s+(.*)$/;
const TASK = /^\[([ xX])\](?:\s+(.*))?$/;
const DELIMITER = /^\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)+\|?$/;
const ALIGNS = new Set(["center", "left", "right"]);

function alignClass(attrs: string): string {
  const align = (readAttributes(attrs).get("align") ?? "").toLowerCase();
  return ALIGNS.has(align) ? ` class="md-align-${align}"` : "";
}

function tableCells(line: string): string[] {
  let row = line.trim();
  if (row.startsWith("|")) row = row.slice(1);
  if (row.endsWith("|")) row = row.slice(0, -1);
  return row.split("|").map((cell) => cell.trim());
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

export function renderMarkdown(text: string, options: RenderOptions = {}): string {
  const allowHtml = options.allowHtml ?? true;
  const inlineOptions = { mentions: options.mentions ?? false, allowHtml };
  const inline = (t: string) => renderInline(t, inlineOptions);
  const ids = new HeadingIds();
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const out: string[] = [];
  let paragraph: string[] = [];
  let list: "ul" | "ol" | null = null;
  let openDivs = 0;

  const flushParagraph = () => {
    if (paragraph.length === 0) return;
    const html = options.breaks ? paragraph.map(inline).join("<br>") : inline(paragraph.join(" "));
    paragraph = [];
    if (html.trim() === "") return;
    out.push(onlyImages(html, 2) ? `<p class="md-image-row">${html}</p>` : `<p>${html}</p>`);
  };
  const closeList = () => {
    if (list) out.push(`</${list}>`);
    list = null;
  };
  const startBlock = () => {
    flushParagraph();
    closeList();
  };
  // The id comes from the text the heading shows, so "[docs](https://…)" counts as "docs".
  const heading = (level: number, html: string, extraClass = "") => {
    const id = ids.next(shownText(html));
    out.push(`<h${level}${id ? ` id="${escapeHtml(id)}"` : ""}${extraClass}>${html}</h${level}>`);
  };

  for (let i = 0; i < lines.length; i++) {
    const raw = lines[i];
    const line = raw.trim();

    const fence = FENCE.exec(line);
    if (fence) {
      startBlock();
      const mark = fence[1][0];
      const closing = new RegExp(`^\\${mark}{${fence[1].length},}$`);
      const body: string[] = [];
      let j = i + 1;
      while (j < lines.length && !closing.test(lines[j].trim())) body.push(lines[j++]);
      i = j;
      const source = body.join("\n");
      const language = fence[2].toLowerCase();
      if (language === "diagram") out.push(diagramBlock(source));
      else if (language === "carousel") out.push(carouselBlock(source) ?? `<pre><code>${escapeHtml(source)}</code></pre>`);
      else out.push(`<pre><code>${escapeHtml(source)}</code></pre>`);
      continue;
    }

    if (allowHtml && line.startsWith("<!--")) {
      flushParagraph();
      let j = i;
      while (j < lines.length && !lines[j].includes("-->")) j++;
      i = j;
      continue;
    }

    if (allowHtml) {
      const div = /^<div\b([^>]*)>$/i.exec(line);
      if (div) {
        startBlock();
        out.push(`<div${alignClass(div[1])}>`);
        openDivs++;
        continue;
      }
      if (/^<\/div\s*>$/i.test(line)) {
        startBlock();
        if (openDivs > 0) {
          out.push("</div>");
          openDivs--;
        }
        continue;
      }
      if (/^<picture\b/i.test(line)) {
        let j = i;
        while (j < lines.length && !/<\/picture\s*>/i.test(lines[j])) j++;
        if (j < lines.length) {
          startBlock();
          out.push(checkedPicture(lines.slice(i, j + 1).join("\n")));
          i = j;
          continue;
        }
      }
      const element = /^<(h[1-6]|p)\b([^>]*)>/i.exec(line);
      if (element) {
        const tag = element[1].toLowerCase();
        const closing = new RegExp(`</${tag}\\s*>`, "i");
        let j = i;
        let found = -1;
        while (j < lines.length && (j === i || lines[j].trim() !== "")) {
          if (closing.test(j === i ? line.slice(element[0].length) : lines[j])) {
            found = j;
            break;
          }
          j++;
        }
        if (found >= 0) {
          startBlock();
          const joined = [line.slice(element[0].length), ...lines.slice(i + 1, found + 1).map((l) => l.trim())].join(" ");
          const inner = joined.slice(0, joined.search(closing)).trim();
          const html = inline(inner);
          const align = alignClass(element[2]);
          if (tag === "p") {
            const cls = onlyImages(html, 1)
              ? align
                ? align.replace('class="', 'class="md-image-row ')
                : ' class="md-image-row"'
              : align;
            out.push(`<p${cls}>${html}</p>`);
          } else {
            heading(Number(tag[1]), html, align);
          }
          i = found;
          continue;
        }
      }
    }

    if (line.includes("|") && i + 1 < lines.length && DELIMITER.test(lines[i + 1].trim())) {
      const header = tableCells(line);
      if (header.length >= 2 || tableCells(lines[i + 1]).length >= 2) {
        startBlock();
        const rows: string[][] = [];
        let j = i + 2;
        while (j < lines.length && lines[j].trim() !== "" && lines[j].includes("|")) rows.push(tableCells(lines[j++]));
        i = j - 1;
        const width = header.length;
        const cells = (row: string[], tag: string) =>
          Array.from({ length: width }, (_, k) => `<${tag}>${inline(row[k] ?? "")}</${tag}>`).join("");
        const head = header.every((cell) => cell === "") ? "" : `<thead><tr>${cells(header, "th")}</tr></thead>`;
        const body = rows.map((row) => `<tr>${cells(row, "td")}</tr>`).join("");
        out.push(`<div class="md-table-wrap"><table>${head}<tbody>${body}</tbody></table></div>`);
        continue;
      }
    }

    if (line === "") {
      flushParagraph();
      continue;
    }

    const head = HEADING.exec(line);
    if (head) {
      startBlock();
      heading(head[1].length, inline(head[2]));
      continue;
    }
    if (RULE.test(line)) {
      startBlock();
      out.push("<hr>");
      continue;
    }
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      flushParagraph();
      const kind = bullet ? "ul" : "ol";
      if (list !== kind) {
        closeList();
        out.push(`<${kind}>`);
        list = kind;
      }
      const item = (bullet ?? numbered)![1];
      const task = TASK.exec(item);
      if (task) {
        const checked = task[1].toLowerCase() === "x" ? " checked" : "";
        out.push(`<li class="md-task"><input type="checkbox" disabled${checked}> ${inline(task[2] ?? "")}</li>`);
      } else {
        out.push(`<li>${inline(item)}</li>`);
      }
      continue;
    }
    if (line.startsWith("> ") || line === ">") {
      startBlock();
      out.push(`<blockquote>${inline(line.slice(1).trim())}</blockquote>`);
      continue;
    }
    closeList();
    paragraph.push(line);
  }
  flushParagraph();
  closeList();
  while (openDivs-- > 0) out.push("</div>");
  return out.join("\n");
}

export function renderMessage(text: string): string {
  return renderMarkdown(text, { mentions: true, allowHtml: false });
}

export function renderChat(text: string): string {
  return renderMarkdown(text, { mentions: true, breaks: true, allowHtml: false });
}

// Flips the index-th task box in text order. It counts the items that render as task
// boxes (bulleted or numbered, outside code fences and comment blocks), so a box's place
// among the rendered ones names the line it came from.
export function toggleTask(text: string, index: number): string {
  const lines = text.split("\n");
  let seen = 0;
  let fence: RegExp | null = null;
  for (let i = 0; i < lines.length; i++) {
    const trimmed = lines[i].trim();
    if (fence) {
      if (fence.test(trimmed)) fence = null;
      continue;
    }
    const open = FENCE.exec(trimmed);
    if (open) {
      fence = new RegExp(`^\\${open[1][0]}{${open[1].length},}$`);
      continue;
    }
    if (trimmed.startsWith("<!--")) {
      while (i < lines.length && !lines[i].includes("-->")) i++;
      continue;
    }
    const box = /^(\s*(?:[-*]|\d+[.)])\s+\[)([ xX])\](?=\s|$)/.exec(lines[i]);
    if (!box || RULE.test(trimmed)) continue;
    if (seen++ === index) {
      const flipped = box[2] === " " ? "x" : " ";
      lines[i] = box[1] + flipped + lines[i].slice(box[1].length + 1);
      return lines.join("\n");
    }
  }
  return text;
}
