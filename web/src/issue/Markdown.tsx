// A small Markdown reader for issue descriptions: headings, lists, quotes, code
// blocks, paragraphs and inline code, bold, italics and web links. It builds React
// elements only, so nothing in the text can become markup.
import type { ReactNode } from "react";

const INLINE = /(`[^`]+`)|(\*\*[^*]+\*\*)|(\*[^*\s][^*]*\*)|(\[[^\]]+\]\((https?:\/\/[^\s)]+)\))/;

export function inline(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  let rest = text;
  let n = 0;
  for (;;) {
    const hit = INLINE.exec(rest);
    if (!hit) break;
    if (hit.index > 0) out.push(rest.slice(0, hit.index));
    const [whole, code, bold, em, link, href] = hit;
    if (code) out.push(<code key={n++}>{code.slice(1, -1)}</code>);
    else if (bold) out.push(<strong key={n++}>{inline(bold.slice(2, -2))}</strong>);
    else if (em) out.push(<em key={n++}>{inline(em.slice(1, -1))}</em>);
    else if (link) {
      const label = link.slice(1, link.indexOf("]("));
      out.push(
        <a key={n++} href={href} target="_blank" rel="noreferrer noopener">
          {label}
        </a>,
      );
    }
    rest = rest.slice(hit.index + whole.length);
  }
  if (rest) out.push(rest);
  return out;
}

export function Markdown({ text }: { text: string }) {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const blocks: ReactNode[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.trim() === "") {
      i++;
      continue;
    }
    if (line.startsWith("```")) {
      const code: string[] = [];
      i++;
      while (i < lines.length && !lines[i].startsWith("```")) code.push(lines[i++]);
      i++;
      blocks.push(
        <pre key={blocks.length}>
          <code>{code.join("\n")}</code>
        </pre>,
      );
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    if (heading) {
      const level = Math.min(heading[1].length + 2, 6);
      const Tag = `h${level}` as "h3";
      blocks.push(<Tag key={blocks.length}>{inline(heading[2])}</Tag>);
      i++;
      continue;
    }
    const listItem = /^\s*(?:[-*+]|(\d+)[.)])\s+(.*)$/;
    if (listItem.test(line)) {
      const ordered = listItem.exec(line)![1] !== undefined;
      const items: ReactNode[] = [];
      while (i < lines.length && listItem.test(lines[i])) {
        items.push(<li key={items.length}>{inline(listItem.exec(lines[i])![2])}</li>);
        i++;
      }
      blocks.push(ordered ? <ol key={blocks.length}>{items}</ol> : <ul key={blocks.length}>{items}</ul>);
      continue;
    }
    if (line.startsWith(">")) {
      const quoted: string[] = [];
      while (i < lines.length && lines[i].startsWith(">")) quoted.push(lines[i++].replace(/^>\s?/, ""));
      blocks.push(<blockquote key={blocks.length}>{inline(quoted.join(" "))}</blockquote>);
      continue;
    }
    const paragraph: string[] = [];
    while (i < lines.length && lines[i].trim() !== "" && !/^(```|#{1,6}\s|>|\s*(?:[-*+]|\d+[.)])\s)/.test(lines[i]))
      paragraph.push(lines[i++]);
    blocks.push(<p key={blocks.length}>{inline(paragraph.join(" "))}</p>);
  }
  return <div className="markdown">{blocks}</div>;
}
