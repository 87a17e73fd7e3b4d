// Rendering the work screens against a framework in memory, for their tests.
// Import it before the screens it renders.
import { act, type ReactNode } from "react";
import { setUpApiForTesting, joinPageCommands } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, renderInto, settle, waitFor } from "../testing/dom";

// The few screens' commands are built when their module first loads, for the window
// it finds: import this module before the screens.
setUpApiForTesting(true);

export interface Stage {
  fw: MemoryFramework;
  host: HTMLDivElement;
  render(node: ReactNode): Promise<void>;
  settle(): Promise<void>;
  waitFor<T>(find: () => T | null | undefined | false): Promise<T>;
  calls(name: string): Record<string, unknown>[];
  button(text: string | RegExp): HTMLButtonElement;
  done(): void;
}

export async function stage(): Promise<Stage> {
  const fw = new MemoryFramework();
  setFrameworkForTesting(fw);
  setUpApiForTesting(true);
  await joinPageCommands();
  const { host, root } = mountHost();
  return {
    fw,
    host,
    settle,
    render: (node) => renderInto(root, node),
    waitFor,
    calls: (name) => fw.calls.filter((c) => c.name === name).map((c) => c.args as Record<string, unknown>),
    button(text) {
      const found = [...document.querySelectorAll("button")].find((b) =>
        typeof text === "string" ? b.textContent?.trim() === text : text.test(b.textContent ?? ""),
      );
      if (!found) throw new Error(`no button ${String(text)}`);
      return found;
    },
    done() {
      act(() => root.unmount());
      host.remove();
      setFrameworkForTesting(null);
    },
  };
}

export async function click(element: Element, init: MouseEventInit = {}): Promise<void> {
  await act(async () => {
    element.dispatchEvent(new MouseEvent("click", { bubbles: true, ...init }));
  });
}

/** Types into a React-controlled field. */
export async function type(element: HTMLInputElement | HTMLTextAreaElement, text: string): Promise<void> {
  const proto = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export async function choose(select: HTMLSelectElement, value: string): Promise<void> {
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

export async function key(element: Element, init: KeyboardEventInit): Promise<void> {
  await act(async () => {
    element.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  });
}
