// The pure rules of the headquarters chat: which orders it shows, in which order, and
// what each order's answer says.
import type { HqOrder } from "../api/hq";

export const HISTORY_PAGE = 40;
export const MOST_PICTURES = 6;

/** The orders of both lists once each, oldest first; `newer` wins where both hold an id. */
export function mergeOrders(older: readonly HqOrder[], newer: readonly HqOrder[]): HqOrder[] {
  const byId = new Map<number, HqOrder>();
  for (const order of older) byId.set(order.id, order);
  for (const order of newer) byId.set(order.id, order);
  return [...byId.values()].sort((a, b) => a.id - b.id);
}

/** The id to ask older orders before: the smallest shown, or null when none is shown. */
export function oldestId(orders: readonly HqOrder[]): number | null {
  return orders.length === 0 ? null : Math.min(...orders.map((o) => o.id));
}

export type AnswerState = "thinking" | "running" | "failed" | "held" | "answered";

export function answerState(order: HqOrder): AnswerState {
  if (order.held) return "held";
  if (order.kind === "thinking") return "thinking";
  if (order.kind === "run" && order.run === "running") return "running";
  if (order.kind === "run" && order.run === "failed") return "failed";
  return "answered";
}

/** The answer's text: the reply, else its one line. */
export function answerText(order: HqOrder): string {
  const reply = (order.reply ?? "").trim();
  return reply !== "" ? reply : (order.line ?? "").trim();
}

/** What the composer may send: the trimmed text, or null while nothing is to be sent. */
export function sendable(text: string, pictures: readonly string[], staging: boolean): string | null {
  if (staging) return null;
  const trimmed = text.trim();
  if (trimmed === "" && pictures.length === 0) return null;
  return trimmed;
}

/** A "hub-changed" event the overview follows: no areas, or one of its own. */
export function concernsHq(areas: readonly string[]): boolean {
  return areas.length === 0 || areas.some((a) => a === "" || a === "hq" || a === "missions" || a === "settings");
}

/** "09:05" of an hour and minute. */
export function clock(hour: number, minute: number): string {
  return `${String(hour).padStart(2, "0")}:${String(minute).padStart(2, "0")}`;
}
