// Small hooks and helpers the screens share: a callback with a steady identity, the
// issue label, popup menus, list windows, memoised components and external stores.
import {
  memo,
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ComponentType,
  type ReactNode,
  type RefObject,
} from "react";
import { createPortal } from "react-dom";
import { isComposing } from "../keys";

export function useSteady<A extends unknown[], R>(fn: ((...args: A) => R) | undefined): (...args: A) => R | undefined {
  const latest = useRef(fn);
  latest.current = fn;
  return useCallback((...args: A) => latest.current?.(...args), []);
}

export function issueLabel(number: number, prefix?: string | null): string {
  return prefix ? `${prefix}-${number}` : `#${number}`;
}

export interface Menu {
  open: boolean;
  setOpen: (open: boolean) => void;
  box: RefObject<HTMLElement | null>;
  pop: RefObject<HTMLElement | null>;
}

export interface DismissOptions {
  /** What Escape does besides closing: a log line, the focus given back. */
  onEscape?: () => void;
  /** Listen before everyone else and keep the Escape from reaching them. */
  capture?: boolean;
}

// A popup closes on a press outside it and on Escape, but not on the Escape that ends an
// input-method composition or that someone nearer already took.
export function useDismiss(
  active: boolean,
  inside: (target: Element | null) => boolean,
  close: () => void,
  options: DismissOptions = {},
): void {
  const latest = useRef({ inside, close, options });
  latest.current = { inside, close, options };
  const capture = !!options.capture;
  useEffect(() => {
    if (!active) return;
    const down = (event: Event) => {
      if (!latest.current.inside(event.target as Element | null)) latest.current.close();
    };
    const key = (event: Event) => {
      const e = event as KeyboardEvent;
      if (e.key !== "Escape" || e.defaultPrevented || isComposing(e)) return;
      e.preventDefault();
      if (capture) e.stopPropagation();
      latest.current.close();
      latest.current.options.onEscape?.();
    };
    document.addEventListener("mousedown", down, capture);
    document.addEventListener("keydown", key, capture);
    return () => {
      document.removeEventListener("mousedown", down, capture);
      document.removeEventListener("keydown", key, capture);
    };
  }, [active, capture]);
}

/** True when the target lies in one of the elements. */
export function within(target: Element | null, ...boxes: RefObject<HTMLElement | null>[]): boolean {
  return !!target && boxes.some((box) => !!box.current?.contains(target));
}

// Closes on a press outside both the button and the popup, and on Escape.
export function useMenu(): Menu {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLElement | null>(null);
  const pop = useRef<HTMLElement | null>(null);
  useDismiss(open, (target) => within(target, box, pop), () => setOpen(false), { capture: true });
  return { open, setOpen, box, pop };
}

// The rows [start, end) a scrolled list draws.
export function windowOf(
  count: number,
  rowHeight: number,
  scrollTop: number,
  viewHeight: number,
  overscan: number,
  pinBottom = false,
): [number, number] {
  if (!rowHeight || !viewHeight) return [0, count];
  const visible = Math.ceil(viewHeight / rowHeight);
  if (pinBottom) return [Math.max(0, count - visible - overscan), count];
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  return [Math.min(Math.max(0, first - overscan), count), Math.min(count, first + visible + overscan)];
}

function sameProps(previous: Record<string, unknown>, next: Record<string, unknown>): boolean {
  for (const key of Object.keys(previous)) if (!(key in next)) return false;
  for (const key of Object.keys(next)) if (!Object.is(previous[key], next[key])) return false;
  return true;
}

// Re-renders only when `equal` says the properties differ (by default: a property
// removed or any value changed by identity).
export function memoOf<P extends object>(component: ComponentType<P>, equal?: (previous: P, next: P) => boolean) {
  return memo(component, (a, b) =>
    equal ? equal(a as P, b as P) : sameProps(a as Record<string, unknown>, b as Record<string, unknown>),
  );
}

export function useExternal<T>(subscribe: (changed: () => void) => () => void, getSnapshot: () => T): T {
  return useSyncExternalStore(subscribe, getSnapshot, getSnapshot);
}

export function portal(children: ReactNode, container: Element | DocumentFragment): ReactNode {
  return createPortal(children, container);
}
