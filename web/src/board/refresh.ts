// The board asks again 150 ms after the last change it hears of, and shows only the
// answer of its newest request.

export const REFRESH_DELAY_MS = 150;

export { Debounce, LatestOnly } from "../lib/hooks/latest";

/** "Error: x" → "x": a rejection as the one sentence a user reads. */
export function sentence(err: unknown): string {
  const text = err instanceof Error ? err.message : String(err ?? "");
  return text.replace(/^Error: /, "");
}
