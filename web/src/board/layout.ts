// How the board's columns fit its width, what lies hidden at either edge, and the
// one-word state line of a card's mission.

export const MIN_COLUMN = 148;
export const PEEK = 28;
export const PEEKING_AT_MOST = 40;

export interface Fit {
  columnWidth: number;
  /** How many whole columns the width shows at once. */
  whole: number;
}

/** All columns share the width when they fit; else whole columns plus a 28 px peek of the next. */
export function fitColumns(width: number, count: number): Fit {
  if (count <= 0) return { columnWidth: MIN_COLUMN, whole: 0 };
  if (count * MIN_COLUMN <= width) return { columnWidth: width / count, whole: count };
  const whole = Math.max(1, Math.floor((width - PEEK) / MIN_COLUMN));
  return { columnWidth: Math.max(MIN_COLUMN, (width - PEEK) / whole), whole };
}

export interface Pill {
  /** The column the pill brings into view. */
  index: number;
  /** How many more hidden columns on that side have cards. */
  more: number;
}

export interface Edges {
  left: Pill | null;
  right: Pill | null;
  fadeLeft: boolean;
  fadeRight: boolean;
  peeking: boolean[];
}

/** What the scroll position hides: per side the nearest hidden column with cards. */
export function hiddenEdges(scrollLeft: number, width: number, columnWidth: number, counts: readonly number[]): Edges {
  const visible = counts.map((_, i) => {
    const start = i * columnWidth;
    const end = start + columnWidth;
    return Math.max(0, Math.min(end, scrollLeft + width) - Math.max(start, scrollLeft));
  });
  const hidden = visible.map((v) => v < columnWidth - 1);
  const leftHidden = counts.map((_, i) => i).filter((i) => hidden[i] && i * columnWidth < scrollLeft);
  const rightHidden = counts.map((_, i) => i).filter((i) => hidden[i] && (i + 1) * columnWidth > scrollLeft + width);
  const pill = (indexes: number[]): Pill | null => {
    const withCards = indexes.filter((i) => counts[i] > 0);
    return withCards.length === 0 ? null : { index: withCards[0], more: withCards.length - 1 };
  };
  return {
    left: pill([...leftHidden].reverse()),
    right: pill(rightHidden),
    fadeLeft: leftHidden.length > 0,
    fadeRight: rightHidden.length > 0,
    peeking: visible.map((v) => v <= PEEKING_AT_MOST),
  };
}

export interface MissionRow {
  id: number;
  phase?: string;
  stuck?: boolean;
  blocked?: string | null;
  stage?: string;
  resting?: boolean;
  place?: number | null;
  wait?: string;
  queued?: boolean;
  finished?: boolean;
  drafting?: boolean;
}

/** The words key (and argument) of a mission's one-word state, the first that applies. */
export function missionState(m: MissionRow): { key: string; args?: unknown[] } | { text: string } {
  if (m.phase === "paused") return { key: "missionPaused" };
  if (m.stuck) return { key: "missionStuck" };
  if (m.blocked || m.phase === "conflict") return { key: "missionNotMerged" };
  if (m.stage) return { text: m.stage };
  if (m.phase === "onHold" || (m.resting && m.phase === "working")) return { key: "issueWaiting" };
  if (m.phase === "waiting") return { key: "missionWaitingToMerge", args: [m.place ?? 1] };
  if (m.wait === "memory") return { key: "waitMemory" };
  if (m.wait === "place") return { key: "waitPlace" };
  if (m.queued) return { key: "missionQueued" };
  if (m.phase === "notStarted") return { key: "missionPreparing" };
  if (m.finished) return { key: "missionTesting" };
  if (m.drafting) return { key: "missionDrafting" };
  return { key: "missionWorking" };
}

export const CARD_ESTIMATE = 112;
export const LAZY_MARGIN = 120;

export interface LazyWindow {
  start: number;
  end: number;
  /** Space kept for the cards left out above and below. */
  before: number;
  after: number;
}

/**
 * The cards of a long column worth building: those within 120 px above and below the
 * part in view. A card not measured yet counts as the average measured height, else 112 px.
 * `top` and `bottom` are the list's visible span in its own coordinates.
 */
export function lazyWindow(heights: readonly (number | undefined)[], top: number, bottom: number): LazyWindow {
  const measured = heights.filter((h): h is number => h !== undefined);
  const estimate = measured.length > 0 ? measured.reduce((a, b) => a + b, 0) / measured.length : CARD_ESTIMATE;
  const from = top - LAZY_MARGIN;
  const to = bottom + LAZY_MARGIN;
  let y = 0;
  let start = heights.length;
  let end = heights.length;
  let before = 0;
  for (let i = 0; i < heights.length; i++) {
    const h = heights[i] ?? estimate;
    if (start === heights.length && y + h >= from) {
      start = i;
      before = y;
    }
    if (y > to) {
      end = i;
      break;
    }
    y += h;
  }
  let total = y;
  for (let i = end; i < heights.length; i++) total += heights[i] ?? estimate;
  if (start === heights.length) return { start, end: start, before: total, after: 0 };
  const drawnUntil = heights.slice(0, end).reduce<number>((sum, h) => sum + (h ?? estimate), 0);
  return { start, end, before, after: total - drawnUntil };
}

/** The state as the words of the page say it. */
export function missionStateText(m: MissionRow, words: Record<string, unknown>): string {
  const state = missionState(m);
  if ("text" in state) return state.text;
  const word = words[state.key];
  return typeof word === "function" ? String(word(...(state.args ?? []))) : String(word ?? "");
}
