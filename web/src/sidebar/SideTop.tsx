// The row of the window's global pages at the top of the sidebar, each with its
// count: unread mail on Mail, today's items on Calendar, what waits on the alerts page.
// The row fits itself to the sidebar's width: one or two lines, with or without words.
import { useCallback, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { useWords } from "../i18n";
import { Symbol } from "../lib/symbols";
import { isBuiltPage } from "../shell/pages";
import { countText } from "../shell/readers/useShellCounters";

export type TopPage = "mail" | "calendar" | "crm" | "bots" | "db" | "alerts";

export interface SideTopProps {
  selected: string | null;
  hidden: string[] | null;
  mailUnread: number;
  today?: number;
  waiting: number;
  onOpen(page: TopPage): void;
}

const ALL_PAGES: TopPage[] = ["mail", "calendar", "crm", "bots", "db", "alerts"];

/** The top row's pages that the center can open, in their order. */
export function topPages(): TopPage[] {
  return ALL_PAGES.filter((p) => isBuiltPage(p));
}

export interface TopFit {
  lines: 1 | 2;
  words: boolean;
  /** Column widths in px; empty before the row was measured. */
  columns: number[];
}

const GAP = 2;
const TOLERANCE = 0.5;

/** A button's width: its word and count (with 4 px between) inside its padding, or the bare symbol. */
export function buttonNeed(wordPx: number, countPx: number | null, words: boolean): number {
  if (!words) return 28;
  return 22 + Math.ceil(wordPx + (countPx === null ? 0 : countPx + 4)) + 8 + 2;
}

function columnNeeds(needs: number[], lines: 1 | 2): number[] {
  if (lines === 1) return needs;
  const first = Math.ceil(needs.length / 2);
  return needs.slice(0, first).map((n, i) => Math.max(n, needs[first + i] ?? 0));
}

/** The row's width less the gaps, shared among columns by their needs. */
export function shareColumns(needs: number[], room: number): number[] {
  const total = needs.reduce((a, b) => a + b, 0);
  if (total > room + TOLERANCE) return needs.map((n) => Math.floor((n * room) / total));
  if (total === room) return [...needs];
  const out = new Array<number>(needs.length).fill(0);
  let open = needs.map((_, i) => i);
  let left = room;
  for (;;) {
    const share = left / open.length;
    const big = open.filter((i) => needs[i] > share);
    if (big.length === 0 || big.length === open.length) break;
    for (const i of big) {
      out[i] = needs[i];
      left -= needs[i];
    }
    open = open.filter((i) => !big.includes(i));
  }
  const each = Math.floor(left / open.length);
  let spare = Math.floor(left) - each * open.length;
  for (const i of open) {
    out[i] = each + (spare > 0 ? 1 : 0);
    spare--;
  }
  return out;
}

/** How the row shows in `width` px, given each button's need with words. */
export function fitTopRow(wordNeeds: number[], width: number): TopFit {
  const count = wordNeeds.length;
  if (!(width > 0)) return { lines: count >= 4 ? 2 : 1, words: true, columns: [] };
  const tries: { lines: 1 | 2; words: boolean }[] = [
    { lines: 1, words: true },
    { lines: 2, words: true },
    { lines: 1, words: false },
    { lines: 2, words: false },
  ];
  const bare = wordNeeds.map(() => buttonNeed(0, null, false));
  for (const t of tries) {
    if (t.lines === 1 && t.words && count >= 6 && width < 360) continue;
    const cols = columnNeeds(t.words ? wordNeeds : bare, t.lines);
    const room = width - GAP * (cols.length - 1);
    if (cols.reduce((a, b) => a + b, 0) <= room + TOLERANCE) return { ...t, columns: shareColumns(cols, room) };
  }
  const cols = columnNeeds(bare, 2);
  return { lines: 2, words: false, columns: shareColumns(cols, width - GAP * (cols.length - 1)) };
}

// The width a text takes in the row's own font, from a span laid out out of sight.
function textWidth(row: HTMLElement, text: string, className: string): number {
  const probe = document.createElement("span");
  probe.className = className;
  probe.textContent = text;
  probe.style.cssText = "position:absolute;visibility:hidden;white-space:nowrap;left:-9999px;top:0";
  row.appendChild(probe);
  const width = probe.getBoundingClientRect().width;
  probe.remove();
  return width;
}

export function SideTop({ selected, hidden, mailUnread, today = 0, waiting, onOpen }: SideTopProps) {
  const w = useWords();
  const counts: Record<TopPage, number> = { mail: mailUnread, calendar: today, crm: 0, bots: 0, db: 0, alerts: waiting };
  const labels: Record<TopPage, string> = {
    mail: w.mail,
    calendar: w.calendar,
    crm: w.crm,
    bots: w.bots,
    db: "DB",
    alerts: w.alerts,
  };
  const stored = (p: TopPage) => (p === "db" ? "data" : p);
  // A hidden page still shows while it is open or has something to show.
  const shown = topPages().filter((p) => !(hidden ?? []).includes(stored(p)) || selected === p || counts[p] > 0);

  const row = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState<TopFit>(() => fitTopRow(shown.map(() => 0), 0));
  const wordsShown = useRef(true);
  const skipped = useRef(false);
  const key = shown.map((p) => `${labels[p]}:${countText(counts[p])}`).join("|");

  const measure = useCallback(() => {
    const el = row.current;
    if (!el) return;
    if (document.hidden) {
      skipped.current = true;
      return;
    }
    const style = getComputedStyle(el);
    const needs = shown.map((p) => {
      const count = countText(counts[p]);
      const word = textWidth(el, labels[p], "side-top-button side-top-word");
      return buttonNeed(word, count ? Math.max(16, textWidth(el, count, "side-top-count") + 8) : null, true);
    });
    const inner = el.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
    const next = fitTopRow(needs, inner);
    if (next.words !== wordsShown.current) {
      wordsShown.current = next.words;
      console.info(`[sidebar] top line words ${next.words ? "shown" : "hidden"}`);
    }
    setFit((old) =>
      old.lines === next.lines && old.words === next.words && old.columns.join() === next.columns.join() ? old : next,
    );
    // The key names everything measured; the labels and counts are read through it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  useLayoutEffect(() => {
    measure();
    const el = row.current;
    let observer: ResizeObserver | null = null;
    if (el && typeof ResizeObserver === "function") {
      observer = new ResizeObserver(() => measure());
      observer.observe(el);
    }
    let live = true;
    void document.fonts?.ready.then(() => live && measure());
    const visible = () => {
      if (!document.hidden && skipped.current) {
        skipped.current = false;
        measure();
      }
    };
    document.addEventListener("visibilitychange", visible);
    return () => {
      live = false;
      observer?.disconnect();
      document.removeEventListener("visibilitychange", visible);
    };
  }, [measure]);

  if (shown.length === 0) return null;
  const grid: CSSProperties | undefined =
    fit.lines === 2
      ? {
          display: "grid",
          gridTemplateColumns: fit.columns.length ? fit.columns.map((c) => `${c}px`).join(" ") : `repeat(${Math.ceil(shown.length / 2)}, 1fr)`,
          gridAutoFlow: "row",
        }
      : undefined;
  return (
    <div
      ref={row}
      className="side-top"
      role="toolbar"
      aria-label={w.pagesInSidebar}
      data-lines={fit.lines}
      data-words={fit.words ? "shown" : "hidden"}
      style={grid}
    >
      {shown.map((page) => {
        const label = labels[page];
        const count = countText(counts[page]);
        const tip = count ? `${label}, ${count}` : label;
        const spoken = count && page === "mail" ? `${label}, ${w.mailUnreadSpoken(count)}` : tip;
        return (
          <button
            key={page}
            type="button"
            className="side-top-button"
            data-page={page}
            aria-current={selected === page ? "page" : undefined}
            title={tip}
            aria-label={spoken}
            onClick={() => onOpen(page)}
          >
            <Symbol name={page} size={14} />
            {fit.words ? <span className="side-top-word">{label}</span> : null}
            {count ? <span className="side-top-count" data-testid={`count-${page}`}>{count}</span> : null}
          </button>
        );
      })}
    </div>
  );
}
