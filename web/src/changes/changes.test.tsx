import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, key, stage, type, type Stage } from "../board/pageTest";
import type { ChangeEntry, ChangeList } from "../api/changes";
import { Changes, WORKTREE_CHANGES_EVENT } from "./Changes";
import { BotPickerOverlay, pruneBotPickerHandlers } from "./botPickers";
import { changesListDrawn, changesPollMs, changesSignature, hostFiles } from "./poll";

const entry = (path: string, extra: Partial<ChangeEntry> = {}): ChangeEntry => ({
  path, state: "M", added: 1, removed: 0, viewed: false, again: false, hash: `h-${path}`, ...extra,
});
const listOf = (list: ChangeEntry[], extra: Partial<ChangeList> = {}): ChangeList => ({
  root: "/repo", list, total: list.length, paused: null, ...extra,
});

describe("signature and back-off", () => {
  it("writes every field that the pane shows", () => {
    expect(changesSignature(null)).toBe("none");
    const list = listOf([entry("a.txt", { added: null, removed: null, viewed: true }), entry("b/c.md", { state: "D", removed: 4, again: true })], {
      total: 3,
      paused: { operation: "merge", unmerged: ["a.txt", "x"], conflicted: ["a.txt"] },
    });
    expect(changesSignature(list)).toBe("3|merge:a.txt:2\na.txt\tM\tb\t\t10\th-a.txt\nb/c.md\tD\t1\t4\t01\th-b/c.md");
    const other = listOf([entry("a.txt", { added: null, removed: null, viewed: false })], {
      total: 3,
      paused: { operation: "merge", unmerged: ["a.txt", "x"], conflicted: ["a.txt"] },
    });
    expect(changesSignature(other)).not.toBe(changesSignature(list));
  });

  it.each([
    [0, 4000], [1, 4000], [2, 8000], [3, 8000], [4, 16000], [9, 16000],
  ])("waits after %i identical reads %i ms", (identical, ms) => {
    expect(changesPollMs(identical)).toBe(ms);
  });

  it("shows untracked files to the host as ?", () => {
    expect(hostFiles(listOf([entry("n", { state: "U" }), entry("d", { state: "D" })]))).toEqual([
      { path: "n", status: "?" }, { path: "d", status: "D" },
    ]);
    expect(hostFiles(null)).toEqual([]);
  });
});

describe("bot picker handlers", () => {
  it.each([
    ["keeps listed files and the whole diff", ["git:diff", "file:a", "file:b"], ["a", "b"], []],
    ["drops files no longer listed", ["git:diff", "file:a", "file:b"], ["b"], ["file:a"]],
    ["drops every file of an empty list", ["file:a", "git:diff"], [], ["file:a"]],
    ["matches the whole path, not a part of it", ["file:src/a"], ["a"], ["file:src/a"]],
  ])("%s", (_name, held, paths, dropped) => {
    const handlers = new Map(held.map((r) => [r, () => undefined]));
    expect(pruneBotPickerHandlers(handlers, paths)).toEqual(dropped);
    expect([...handlers.keys()]).toEqual(held.filter((r) => !dropped.includes(r)));
  });

  it("tells the host once when the first menu opens and once when the last closes, pruned or cleared", () => {
    const told: boolean[] = [];
    const overlay = new BotPickerOverlay((open) => told.push(open));
    expect(overlay.handler("file:a")).toBe(overlay.handler("file:a"));
    overlay.handler("file:a")(true);
    overlay.handler("git:diff")(true);
    overlay.handler("git:diff")(false);
    expect(told).toEqual([true]);
    overlay.prune(["b"]);
    expect(told).toEqual([true, false]);
    overlay.handler("git:diff")(false);
    overlay.handler("file:b")(true);
    overlay.clear();
    expect(told).toEqual([true, false, true, false]);
  });
});

describe("the Changes pane", () => {
  let s: Stage;
  let answer: ChangeList | null;
  let sent: CustomEvent[];
  const record = (event: Event) => sent.push(event as CustomEvent);
  const calls = (name: string) => s.calls(name);
  const byLabel = (label: string) => s.host.querySelector(`[aria-label="${label}"]`) as HTMLElement | null;

  beforeEach(async () => {
    s = await stage();
    answer = listOf([
      entry("src/app.ts", { added: 5, removed: 2 }),
      entry("logo.png", { added: null, removed: null }),
      entry("notes.md", { state: "U", added: 3, removed: 0 }),
      entry("gone.txt", { state: "D", added: 0, removed: 7 }),
    ]);
    s.fw.answers.set("changes_list", () => answer);
    sent = [];
    window.addEventListener(WORKTREE_CHANGES_EVENT, record);
  });
  afterEach(() => {
    window.removeEventListener(WORKTREE_CHANGES_EVENT, record);
    s.done();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("draws the rows with their counts, the sums and the host's count", async () => {
    const counts: number[] = [];
    const files: unknown[] = [];
    const drawnBefore = changesListDrawn();
    await s.render(<Changes project="shop" onCount={(n) => counts.push(n)} onFiles={(f, total) => files.push([f, total])} />);
    await s.waitFor(() => s.host.textContent?.includes("4 changed files, +8 -9"));
    const rows = [...s.host.querySelectorAll(".changes-row")].map((r) => r.querySelector(".changes-open")!.textContent);
    expect(rows).toEqual(["Mapp.tssrc/+5 -2", "Mlogo.pngbinary", "?notes.md+3", "Dgone.txt-7"]);
    expect(calls("changes_list")).toEqual([{ project: "shop", worktree: null }]);
    expect(counts).toEqual([4]);
    expect(files).toEqual([[hostFiles(answer), 4]]);
    expect(sent.map((e) => e.detail)).toEqual([{ project: "shop", worktree: null, source: "changes", count: 4, initial: true }]);
    expect(changesListDrawn()).toBe(drawnBefore + 1);
  });

  it("hands the whole diff or one file with counts to a bot, and tells the host while a menu is open", async () => {
    s.fw.answers.set("bots", () => [{ name: "Scout", role: "Looks.", engine: "claude", created: 1 }]);
    s.fw.answers.set("ask_bot", () => ({ author: "Scout", text: "On it." }));
    const overlay: boolean[] = [];
    await s.render(<Changes project="shop" worktree="wt-1" onBotPickerOpen={(open) => overlay.push(open)} />);
    await s.waitFor(() => s.host.querySelector(".changes-row"));
    const rowPickers = [...s.host.querySelectorAll(".changes-row")].map(
      (r) => r.querySelector('[data-testid="changes-row-bot"] > button') !== null,
    );
    expect(rowPickers).toEqual([true, false, true, true]);
    const head = s.host.querySelector<HTMLButtonElement>('.changes-head [data-testid="changes-diff-bot"] > button')!;
    await click(head);
    await s.waitFor(() => document.querySelector('[role="menuitem"]'));
    expect(overlay).toEqual([true]);
    await click(document.querySelector('[role="menuitem"]')!);
    await s.waitFor(() => s.calls("ask_bot").length === 1);
    expect(s.calls("ask_bot")[0]).toEqual({
      project: "shop", name: "Scout", text: "Look into this item and take care of what it needs.", reference: "git:diff", worktree: "wt-1",
    });
    await s.waitFor(() => overlay.length === 2);
    expect(overlay).toEqual([true, false]);

    const first = s.host.querySelector<HTMLButtonElement>('.changes-row [data-testid="changes-row-bot"] > button')!;
    await click(first);
    await s.waitFor(() => document.querySelector('[role="menuitem"]'));
    await click(document.querySelector('[role="menuitem"]')!);
    await s.waitFor(() => s.calls("ask_bot").length === 2);
    expect(s.calls("ask_bot")[1]).toMatchObject({ reference: "file:src/app.ts", worktree: "wt-1" });
  });

  it("reports an open menu closed when its file leaves the list or the pane goes", async () => {
    s.fw.answers.set("bots", () => [{ name: "Scout", role: "Looks.", engine: "claude", created: 1 }]);
    const overlay: boolean[] = [];
    await s.render(<Changes project="shop" onBotPickerOpen={(open) => overlay.push(open)} />);
    await s.waitFor(() => s.host.querySelector(".changes-row"));
    await click(s.host.querySelector('.changes-row [data-testid="changes-row-bot"] > button')!);
    expect(overlay).toEqual([true]);
    answer = listOf([entry("notes.md", { state: "U", added: 3, removed: 0 })]);
    await act(async () => window.dispatchEvent(new Event("focus")));
    await s.waitFor(() => s.host.querySelectorAll(".changes-row").length === 1);
    expect(overlay).toEqual([true, false]);
    await click(s.host.querySelector('.changes-row [data-testid="changes-row-bot"] > button')!);
    await s.render(<></>);
    expect(overlay).toEqual([true, false, true, false]);
  });

  it("says a folder outside git is not a repository and counts 0", async () => {
    answer = null;
    const counts: number[] = [];
    await s.render(<Changes project="shop" onCount={(n) => counts.push(n)} />);
    await s.waitFor(() => s.host.textContent?.includes("This is not a git repository"));
    expect(s.host.textContent).toBe("This is not a git repository, so changes cannot be compared.");
    expect(counts).toEqual([0]);
  });

  it("ends a cut list with the number of files left out", async () => {
    answer = listOf(Array.from({ length: 400 }, (_, i) => entry(`f${String(i).padStart(3, "0")}`)), { total: 450 });
    await s.render(<Changes project="shop" />);
    await s.waitFor(() => s.host.textContent?.includes("and 50 more."));
  });

  it("asks before discarding, then discards that one file and announces the new count", async () => {
    await s.render(<Changes project="shop" worktree="/wt/one" />);
    await s.waitFor(() => byLabel("Discard notes.md"));
    await click(byLabel("Discard notes.md")!);
    const dialog = await s.waitFor(() => s.host.querySelector('[role="alertdialog"]'));
    expect(dialog.textContent).toContain("Discard the change in notes.md?");
    expect(dialog.textContent).toContain("The file is new since the last commit, so it is moved to the Trash.");
    expect(document.activeElement?.textContent).toBe("Cancel");
    await key(dialog, { key: "Escape" });
    expect(s.host.querySelector('[role="alertdialog"]')).toBeNull();
    expect(document.activeElement).toBe(byLabel("Discard notes.md"));

    await click(byLabel("Discard src/app.ts")!);
    expect(s.host.querySelector('[role="alertdialog"]')!.textContent).toContain("It goes back to what the last commit holds.");
    s.fw.answers.set("changes_discard", () => {
      answer = listOf(answer!.list.filter((e) => e.path !== "src/app.ts"));
      return null;
    });
    await click([...s.host.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent === "Discard")!);
    await s.waitFor(() => s.host.textContent?.includes("3 changed files"));
    expect(calls("changes_discard")).toEqual([{ project: "shop", worktree: "/wt/one", path: "src/app.ts" }]);
    expect(sent.at(-1)!.detail).toEqual({ project: "shop", worktree: "/wt/one", source: "changes", count: 3 });
  });

  it("commits the typed message and empties the box; a hook's refusal shows in a sentence", async () => {
    await s.render(<Changes project="shop" />);
    const field = await s.waitFor(() => byLabel("Commit message") as HTMLInputElement | null);
    expect(s.button("Commit all").disabled).toBe(true);
    await type(field, "  ");
    expect(s.button("Commit all").disabled).toBe(true);
    s.fw.answers.set("changes_commit", () => {
      throw "tests must pass first";
    });
    await type(field, " fix: tidy ");
    await click(s.button("Commit all"));
    await s.waitFor(() => s.host.querySelector('[role="alert"]'));
    expect(s.host.querySelector('[role="alert"]')!.textContent).toBe("The commit did not go through. (tests must pass first)");
    expect(calls("changes_commit")).toEqual([{ project: "shop", worktree: null, message: " fix: tidy " }]);

    s.fw.answers.set("changes_commit", () => "[SHOP-1] fix: tidy");
    await click(s.button("Commit all"));
    await s.waitFor(() => field.value === "");
    expect(s.host.querySelector('[role="alert"]')).toBeNull();
  });

  it("moves the focus to the commit box once the last file is viewed", async () => {
    answer = listOf([entry("a.txt", { viewed: true }), entry("b.txt")]);
    await s.render(<Changes project="shop" />);
    await s.waitFor(() => s.host.textContent?.includes("1/2 viewed"));
    s.fw.answers.set("changes_viewed", () => {
      answer = listOf([entry("a.txt", { viewed: true }), entry("b.txt", { viewed: true })]);
      return null;
    });
    const before = sent.length;
    await click(byLabel("Mark b.txt as viewed")!);
    await s.waitFor(() => s.host.textContent?.includes("2/2 viewed"));
    expect(calls("changes_viewed")).toEqual([{ project: "shop", worktree: null, path: "b.txt", hash: "h-b.txt" }]);
    expect(document.activeElement).toBe(byLabel("Commit message"));
    expect(sent.length).toBe(before); // a viewed mark changes no count
    expect(s.host.querySelector(".changes-all-viewed")).not.toBeNull();

    s.fw.answers.set("changes_viewed", () => null);
    await click(byLabel("Mark b.txt as not viewed")!);
    expect(calls("changes_viewed").at(-1)).toEqual({ project: "shop", worktree: null, path: "b.txt", hash: null });
  });

  it("offers the way out of a paused merge and hides the commit box", async () => {
    answer = listOf([entry("story.txt")], { paused: { operation: "merge", unmerged: ["story.txt"], conflicted: ["story.txt"] } });
    await s.render(<Changes project="shop" />);
    const region = await s.waitFor(() => s.host.querySelector('[role="region"][aria-label="Merge paused"]'));
    expect(region.textContent).toContain("Conflicts left: 1");
    expect(byLabel("Commit message")).toBeNull();
    expect(s.button("Continue").disabled).toBe(true);

    s.fw.answers.set("paused_continue", () => {
      throw "conflicted";
    });
    answer = listOf([entry("story.txt")], { paused: { operation: "merge", unmerged: ["story.txt"], conflicted: [] } });
    await act(async () => window.dispatchEvent(new Event("focus")));
    await s.waitFor(() => s.host.textContent?.includes("All conflicts resolved"));
    await click(s.button("Continue"));
    await s.waitFor(() => s.host.querySelector('[role="alert"]'));
    expect(s.host.querySelector('[role="alert"]')!.textContent).toBe("Conflicts are left, so it cannot go on.");

    await click(s.button("Abort"));
    expect(s.host.textContent).toContain("Abort the operation in progress?");
    expect(calls("paused_abort")).toEqual([]);
    await click(s.button("Cancel"));
    expect(s.host.textContent).not.toContain("Abort the operation in progress?");
    expect(s.button("Continue")).toBeTruthy();
    s.fw.answers.set("paused_abort", () => {
      answer = listOf([]);
      return null;
    });
    await click(s.button("Abort"));
    await click(s.button("Abort"));
    await s.waitFor(() => s.host.textContent?.includes("No uncommitted changes"));
    expect(calls("paused_abort")).toEqual([{ project: "shop", worktree: null }]);
  });

  it("hands the conflicts to an agent and opens its session", async () => {
    answer = listOf([entry("a")], { paused: { operation: "rebase", unmerged: ["a"], conflicted: ["a"] } });
    const opened: string[] = [];
    let sessions = 0;
    const onSessions = () => (sessions += 1);
    window.addEventListener("bm-sessions-changed", onSessions);
    s.fw.answers.set("paused_agent", () => "claude-3f2a");
    await s.render(<Changes project="shop" onOpenSession={(name) => opened.push(name)} />);
    await s.waitFor(() => s.host.textContent?.includes("Rebase paused"));
    await click(s.button("Hand the conflicts to the agent"));
    await s.waitFor(() => opened.length > 0);
    window.removeEventListener("bm-sessions-changed", onSessions);
    expect(opened).toEqual(["claude-3f2a"]);
    expect(sessions).toBe(1);
  });

  it("backs off while reads are identical and reads at once on focus", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const info = vi.spyOn(console, "info");
    await s.render(<Changes project="shop" />);
    const reads = () => calls("changes_list").length;
    await s.waitFor(() => reads() === 1);
    vi.useFakeTimers();
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(reads()).toBe(2); // the 1st identical read: still 4 s
    // Then 8 s after the 2nd and the 3rd identical read, and 16 s from the 4th on.
    for (const [wait, total] of [[4000, 3], [8000, 4], [8000, 5], [16000, 6], [16000, 7]] as const) {
      await act(async () => vi.advanceTimersByTimeAsync(wait - 1));
      expect(reads()).toBe(total - 1);
      await act(async () => vi.advanceTimersByTimeAsync(1));
      expect(reads()).toBe(total);
    }
    const lines = () => info.mock.calls.map((c) => c[0]);
    expect(lines()).toContain("[changes] poll every 8s for shop (main) after 2 identical read(s)");
    expect(lines()).toContain("[changes] poll every 16s for shop (main) after 4 identical read(s)");
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(reads()).toBe(8);
    expect(lines()).toContain("[changes] poll every 4s for shop (main) after window focus");
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    expect(reads()).toBe(9);
  });

  it("reads nothing while the window has no focus", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    await s.render(<Changes project="shop" />);
    await s.waitFor(() => calls("changes_list").length === 1);
    vi.useFakeTimers();
    await act(async () => window.dispatchEvent(new CustomEvent(WORKTREE_CHANGES_EVENT, { detail: { project: "shop", source: "file" } })));
    const after = calls("changes_list").length;
    await act(async () => vi.advanceTimersByTimeAsync(60000));
    expect(calls("changes_list").length).toBe(after);
  });

  it("folds a burst of worktrees changes of its project into one read", async () => {
    const info = vi.spyOn(console, "info");
    await s.render(<Changes project="shop" />);
    await s.waitFor(() => calls("changes_list").length === 1);
    await act(async () => {
      s.fw.emit("hub-changed", { project: "shop", areas: ["worktrees"], epoch: 1, at: 1 });
      s.fw.emit("hub-changed", { project: "shop", areas: [], epoch: 2, at: 2 });
      s.fw.emit("hub-changed", { project: "shop", areas: ["issues", "worktrees"], epoch: 3, at: 3 });
      s.fw.emit("hub-changed", { project: "shop", areas: ["issues"], epoch: 4, at: 4 });
      s.fw.emit("hub-changed", { project: "other", areas: ["worktrees"], epoch: 5, at: 5 });
      // A change that names no areas concerns every area, the worktrees among them.
      s.fw.emit("hub-changed", { project: "shop", epoch: 6, at: 6 });
    });
    await act(() => new Promise((resolve) => setTimeout(resolve, 250)));
    expect(calls("changes_list").length).toBe(2);
    expect(info.mock.calls.map((c) => c[0])).toContain("[changes] refreshed after 4 worktrees change(s)");
  });

  it("reads at once when a file of its project was saved in the desk", async () => {
    await s.render(<Changes project="shop" />);
    await s.waitFor(() => calls("changes_list").length === 1);
    await act(async () => {
      window.dispatchEvent(new CustomEvent(WORKTREE_CHANGES_EVENT, { detail: { project: "other", source: "file" } }));
      window.dispatchEvent(new CustomEvent(WORKTREE_CHANGES_EVENT, { detail: { project: "shop", source: "file" } }));
    });
    await s.settle();
    expect(calls("changes_list").length).toBe(2);
  });
});
