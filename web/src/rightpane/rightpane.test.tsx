import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, key, stage, type, type Stage } from "../board/pageTest";
import { WORKTREE_CHANGES_EVENT } from "../changes/Changes";
import { resetSharedBoardForTesting } from "../lib/hooks/sharedBoard";
import { badgeText, followsFile, pillTitle, storedMode, worktreeFile } from "./paneModel";
import { RightPane, type RightPaneProps } from "./RightPane";

describe("the pane's rules", () => {
  it.each([
    [null, "screens"], ["bogus", "screens"], ["info", "screens"], ["files", "screens"], ["changes", "changes"],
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

  it("counts the changes for the Changes pill, announces the first count and offers no Info yet", async () => {
    const heard: unknown[] = [];
    const listen = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(WORKTREE_CHANGES_EVENT, listen);
    await s.render(<RightPane {...props()} />);
    await s.waitFor(() => pill("changes").textContent?.includes("99+"));
    expect(pill("changes").title).toBe("Changes (120)");
    expect(pill("info")).toBeNull();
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

  it("asks for a project before anything else", async () => {
    await s.render(<RightPane {...props({ project: null })} />);
    expect(s.host.textContent).toContain("Pick a project");
  });
});

