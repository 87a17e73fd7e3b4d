import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, key, stage, type, type Stage } from "../board/pageTest";
import type { SessionRow } from "../api/rightpane";
import { WORKTREE_CHANGES_EVENT } from "../changes/Changes";
import { getDiffTab, resetSavedStatesForTesting } from "../lib/hooks/savedStates";
import { DiffTab } from "./DiffTab";
import { diffLines, pickLine, reviewChannel, reviewMessage, reviewSession } from "./diffModel";
import { FileSearch, FILE_SEARCH_PAUSE_MS } from "./FileSearch";

const DIFF = [
  "diff --git a/docs/a.md b/docs/a.md",
  "index 111..222 100644",
  "--- a/docs/a.md",
  "+++ b/docs/a.md",
  "@@ -10,3 +12,4 @@ heading",
  " kept line",
  "-gone line",
  "+new line",
  "+another",
  " tail",
].join("\n");

describe("diff lines", () => {
  it("numbers the new side from the hunk header and leaves headers and deletions out", () => {
    const lines = diffLines(DIFF);
    expect(lines.map((l) => [l.kind, l.number])).toEqual([
      ["ctx", null], ["ctx", null], ["ctx", null], ["ctx", null], ["hunk", null],
      ["ctx", 12], ["del", null], ["add", 13], ["add", 14], ["ctx", 15],
    ]);
  });

  it("numbers a new file from 1 and a context line before any hunk not at all", () => {
    expect(diffLines("plain\n@@ -0,0 +1,2 @@\n+one\n+two").map((l) => l.number)).toEqual([null, null, 1, 2]);
  });

  it("widens a range with Shift on either side", () => {
    let range = pickLine(null, 15, false);
    range = pickLine(range, 20, true);
    expect(range).toEqual({ start: 15, end: 20 });
    expect(pickLine(range, 10, true)).toEqual({ start: 10, end: 20 });
    expect(pickLine(range, 10, false)).toEqual({ start: 10, end: 10 });
  });

  it("names the place of a comment on one line or a range", () => {
    expect(reviewMessage("docs/a.md", { start: 7, end: 7 }, "why?")).toBe("Review comment on `docs/a.md:L7`:\nwhy?");
    expect(reviewMessage("docs/a.md", { start: 7, end: 9 }, "x")).toBe("Review comment on `docs/a.md:L7-L9`:\nx");
  });

  it("picks the worktree's agent, else the project's, never a shell", () => {
    const row = (id: string, extra: Partial<SessionRow>): SessionRow => ({
      id, kind: "Claude", directory: "/p", project: "/p", author: `A-${id}`, alive: true, asleep: false, lastReply: null, ...extra,
    });
    const list = [
      row("shell", { kind: "Shell", directory: "/p/wt" }),
      row("other", { project: "/elsewhere", directory: "/p/wt" }),
      row("main", {}),
      row("tree", { directory: "/p/wt/" }),
    ];
    expect(reviewSession(list, "p", "/p", "/p/wt")?.id).toBe("tree");
    expect(reviewSession(list, "p", "/p", "/p/none")?.id).toBe("main");
    expect(reviewSession(list, "p", "/p", null)?.id).toBe("main");
    expect(reviewSession([list[0]], "p", "/p", "/p/wt")).toBeNull();
    expect(reviewChannel(list[3])).toBe("@A-tree");
    expect(reviewChannel(null)).toBe("general");
    expect(reviewChannel(row("x", { author: "" }))).toBe("general");
  });
});

describe("the diff tab", () => {
  let s: Stage;
  let viewed: boolean;
  const line = (n: number) => s.host.querySelector(`[data-line="${n}"]`) as HTMLElement;
  const pick = (n: number, shiftKey = false) =>
    act(async () => void line(n).dispatchEvent(new MouseEvent("mousedown", { bubbles: true, shiftKey })));

  beforeEach(async () => {
    resetSavedStatesForTesting();
    s = await stage();
    viewed = false;
    s.fw.answers.set("worktree_diff", () => DIFF);
    s.fw.answers.set("changes_list", () => ({
      root: "/p", total: 2, paused: null,
      list: [
        { path: "docs/a.md", state: "M", added: 2, removed: 1, viewed, again: false, hash: "h1" },
        { path: "b.txt", state: "M", added: 1, removed: 0, viewed: true, again: false, hash: "h2" },
      ],
    }));
    s.fw.answers.set("changes_viewed", (args) => {
      viewed = args.hash !== null;
      return null;
    });
    s.fw.answers.set("sessions", () => [
      { id: "s1", kind: "Claude", directory: "/p/wt", project: "/p", author: "Claude 3F2A", alive: true, asleep: false, lastReply: null },
    ]);
    s.fw.answers.set("post_message", (args) => ({ id: 9, author: "Me", text: args.text, time: 0, notice: false }));
  });
  afterEach(() => {
    s.done();
    vi.useRealTimers();
  });

  it("sends a comment on a picked range to the worktree's agent and forgets it", async () => {
    await s.render(<DiffTab project="shop" worktree="/p/wt" projectPath="/p" path="docs/a.md" onViewFile={() => undefined} />);
    await s.waitFor(() => line(13));
    expect(s.host.textContent).toContain("1/2 viewed");
    expect(s.host.querySelector('[data-kind="del"]')?.hasAttribute("data-line")).toBe(false);
    await pick(13);
    await pick(14, true);
    expect(s.host.textContent).toContain("Comment on lines 13–14");
    expect(getDiffTab("shop", "/p/wt", "docs/a.md")?.selection).toEqual({ start: 13, end: 14 });
    const field = s.host.querySelector('input[placeholder="Review comment for the agent…"]') as HTMLInputElement;
    expect(s.button("Send to agent").disabled).toBe(true);
    await type(field, "  use a constant  ");
    await click(s.button("Send to agent"));
    await s.waitFor(() => s.host.textContent?.includes("Sent to @Claude 3F2A."));
    expect(s.calls("post_message")).toEqual([
      { project: "shop", channel: "@Claude 3F2A", text: "Review comment on `docs/a.md:L13-L14`:\nuse a constant" },
    ]);
    expect(s.host.querySelector(".diff-selected")).toBeNull();
    expect(getDiffTab("shop", "/p/wt", "docs/a.md")).toBeUndefined();
  });

  it("keeps the comment when posting fails", async () => {
    s.fw.answers.set("post_message", () => {
      throw "The message is empty.";
    });
    await s.render(<DiffTab project="shop" worktree={null} path="docs/a.md" onViewFile={() => undefined} />);
    await s.waitFor(() => line(12));
    await pick(12);
    const field = s.host.querySelector('input[placeholder="Review comment for the agent…"]') as HTMLInputElement;
    await type(field, "x");
    await key(field, { key: "Enter" });
    await s.waitFor(() => s.host.querySelector('[role="alert"]'));
    expect(field.value).toBe("x");
    // No session of this project: the comment went to #general.
    expect(s.calls("post_message")[0].channel).toBe("general");
  });

  it("switches Viewed with Ctrl+Enter, announces it and reads the list again", async () => {
    const heard: unknown[] = [];
    const listen = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(WORKTREE_CHANGES_EVENT, listen);
    await s.render(<DiffTab project="shop" worktree="/p/wt" path="docs/a.md" onViewFile={() => undefined} />);
    await s.waitFor(() => line(12));
    await key(document.body, { key: "Enter", ctrlKey: true });
    await s.waitFor(() => s.host.textContent?.includes("2/2 viewed"));
    expect(s.calls("changes_viewed")).toEqual([{ project: "shop", worktree: "/p/wt", path: "docs/a.md", hash: "h1" }]);
    expect(heard).toEqual([{ project: "shop", worktree: "/p/wt", source: "file" }]);
    expect((s.host.querySelector('.diff-viewed input') as HTMLInputElement).checked).toBe(true);
    window.removeEventListener(WORKTREE_CHANGES_EVENT, listen);
  });

  it("says so when nothing changed, and a failed read counts as no change", async () => {
    s.fw.answers.set("worktree_diff", () => {
      throw "missing";
    });
    await s.render(<DiffTab project="shop" path="x" onViewFile={() => undefined} />);
    await s.waitFor(() => s.host.textContent?.includes("No file has changed since the last commit."));
  });

  it("finds lines and closes the box and the selection with Escape", async () => {
    await s.render(<DiffTab project="shop" path="docs/a.md" onViewFile={() => undefined} />);
    await s.waitFor(() => line(12));
    await pick(12);
    await key(document.body, { key: "f", ctrlKey: true });
    const find = await s.waitFor(() => s.host.querySelector('input[placeholder="Find in diff…"]') as HTMLInputElement);
    await type(find, "LINE");
    expect(s.host.querySelectorAll(".diff-hit").length).toBe(3);
    expect(s.host.textContent).toContain("3 lines");
    await key(document.body, { key: "Escape" });
    expect(s.host.querySelector('input[placeholder="Find in diff…"]')).toBeNull();
    expect(s.host.querySelector(".diff-selected")).toBeNull();
  });
});

describe("the file search", () => {
  let s: Stage;
  beforeEach(async () => {
    s = await stage();
    s.fw.answers.set("folder_name", () => "shop · main");
  });
  afterEach(() => {
    s.done();
    vi.useRealTimers();
  });

  it("searches after a pause, drops an old answer and opens the first hit on Enter", async () => {
    const opened: string[] = [];
    const pending: ((hits: unknown) => void)[] = [];
    s.fw.answers.set("file_search", () => new Promise((resolve) => pending.push(resolve)));
    await s.render(<FileSearch project="shop" onOpen={(p) => opened.push(p)} />);
    await s.waitFor(() => s.host.textContent?.includes("shop · main"));
    const box = s.host.querySelector('input[type="search"]') as HTMLInputElement;
    vi.useFakeTimers();
    await type(box, "ca");
    await type(box, "");
    await act(async () => void vi.advanceTimersByTime(FILE_SEARCH_PAUSE_MS + 10));
    expect(s.calls("file_search")).toEqual([]);
    await type(box, "cart");
    await act(async () => void vi.advanceTimersByTime(FILE_SEARCH_PAUSE_MS + 10));
    await type(box, "cart.js");
    await act(async () => void vi.advanceTimersByTime(FILE_SEARCH_PAUSE_MS + 10));
    vi.useRealTimers();
    expect(s.calls("file_search").map((c) => c.words)).toEqual(["cart", "cart.js"]);
    await act(async () => pending[1]([{ path: "src/cart.js", line: null, text: "" }, { path: "src/b.js", line: 3, text: "  cart()  " }]));
    await act(async () => pending[0]([{ path: "old-answer.js", line: null, text: "" }]));
    await s.settle();
    expect(s.host.textContent).not.toContain("old-answer");
    expect([...s.host.querySelectorAll('[role="option"]')].map((o) => o.textContent)).toEqual(["cart.jssrc/cart.js", "b.js:3cart()"]);
    await key(box, { key: "Enter" });
    expect(opened).toEqual(["src/cart.js"]);
    await key(box, { key: "ArrowUp" });
    await key(box, { key: "Enter" });
    expect(opened).toEqual(["src/cart.js", "src/b.js"]);
  });

  it("says when nothing matches", async () => {
    s.fw.answers.set("file_search", () => []);
    await s.render(<FileSearch project="shop" onOpen={() => undefined} />);
    const box = s.host.querySelector('input[type="search"]') as HTMLInputElement;
    await type(box, "zzz");
    await s.waitFor(() => s.host.textContent?.includes("No file matches."));
  });
});
