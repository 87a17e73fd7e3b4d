// The page's brakes while the window is in the background: looping animations end
// after their current loop, and the root carries `bm-bg`; and the marker of the last
// input kind that decides where focus rings show.

export function inBackground(doc: Document = document): boolean {
  return doc.visibilityState === "hidden" || !doc.hasFocus();
}

function loops(animation: Animation): boolean {
  const timing = animation.effect?.getComputedTiming();
  return timing?.iterations === Infinity;
}

function cutToOneLoop(animation: Animation, kept: Set<Animation>): void {
  if (!loops(animation)) return;
  const current = animation.effect?.getComputedTiming().currentIteration ?? 0;
  animation.effect?.updateTiming({ iterations: Math.floor(current ?? 0) + 1 });
  kept.add(animation);
}

function alive(animation: Animation, doc: Document): boolean {
  if (animation.playState === "idle") return false;
  const target = (animation.effect as KeyframeEffect | null)?.target;
  return !target || doc.contains(target);
}

/** Starts the motion watch; answers a stop. Needs the document's animation list. */
export function startMotionWatch(win: Window = window, doc: Document = document): () => void {
  if (typeof doc.getAnimations !== "function") return () => undefined;
  const kept = new Set<Animation>();
  let background: boolean | null = null;
  const onStart = (event: Event) => {
    const target = event.target as Element | null;
    if (!target || typeof target.getAnimations !== "function") return;
    for (const animation of target.getAnimations()) cutToOneLoop(animation, kept);
  };
  const evaluate = () => {
    const now = inBackground(doc);
    doc.documentElement.classList.toggle("bm-bg", now);
    if (now === background) return;
    const first = background === null;
    background = now;
    if (now) {
      for (const animation of doc.getAnimations()) cutToOneLoop(animation, kept);
      for (const animation of [...kept]) if (!alive(animation, doc)) kept.delete(animation);
      doc.addEventListener("animationstart", onStart, true);
      console.info("[motion] looping animations ended: window unfocused or hidden");
    } else {
      doc.removeEventListener("animationstart", onStart, true);
      for (const animation of kept) if (alive(animation, doc)) animation.effect?.updateTiming({ iterations: Infinity });
      kept.clear();
      if (!first) console.info("[motion] looping animations on: window focused");
    }
  };
  evaluate();
  win.addEventListener("blur", evaluate);
  win.addEventListener("focus", evaluate);
  doc.addEventListener("visibilitychange", evaluate);
  return () => {
    win.removeEventListener("blur", evaluate);
    win.removeEventListener("focus", evaluate);
    doc.removeEventListener("visibilitychange", evaluate);
    doc.removeEventListener("animationstart", onStart, true);
  };
}

const MODIFIERS = new Set(["Meta", "Control", "Shift", "Alt"]);

/** Marks the root with the last input kind, "pointer" or "keyboard". */
export function startInputMarker(win: Window = window, doc: Document = document): () => void {
  const mark = (kind: "pointer" | "keyboard") => {
    const root = doc.documentElement;
    if (root.getAttribute("data-input") === kind) return;
    root.setAttribute("data-input", kind);
    console.info(`[focus] last input is the ${kind}: focus rings in clipped strips ${kind === "pointer" ? "hidden" : "shown"}`);
  };
  const onPointer = () => mark("pointer");
  const onKey = (event: KeyboardEvent) => {
    if (!MODIFIERS.has(event.key)) mark("keyboard");
  };
  win.addEventListener("pointerdown", onPointer, true);
  win.addEventListener("mousedown", onPointer, true);
  win.addEventListener("keydown", onKey, true);
  return () => {
    win.removeEventListener("pointerdown", onPointer, true);
    win.removeEventListener("mousedown", onPointer, true);
    win.removeEventListener("keydown", onKey, true);
  };
}
