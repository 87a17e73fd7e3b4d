// A unified diff with new-side line numbers; numbered lines can be picked to comment on.
import { useEffect, useMemo, useRef, type MouseEvent } from "react";
import { diffLines, type LineRange } from "./diffModel";

export interface DiffTextProps {
  text: string;
  wrap: boolean;
  query: string;
  selection: LineRange | null;
  scrollTop?: number;
  onScroll?: (top: number) => void;
  onPick?: (line: number, shift: boolean) => void;
}

export function DiffText({ text, wrap, query, selection, scrollTop, onScroll, onPick }: DiffTextProps) {
  const lines = useMemo(() => diffLines(text), [text]);
  const box = useRef<HTMLDivElement | null>(null);
  const needle = query.trim().toLowerCase();

  // The stored place is taken back once the text is shown.
  const restored = useRef(false);
  useEffect(() => {
    if (restored.current || !box.current || lines.length === 0) return;
    restored.current = true;
    if (scrollTop) box.current.scrollTop = scrollTop;
  }, [lines, scrollTop]);

  const pick = (event: MouseEvent, line: number | null) => {
    if (line === null) return;
    event.preventDefault();
    onPick?.(line, event.shiftKey);
  };

  return (
    <div
      ref={box}
      className="diff-text"
      data-testid="diff-text"
      onScroll={(e) => onScroll?.((e.currentTarget as HTMLDivElement).scrollTop)}
    >
      <pre className={wrap ? "diff-pre wrap" : "diff-pre"}>
        {lines.map((line, i) => {
          const hit = needle !== "" && line.text.toLowerCase().includes(needle);
          const chosen = selection !== null && line.number !== null && line.number >= selection.start && line.number <= selection.end;
          const cls = ["diff-line", `diff-${line.kind}`, hit ? "diff-hit" : "", chosen ? "diff-selected" : ""].filter(Boolean).join(" ");
          return (
            <div
              key={i}
              className={cls}
              data-line={line.number ?? undefined}
              data-kind={line.kind}
              onMouseDown={(e) => pick(e, line.number)}
            >
              <span className="diff-number" aria-hidden="true">
                {line.number ?? ""}
              </span>
              <span className="diff-code">{line.text}</span>
            </div>
          );
        })}
      </pre>
    </div>
  );
}
