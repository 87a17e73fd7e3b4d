import { describe, expect, it } from "vitest";
import { enterWhileComposing, isComposing } from "./keys";

const key = (init: KeyboardEventInit & { keyCode?: number }) => {
  const event = new KeyboardEvent("keydown", { ...init, cancelable: true });
  if (init.keyCode !== undefined) Object.defineProperty(event, "keyCode", { value: init.keyCode });
  return event;
};

describe("keys of an input-method composition", () => {
  it.each([
    [{ key: "a", isComposing: true }, true],
    [{ key: "Enter", keyCode: 229 }, true],
    [{ key: "Process" }, true],
    [{ key: "Enter" }, false],
  ])("tells %j as composing: %j", (init, composing) => expect(isComposing(key(init))).toBe(composing));

  it("reads a React event through its native event", () => {
    const native = key({ key: "Enter", isComposing: true });
    const react = { key: "Enter", nativeEvent: native, preventDefault: () => native.preventDefault() };
    expect(isComposing(react as never)).toBe(true);
    expect(enterWhileComposing(react as never)).toBe(true);
    expect(native.defaultPrevented).toBe(true);
  });

  it("cancels only the Enter that ends a composition", () => {
    const cases: [KeyboardEventInit & { keyCode?: number }, boolean][] = [
      [{ key: "Enter", isComposing: true }, true],
      [{ key: "Enter" }, false],
      [{ key: "a", isComposing: true }, false],
    ];
    for (const [init, swallowed] of cases) {
      const event = key(init);
      expect([init, enterWhileComposing(event), event.defaultPrevented]).toEqual([init, swallowed, swallowed]);
    }
  });
});
