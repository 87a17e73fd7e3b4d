// Rendered Markdown in a screen: the checked HTML, local images loaded through the
// loader the screen gives (none: they show their alt text), clicks on references
// handed to the screen; web links leave the app.
import { useEffect, useMemo, useRef, type MouseEvent } from "react";
import { openClickOutside } from "../openOutside";
import { loadLocalImages, parseReference, type Reference } from "./dom";
import { isWebAddress } from "./escape";
import { renderMarkdown, type RenderOptions } from "./markdown";

const noLoader = (): Promise<string> => Promise.reject(new Error("no image loader"));

export interface MarkdownProps {
  text: string;
  options?: RenderOptions;
  loadImage?: (path: string) => Promise<string>;
  onReference?: (reference: Reference) => void;
  onFileLink?: (path: string) => void;
  className?: string;
}

export function Markdown({ text, options, loadImage, onReference, onFileLink, className }: MarkdownProps) {
  const box = useRef<HTMLDivElement>(null);
  const { mentions, breaks, allowHtml } = options ?? {};
  const html = useMemo(() => renderMarkdown(text, { mentions, breaks, allowHtml }), [text, mentions, breaks, allowHtml]);
  useEffect(() => {
    if (!box.current) return;
    return loadLocalImages(box.current, loadImage ?? noLoader);
  }, [html, loadImage]);
  const click = (event: MouseEvent<HTMLDivElement>) => {
    // Without a handler of its own the click is left to the shell, which routes references.
    const reference = onReference ? parseReference(event.target) : null;
    if (reference) {
      event.preventDefault();
      onReference?.(reference);
      return;
    }
    const file = event.target instanceof Element ? event.target.closest(".md-file-link") : null;
    if (file) {
      event.preventDefault();
      onFileLink?.(file.getAttribute("data-file-path") ?? "");
      return;
    }
    const web = event.target instanceof Element ? event.target.closest("a[target=_blank]") : null;
    const href = web?.getAttribute("href") ?? "";
    if (isWebAddress(href)) openClickOutside(event, href);
  };
  return (
    <div
      ref={box}
      className={className ? `markdown ${className}` : "markdown"}
      onClick={click}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
