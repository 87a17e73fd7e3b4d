import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountHost, renderInto, settle, unmountHost } from "../testing/dom";
import { TipLayer } from "./Tips";

let host: HTMLDivElement;
let root: DomRoot;
const tip = () => document.querySelector<HTMLElement>('[role="tooltip"]');

function Page({ tab }: { tab: boolean }) {
  return (
    <>
      <TipLayer delay={0} />
      {tab && (
        <button type="button" className="tab-close" data-tip="Close tab">
          ×
        </button>
      )}
      <span className="plain">plain</span>
    </>
  );
}

async function hover(el: Element) {
  await act(async () => void el.dispatchEvent(new PointerEvent("pointerover", { bubbles: true })));
  await settle();
}

beforeEach(() => {
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
});

describe("the page's tooltips", () => {
  it("shows an element's tip and takes it away with the element", async () => {
    await renderInto(root, <Page tab />);
    const close = host.querySelector(".tab-close")!;
    await hover(close);
    expect(tip()?.textContent).toBe("Close tab");
    expect(close.getAttribute("aria-describedby")).toBe(tip()!.id);

    // The tab closes under the pointer: no pointer moves, and the tip still goes.
    await renderInto(root, <Page tab={false} />);
    await settle();
    expect(host.querySelector(".tab-close")).toBeNull();
    expect(tip()).toBeNull();
  });

  it("goes when the pointer leaves or presses, and never shows for an element without a tip", async () => {
    await renderInto(root, <Page tab />);
    const close = host.querySelector(".tab-close")!;
    await hover(close);
    expect(tip()).not.toBeNull();
    await act(async () => void close.dispatchEvent(new PointerEvent("pointerout", { bubbles: true, relatedTarget: host.querySelector(".plain") })));
    expect(tip()).toBeNull();
    expect(close.hasAttribute("aria-describedby")).toBe(false);

    await hover(close);
    await act(async () => void close.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
    expect(tip()).toBeNull();

    await hover(host.querySelector(".plain")!);
    expect(tip()).toBeNull();
  });

  it("drops a tip whose element left before it was due", async () => {
    await renderInto(root, <Page tab />);
    await act(async () => {
      host.querySelector(".tab-close")!.dispatchEvent(new PointerEvent("pointerover", { bubbles: true }));
      root.render(<Page tab={false} />);
    });
    await settle();
    expect(tip()).toBeNull();
  });
});
