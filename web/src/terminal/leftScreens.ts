// The screen a terminal view leaves behind, shown by the next view of the same
// session until its own replay has something. Only the newest one is kept.
import type { ScreenModel } from "./screen";

const KEPT_SCROLLBACK = 40;

let left: { session: string; model: ScreenModel } | null = null;

export function leaveScreen(session: string, model: ScreenModel): void {
  model.compact(KEPT_SCROLLBACK);
  left = { session, model };
}

export function leftScreen(session: string): ScreenModel | null {
  return left?.session === session ? left.model : null;
}

export function forgetLeftScreensForTesting(): void {
  left = null;
}
