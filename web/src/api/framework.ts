// The framework's page-side interface as this layer sees it. The real one is the
// bridge, loaded on first use; tests put their own in its place.
import type { EventHandler, Json, Unlisten } from "../shell/bridge";

export type Args = { [key: string]: Json | undefined };

export interface Framework {
  invoke(name: string, args: Args): Promise<unknown>;
  listen(name: string, handler: EventHandler): Promise<Unlisten>;
}

let loaded: Promise<Framework> | null = null;
let replacement: Framework | null = null;

export function framework(): Promise<Framework> {
  if (replacement) return Promise.resolve(replacement);
  loaded ??= import("../shell/bridge").then((bridge) => ({ invoke: bridge.invoke, listen: bridge.listen }));
  return loaded;
}

export function invokeCommand(name: string, args: Args): Promise<unknown> {
  return framework().then((f) => f.invoke(name, args));
}

interface FrameWindow {
  webkit?: { messageHandlers?: { bm?: unknown } };
  __bmLabel?: string;
}

/** True inside the program's main window: the framework is there and the view is "main" or unnamed. */
export function detectMainWindow(): boolean {
  if (typeof window === "undefined") return false;
  const w = window as unknown as FrameWindow;
  const present = Boolean(w.webkit?.messageHandlers?.bm) || new URLSearchParams(window.location.search).has("bmToken");
  if (!present) return false;
  if (w.__bmLabel === undefined || w.__bmLabel === "main") return true;
  console.info(`[app] this web view is ${w.__bmLabel}, not the main window: the page runs as the demo`);
  return false;
}

export function setFrameworkForTesting(f: Framework | null): void {
  replacement = f;
}
