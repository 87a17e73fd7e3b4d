// The Markdown preview of a file tab: headings (with ids for in-document anchors),
// lists, quotes, code blocks, paragraphs, inline code, bold, italics, links and local
// pictures. It builds React elements only, so nothing in the text becomes markup.
import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { openOutside } from "../lib/openOutside";
import { resolveRelativeFilePath } from "./fileTabModel";

export interface MarkdownProps {
  text: string;
  path: string;
  loadImage(path: string): Promise<string>;
  onOpenFile(path: string): void;
}

const INLINE = /(`[^`]+`)|(\*\*[^*]+\*\*)|(\*[^*\s][^*]*\*)|(!?\[[^\]]*\]\([^\s)]+\))/;

function isWeb(href: string): boolean {
  return /^(https?:|mailto:)/i.test(href);
}

export function slug(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s-]/gu, "")
    .replace(/\s+/g, "-");
}

function LocalImage({ src, alt, path, loadImage }: { src: string; alt: string; path: string; loadImage: MarkdownProps["loadImage"] }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let made: string | null = null;
    loadImage(resolveRelativeFilePath(path, src)).then(
      (address) => {
        made = address;
        if (live) setUrl(address);
        else URL.revokeObjectURL(address);
      },
      () => undefined,
    );
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [src, path, loadImage]);
  return url ? <img src={url} alt={alt} /> : <span>{alt}</span>;
}

function inline(text: string, props: MarkdownProps): ReactNode[] {
  const out: ReactNode[] = [];
  let rest = text;
  let n = 0;
  for (;;) {
    const hit = INLINE.exec(rest);
    if (!hit) break;
    if (hit.index > 0) out.push(rest.slice(0, hit.index));
    const [whole, code, bold, em, link] = hit;
    if (code) out.push(<code key={n++}>{code.slice(1, -1)}</code>);
    else if (bold) out.push(<strong key={n++}>{inline(bold.slice(2, -2), props)}</strong>);
    else if (em) out.push(<em key={n++}>{inline(em.slice(1, -1), props)}</em>);
    else if (link) {
      const picture = link.startsWith("!");
      const body = picture ? link.slice(1) : link;
      const label = body.slice(1, body.indexOf("]("));
      const href = body.slice(body.indexOf("](") + 2, -1);
      if (picture) {
        out.push(
          isWeb(href) ? <img key={n++} src={href} alt={label} /> : <LocalImage key={n++} src={href} alt={label} path={props.path} loadImage={props.loadImage} />,
        );
      } else {
        out.push(
          <a key={n++} href={href} data-href={href} {...(isWeb(href) ? { target: "_blank", rel: "noreferrer noopener" } : {})}>
            {label}
          </a>,
        );
      }
    }
    rest = rest.slice(hit.index + whole.length);
  }
  if (rest) out.push(rest);
  return out;
}

export function FileMarkdown(props: MarkdownProps) {
  const lines = props.text.split("\n");
  const blocks: ReactNode[] = [];
  let i = 0;
  let key = 0;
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
        <pre key={key++}>
          <code>{code.join("\n")}</code>
        </pre>,
      );
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    if (heading) {
      const Tag = `h${heading[1].length}` as "h1";
      blocks.push(
        <Tag key={key++} id={slug(heading[2])}>
          {inline(heading[2], props)}
        </Tag>,
      );
      i++;
      continue;
    }
    if (/^\s*([-*+]|\d+\.)\s+/.test(line)) {
      const ordered = /^\s*\d+\./.test(line);
      const items: ReactNode[] = [];
      while (i < lines.length && /^\s*([-*+]|\d+\.)\s+/.test(lines[i])) {
        items.push(<li key={items.length}>{inline(lines[i].replace(/^\s*([-*+]|\d+\.)\s+/, ""), props)}</li>);
        i++;
      }
      blocks.push(ordered ? <ol key={key++}>{items}</ol> : <ul key={key++}>{items}</ul>);
      continue;
    }
    if (line.startsWith(">")) {
      const quoted: string[] = [];
      while (i < lines.length && lines[i].startsWith(">")) quoted.push(lines[i++].replace(/^>\s?/, ""));
      blocks.push(<blockquote key={key++}>{inline(quoted.join(" "), props)}</blockquote>);
      continue;
    }
    const paragraph: string[] = [];
    while (i < lines.length && lines[i].trim() !== "" && !/^(#{1,6}\s|```|>|\s*([-*+]|\d+\.)\s)/.test(lines[i]))
      paragraph.push(lines[i++]);
    blocks.push(<p key={key++}>{inline(paragraph.join(" "), props)}</p>);
  }

  // Anchors scroll inside the preview, links to other files open them in the page and
  // web and mail links leave the app.
  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const anchor = (event.target as HTMLElement).closest("a[data-href]");
    if (!anchor) return;
    const href = anchor.getAttribute("data-href") ?? "";
    event.preventDefault();
    if (isWeb(href)) {
      void openOutside(href);
      return;
    }
    if (href.startsWith("#")) {
      const id = decodeURIComponent(href.slice(1));
      const target = Array.from(event.currentTarget.querySelectorAll("[id]")).find((element) => element.id === id);
      target?.scrollIntoView({ behavior: "smooth", block: "start" });
      return;
    }
    props.onOpenFile(resolveRelativeFilePath(props.path, href));
  };

  return (
    <div className="file-markdown" onClick={onClick}>
      {blocks}
    </div>
  );
}
