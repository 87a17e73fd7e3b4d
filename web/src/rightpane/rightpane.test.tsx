import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, key, stage, type, type Stage } from "../board/pageTest";
import { WORKTREE_CHANGES_EVENT } from "../changes/Changes";
import type { IssueView } from "../board/cards";
import { resetSharedBoardForTesting } from "../lib/hooks/sharedBoard";
import { FileTree } from "./FileTree";
import { badgeText, followsFile, pillTitle, storedMode, worktreeFile } from "./paneModel";
import { RightPane, type RightPaneProps } from "./RightPane";
import { buildTree, gitMarks, hiddenEntry, isFolded, markOf, moveFolds, visibleEntries, visibleRows, withoutNested, absolutePath } from "./treeModel";
import { WorkArea } from "./WorkArea";
import { DONE_SHOWN, issueGroups, messageTime, workRows } from "./workModel";

describe("the pane's rules", () => {
  it.each([
    [null, "files"], ["bogus", "files"], ["info", "info"], ["work", "work"], ["changes", "changes"],
  ])("a stored mode %s opens %s", (stored, mode) => {
    expect(storedMode(stored)).toBe(mode);
  });

  it("badges and titles", () => {
    expect(badgeText(120)).toBe("99+");
    expect(badgeText(99)).toBe("99");
    expect(pillTitle("Changes", 3)).toBe("Changes (3)");
    expect(pillTitle("Files", null)).toBe("Files");
  });

  it("knows which paths are the worktree's files", () => {
    expect(worktreeFile("src/a.ts", "/p")).toBe("src/a.ts");
    expect(worktreeFile("/p/src/a.ts", "/p/")).toBe("src/a.ts");
    expect(worktreeFile("/other/a.ts", "/p")).toBeNull();
    expect(worktreeFile("../a.ts", "/p")).toBeNull();
    expect(followsFile(false, true)).toBe(true);
    expect(followsFile(true, true)).toBe(false);
    expect(followsFile(true, false)).toBe(true);
  });
});

describe("the tree's rules", () => {
  const many = (n: number) => Array.from({ length: n - 1 }, (_, i) => `src/f${i}.ts`).concat(["docs/a.md"]);

  it("folds the top level only in a list of more than 80 entries", () => {
    for (const [n, folded] of [[81, true], [80, false]] as const) {
      const list = many(n);
      const rows = visibleRows(buildTree(list), {}, list.length);
      expect(rows.map((r) => r.node.path)).toEqual(folded ? ["docs", "src"] : expect.arrayContaining(["docs", "docs/a.md", "src"]));
    }
    expect(isFolded("a/b", {}, 3)).toBe(true);
    expect(isFolded("a/b", { "a/b": false }, 3)).toBe(false);
  });

  it("sorts folders first, marks submodules and leaves hidden entries out on request", () => {
    const tree = buildTree(["b.txt", "A/x.ts", "lib//", ".env", "a.txt"]);
    expect(tree.children.map((c) => `${c.kind}:${c.name}`)).toEqual(["folder:A", "folder:lib", "file:.env", "file:a.txt", "file:b.txt"]);
    expect(tree.children[1].kind === "folder" && tree.children[1].submodule).toBe(true);
    expect(visibleEntries([".git/x", "a/.hidden/b.ts", "a/b.ts", ".env"], true)).toEqual(["a/b.ts"]);
    expect(hiddenEntry("a/.b")).toBe(true);
  });

  it("marks files and rolls the strongest tone up to their folders", () => {
    expect(markOf("??")).toMatchObject({ badge: "U", tone: "untracked" });
    expect(markOf(" a ")).toMatchObject({ badge: "A", label: "added" });
    expect(markOf("!")).toMatchObject({ badge: "!", label: "Conflict" });
    expect(markOf("R")).toMatchObject({ badge: "R", tone: "m" });
    expect(markOf("T")).toMatchObject({ badge: "M", label: "modified" });
    const marks = gitMarks([
      { path: "src/a.ts", status: "M" }, { path: "src/b.ts", status: "D" }, { path: "src/c.ts", status: "M" },
      { path: "src/a.ts", status: "D" },
    ]);
    expect(marks.files.get("src/a.ts")?.badge).toBe("M");
    expect(marks.folders.get("src")).toMatchObject({ count: 3, tone: "d" });
  });

  it("drops nested selections, moves folds with a rename and joins absolute paths", () => {
    expect(withoutNested(["src", "src/a.ts", "srcs/b.ts"])).toEqual(["src", "srcs/b.ts"]);
    expect(moveFolds({ old: false, "old/in": false, other: true }, "old", "new")).toEqual({ new: false, "new/in": false, other: true });
    expect(absolutePath("/p/", "a/b")).toBe("/p/a/b");
    expect(absolutePath("C:\\p", "a/b")).toBe("C:\\p\\a\\b");
  });
});

describe("the work area's rules", () => {
  const issue = (id: number, status: string): IssueView => ({ id, title: `t${id}`, status });

  it("groups in the order review, doing, to do, waiting, done and folds done after 50", () => {
    const issues = [issue(1, "todo"), issue(2, "review"), ...Array.from({ length: 120 }, (_, i) => issue(100 + i, "done"))];
    const groups = issueGroups(issues, 7);
    expect(groups.map((g) => [g.status, g.count])).toEqual([["review", 1], ["todo", 1], ["done", 127]]);
    const rows = workRows(groups, false);
    expect(rows.filter((r) => r.kind === "issue" && r.done).length).toBe(DONE_SHOWN);
    expect(rows[rows.length - 1]).toEqual({ kind: "more", left: 70 });
    expect(workRows(groups, true).filter((r) => r.kind === "issue").length).toBe(122);
  });

  it("writes today's times as hours and minutes, others with the day", () => {
    const now = new Date(2026, 4, 3, 15, 0);
    expect(messageTime(new Date(2026, 4, 3, 9, 5).getTime(), now)).toBe("09:05");
    expect(messageTime(new Date(2026, 0, 2, 21, 30).getTime(), now)).toBe("Jan 2 21:30");
  });
});

describe("the right pane", () => {
  let s: Stage;
  let changes: { path: string; status: string }[];
  const props = (extra: Partial<RightPaneProps> = {}): RightPaneProps => ({
    project: "shop", worktree: null, projectPath: "/p", centerFile: null,
    onOpenFile: () => undefined, onOpenDiff: () => undefined, onOpenSession: () => undefined, ...extra,
  });
  const pill = (mode: string) => s.host.querySelector(`[data-mode="${mode}"][role="tab"]`) as HTMLButtonElement;
  const mode = () => (s.host.querySelector("[data-testid=right-pane-body]") as HTMLElement).dataset.mode;

  beforeEach(async () => {
    localStorage.clear();
    resetSharedBoardForTesting();
    s = await stage();
    changes = Array.from({ length: 120 }, (_, i) => ({ path: `f${i}.txt`, status: "M" }));
    s.fw.answers.set("worktree_changes", () => changes);
    s.fw.answers.set("worktree_files", () => changes.map((c) => c.path));
    s.fw.answers.set("folder_name", () => "shop");
    s.fw.answers.set("sessions", () => []);
    s.fw.answers.set("board", () => ({ issues: [], archived: 0, keyPrefix: "SHOP", filter: "all", assignee: "all" }));
    s.fw.answers.set("project_tree", () => ({ channels: [{ name: "general", unread: 0, updated: 0 }], docs: [], missions: [] }));
  });
  afterEach(() => {
    s.done();
    vi.useRealTimers();
  });

  it("counts the changes for the Changes pill, announces the first count and offers the Info tab", async () => {
    const heard: unknown[] = [];
    const listen = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(WORKTREE_CHANGES_EVENT, listen);
    await s.render(<RightPane {...props()} />);
    await s.waitFor(() => pill("changes").textContent?.includes("99+"));
    expect(pill("changes").title).toBe("Changes (120)");
    expect(pill("info")).not.toBeNull();
    expect(heard).toContainEqual({ project: "shop", worktree: null, source: "right-pane", count: 120, initial: true });
    window.removeEventListener(WORKTREE_CHANGES_EVENT, listen);
  });

  it("reads nothing while the window is in the background", async () => {
    const focus = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await s.render(<RightPane {...props()} />);
    const first = s.calls("worktree_changes").length;
    await act(async () => void (await vi.advanceTimersByTimeAsync(12000)));
    expect(s.calls("worktree_changes").length).toBe(first);
    focus.mockReturnValue(true);
    await act(async () => void (await vi.advanceTimersByTimeAsync(4100)));
    expect(s.calls("worktree_changes").length).toBeGreaterThan(first);
    focus.mockRestore();
  });

  it("follows files opened in the center until the user picks another mode", async () => {
    localStorage.setItem("rightMode", "screens");
    await s.render(<RightPane {...props()} />);
    expect(mode()).toBe("screens");
    await s.render(<RightPane {...props({ centerFile: "f1.txt" })} />);
    expect(mode()).toBe("files");
    await click(pill("work"));
    expect(localStorage.getItem("rightMode")).toBe("work");
    await s.render(<RightPane {...props({ centerFile: "f2.txt" })} />);
    expect(mode()).toBe("work");
    await s.render(<RightPane {...props({ centerFile: null })} />);
    await s.render(<RightPane {...props({ centerFile: "f3.txt" })} />);
    expect(mode()).toBe("files");
  });

  it("closes a session from its tile and reads the sessions again", async () => {
    let open = [
      { id: "s1", kind: "claude", directory: "/p", project: "/p", author: "Claude Ada", alive: true, asleep: false, lastReply: "done" },
      { id: "s2", kind: "codex", directory: "/q", project: "/q", author: "Codex Bo", alive: true, asleep: true, lastReply: null },
    ];
    s.fw.answers.set("sessions", () => open);
    s.fw.answers.set("end_session", (args) => {
      open = open.filter((row) => row.id !== (args as { id: string }).id);
      return null;
    });
    const opened: string[] = [];
    localStorage.setItem("rightMode", "screens");
    await s.render(<RightPane {...props({ onOpenSession: (id) => opened.push(id) })} />);
    const close = await s.waitFor(() => s.host.querySelector('[aria-label="Close Claude Ada"]') as HTMLButtonElement | null);
    expect(s.host.querySelectorAll(".right-tile")).toHaveLength(1); // only the project's own
    expect(s.host.textContent).toContain("done");
    await click(close);
    expect(opened).toEqual([]); // closing does not open the session
    await s.waitFor(() => s.calls("end_session").length === 1);
    expect(s.calls("end_session")[0]).toEqual({ id: "s1" });
    await s.waitFor(() => s.calls("sessions").length >= 2);
    expect(s.host.querySelectorAll(".right-tile")).toHaveLength(0);
  });

  it("follows a mission page in the center: its worktree's changes under its branch, and its issue", async () => {
    localStorage.setItem("rightMode", "work");
    const issues: number[] = [];
    const diffs: string[] = [];
    await s.render(<RightPane {...props({ onOpenIssue: (id) => issues.push(id), onOpenDiff: (p) => diffs.push(p) })} />);
    expect(mode()).toBe("work");
    s.fw.answers.set("changes_list", () => ({ total: 1, list: [{ path: "src/a.ts", state: "M", added: 1, removed: 0, viewed: false, again: false, hash: "h" }], paused: null }));
    const mission = { id: 7, directory: "/data/worktrees/shop-7", branch: "SHOP-12", workflow: null };
    await s.render(<RightPane {...props({ centerMission: mission, onOpenIssue: (id) => issues.push(id), onOpenDiff: (p) => diffs.push(p) })} />);
    expect(mode()).toBe("changes");
    const row = await s.waitFor(() => s.host.querySelector("[data-testid=right-mission-row]"));
    expect(row.textContent).toContain("Changes in SHOP-12");
    await click(s.button("Issue"));
    expect(issues).toEqual([12]);
    await s.waitFor(() => s.calls("changes_list").some((c) => c.worktree === "/data/worktrees/shop-7"));
    const file = await s.waitFor(() => s.host.querySelector('button[title="src/a.ts"]') as HTMLButtonElement | null);
    await click(file);
    expect(diffs).toEqual(["/data/worktrees/shop-7 :: src/a.ts"]);
    // Without a branch the label is the worktree folder's last part, which is no ticket key.
    await s.render(<RightPane {...props({ centerMission: { ...mission, branch: null } })} />);
    await s.waitFor(() => s.host.querySelector("[data-testid=right-mission-row]")?.textContent?.includes("Changes in shop-7"));
    expect(() => s.button("Issue")).toThrow();
  });

  it("shows the unmerged mission of the sidebar's worktree above its changes", async () => {
    localStorage.setItem("rightMode", "changes");
    s.fw.answers.set("changes_list", () => ({ total: 0, list: [], paused: null }));
    s.fw.answers.set("missions", () => [
      { id: 2, status: "merged", directory: "/w/shop-3", title: "Old work", branch: "SHOP-2" },
      { id: 3, status: "running", directory: "/w/shop-3/", title: "Add the tax", branch: "SHOP-3", agent: "claude" },
    ]);
    await s.render(<RightPane {...props({ worktree: "/w/shop-3" })} />);
    const card = await s.waitFor(() => s.host.querySelector("[data-testid=right-mission]"));
    await s.waitFor(() => card.textContent?.includes("Add the tax"));
    expect(card.textContent).toContain("#3");
    expect(card.textContent).toContain("SHOP-3");
    await s.render(<RightPane {...props({ worktree: "/w/other" })} />);
    await s.waitFor(() => s.host.querySelector("[data-testid=right-mission]") === null);
  });

  it("asks for a project before anything else", async () => {
    await s.render(<RightPane {...props({ project: null })} />);
    expect(s.host.textContent).toContain("Pick a project");
  });
});

describe("the file tree", () => {
  let s: Stage;
  let files: string[];
  beforeEach(async () => {
    localStorage.clear();
    s = await stage();
    files = ["docs/", "docs/a.md", "docs/b.md", "README.md", ".env"];
    s.fw.answers.set("worktree_files", () => files);
    s.fw.answers.set("folder_name", () => "shop");
    s.fw.answers.set("file_trash", () => null);
    s.fw.answers.set("copy_text", () => null);
  });
  afterEach(() => s.done());

  const row = (path: string) => s.host.querySelector(`[data-path="${path}"]`) as HTMLElement;
  const menuButton = (text: string) =>
    [...document.querySelectorAll('.tree-menu [role="menuitem"]')].find((b) => b.textContent === text) as HTMLButtonElement;
  const tree = (changed: { path: string; status: string }[] = [], onChanged: () => void = () => undefined) => (
    <FileTree project="shop" worktree={null} folder="/p" changes={changed} turn={0} active={null} onOpen={() => undefined} onChanged={onChanged} />
  );

  it("shows marks, titles and folded folders", async () => {
    await s.render(tree([{ path: "docs/a.md", status: "D" }, { path: "docs/b.md", status: "M" }, { path: "README.md", status: "??" }]));
    await s.waitFor(() => row("docs"));
    expect(row("docs").title).toBe("docs (2)");
    expect(row("docs").querySelector(".tree-dot")?.getAttribute("data-tone")).toBe("d");
    expect(row("README.md").querySelector(".tree-badge")?.textContent).toBe("U");
    expect(row("README.md").title).toBe("README.md (untracked)");
    // A short list opens its top level; a click folds a folder.
    expect(row("docs/a.md")).not.toBeNull();
    await click(row("docs"));
    expect(row("docs/a.md")).toBeNull();
  });

  it("trashes a selected folder once, not the file inside it too", async () => {
    const changed: number[] = [];
    await s.render(tree([], () => changed.push(1)));
    await s.waitFor(() => row("docs"));
    await click(row("docs/a.md"));
    await click(row("docs"), { ctrlKey: true });
    await act(async () => void row("docs").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
    await click(menuButton("Move 2 items to Trash"));
    await s.settle();
    expect(s.calls("file_trash")).toEqual([{ project: "shop", worktree: null, path: "docs" }]);
    expect(changed.length).toBe(1);
  });

  it("keeps the rename prompt when the name is taken", async () => {
    s.fw.answers.set("file_rename", () => {
      throw "exists";
    });
    await s.render(tree());
    await s.waitFor(() => row("README.md"));
    await click(row("README.md"));
    await key(row("README.md"), { key: "F2" });
    const field = s.host.querySelector('input[placeholder="New name"]') as HTMLInputElement;
    expect(field.value).toBe("README.md");
    await type(field, "docs");
    await click(s.button("Rename"));
    await s.waitFor(() => s.host.textContent?.includes("An item with that name already exists."));
    expect(s.host.querySelector('input[placeholder="New name"]')).not.toBeNull();
  });

  it("hides dot files on request and keeps the choice", async () => {
    await s.render(tree());
    await s.waitFor(() => row(".env"));
    await key(row(".env"), { key: ".", ctrlKey: true, shiftKey: true });
    expect(row(".env")).toBeNull();
    expect(localStorage.getItem("fileTreeHidesDotfiles")).toBe("1");
    expect(s.host.textContent).toContain("Hidden files hidden");
  });

  it("writes dropped files into the folder under the pointer and selects them", async () => {
    const written: Record<string, unknown>[] = [];
    s.fw.answers.set("file_write_in", (args) => {
      written.push(args);
      return `docs/${String(args.name)}`;
    });
    await s.render(tree());
    await s.waitFor(() => row("docs/a.md"));
    const file = new File(["hi"], "drop.txt");
    const drop = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(drop, "dataTransfer", { value: { types: ["Files"], files: [file], getData: () => "" } });
    await act(async () => void row("docs/a.md").dispatchEvent(drop));
    await s.waitFor(() => written.length === 1);
    expect(written[0]).toEqual({ project: "shop", worktree: null, folder: "docs", name: "drop.txt", bytes: [104, 105] });
    // A drag of the tree's own rows is no drop of files.
    const own = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(own, "dataTransfer", { value: { types: ["Files", "application/x-brindlemor-file"], files: [file], getData: () => "" } });
    await act(async () => void row("docs/a.md").dispatchEvent(own));
    await s.settle();
    expect(written.length).toBe(1);
  });

  it("copies absolute paths one per line", async () => {
    await s.render(tree());
    await s.waitFor(() => row("README.md"));
    await click(row("README.md"));
    await act(async () => void row("README.md").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
    await click(menuButton("Copy path"));
    expect(s.calls("copy_text")).toEqual([{ text: "/p/README.md" }]);
  });
});

describe("the work area", () => {
  let s: Stage;
  beforeEach(async () => {
    resetSharedBoardForTesting();
    s = await stage();
    s.fw.answers.set("board", () => ({
      issues: [{ id: 4, title: "Fix cart", status: "review", unseen: true }, { id: 5, title: "Ship", status: "todo", assignee: "Claude" }],
      archived: 0, keyPrefix: "SHOP", filter: "all", assignee: "all",
    }));
    s.fw.answers.set("project_tree", () => ({ channels: [{ name: "general", unread: 2, updated: 0 }, { name: "@Bolt", unread: 0, updated: 0 }], docs: [], missions: [] }));
    s.fw.answers.set("messages", () => [{ id: 1, author: "Bolt", text: "hello", time: Date.now(), notice: false }]);
    s.fw.answers.set("post_message", (a) => ({ id: 2, author: "Me", text: a.text, time: Date.now(), notice: false }));
  });
  afterEach(() => s.done());

  it("lists the board by status with keys and makes an issue once per Return", async () => {
    let made = 0;
    let finish: (v: unknown) => void = () => undefined;
    s.fw.answers.set("create_issue", () => {
      made += 1;
      return new Promise((resolve) => (finish = resolve));
    });
    await s.render(<WorkArea project="shop" />);
    await s.waitFor(() => s.host.textContent?.includes("SHOP-4"));
    expect([...s.host.querySelectorAll(".work-head")].map((h) => h.textContent)).toEqual(["Review 1", "To do 1"]);
    const field = s.host.querySelector('input[placeholder="Type a new issue title, then Return"]') as HTMLInputElement;
    await type(field, "New thing");
    await key(field, { key: "Enter" });
    await key(field, { key: "Enter" });
    expect(made).toBe(1);
    await act(async () => finish({ id: 6 }));
    await s.settle();
    expect(field.value).toBe("");
    expect(s.calls("create_issue")).toEqual([{ project: "shop", title: "New thing", body: "" }]);
  });

  it("opens a channel, shows its messages and sends one", async () => {
    await s.render(<WorkArea project="shop" />);
    await click([...s.host.querySelectorAll('[role="tab"]')].find((t) => t.textContent?.startsWith("Messages"))!);
    await s.waitFor(() => s.host.textContent?.includes("#general"));
    expect(s.host.textContent).toContain("Bolt");
    await click(s.button(/^#general/));
    await s.waitFor(() => s.host.textContent?.includes("hello"));
    expect(s.host.textContent).toContain("1 message, 1 active");
    const field = s.host.querySelector('input[placeholder="Send a message (@name to call an agent or bot)"]') as HTMLInputElement;
    await type(field, "on it");
    await key(field, { key: "Enter" });
    await s.waitFor(() => s.host.textContent?.includes("on it"));
    expect(s.calls("post_message")).toEqual([{ project: "shop", channel: "general", text: "on it" }]);
    expect(s.calls("messages")[0]).toEqual({ project: "shop", channel: "general", after: null, limit: 50 });
  });
});
