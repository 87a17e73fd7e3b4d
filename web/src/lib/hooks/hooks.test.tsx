import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stage, type Stage } from "../../board/pageTest";
import { resetEventsForTesting } from "../../api/events";
import { modalOpen, useFocusTrap } from "./focusTrap";
import { fileAskedText, noteFileAsked, onCenterChannel, onCenterChannelView, setCenterChannelView, showCenterChannel, isCenterChannel } from "./presence";
import {
  clearDiffTab,
  dropSavedState,
  getBoard,
  getDiffTab,
  getDoc,
  getFileTab,
  getPane,
  renameDoc,
  resetSavedStatesForTesting,
  setBoard,
  setChannel,
  setDiffTab,
  setDoc,
  setDocList,
  setFileTab,
  setPane,
  setWorkflow,
  getWorkflow,
  splitDiffTarget,
  trimSavedStates,
} from "./savedStates";
import { boardFor, resetSharedBoardForTesting, sharedBoard } from "./sharedBoard";
import { issueLabel, useDismiss, within, windowOf } from "./small";
import { useHub, useTabSnapshot } from "./useHub";
import { useRef } from "react";

describe("list windows", () => {
  it.each([
    [[100, 20, 0, 200, 5], [0, 15]],
    [[100, 20, 0, 200, 5, true], [85, 100]],
    [[100, 20, 500, 200, 5], [20, 40]],
    [[100, 20, -40, 200, 0], [0, 10]],
    [[100, 20, 5000, 200, 5], [100, 100]],
    [[100, 0, 0, 200, 5], [0, 100]],
    [[3, 20, 0, 200, 5, true], [0, 3]],
  ] as const)("windowOf(%j) is %j", (args, range) => {
    expect(windowOf(...(args as unknown as [number, number, number, number, number, boolean?]))).toEqual(range);
  });

  it("labels issues by the key prefix when there is one", () => {
    expect(issueLabel(12, "SHOP")).toBe("SHOP-12");
    expect(issueLabel(12)).toBe("#12");
  });
});

describe("saved center states", () => {
  beforeEach(() => resetSavedStatesForTesting());
  const file = (extra = {}) => ({ preview: false, cursor: { line: 1, col: 0 }, scrollTop: 10, ...extra });

  it("drops the least recently read file tab past 32", () => {
    for (let i = 0; i < 32; i++) setFileTab("p", null, `f${i}`, file());
    expect(getFileTab("p", null, "f0")).toBeDefined();
    setFileTab("p", null, "f32", file());
    expect(getFileTab("p", null, "f1")).toBeUndefined();
    expect(getFileTab("p", null, "f0")).toBeDefined();
  });

  it("keeps a file draft only when it is changed and small enough", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    setFileTab("p", "/w", "a", file({ scrollTop: -5, draft: "same", baseText: "same" }));
    expect(getFileTab("p", "/w", "a")).toEqual(file({ scrollTop: 0 }));
    setFileTab("p", "/w", "b", file({ draft: "x".repeat(600_000), baseText: "y", baseStamp: "s1" }));
    expect(getFileTab("p", "/w", "b")).toEqual(file({ baseStamp: "s1" }));
    expect(info).toHaveBeenCalledWith("[center] skipped saving oversized file draft (600000 chars > 512000)");
    setFileTab("p", "/w", "c", file({ draft: "x".repeat(500_000), baseText: "y".repeat(600_000) }));
    expect(getFileTab("p", "/w", "c")?.draft).toBeUndefined();
    setFileTab("p", "/w", "d", file({ draft: "new", baseText: "old" }));
    expect(getFileTab("p", "/w", "d")?.draft).toBe("new");
    info.mockRestore();
  });

  it("does not save a 600,000-character document draft but keeps the rest of the entry", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    setDoc("p", "plan", { scrollTop: 40, editorScrollTop: 0, draft: "short", baseText: "b" });
    setDoc("p", "plan", { scrollTop: 50, editorScrollTop: 3, draft: "x".repeat(600_000), baseText: "b" });
    expect(getDoc("p", "plan")).toEqual({ scrollTop: 50, editorScrollTop: 3 });
    expect(info).toHaveBeenCalledWith("[center] skipped saving oversized doc draft (600000 chars > 512000)");
    setDoc("p", "plan", { scrollTop: 0, editorScrollTop: 0 });
    expect(getDoc("p", "plan")).toBeUndefined();
    setDoc("p", "old", { scrollTop: 9, editorScrollTop: 0, snapshot: { text: "t", meta: null } });
    renameDoc("p", "old", "new");
    expect(getDoc("p", "old")).toBeUndefined();
    expect(getDoc("p", "new")?.scrollTop).toBe(9);
    info.mockRestore();
  });

  it("keeps diff tabs by their content and clearing keeps only the scroll", () => {
    setDiffTab("p", null, "a", { selection: null, comment: "", scrollTop: 0 });
    expect(getDiffTab("p", null, "a")).toBeUndefined();
    setDiffTab("p", null, "a", { selection: { start: 1, end: 2 }, comment: "c".repeat(600_000), scrollTop: 30 });
    expect(getDiffTab("p", null, "a")?.comment.length).toBe(512_000);
    clearDiffTab("p", null, "a");
    expect(getDiffTab("p", null, "a")).toEqual({ selection: null, comment: "", scrollTop: 30 });
  });

  it.each([
    ["/w/feature :: src/a.ts", { worktree: "/w/feature", path: "src/a.ts" }],
    ["src/a.ts", { worktree: null, path: "src/a.ts" }],
    [" :: src/a.ts", { worktree: null, path: "src/a.ts" }],
    ["a :: b :: c", { worktree: "a", path: "b :: c" }],
  ])("the diff target %j", (target, split) => {
    expect(splitDiffTarget(target)).toEqual(split);
  });

  it("drops a closed tab's state by its page", () => {
    setBoard("p", { cards: [] });
    setPane("p", null, "issue-1", { scrollTop: 5 });
    setPane("q", null, "issue-1", { scrollTop: 5 });
    expect(dropSavedState("p", null, "board", null)).toBe(true);
    expect(getBoard("p")).toBeUndefined();
    expect(getPane("p", null, "issue-1")).toBeUndefined();
    expect(getPane("q", null, "issue-1")).toBeDefined();

    setDiffTab("p", "/w/other", "a.ts", { selection: null, comment: "why", scrollTop: 0 });
    expect(dropSavedState("p", "/w/main", "diff", "/w/other :: a.ts")).toBe(true);
    setDoc("p", "plan", { scrollTop: 4, editorScrollTop: 0 });
    setDocList("p", { list: [], open: "plan" });
    expect(dropSavedState("p", null, "docs", null)).toBe(true);
    expect(getDoc("p", "plan")).toBeUndefined();
    setWorkflow("p", "new", { scrollTop: 3 });
    expect(dropSavedState("p", null, "workflows", "new")).toBe(false);
    expect(getWorkflow("p", "new")).toBeDefined();
    expect(dropSavedState("p", null, "channels", "new")).toBe(false);
    expect(dropSavedState("p", null, "file", "nothing-saved")).toBe(false);
  });

  it("keeps only unsaved work when trimmed", () => {
    setFileTab("p", null, "clean", file());
    setFileTab("p", null, "dirty", file({ draft: "mine", baseText: "theirs" }));
    setDoc("p", "d", { scrollTop: 1, editorScrollTop: 0, draft: "new", baseText: "old", snapshot: { text: "s", meta: 1 } });
    setPane("p", null, "edit", { scrollTop: 1, editDraft: { title: "B" }, editBase: { title: "A" }, snapshot: {} });
    setPane("p", null, "same", { scrollTop: 1, editDraft: { title: "A" }, editBase: { title: "A" } });
    setChannel("p", "general", { scrollTop: 4, snapshot: Array.from({ length: 300 }, (_, i) => i) });
    expect(trimSavedStates()).toBe(5);
    expect(getFileTab("p", null, "clean")).toBeUndefined();
    expect(getFileTab("p", null, "dirty")?.draft).toBe("mine");
    expect(getDoc("p", "d")).toEqual({ scrollTop: 1, editorScrollTop: 0, draft: "new", baseText: "old" });
    expect(getPane("p", null, "edit")?.snapshot).toBeUndefined();
    expect(getPane("p", null, "same")).toBeUndefined();
  });
});

describe("presence", () => {
  it("times a file open once and follows the center channel", () => {
    noteFileAsked("src/a.ts");
    expect(fileAskedText("src/a.ts")).toMatch(/^\d+ ms after it was asked$/);
    expect(fileAskedText("src/a.ts")).toBe("not asked from the tree");

    const views: unknown[] = [];
    const shown: unknown[] = [];
    const offView = onCenterChannelView((v) => views.push(v));
    const offShown = onCenterChannel((c) => shown.push(c));
    const removeA = showCenterChannel("p", "a");
    const messages = [{ id: 1 }];
    setCenterChannelView({ project: "p", channel: "a", messages });
    setCenterChannelView({ project: "p", channel: "a", messages });
    const removeB = showCenterChannel("p", "b");
    removeA();
    expect(isCenterChannel("p", "b")).toBe(true);
    removeB();
    expect(isCenterChannel("p", "b")).toBe(false);
    expect(views).toEqual([{ project: "p", channel: "a", messages }, null, null]);
    expect(shown).toEqual([{ project: "p", channel: "a" }, { project: "p", channel: "b" }, null]);
    offView();
    offShown();
  });
});

describe("dismissing a popup", () => {
  let s: Stage;
  beforeEach(async () => {
    s = await stage();
  });
  afterEach(() => s.done());

  function Popup({ open, capture, log }: { open: boolean; capture?: boolean; log: string[] }) {
    const box = useRef<HTMLDivElement>(null);
    useDismiss(open, (target) => within(target, box), () => log.push("closed"), { capture, onEscape: () => log.push("escape") });
    return (
      <div>
        <div ref={box} id="pop">
          <button id="in">in</button>
        </div>
        <button id="out">out</button>
      </div>
    );
  }
  const press = (id: string) => act(async () => {
    document.getElementById(id)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  });
  const escape = (init: KeyboardEventInit = {}, before?: (e: KeyboardEvent) => void) =>
    act(async () => {
      const e = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true, ...init });
      before?.(e);
      document.getElementById("in")!.dispatchEvent(e);
    });

  it.each([false, true])("closes on a press outside and on Escape, not inside or while composing (capture %s)", async (capture) => {
    const log: string[] = [];
    await s.render(<Popup open capture={capture} log={log} />);
    await press("in");
    expect(log).toEqual([]);
    await press("out");
    expect(log).toEqual(["closed"]);
    await escape({ isComposing: true });
    await escape({}, (e) => e.preventDefault());
    expect(log).toEqual(["closed"]);
    await escape();
    expect(log).toEqual(["closed", "closed", "escape"]);
  });

  it("listens only while open, and a taken Escape goes no further in the capture phase", async () => {
    const log: string[] = [];
    await s.render(<Popup open={false} log={log} />);
    await press("out");
    await escape();
    expect(log).toEqual([]);
    await s.render(<Popup open capture log={log} />);
    const later: string[] = [];
    const listen = (e: KeyboardEvent) => later.push(e.defaultPrevented ? "prevented" : "free");
    document.getElementById("in")!.addEventListener("keydown", listen);
    await escape();
    expect(log).toEqual(["closed", "escape"]);
    expect(later).toEqual([]);
  });
});

describe("modal dialogs", () => {
  it("counts dialogs and menus but not toasts, outside a container", () => {
    document.body.innerHTML = '<div id="c"><div role="menu"></div></div><div role="dialog" data-nonmodal-toast="true"></div>';
    expect(modalOpen()).toBe(true);
    expect(modalOpen(document.getElementById("c"))).toBe(false);
    document.body.innerHTML = "";
    expect(modalOpen()).toBe(false);
  });
});

describe("with the hub", () => {
  let s: Stage;
  beforeEach(async () => {
    resetEventsForTesting();
    resetSharedBoardForTesting();
    s = await stage();
  });
  afterEach(() => s.done());

  function Probe({ project, read, areas, debounceMs, log }: {
    project: string | null;
    read: (p: string) => Promise<string>;
    areas: string[] | string;
    debounceMs?: number;
    log?: string;
  }) {
    const hub = useHub(project, areas, read, "none", false, { debounceMs, log });
    return <p data-testid="v" data-loaded={String(hub.loaded)}>{hub.error ? `error: ${hub.error}` : hub.value}</p>;
  }
  const shown = () => s.host.querySelector('[data-testid="v"]')!.textContent;

  it("shows only the answer for the current project", async () => {
    const answers: Record<string, (v: string) => void> = {};
    const read = (p: string) => new Promise<string>((resolve) => (answers[p] = resolve));
    await s.render(<Probe project="A" read={read} areas={["issues"]} />);
    await s.render(<Probe project="B" read={read} areas={["issues"]} />);
    await act(async () => answers.B("from B"));
    await act(async () => answers.A("from A"));
    await s.settle();
    expect(shown()).toBe("from B");
  });

  it("reads again only for its project and areas, once for a burst when debounced", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    let reads = 0;
    const read = () => Promise.resolve(`read ${++reads}`);
    const pause = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));
    await s.render(<Probe project="A" read={read} areas={"issues\nmissions"} debounceMs={300} log="board" />);
    expect(reads).toBe(1);
    const emit = (payload: unknown) => act(async () => s.fw.emit("hub-changed", payload));
    await emit({ project: "A", areas: ["docs"], epoch: 1, at: 0 });
    await emit({ project: "B", areas: ["issues"], epoch: 1, at: 0 });
    await pause(350);
    expect(reads).toBe(1);
    await emit({ project: "A", areas: ["issues"], epoch: 2, at: 0 });
    await pause(80);
    await emit({ project: "A", areas: ["missions", "issues"], epoch: 3, at: 0 });
    await pause(80);
    await emit({ project: "A", areas: [""], epoch: 4, at: 0 });
    await pause(150);
    expect(reads).toBe(1);
    await pause(250);
    expect(reads).toBe(2);
    const lines = info.mock.calls.map((c) => String(c[0])).filter((l) => l.startsWith("[board]"));
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^\[board\] refreshed A after issues, missions, project change in \d+ms$/);
    info.mockRestore();
  });

  it("shows a failed read as its sentence", async () => {
    await s.render(<Probe project="A" read={() => Promise.reject(new Error("Error: The hub is gone."))} areas={["issues"]} />);
    expect(shown()).toBe("error: The hub is gone.");
  });

  it("shares one board read between screens and drops it on a change", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    let reads = 0;
    let finish: (v: string) => void = () => {};
    const read = () => {
      reads++;
      return new Promise<string>((resolve) => (finish = resolve));
    };
    const first = sharedBoard("A", read);
    const second = boardFor("A", read, "Right pane");
    expect(reads).toBe(1);
    finish("board 1");
    expect(await first).toBe("board 1");
    expect(await second).toBe("board 1");
    expect(await boardFor("A", read, "Right pane", true)).toBe("board 1");
    expect(reads).toBe(1);
    s.fw.emit("hub-changed", { project: "A", areas: ["issues"], epoch: 1, at: 0 });
    const third = boardFor("A", read, "Right pane", true);
    expect(reads).toBe(2);
    finish("board 2");
    expect(await third).toBe("board 2");
    expect(info.mock.calls.map((c) => c[0])).toEqual([
      "[center] reused in-flight api.board(A) in Right pane (skipped duplicate read)",
      "[center] reused recent api.board(A) in Right pane (skipped duplicate read)",
    ]);
    info.mockRestore();
  });

  it("shows the saved fallback of a tab until its own read answers", async () => {
    let finish: (v: string) => void = () => {};
    const read = (_p: string, key: string) => new Promise<string>((resolve) => (finish = (v) => resolve(`${key}:${v}`)));
    const fresh: string[] = [];
    function Tab({ tab }: { tab: string }) {
      const snap = useTabSnapshot("A", ["docs"], tab, read, (key) => `saved ${key}`, (v) => fresh.push(v));
      return <p data-testid="v">{`${snap.value}|${snap.fresh}`}</p>;
    }
    await s.render(<Tab tab="one" />);
    expect(shown()).toBe("saved one|false");
    await act(async () => finish("x"));
    await s.settle();
    expect(shown()).toBe("one:x|true");
    await s.render(<Tab tab="two" />);
    expect(shown()).toBe("saved two|false");
    expect(fresh).toEqual(["one:x"]);
  });

  it("keeps Tab inside an open dialog and gives focus back", async () => {
    const before = document.createElement("button");
    document.body.appendChild(before);
    before.focus();
    function Dialog({ open }: { open: boolean }) {
      const ref = useRef<HTMLDivElement>(null);
      useFocusTrap(ref, open);
      return open ? (
        <div ref={ref} role="dialog">
          <button>first</button>
          <button disabled>off</button>
          <span hidden><button>hidden</button></span>
          <button>last</button>
        </div>
      ) : null;
    }
    await s.render(<Dialog open />);
    const [first, , , last] = Array.from(s.host.querySelectorAll("button"));
    expect(document.activeElement).toBe(first);
    last.focus();
    const tab = (shift = false) =>
      act(async () => {
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, bubbles: true, cancelable: true }));
      });
    await tab();
    expect(document.activeElement).toBe(first);
    await tab(true);
    expect(document.activeElement).toBe(last);
    await s.render(<Dialog open={false} />);
    expect(document.activeElement).toBe(before);
    before.remove();
  });
});
