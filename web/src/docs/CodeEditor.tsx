// The plain-text editor: a text area with two-space indentation keys, indentation
// carried to a new line, and an optional line-number gutter that follows the text's
// scrolling and, when wrapping, each wrapped line's height.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type CSSProperties } from "react";
import { paletteClass, useForcedPalette } from "../lib/display";
import { isComposing } from "../lib/keys";

export interface CodeEditorProps {
  value: string;
  onChange(text: string): void;
  label: string;
  showLineNumbers?: boolean;
  wrap?: boolean;
  onCursorChange?(line: number, column: number): void;
  initialScrollTop?: number;
  onScrollChange?(scrollTop: number): void;
}

export interface Edit {
  text: string;
  start: number;
  end: number;
}

const INDENT = "  ";

/** Tab: the selection becomes two spaces, the caret just after them. */
export function indentEdit(text: string, start: number, end: number): Edit {
  const at = start + INDENT.length;
  return { text: text.slice(0, start) + INDENT + text.slice(end), start: at, end: at };
}

/** Shift+Tab: every line from the selection's first to its end loses up to two leading spaces. */
export function outdentEdit(text: string, start: number, end: number): Edit {
  const lineStart = text.lastIndexOf("\n", start - 1) + 1;
  // Whole lines: a caret before the spaces still outdents its line.
  const nextBreak = text.indexOf("\n", end);
  const lineEnd = nextBreak < 0 ? text.length : nextBreak;
  const lines = text.slice(lineStart, lineEnd).split("\n");
  let removed = 0;
  let removedFirst = 0;
  const kept = lines.map((line, index) => {
    const spaces = line.startsWith(INDENT) ? 2 : line.startsWith(" ") ? 1 : 0;
    if (index === 0) removedFirst = spaces;
    removed += spaces;
    return line.slice(spaces);
  });
  return {
    text: text.slice(0, lineStart) + kept.join("\n") + text.slice(lineEnd),
    start: Math.max(lineStart, start - removedFirst),
    end: Math.max(lineStart, end - removed),
  };
}

/** Enter on an indented line: a line feed and the same run of spaces and tabs; none otherwise. */
export function newlineEdit(text: string, start: number, end: number): Edit | null {
  const lineStart = text.lastIndexOf("\n", start - 1) + 1;
  const indent = /^[ \t]+/.exec(text.slice(lineStart, start))?.[0];
  if (!indent) return null;
  const inserted = `\n${indent}`;
  const at = start + inserted.length;
  return { text: text.slice(0, start) + inserted + text.slice(end), start: at, end: at };
}

/** The caret's line and column, both from 1. */
export function caretPlace(text: string, caret: number): { line: number; column: number } {
  const before = text.slice(0, caret);
  const lastBreak = before.lastIndexOf("\n");
  let line = 1;
  for (const c of before) if (c === "\n") line++;
  return { line, column: before.length - lastBreak };
}

export function CodeEditor({
  value,
  onChange,
  label,
  showLineNumbers = false,
  wrap = false,
  onCursorChange,
  initialScrollTop,
  onScrollChange,
}: CodeEditorProps) {
  const area = useRef<HTMLTextAreaElement | null>(null);
  const rows = useRef<HTMLDivElement | null>(null);
  const measure = useRef<HTMLDivElement | null>(null);
  const scrolled = useRef(false);
  const [caretLine, setCaretLine] = useState(1);
  const [width, setWidth] = useState(0);
  const palette = useForcedPalette();
  const lines = value.split("\n");

  const track = useCallback(() => {
    const el = area.current;
    if (!el) return;
    const place = caretPlace(el.value, el.selectionStart);
    setCaretLine(place.line);
    onCursorChange?.(place.line, place.column);
  }, [onCursorChange]);

  // The new text reaches the caller first; the selection follows once it is drawn.
  const apply = (edit: Edit) => {
    onChange(edit.text);
    requestAnimationFrame(() => {
      const el = area.current;
      if (!el) return;
      el.setSelectionRange(edit.start, edit.end);
      track();
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.defaultPrevented || isComposing(event)) return;
    const el = event.currentTarget;
    const { selectionStart: start, selectionEnd: end } = el;
    if (event.key === "Tab" && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      apply(event.shiftKey ? outdentEdit(el.value, start, end) : indentEdit(el.value, start, end));
      return;
    }
    if (event.key === "Enter" && !event.ctrlKey && !event.metaKey && !event.altKey) {
      const edit = newlineEdit(el.value, start, end);
      if (!edit) return;
      event.preventDefault();
      apply(edit);
    }
  };

  const moveGutter = (top: number) => {
    if (rows.current) rows.current.style.transform = `translateY(${-top}px)`;
  };

  useLayoutEffect(() => {
    const el = area.current;
    if (scrolled.current || !el || !initialScrollTop || initialScrollTop <= 0) return;
    scrolled.current = true;
    el.scrollTop = initialScrollTop;
    moveGutter(el.scrollTop);
  }, [initialScrollTop]);

  // The text area's width decides where lines wrap.
  useEffect(() => {
    const el = area.current;
    if (!el || !showLineNumbers || !wrap || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, [showLineNumbers, wrap]);

  useLayoutEffect(() => {
    const container = rows.current;
    if (!container) return;
    const rowElements = Array.from(container.children) as HTMLElement[];
    if (!wrap) {
      for (const row of rowElements) row.style.height = "";
      return;
    }
    const el = area.current;
    const box = measure.current;
    if (!el || !box) return;
    const style = getComputedStyle(el);
    const inner = el.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
    if (!(inner > 0)) return;
    box.style.width = `${inner}px`;
    box.style.tabSize = style.tabSize;
    box.style.letterSpacing = style.letterSpacing;
    for (const line of lines) {
      const block = document.createElement("div");
      if (line === "") block.appendChild(document.createElement("br"));
      else block.textContent = line;
      box.appendChild(block);
    }
    const heights = Array.from(box.children).map((block) => (block as HTMLElement).getBoundingClientRect().height);
    box.replaceChildren();
    rowElements.forEach((row, index) => {
      row.style.height = heights[index] > 0 ? `${heights[index]}px` : "";
    });
  });

  const forced: CSSProperties | undefined = palette
    ? ({
        background: palette.canvas,
        color: palette.canvasText,
        caretColor: palette.canvasText,
        borderColor: palette.canvasText,
        "--forced-highlight": palette.highlight,
        "--forced-highlight-text": palette.highlightText,
      } as CSSProperties)
    : undefined;

  const editor = (
    <textarea
      ref={area}
      className={["editor", palette ? "hc" : "", wrap ? "wrap" : ""].filter(Boolean).join(" ")}
      data-theme={palette ? paletteClass(palette) : undefined}
      style={forced}
      aria-label={label}
      value={value}
      spellCheck={false}
      wrap={wrap ? "soft" : "off"}
      onChange={(event) => {
        onChange(event.target.value);
        track();
      }}
      onKeyDown={onKeyDown}
      onKeyUp={track}
      onClick={track}
      onScroll={(event) => {
        const top = event.currentTarget.scrollTop;
        moveGutter(top);
        onScrollChange?.(top);
      }}
    />
  );
  if (!showLineNumbers) return editor;
  return (
    <div className="code-editor-wrap" data-testid="code-editor-wrap" data-width={width || undefined}>
      {wrap && <div className="code-measure" ref={measure} aria-hidden="true" />}
      <div className="code-gutter" aria-hidden="true">
        <div data-testid="gutter-rows" ref={rows}>
          {lines.map((_, index) => (
            <div key={index} className={index + 1 === caretLine ? "gutter-line active" : "gutter-line"}>
              {index + 1}
            </div>
          ))}
        </div>
      </div>
      {editor}
    </div>
  );
}
