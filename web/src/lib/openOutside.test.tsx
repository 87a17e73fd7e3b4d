import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { FileMarkdown } from "../desk/FileMarkdown";
import { mountHost, renderInto, settle, unmountHost } from "../testing/dom";
import { Markdown } from "./markdown/Markdown";
import { openOutside } from "./openOutside";

describe("links that leave the app", () => {
  let fw: MemoryFramework;
  let opened: ReturnType<typeof vi.fn>;
  let host: HTMLDivElement;
  let root: DomRoot;

  beforeEach(() => {
    fw = new MemoryFramework();
    setFrameworkForTesting(fw);
    opened = vi.fn(() => null);
    vi.spyOn(window, "open").mockImplementation(opened as unknown as typeof window.open);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    ({ host, root } = mountHost());
  });
  afterEach(async () => {
    await unmountHost({ host, root });
    setFrameworkForTesting(null);
    vi.restoreAllMocks();
  });

  const urls = () => fw.calls.filter((c) => c.name === "browser_open_external").map((c) => c.args.url);

  it("asks the desktop program and opens no window of its own when that works", async () => {
    fw.answers.set("browser_open_external", () => null);
    await openOutside("https://example.org/a");
    expect(urls()).toEqual(["https://example.org/a"]);
    expect(opened).not.toHaveBeenCalled();
  });

  it("opens only a web address itself, without opener or referrer, when the program fails", async () => {
    fw.answers.set("browser_open_external", () => {
      throw "Only web addresses open in the browser.";
    });
    for (const url of [" https://example.org/b ", "javascript:alert(1)", "file:///etc/passwd", "-x", ""]) await openOutside(url);
    expect(urls()).toEqual([" https://example.org/b ", "javascript:alert(1)", "file:///etc/passwd", "-x", ""]);
    expect(opened.mock.calls).toEqual([["https://example.org/b", "_blank", "noopener,noreferrer"]]);
  });

  it("sends web links clicked in rendered Markdown and in a file's preview outside, not into the window", async () => {
    fw.answers.set("browser_open_external", () => null);
    await renderInto(
      root,
      <>
        <Markdown text="see [docs](https://example.org/docs)" />
        <FileMarkdown text="read [the guide](http://example.org/guide)" path="README.md" loadImage={() => Promise.reject()} onOpenFile={() => undefined} />
      </>,
    );
    const links = [...host.querySelectorAll("a")];
    expect(links.map((a) => a.textContent)).toEqual(["docs", "the guide"]);
    const followed: boolean[] = [];
    for (const link of links) {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true });
      link.dispatchEvent(event);
      followed.push(!event.defaultPrevented);
    }
    await settle();
    expect(followed).toEqual([false, false]);
    expect(urls()).toEqual(["https://example.org/docs", "http://example.org/guide"]);
    expect(opened).not.toHaveBeenCalled();
  });
});
