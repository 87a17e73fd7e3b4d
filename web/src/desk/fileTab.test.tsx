import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, settle, unmountHost, waitFor } from "../testing/dom";
import { FileTab } from "./FileTab";
import { FileView } from "./FileView";
import {
  closePane,
  describeLayout,
  tabDropPaths,
  findMatches,
  keyedBoundary,
  layoutPanes,
  lineStart,
  moveBoundary,
  nearestEdge,
  pane,
  placeFiles,
  resolveRelativeFilePath,
  type SplitNode,
} from "./fileTabModel";
import { clearViewStatesForTesting } from "./viewStore";
import { noteFileAsked } from "../lib/hooks";

describe("file tab logic", () => {
  it("resolves Markdown links against the file, never above the top", () => {
    const cases: [string, string, string][] = [
      ["docs/guide/a.md", "../x.md", "docs/x.md"],
      ["docs/guide/a.md", "../../../x.md", "x.md"],
      ["docs/guide/a.md", "x.md#part", "docs/guide/x.md"],
      ["docs/guide/a.md", " ./img\\p.png?v=1 ", "docs/guide/img/p.png"],
      ["a.md", "/abs/path.md", "/abs/path.md"],
      ["a.md", "C:\\x.md", "C:\\x.md"],
      ["a.md", "file:///x.md", "file:///x.md"],
      ["a.md", "  ", ""],
    ];
    for (const [base, link, expected] of cases) expect(resolveRelativeFilePath(base, link), `${base} + ${link}`).toBe(expected);
  });

  it("places dropped files beside the target and skips files already open", () => {
    const single = pane("a.ts");
    const three = placeFiles(single, single.id, "right", ["b.ts", "c.ts", "a.ts", "b.ts"]) as SplitNode;
    expect(describeLayout(three)).toBe("H[a.ts, b.ts, c.ts]");
    for (const size of three.sizes) expect(size).toBeCloseTo(33.333, 2);
    expect(placeFiles(three, three.children[0].id, "left", ["c.ts"])).toBe(three);

    // Into the same direction: the target's share is split between it and the new pane.
    const four = placeFiles(three, three.children[1].id, "left", ["d.ts"]) as SplitNode;
    expect(describeLayout(four)).toBe("H[a.ts, d.ts, b.ts, c.ts]");
    expect(four.sizes.map((s) => Math.round(s * 10) / 10)).toEqual([33.3, 16.7, 16.7, 33.3]);
    // Across: the target becomes a split of its own.
    const nested = placeFiles(four, four.children[3].id, "top", ["e.ts"]);
    expect(describeLayout(nested)).toBe("H[a.ts, d.ts, b.ts, V[e.ts, c.ts]]");
  });

  it("closes panes, folding splits of one and scaling the rest to 100", () => {
    const a = pane("a.ts");
    const layout = placeFiles(placeFiles(a, a.id, "right", ["b.ts"]), a.id, "bottom", ["c.ts"]);
    expect(describeLayout(layout)).toBe("H[V[a.ts, c.ts], b.ts]");
    const [, c, b] = layoutPanes(layout);
    const withoutC = closePane(layout, c.id)!;
    expect(describeLayout(withoutC)).toBe("H[a.ts, b.ts]");
    const withoutB = closePane(layout, b.id) as SplitNode;
    expect(describeLayout(withoutB)).toBe("V[a.ts, c.ts]");
    expect(withoutB.sizes.reduce((x, y) => x + y, 0)).toBeCloseTo(100);
    expect(closePane(a, a.id)).toBeNull();
  });

  it("moves dividers by keys within ten percent of either side", () => {
    const sizes = [50, 50];
    expect(moveBoundary(sizes, 0, keyedBoundary(sizes, 0, "horizontal", "End", false, false)!)).toEqual([90, 10]);
    expect(moveBoundary(sizes, 0, keyedBoundary(sizes, 0, "horizontal", "Home", false, false)!)).toEqual([10, 90]);
    expect(keyedBoundary(sizes, 0, "horizontal", "ArrowRight", true, false)).toBe(58);
    expect(keyedBoundary(sizes, 0, "horizontal", "ArrowRight", false, true)).toBe(48);
    expect(keyedBoundary(sizes, 0, "vertical", "ArrowDown", false, false)).toBe(52);
    expect(keyedBoundary(sizes, 0, "vertical", "ArrowRight", false, false)).toBeNull();
    expect(moveBoundary([20, 30, 50], 1, 45)).toEqual([20, 45, 35]);
    expect(moveBoundary([20, 30, 50], 1, 75)).toEqual([20, 70, 10]);
  });

  it("picks the nearest edge and reads the paths a drag carries", () => {
    expect(nearestEdge(390, 150, 400, 300)).toBe("right");
    expect(nearestEdge(10, 10, 400, 300)).toBe("left"); // a tie goes to the first
    expect(nearestEdge(200, 290, 0, 0)).toBe("bottom");
    expect(tabDropPaths(" a.ts \n\nb.ts", "ignored")).toEqual(["a.ts", "b.ts"]);
    expect(tabDropPaths("", "item file src/x.ts\nitem issue 4\nsession 7\npage board\n{\"a\":1}\nREADME.md")).toEqual([
      "src/x.ts",
      "README.md",
    ]);
  });

  it("finds matches without overlaps and limits go-to lines", () => {
    expect(findMatches("abab", "ab")).toEqual([0, 2]);
    expect(findMatches("aaaa", "aa")).toEqual([0, 2]);
    expect(findMatches("Hello", " hELLo ")).toEqual([0]);
    expect(findMatches("abab", "   ")).toEqual([]);
    expect(lineStart("a\nbb\nc", 0)).toEqual({ line: 1, offset: 0 });
    expect(lineStart("a\nbb\nc", 3)).toEqual({ line: 3, offset: 5 });
    expect(lineStart("a\nbb\nc", 99)).toEqual({ line: 3, offset: 5 });
  });
});

// A worktree in memory behind the real command names: stamps change with the text.
class Disk {
  files = new Map<string, string>();
  version = 0;
  stamps = new Map<string, string>();
  write(path: string, text: string) {
    this.files.set(path, text);
    this.stamps.set(path, `stamp-${++this.version}`);
  }
  install(fw: MemoryFramework) {
    fw.answers.set("file_open", (args) => {
      const path = String(args.path);
      const text = this.files.get(path);
      if (text === undefined) throw "missing";
      return { path, kind: "text", text, stamp: this.stamps.get(path), bytes: text.length };
    });
    fw.answers.set("file_save", (args) => {
      const path = String(args.path);
      if (this.stamps.get(path) !== args.stamp) throw "changed";
      this.write(path, String(args.text));
      return this.stamps.get(path);
    });
    fw.answers.set("worktree_files", () => [...this.files.keys(), "src/"]);
  }
}

describe("file views", () => {
  let fw: MemoryFramework;
  let disk: Disk;
  let host: HTMLDivElement;
  let root: DomRoot;
  let changes: unknown[];
  const onChange = (event: Event) => changes.push((event as CustomEvent).detail);

  beforeEach(() => {
    fw = new MemoryFramework();
    disk = new Disk();
    disk.install(fw);
    setFrameworkForTesting(fw);
    clearViewStatesForTesting();
    changes = [];
    window.addEventListener("brindlemor-worktree-changes", onChange);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    ({ host, root } = mountHost());
  });
  afterEach(async () => {
    await unmountHost({ host, root });
    window.removeEventListener("brindlemor-worktree-changes", onChange);
    setFrameworkForTesting(null);
    vi.restoreAllMocks();
  });

  const editor = (within: ParentNode = host) => within.querySelector("textarea") as HTMLTextAreaElement;
  const button = (name: string, within: ParentNode = host) =>
    [...within.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name) as
      | HTMLButtonElement
      | undefined;
  const type = async (box: HTMLTextAreaElement | HTMLInputElement, text: string) => {
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(box), "value")!.set!;
      setter.call(box, text);
      box.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await settle();
  };
  const press = async (init: KeyboardEventInit, target: EventTarget = window) => {
    await act(async () => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));
    await settle();
  };
  const click = async (element: HTMLElement) => {
    await act(async () => element.click());
    await settle();
  };
  const view = (path: string, focused = true) => (
    <FileView project="p" worktree={null} path={path} focused={focused} onOpenFile={() => undefined} />
  );
  const render = async (node: React.ReactNode) => {
    await act(async () => root.render(node));
    await settle();
  };

  it("saves edits against the stamp it read and announces the change", async () => {
    disk.write("a.txt", "one\n");
    await render(view("a.txt"));
    await waitFor(() => editor());
    expect(button("Save")!.disabled).toBe(true);
    await type(editor(), "one\ntwo\n");
    expect(host.textContent).toContain("a.txt •");
    expect(button("Save")!.disabled).toBe(false);
    await press({ key: "s", ctrlKey: true });
    expect(disk.files.get("a.txt")).toBe("one\ntwo\n");
    const save = fw.calls.find((c) => c.name === "file_save")!;
    expect(save.args).toEqual({ project: "p", worktree: null, path: "a.txt", text: "one\ntwo\n", stamp: "stamp-1" });
    expect(changes).toEqual([{ project: "p", worktree: null, source: "file" }]);
    expect(host.textContent).not.toContain("•");
  });

  it("notes on its first load how long after the tree asked for it the file came", async () => {
    const info = vi.mocked(console.info);
    const opened = (path: string) => info.mock.calls.map((c) => String(c[0])).filter((l) => l.startsWith(`[files] opened ${path}:`));
    disk.write("asked.txt", "one\n");
    disk.write("plain.txt", "two\n");
    noteFileAsked("asked.txt");
    await render(view("asked.txt"));
    await waitFor(() => editor());
    expect(opened("asked.txt")).toHaveLength(1);
    expect(opened("asked.txt")[0]).toMatch(/^\[files\] opened asked\.txt: text, \d+ ms after it was asked$/);
    // The note is taken once: a later view of the same file was not asked from the tree.
    await render(null);
    await render(view("asked.txt"));
    await waitFor(() => opened("asked.txt").length === 2);
    expect(opened("asked.txt")[1]).toBe("[files] opened asked.txt: text, not asked from the tree");
    await render(view("plain.txt"));
    await waitFor(() => opened("plain.txt").length === 1);
    expect(opened("plain.txt")[0]).toBe("[files] opened plain.txt: text, not asked from the tree");
  });

  it("shows the clash bar when the file changed on disk, and Overwrite then saves", async () => {
    disk.write("a.txt", "one\n");
    await render(view("a.txt"));
    await waitFor(() => editor());
    await type(editor(), "mine\n");
    disk.write("a.txt", "theirs\n");
    await click(button("Save")!);
    expect(host.textContent).toContain("The file was changed somewhere else while it was open.");
    expect(disk.files.get("a.txt")).toBe("theirs\n");
    await click(button("Overwrite")!);
    expect(disk.files.get("a.txt")).toBe("mine\n");
    expect(host.textContent).not.toContain("changed somewhere else");
  });

  it("keeps a draft across pages and catches a change made meanwhile at once", async () => {
    disk.write("a.txt", "one\n");
    await render(view("a.txt"));
    await waitFor(() => editor());
    await type(editor(), "draft\n");
    await render(<div />);
    await render(view("a.txt"));
    await waitFor(() => editor());
    expect(editor().value).toBe("draft\n");
    expect(host.textContent).not.toContain("changed somewhere else");

    await render(<div />);
    disk.write("a.txt", "theirs\n");
    await render(view("a.txt"));
    await waitFor(() => editor());
    expect(editor().value).toBe("draft\n");
    expect(host.textContent).toContain("The file was changed somewhere else while it was open.");
    await click(button("Read again")!);
    expect(editor().value).toBe("theirs\n");
    expect(host.textContent).not.toContain("changed somewhere else");
  });

  it("takes the disk's text silently on focus when nothing was edited", async () => {
    disk.write("a.txt", "one\n");
    await render(view("a.txt"));
    await waitFor(() => editor());
    disk.write("a.txt", "newer\n");
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(editor().value).toBe("newer\n");
    expect(host.textContent).not.toContain("changed somewhere else");
  });

  it("answers a refusal with its sentence and a failed save with the file's name", async () => {
    await render(view("gone.txt"));
    await waitFor(() => host.querySelector('[role="alert"]'));
    expect(host.textContent).toContain("The file is not where it was.");
    disk.write("b.txt", "x");
    fw.answers.set("file_save", () => {
      throw "locked";
    });
    await render(view("b.txt"));
    await waitFor(() => editor());
    await type(editor(), "y");
    await click(button("Save")!);
    expect(host.textContent).toContain(
      "b.txt could not be saved. (This file cannot be read or written. Another app is using it, or you do not have permission.)",
    );
    expect(editor().value).toBe("y");
  });

  it("finds in the file and goes to lines within the file", async () => {
    disk.write("a.txt", "abab\nline two\nthree");
    await render(view("a.txt"));
    await waitFor(() => editor());
    await press({ key: "f", ctrlKey: true });
    const find = host.querySelector('input[type="search"]') as HTMLInputElement;
    await type(find, "ab");
    expect(host.querySelector(".file-view-count")!.textContent).toBe("0/2");
    await press({ key: "Enter" }, find);
    expect(host.querySelector(".file-view-count")!.textContent).toBe("1/2");
    await press({ key: "Enter", shiftKey: true }, find);
    expect(host.querySelector(".file-view-count")!.textContent).toBe("2/2");
    expect(editor().selectionStart).toBe(2);
    await type(find, "   ");
    expect(host.querySelector(".file-view-count")).toBeNull();

    await press({ key: "g", ctrlKey: true });
    expect(host.querySelector('input[type="search"]')).toBeNull();
    const line = host.querySelector('input[type="number"]') as HTMLInputElement;
    await type(line, "99");
    await act(async () => void (line.form as HTMLFormElement).requestSubmit());
    await settle();
    expect(editor().selectionStart).toBe("abab\nline two\n".length);
    expect(host.textContent).toContain("Ln 3, Col 1");
    await press({ key: "g", ctrlKey: true });
    await type(host.querySelector('input[type="number"]') as HTMLInputElement, "0");
    await act(async () => void (host.querySelector("form") as HTMLFormElement).requestSubmit());
    await settle();
    expect(editor().selectionStart).toBe(0);
  });

  it("opens linked files from the Markdown preview", async () => {
    disk.write("docs/guide/a.md", "# Guide\n\nSee [the other](../x.md) and [part](#guide).\n");
    const opened: string[] = [];
    await render(<FileView project="p" path="docs/guide/a.md" focused onOpenFile={(p) => opened.push(p)} />);
    const link = await waitFor(() => [...host.querySelectorAll("a")].find((a) => a.textContent === "the other"));
    await click(link as HTMLElement);
    expect(opened).toEqual(["docs/x.md"]);
    expect(host.querySelector("h1")!.id).toBe("guide");
    await click(button("Edit")!);
    expect(editor().value).toContain("# Guide");
  });

  it("splits panes and settles the page as panes close; only the focused pane takes Ctrl+S", async () => {
    disk.write("a.txt", "A\n");
    disk.write("b.txt", "B\n");
    const settled: (string | null)[] = [];
    await render(<FileTab project="p" path="a.txt" onSettle={(p) => settled.push(p)} />);
    await waitFor(() => editor());
    const tab = host.querySelector('[data-testid="file-tab"]') as HTMLElement;
    const firstPane = host.querySelector(".file-tab-pane") as HTMLElement;
    await act(async () => {
      const drop = new Event("drop", { bubbles: true, cancelable: true }) as Event & { dataTransfer: unknown };
      Object.assign(drop, {
        clientX: 1000,
        clientY: 10,
        dataTransfer: { getData: (type: string) => (type === "application/x-brindlemor-file" ? "b.txt\na.txt" : "") },
      });
      firstPane.dispatchEvent(drop);
    });
    await settle();
    const panes = () => [...tab.querySelectorAll(".file-tab-pane")] as HTMLElement[];
    expect(panes().length).toBe(2);
    await waitFor(() => panes()[1].querySelector("textarea"));
    expect(host.querySelector('[role="separator"]')!.getAttribute("aria-valuenow")).toBe("50");

    // The first pane has the focus: the second's edits are not saved by Ctrl+S.
    await type(editor(panes()[1]), "B2\n");
    await press({ key: "s", ctrlKey: true });
    expect(disk.files.get("b.txt")).toBe("B\n");
    await act(async () => void panes()[1].dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    await press({ key: "s", ctrlKey: true });
    expect(disk.files.get("b.txt")).toBe("B2\n");

    // The "+" menu lists the worktree's files that are not open yet.
    await click(button("Add", panes()[0])!);
    expect(fw.calls.some((c) => c.name === "worktree_files")).toBe(true);
    expect([...host.querySelectorAll('[role="menuitem"]')].map((m) => m.textContent)).toEqual([]);
    await press({ key: "Escape" });

    await click(button("Close this pane", panes()[1])!);
    expect(settled).toEqual(["a.txt"]);
    expect(panes().length).toBe(1);
    await act(async () => root.render(<FileTab project="p" path="a.txt" onSettle={(p) => settled.push(p)} />));
    expect(host.querySelector(".file-tab-pane-head")).toBeNull();
  });
});
