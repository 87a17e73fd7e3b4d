import { act, useState } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountHost, renderInto, settle, unmountHost } from "../testing/dom";
import { caretPlace, CodeEditor, indentEdit, newlineEdit, outdentEdit, type CodeEditorProps } from "./CodeEditor";

describe("editor key rules", () => {
  it("Tab puts two spaces in place of the selection", () => {
    expect(indentEdit("abcdef", 2, 4)).toEqual({ text: "ab  ef", start: 4, end: 4 });
    expect(indentEdit("", 0, 0)).toEqual({ text: "  ", start: 2, end: 2 });
  });

  it("Shift+Tab takes up to two leading spaces from every selected line", () => {
    const cases: [string, number, number, string, number, number][] = [
      // text, selection, then the text and selection after
      [" one", 2, 2, "one", 1, 1],
      ["\tone", 1, 1, "\tone", 1, 1],
      ["    a\n b\nc", 2, 10, "  a\nb\nc", 0, 7],
      ["x\n    a\n b\nc", 4, 12, "x\n  a\nb\nc", 2, 9],
      ["  a", 0, 0, "a", 0, 0],
    ];
    for (const [text, start, end, after, newStart, newEnd] of cases)
      expect(outdentEdit(text, start, end), JSON.stringify(text)).toEqual({ text: after, start: newStart, end: newEnd });
  });

  it("Enter carries the line's indentation; a line without any gets the browser's Enter", () => {
    expect(newlineEdit("    item", 8, 8)).toEqual({ text: "    item\n    ", start: 13, end: 13 });
    expect(newlineEdit("x\n\t - a", 7, 7)).toEqual({ text: "x\n\t - a\n\t ", start: 10, end: 10 });
    expect(newlineEdit("plain", 5, 5)).toBeNull();
    expect(newlineEdit("  ab", 1, 1)).toEqual({ text: " \n  ab", start: 3, end: 3 });
  });

  it("tells the caret's line and column from 1", () => {
    expect(caretPlace("ab\ncde\nf", 5)).toEqual({ line: 2, column: 3 });
    expect(caretPlace("", 0)).toEqual({ line: 1, column: 1 });
  });
});

describe("the editor in a page", () => {
  let host: HTMLDivElement;
  let root: Root;
  let changes: string[];
  let cursor: [number, number][];

  function Editor(props: Partial<CodeEditorProps> & { start: string }) {
    const [text, setText] = useState(props.start);
    return (
      <CodeEditor
        label="Plan"
        {...props}
        value={text}
        onChange={(next) => {
          changes.push(next);
          setText(next);
        }}
        onCursorChange={(line, column) => cursor.push([line, column])}
      />
    );
  }
  const area = () => host.querySelector("textarea") as HTMLTextAreaElement;
  const press = async (init: KeyboardEventInit & { composing?: boolean }) => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init, isComposing: init.composing ?? false });
    await act(async () => void area().dispatchEvent(event));
    await act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
    return event;
  };

  beforeEach(() => {
    changes = [];
    cursor = [];
    ({ host, root } = mountHost());
  });
  afterEach(async () => {
    await unmountHost({ host, root });
    vi.restoreAllMocks();
  });

  it("indents on Tab, keeps the caret after the spaces and leaves composition keys alone", async () => {
    await renderInto(root, <Editor start="hello" />);
    expect(area().className).toBe("editor");
    expect(area().getAttribute("aria-label")).toBe("Plan");
    area().setSelectionRange(1, 3);
    const tab = await press({ key: "Tab" });
    expect(tab.defaultPrevented).toBe(true);
    expect(area().value).toBe("h  lo");
    expect([area().selectionStart, area().selectionEnd]).toEqual([3, 3]);
    expect(cursor.at(-1)).toEqual([1, 4]);

    const composed = await press({ key: "Tab", composing: true });
    const composedEnter = await press({ key: "Enter", keyCode: 229 } as KeyboardEventInit);
    expect(composed.defaultPrevented).toBe(false);
    expect(composedEnter.defaultPrevented).toBe(false);
    const withControl = await press({ key: "Tab", ctrlKey: true });
    expect(withControl.defaultPrevented).toBe(false);
    expect(changes).toEqual(["h  lo"]);
  });

  it("continues an indented line on Enter and leaves a plain line's Enter to the browser", async () => {
    await renderInto(root, <Editor start={"    a\nb"} />);
    area().setSelectionRange(5, 5);
    expect((await press({ key: "Enter" })).defaultPrevented).toBe(true);
    expect(area().value).toBe("    a\n    \nb");
    expect(area().selectionStart).toBe(10);
    area().setSelectionRange(area().value.length, area().value.length);
    expect((await press({ key: "Enter" })).defaultPrevented).toBe(false);
  });

  it("numbers one gutter row per line, marks the caret's line and follows the scroll", async () => {
    const scrolls: number[] = [];
    await renderInto(root, <Editor start="" showLineNumbers onScrollChange={(top) => scrolls.push(top)} />);
    const rows = () => [...host.querySelectorAll('[data-testid="gutter-rows"] > div')];
    expect(rows().map((r) => r.textContent)).toEqual(["1"]);
    expect(rows()[0].className).toBe("gutter-line active");
    expect(area().scrollTop).toBe(0);

    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      setter.call(area(), "a\nb\nc");
      area().setSelectionRange(4, 4);
      area().dispatchEvent(new Event("input", { bubbles: true }));
    });
    await settle();
    expect(rows().map((r) => r.className)).toEqual(["gutter-line", "gutter-line", "gutter-line active"]);
    area().scrollTop = 40;
    await act(async () => void area().dispatchEvent(new Event("scroll")));
    expect((host.querySelector('[data-testid="gutter-rows"]') as HTMLElement).style.transform).toBe("translateY(-40px)");
    expect(scrolls).toEqual([40]);
  });

  it("restores the first scroll position once", async () => {
    await renderInto(root, <Editor start={"a\n".repeat(50)} showLineNumbers initialScrollTop={120} />);
    expect(area().scrollTop).toBe(120);
    expect((host.querySelector('[data-testid="gutter-rows"]') as HTMLElement).style.transform).toBe("translateY(-120px)");
  });

  it("gives a wrapped line's gutter row the height its line takes", async () => {
    // The test page lays nothing out: the measured width and each block's height are given.
    vi.spyOn(HTMLTextAreaElement.prototype, "clientWidth", "get").mockReturnValue(416);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const lines = this.textContent ? Math.ceil(this.textContent.length / 40) : 1;
      return { height: lines * 18 } as DOMRect;
    });
    await renderInto(root, <Editor start={`short\n${"x".repeat(100)}\n`} showLineNumbers wrap />);
    expect(area().className).toBe("editor wrap");
    expect(host.querySelector(".code-measure")?.children.length).toBe(0);
    const heights = [...host.querySelectorAll(".gutter-line")].map((row) => (row as HTMLElement).style.height);
    expect(heights).toEqual(["18px", "54px", "18px"]);
  });
});
