// The page's brakes in the background: looping animations end after their current loop
// while the window is unfocused or hidden, the last input kind is marked for focus
// rings, and idle clean-ups run.

const inBackground = () => document.visibilityState === "hidden" || !document.hasFocus();

export function startMotionWatch(): () => void {
  if (typeof document.getAnimations !== "function") return () => undefined;
  const cut = new Set<Animation>();
  let background = false;
  const cutShort = (animation: Animation) => {
    const effect = animation.effect;
    if (!effect || effect.getComputedTiming().iterations !== Infinity) return;
    const current = effect.getComputedTiming().currentIteration ?? 0;
    effect.updateTiming({ iterations: Math.floor(current) + 1 });
    cut.add(animation);
  };
  const started = (event: Event) => {
    const target = event.target;
    if (target instanceof Element) for (const animation of target.getAnimations()) cutShort(animation);
  };
  const evaluate = () => {
    const now = inBackground();
    if (now === background) return;
    background = now;
    if (background) {
      for (const animation of document.getAnimations()) cutShort(animation);
      document.addEventListener("animationstart", started, true);
      console.info("[motion] looping animations ended: window unfocused or hidden");
    } else {
      document.removeEventListener("animationstart", started, true);
      for (const animation of cut) {
        const target = (animation.effect as KeyframeEffect | null)?.target;
        if (animation.playState === "idle" || !target || !target.isConnected) continue;
        animation.effect?.updateTiming({ iterations: Infinity });
      }
      cut.clear();
      console.info("[motion] looping animations on: window focused");
    }
  };
  evaluate();
  window.addEventListener("blur", evaluate);
  window.addEventListener("focus", evaluate);
  document.addEventListener("visibilitychange", evaluate);
  return () => {
    window.removeEventListener("blur", evaluate);
    window.removeEventListener("focus", evaluate);
    document.removeEventListener("visibilitychange", evaluate);
    document.removeEventListener("animationstart", started, true);
  };
}

const MODIFIERS = new Set(["Meta", "Control", "Shift", "Alt"]);

export function startInputKindMarker(): () => void {
  const root = document.documentElement;
  const mark = (kind: "pointer" | "keyboard") => {
    if (root.getAttribute("data-input") === kind) return;
    root.setAttribute("data-input", kind);
    console.info(
      `[focus] last input is the ${kind}: focus rings in clipped strips ${kind === "pointer" ? "hidden" : "shown"}`,
    );
  };
  const pointer = () => mark("pointer");
  const key = (event: KeyboardEvent) => {
    if (!MODIFIERS.has(event.key)) mark("keyboard");
  };
  window.addEventListener("pointerdown", pointer, true);
  window.addEventListener("mousedown", pointer, true);
  window.addEventListener("keydown", key, true);
  return () => {
    window.removeEventListener("pointerdown", pointer, true);
    window.removeEventListener("mousedown", pointer, true);
    window.removeEventListener("keydown", key, true);
  };
}

const cleaners = new Set<() => void>();

export function registerCleaner(cleaner: () => void): () => void {
  cleaners.add(cleaner);
  return () => cleaners.delete(cleaner);
}

export function runCleaners(): number {
  let ran = 0;
  for (const cleaner of [...cleaners]) {
    try {
      cleaner();
    } catch {
      // One cleaner's failure must not keep the others from running.
    }
    ran++;
  }
  return ran;
}

export interface IdleHooks {
  // What the shell drops: its last board, the center's saved states without drafts,
  // the preloaded first board. Each answers how much it dropped.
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

// The root's `bm-bg` class and the background and idle clean-ups of the main window.
export function startIdleCleanup(hooks: IdleHooks, times: IdleTimes = TIMES): () => void {
  const root = document.documentElement;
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
    const background = inBackground();
    root.classList.toggle("bm-bg", background);
    if (!background) {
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
