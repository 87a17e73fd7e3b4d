// The top row's fitting to the sidebar's width, and which buttons it shows with what count.
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { wordsAtOnce, WordsContext } from "../i18n";
import { mountHost, renderInto, unmountHost } from "../testing/dom";
import { buttonNeed, fitTopRow, shareColumns, SideTop, topPages, type SideTopProps } from "./SideTop";

describe("fitting the top row", () => {
  it.each([
    // [needs with words, width, lines, words, columns]
    ["one line with words when it fits", [60, 60, 60], 200, 1, true, [66, 65, 65]],
    ["six buttons in 300 px never try one line with words", [40, 40, 40, 40, 40, 40], 300, 2, true, [99, 99, 98]],
    ["two lines when one does not fit", [80, 80, 80, 80], 200, 2, true, [99, 99]],
    ["without words when two lines with words do not fit", [120, 120, 120], 150, 1, false, [49, 49, 48]],
    ["two lines without words scaled down when nothing fits", [120, 120, 120, 120, 120, 120], 60, 2, false, [18, 18, 18]],
  ] as const)("%s", (_what, needs, width, lines, words, columns) => {
    const fit = fitTopRow([...needs], width);
    expect(fit.lines).toBe(lines);
    expect(fit.words).toBe(words);
    expect(fit.columns).toEqual([...columns]);
    const gaps = 2 * (fit.columns.length - 1);
    expect(fit.columns.reduce((a, b) => a + b, 0) + gaps).toBeLessThanOrEqual(width);
  });

  it("shows words on two lines with four buttons or more before the row has a width", () => {
    expect(fitTopRow([50, 50, 50, 50], 0)).toEqual({ lines: 2, words: true, columns: [] });
    expect(fitTopRow([50, 50, 50], 0)).toEqual({ lines: 1, words: true, columns: [] });
  });

  it("gives wide columns their need and shares the rest, one more pixel to the first", () => {
    expect(shareColumns([50, 10, 10], 100)).toEqual([50, 25, 25]);
    expect(shareColumns([10, 10, 10], 32)).toEqual([11, 11, 10]);
    expect(shareColumns([30, 30], 60)).toEqual([30, 30]);
    expect(shareColumns([60, 20], 40)).toEqual([30, 10]);
  });

  it("measures a button by its word and count, or its symbol alone", () => {
    expect(buttonNeed(30.2, 10, true)).toBe(22 + 45 + 8 + 2);
    expect(buttonNeed(30, null, true)).toBe(62);
    expect(buttonNeed(30, 10, false)).toBe(28);
  });
});

describe("the top row's buttons", () => {
  let host: HTMLDivElement;
  let root: DomRoot;
  beforeEach(() => {
    ({ host, root } = mountHost());
    vi.spyOn(console, "info").mockImplementation(() => undefined);
  });
  afterEach(async () => {
    await unmountHost({ host, root });
    vi.restoreAllMocks();
  });
  const draw = (props: Partial<SideTopProps>) =>
    renderInto(
      root,
      <WordsContext.Provider value={wordsAtOnce("en")}>
        <SideTop selected={null} hidden={null} mailUnread={0} waiting={0} onOpen={() => undefined} {...props} />
      </WordsContext.Provider>,
    );
  const pages = () => Array.from(host.querySelectorAll<HTMLElement>(".side-top-button")).map((b) => b.dataset.page);

  it("offers only pages the center opens, in their order", async () => {
    await draw({});
    expect(pages()).toEqual(topPages());
    expect(pages()).not.toContain("crm");
  });

  it("keeps a hidden page out unless it is open or has a count, and caps counts at 999+", async () => {
    await draw({ hidden: ["mail", "alerts", "bots"], selected: "bots", waiting: 2 });
    expect(pages()).toEqual(["bots", "alerts"].filter((p) => topPages().includes(p as never)));
    await draw({ hidden: null, mailUnread: 1200 });
    const mail = host.querySelector<HTMLElement>('[data-page="mail"]')!;
    expect(mail.querySelector('[data-testid="count-mail"]')?.textContent).toBe("999+");
    expect(mail.title).toBe("Mail, 999+");
    expect(mail.getAttribute("aria-label")).toBe("Mail, 999+ unread mails");
  });
});
