// Driving React screens in the test DOM: let effects and timers of zero run, and wait
// for what a screen is expected to show.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

// Waits by the clock, not by a count of turns: on a loaded machine a lazy screen's chunk
// can take longer than a hundred short turns to load. Within the test's own time limit.
export async function waitFor<T>(find: () => T | null | undefined | false, ms = 4000): Promise<T> {
  const deadline = performance.now() + ms;
  for (;;) {
    const found = find();
    if (found) return found;
    if (performance.now() > deadline) throw new Error("never appeared");
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  }
}

// A fresh element in the document with a React root on it.
export function mountHost(): { host: HTMLDivElement; root: Root } {
  const host = document.createElement("div");
  document.body.appendChild(host);
  return { host, root: createRoot(host) };
}

// Unmounts the root and takes its element out of the document.
export async function unmountHost({ host, root }: { host: HTMLElement; root: Root }): Promise<void> {
  await act(async () => root.unmount());
  host.remove();
}

export async function renderInto(root: Root, node: ReactNode): Promise<void> {
  await act(async () => root.render(node));
  await settle();
}

// Clicks the element the way a user does and lets what the click starts run.
export async function click(element: Element): Promise<void> {
  await act(async () => (element as HTMLElement).click());
  await settle();
}
