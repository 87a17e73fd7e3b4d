import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { AgentTile, FoldMark, Symbol, symbolCell, symbolMaskPosition } from "./Symbol";
import { agentMark } from "../vocab/agents";

function draw(node: React.ReactNode): HTMLElement {
  const host = document.createElement("div");
  act(() => createRoot(host).render(node));
  return host;
}

describe("symbols", () => {
  it.each([
    ["mail", false, 0],
    ["pencil", false, 60],
    ["folder", true, 61],
    ["mail", true, 0],
    ["nothing-like-it", false, 0],
  ])("%s (filled %s) is cell %i", (name, filled, cell) => {
    expect(symbolCell(name, filled)).toBe(cell);
  });

  it("places the mask by column and row of the 8 × 9 grid", () => {
    expect(symbolMaskPosition(0)).toBe("0% 0%");
    expect(symbolMaskPosition(7)).toBe("100% 0%");
    expect(symbolMaskPosition(64)).toBe("0% 100%");
  });

  it("draws a hidden box with its name and size", () => {
    const host = draw(<Symbol name="branch" size={16} />);
    const box = host.querySelector<HTMLElement>('[data-testid="top-symbol-branch"]')!;
    expect(box.className).toBe("icon top-symbol top-sprite");
    expect(box.getAttribute("aria-hidden")).toBe("true");
    expect(box.dataset.size).toBe("16");
    expect(box.style.width).toBe("16px");
    expect(box.style.getPropertyValue("mask-position") || box.style.getPropertyValue("-webkit-mask-position")).toBe(
      symbolMaskPosition(27),
    );
    expect(draw(<FoldMark open />).querySelector("[data-symbol]")?.getAttribute("data-symbol")).toBe("below");
    expect(draw(<FoldMark open={false} />).querySelector("[data-symbol]")?.getAttribute("data-symbol")).toBe("right");
  });

  it("draws an agent's mark in its tint, and the terminal symbol without one", () => {
    const claude = agentMark("claude");
    expect(claude.tint).not.toBeNull();
    const tile = draw(<AgentTile kind="claude" />).querySelector<HTMLElement>(".agent-tile")!;
    expect(tile.textContent).toBe(claude.mark);
    expect(tile.title).toBe("claude");
    expect(draw(<AgentTile kind={null} />).querySelector('[data-symbol="terminal"]')).not.toBeNull();
    expect(draw(<AgentTile kind="some helper" />).querySelector('[data-symbol="terminal"]')).not.toBeNull();
  });
});
