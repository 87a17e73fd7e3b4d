// The board asks again 150 ms after the last change it hears of, and shows only the
// answer of its newest request.

export const REFRESH_DELAY_MS = 150;

export { Debounce, LatestOnly } from "../lib/hooks/latest";
