// A column's cards, built only near the part of the column in view; the rest keep
// their space as padding, measured once drawn.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { lazyWindow } from "./layout";

// Cards sit 8 px apart in a column.
const GAP = 8;

export function LazyCards<T extends { id: number }>(props: {
  cards: readonly T[];
  column: HTMLElement | null;
  scroll: number;
  render(card: T): ReactNode;
}) {
  const { cards, column, scroll, render } = props;
  const list = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<number, number>());
  const [, remeasured] = useState(0);

  const view = column?.clientHeight ?? 0;
  // Where the list starts within the column's scrolled content.
  const offset =
    list.current && column
      ? list.current.getBoundingClientRect().top - column.getBoundingClientRect().top + column.scrollTop
      : 0;
  // Not laid out (hidden, or no layout at all): draw everything.
  const window =
    view > 0
      ? lazyWindow(cards.map((c) => heights.current.get(c.id)), scroll - offset, scroll - offset + view)
      : { start: 0, end: cards.length, before: 0, after: 0 };

  useLayoutEffect(() => {
    let changed = false;
    for (const element of list.current?.querySelectorAll<HTMLElement>("[data-lazy-id]") ?? []) {
      const id = Number(element.dataset.lazyId);
      const height = element.getBoundingClientRect().height + GAP;
      if (height > GAP && heights.current.get(id) !== height) {
        heights.current.set(id, height);
        changed = true;
      }
    }
    if (changed && view > 0) remeasured((n) => n + 1);
  });

  return (
    <div ref={list} className="lazy-cards" style={{ paddingTop: window.before, paddingBottom: window.after }}>
      {cards.slice(window.start, window.end).map((card) => (
        <div key={card.id} data-lazy-id={card.id}>
          {render(card)}
        </div>
      ))}
    </div>
  );
}
