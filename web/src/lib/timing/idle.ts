// The idle clean-ups of the main window: ten seconds into the background, then every
// minute while it stays there, and every two minutes of a focused window nobody
// touches, the page drops what it can rebuild and asks the desktop program to give
// memory back.
import { runCleaners } from "./cleaners";
import { inBackground } from "./watches";

export interface IdleHooks {
  // What the shell drops: its last board, the center's saved states without drafts,
  // the preloaded first board; the last two answer how much they dropped.
  forgetBoard(): void;
  dropCenter(): number;
  dropPreloaded(): number;
  // Asks the desktop program to give memory back; its answer and failures are ignored.
  collect(clearUndo: boolean): Promise<unknown>;
}

export interface IdleTimes {
  firstMs: number;
  againMs: number;
  idleCheckMs: number;
  idleAfterMs: number;
}

const TIMES: IdleTimes = { firstMs: 10_000, againMs: 60_000, idleCheckMs: 120_000, idleAfterMs: 60_000 };


export function cleanUp(hooks: IdleHooks): { centerDropped: number; preloadedDropped: number; cleanersRan: number } {
  return { centerDropped: hooks.dropCenter(), preloadedDropped: hooks.dropPreloaded(), cleanersRan: runCleaners() };
}

export function startIdleCleanup(hooks: IdleHooks, times: IdleTimes = TIMES): () => void {
  let first: ReturnType<typeof setTimeout> | null = null;
  let repeat: ReturnType<typeof setInterval> | null = null;
  let lastInput = Date.now();
  const collect = (clearUndo: boolean) => void hooks.collect(clearUndo).catch(() => undefined);
  const stopTimers = () => {
    if (first !== null) clearTimeout(first);
    if (repeat !== null) clearInterval(repeat);
    first = repeat = null;
  };
  const evaluate = () => {
    if (!inBackground()) {
      stopTimers();
      return;
    }
    if (first !== null || repeat !== null) return;
    first = setTimeout(() => {
      first = null;
      if (!inBackground()) return;
      hooks.forgetBoard();
      cleanUp(hooks);
      collect(true);
      repeat = setInterval(() => {
        if (!inBackground()) return stopTimers();
        cleanUp(hooks);
        collect(false);
      }, times.againMs);
    }, times.firstMs);
  };
  const input = () => {
    lastInput = Date.now();
  };
  const idle = setInterval(() => {
    if (inBackground() || Date.now() - lastInput < times.idleAfterMs) return;
    hooks.forgetBoard();
    cleanUp(hooks);
    collect(true);
  }, times.idleCheckMs);
  evaluate();
  window.addEventListener("blur", evaluate);
  window.addEventListener("focus", evaluate);
  document.addEventListener("visibilitychange", evaluate);
  window.addEventListener("pointerdown", input, true);
  window.addEventListener("keydown", input, true);
  return () => {
    stopTimers();
    clearInterval(idle);
    window.removeEventListener("blur", evaluate);
    window.removeEventListener("focus", evaluate);
    document.removeEventListener("visibilitychange", evaluate);
    window.removeEventListener("pointerdown", input, true);
    window.removeEventListener("keydown", input, true);
  };
}
