// "hub-changed" for one project, gathered into bursts: the handler runs 150 ms after the
// last event whose areas touch the wanted ones (no areas, or "", counts for all).
import { subscribe, type HubChange } from "../api";

export const HUB_BURST_MS = 150;

export function touches(change: HubChange, areas: readonly string[]): boolean {
  if (change.areas.length === 0 || change.areas.includes("")) return true;
  return change.areas.some((a) => areas.includes(a));
}

export function onProjectBurst(project: string, areas: readonly string[], handler: (count: number) => void): () => void {
  let burst = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let off: (() => void) | null = null;
  let dropped = false;
  subscribe("hub-changed", (payload) => {
    const change = payload as unknown as HubChange;
    if (change.project !== project || !touches(change, areas)) return;
    burst += 1;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const n = burst;
      burst = 0;
      handler(n);
    }, HUB_BURST_MS);
  }).then(
    (stop) => {
      if (dropped) stop();
      else off = stop;
    },
    () => undefined,
  );
  return () => {
    dropped = true;
    if (timer !== null) clearTimeout(timer);
    off?.();
  };
}
