// Keys that belong to an unfinished input-method composition are the composition's own.
import type { KeyboardEvent as ReactKeyboardEvent } from "react";

type AnyKey = KeyboardEvent | ReactKeyboardEvent;

export function isComposing(event: AnyKey): boolean {
  const native = "nativeEvent" in event ? event.nativeEvent : event;
  return native.isComposing || native.keyCode === 229 || event.key === "Process";
}

/** An Enter that ends a composition must not also submit: it is cancelled here. */
export function enterWhileComposing(event: AnyKey): boolean {
  if (event.key !== "Enter" || !isComposing(event)) return false;
  event.preventDefault();
  return true;
}

/** A one-line field's keys: a plain Enter, not one that ends a composition, submits in place of the default. */
export function enterSubmits(submit: () => unknown) {
  return (event: ReactKeyboardEvent) => {
    if (event.key !== "Enter" || isComposing(event)) return;
    event.preventDefault();
    void submit();
  };
}
