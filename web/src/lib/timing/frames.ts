// Work that must wait until a frame has been laid out and painted.
import { named, record } from "./ring";

const waitingForShow: (() => void)[] = [];
let listening = false;

function drainWhenShown(): void {
  if (listening) return;
  listening = true;
  const onShow = () => {
    if (document.visibilityState === "hidden") return;
    document.removeEventListener("visibilitychange", onShow);
    listening = false;
    for (const callback of waitingForShow.splice(0)) afterFrame(callback);
  };
  document.addEventListener("visibilitychange", onShow);
}

/** Runs the callback after the next painted frame; a hidden page keeps it until shown. */
export function afterFrame(callback: () => void): void {
  if (typeof document !== "undefined" && document.visibilityState === "hidden") {
    waitingForShow.push(callback);
    drainWhenShown();
    return;
  }
  if (typeof requestAnimationFrame !== "function") {
    setTimeout(callback, 0);
    return;
  }
  requestAnimationFrame(() => {
    const frameAt = Date.now();
    setTimeout(() => {
      const now = Date.now();
      const { total } = named(frameAt, now);
      record("layout and paint of a frame", frameAt, now - total);
      callback();
    }, 0);
  });
}
