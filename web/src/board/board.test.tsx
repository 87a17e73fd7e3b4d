import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, key, stage, type, type Stage } from "./pageTest";
import { Board, forgetBoardSnapshotsForTesting } from "./Board";
import {
  assigneeMenu, attachedName, boardChange, columnsOf, dismissWord, drawnColumns, filterCards, isPickable,
  labelChip, moreDone, offersPickAll, startNote, suggestedCount, ticketKey, type IssueView,
} from "./cards";
import { fitColumns, hiddenEdges, lazyWindow, missionState } from "./layout";
import { countsAsClick, addPaths } from "./NewIssueSheet";

const card = (id: number, extra: Partial<IssueView> = {}): IssueView => ({ id, title: `Issue ${id}`, status: "todo", updated: id, owner: "me", ...extra });

describe("board columns and filters", () => {
  it("draws the waiting column only while an issue waits", () => {
    expect(drawnColumns([card(1), card(2, { status: "doing" })])).toEqual(["todo", "doing", "review", "done"]);
    expect(drawnColumns([card(1), card(2, { status: "waiting" })])).toEqual(["todo", "waiting", "doing", "review", "done"]);
  });

  it("sorts each column newest first and sends unknown statuses to to do", () => {
    const cols = columnsOf([card(1, { updated: 5 }), card(2, { updated: 9 }), card(3, { status: "odd", updated: 7 })]);
    expect(cols.todo.map((c) => c.id)).toEqual([2, 3, 1]);
  });

  const issues = [
    card(1, { suggested: true }),
    card(2, { suggested: true, status: "doing" }),
    card(3, { owner: "Codex" }),
    card(4, { owner: "Codex", suggested: true }),
  ];
  it.each([
    ["all", "all", [1, 2, 3, 4]],
    ["mine", "all", [3]],
    ["suggested", "all", [1, 2, 4]],
    ["all", "Codex", [3, 4]],
    ["suggested", "Codex", [4]],
    ["all", "me", [1, 2]],
  ] as const)("filter %s with assignee %s keeps %j", (filter, assignee, ids) => {
    expect(filterCards(issues, filter, assignee).map((c) => c.id)).toEqual(ids);
  });

  it("counts only suggested cards in to do on the Suggested chip", () => {
    expect(suggestedCount(issues, "all")).toBe(2);
    expect(suggestedCount(issues, "Codex")).toBe(1);
  });

  it("lists assignees with counts, leaving out agents without cards unless chosen", () => {
    expect(assigneeMenu(issues, "all")).toEqual([
      { value: "all", count: 4 },
      { value: "me", count: 2 },
      { value: "Codex", count: 2 },
    ]);
    expect(assigneeMenu(issues, "Grok").map((e) => e.value)).toEqual(["all", "me", "Codex", "Grok"]);
  });

  it.each([
    ["추천", "Suggested", "accent"],
    ["Запропоновано", "Suggested", "accent"],
    ["긴급", "Hotfix", "orange"],
    ["hotfix", "Hotfix", "orange"],
    ["수리", "Repair", "red"],
    ["Repair", "Repair", "red"],
    ["backend", "backend", null],
  ])("shows the label %s as %s", (label, text, tone) => {
    expect(labelChip(label)).toMatchObject({ text, tone });
  });

  it("writes ticket keys with the prefix or a hash", () => {
    expect(ticketKey("SHOP", 12)).toBe("SHOP-12");
    expect(ticketKey("", 12)).toBe("#12");
  });

  it("reads the board again only for its project's issue and mission changes", () => {
    expect(boardChange({ project: "p", areas: [] }, "p")).toBe(true);
    expect(boardChange({ project: "p", areas: ["docs", "missions"] }, "p")).toBe(true);
    expect(boardChange({ project: "p", areas: [""] }, "p")).toBe(true);
    expect(boardChange({ project: "p", areas: ["docs"] }, "p")).toBe(false);
    expect(boardChange({ project: "q", areas: ["issues"] }, "p")).toBe(false);
  });
});

describe("picks and paging", () => {
  it("picks to-do cards without a mission or start, and waiting cards", () => {
    const none = new Map<number, string>();
    expect(isPickable(card(1), none)).toBe(true);
    expect(isPickable(card(1, { mission: 4 }), none)).toBe(false);
    expect(isPickable(card(1, { starting: "claude" }), none)).toBe(false);
    expect(isPickable(card(1), new Map([[1, "codex"]]))).toBe(false);
    expect(isPickable(card(1, { status: "waiting", mission: 4 }), none)).toBe(true);
    expect(isPickable(card(1, { status: "doing" }), none)).toBe(false);
  });

  it("offers Pick all with two pickable to-do cards not all picked", () => {
    const none = new Map<number, string>();
    expect(offersPickAll([card(1)], new Set(), none)).toBe(false);
    expect(offersPickAll([card(1), card(2)], new Set([1]), none)).toBe(true);
    expect(offersPickAll([card(1), card(2)], new Set([1, 2]), none)).toBe(false);
  });

  it("turns Dismiss into Discard when a picked card waits", () => {
    const list = [card(1), card(2, { status: "waiting" })];
    expect(dismissWord(new Set([1]), list)).toBe("dismiss");
    expect(dismissWord(new Set([1, 2]), list)).toBe("discard");
  });

  it("pages 75 done cards by 30", () => {
    expect(moreDone(75, 30)).toBe(30);
    expect(moreDone(75, 60)).toBe(15);
    expect(moreDone(75, 90)).toBeNull();
  });

  it.each([
    [{ started: 2, queued: 1, lastReason: "x" }, "pickedStartedQueued", 3500],
    [{ started: 0, queued: 2, lastReason: null }, "pickedQueued", 4500],
    [{ started: 3, queued: 0, lastReason: null }, "pickedStarted", 1500],
  ])("notes %j with %s for %i ms", (outcome, key, ms) => {
    expect(startNote(outcome)).toMatchObject({ key, ms });
  });
  it("notes nothing when nothing started", () => expect(startNote({ started: 0, queued: 0, lastReason: null })).toBeNull());

  it("shows staged files without their token", () => {
    expect(attachedName("/d/tmp/issue-files/staged/3fa9c01b-shot.png")).toBe("shot.png");
    expect(attachedName("/tmp/brindlemor-issue-files/staged/1234-notes.txt")).toBe("notes.txt");
    expect(attachedName("/home/u/src/12-steps.md")).toBe("12-steps.md");
  });

  it("adds attached paths once each", () => expect(addPaths(["/a"], ["/b", "/a", "/b"])).toEqual(["/a", "/b"]));

  it("counts a mouse-up eaten by an input method as the click", () => {
    expect(countsAsClick(false, true, Infinity)).toBe(true);
    expect(countsAsClick(false, false, 400)).toBe(true);
    expect(countsAsClick(false, false, 1500)).toBe(false);
    expect(countsAsClick(true, true, 0)).toBe(false);
  });
});

describe("column fitting", () => {
  it.each([
    [1000, 5, 200, 5],
    [740, 5, 148, 5],
    [700, 5, 168, 4],
    [400, 4, 186, 2],
    [100, 4, 148, 1],
  ])("fits %i px with %i columns at %f px, %i whole", (width, count, columnWidth, whole) => {
    const fit = fitColumns(width, count);
    expect(fit.whole).toBe(whole);
    expect(fit.columnWidth).toBeCloseTo(columnWidth, 0);
  });

  it("names the nearest hidden column with cards and counts the others", () => {
    // Five columns of 200 px in a 430 px window scrolled to the second.
    const edges = hiddenEdges(200, 430, 200, [3, 0, 1, 0, 2]);
    expect(edges.left).toEqual({ index: 0, more: 0 });
    expect(edges.right).toEqual({ index: 3 + 1, more: 0 });
    expect(edges.fadeLeft && edges.fadeRight).toBe(true);
    expect(edges.peeking).toEqual([true, false, false, true, true]);
    const start = hiddenEdges(0, 430, 200, [3, 0, 1, 5, 2]);
    expect(start.left).toBeNull();
    expect(start.right).toEqual({ index: 2, more: 2 });
  });
});

describe("long columns", () => {
  const unmeasured = new Array<number | undefined>(50).fill(undefined);
  it("builds the cards near the view, estimating 112 px a card", () => {
    expect(lazyWindow(unmeasured, 0, 600)).toEqual({ start: 0, end: 7, before: 0, after: 43 * 112 });
    expect(lazyWindow(unmeasured, 2000, 2600)).toEqual({ start: 16, end: 25, before: 16 * 112, after: 25 * 112 });
  });
  it("estimates unmeasured cards by the measured ones", () => {
    const some = [200, 200, ...new Array<number | undefined>(8).fill(undefined)];
    expect(lazyWindow(some, 0, 100)).toEqual({ start: 0, end: 2, before: 0, after: 8 * 200 });
  });
  it("keeps all the space when the view lies below every card", () => {
    expect(lazyWindow([100, 100], 5000, 5600)).toEqual({ start: 2, end: 2, before: 200, after: 0 });
  });
});

describe("mission state line", () => {
  it.each([
    [{ phase: "paused", stuck: true }, "missionPaused"],
    [{ phase: "working", stuck: true }, "missionStuck"],
    [{ phase: "conflict" }, "missionNotMerged"],
    [{ phase: "working", resting: true }, "issueWaiting"],
    [{ phase: "waiting" }, "missionWaitingToMerge"],
    [{ phase: "notStarted", wait: "memory" }, "waitMemory"],
    [{ phase: "notStarted", wait: "place" }, "waitPlace"],
    [{ phase: "notStarted", queued: true }, "missionQueued"],
    [{ phase: "notStarted" }, "missionPreparing"],
    [{ phase: "working", finished: true }, "missionTesting"],
    [{ phase: "working", drafting: true }, "missionDrafting"],
    [{ phase: "working" }, "missionWorking"],
  ])("%j reads %s", (mission, word) => {
    expect(missionState({ id: 1, ...mission })).toMatchObject({ key: word });
  });
  it("shows a stage as it stands and the place in line", () => {
    expect(missionState({ id: 1, phase: "working", stage: "Building" })).toEqual({ text: "Building" });
    expect(missionState({ id: 1, phase: "waiting", place: 3 })).toEqual({ key: "missionWaitingToMerge", args: [3] });
  });
});

describe("the board screen", () => {
  let s: Stage;
  let issues: IssueView[];
  beforeEach(async () => {
    forgetBoardSnapshotsForTesting();
    s = await stage();
    issues = [card(1, { title: "Fix login", updated: 10 }), card(2, { title: "Ship docs", status: "doing", updated: 5 })];
    s.fw.answers.set("board", () => ({ issues, archived: 0, keyPrefix: "SHOP", filter: "all", assignee: "all" }));
    s.fw.answers.set("set_issue_status", (a) => ({ ...issues.find((c) => c.id === a.id)!, status: a.status as string }));
  });
  afterEach(() => s.done());

  const column = (status: string) => s.host.querySelector(`[data-testid="column-${status}"]`)!;
  const titles = (status: string) => [...column(status).querySelectorAll(".card-title")].map((e) => e.textContent);
  const drop = async (id: number, status: string) => {
    const data = new Map<string, string>([["application/x-brindlemor-issue", String(id)]]);
    const event = new Event("drop", { bubbles: true, cancelable: true });
    Object.assign(event, { dataTransfer: { getData: (t: string) => data.get(t) ?? "", files: [] } });
    await act(async () => void column(status).dispatchEvent(event));
  };

  it("draws the cards in their columns with keys and counts", async () => {
    await s.render(<Board project="shop" onOpenIssue={() => undefined} />);
    expect(titles("todo")).toEqual(["New issue", "Fix login"]);
    expect(titles("doing")).toEqual(["Ship docs"]);
    expect(column("todo").querySelector(".column-head")!.textContent).toContain("To do 1");
    expect(column("todo").textContent).toContain("SHOP-1");
    expect(s.host.querySelector('[data-testid="column-waiting"]')).toBeNull();
  });

  it("moves a dropped card at once and stores the status", async () => {
    await s.render(<Board project="shop" onOpenIssue={() => undefined} />);
    await drop(1, "review");
    expect(titles("review")).toEqual(["Fix login"]);
    expect(s.calls("set_issue_status")).toEqual([{ project: "shop", id: 1, status: "review" }]);
  });

  it("reads the board again when a move is refused", async () => {
    s.fw.answers.set("set_issue_status", () => {
      throw "There is no issue #1.";
    });
    await s.render(<Board project="shop" onOpenIssue={() => undefined} />);
    await drop(1, "done");
    await s.settle();
    expect(s.calls("board")).toHaveLength(2);
    expect(titles("todo")).toContain("Fix login");
  });

  it("shows a failed read above the columns and keeps the last cards", async () => {
    await s.render(<Board project="shop" onOpenIssue={() => undefined} />);
    s.fw.answers.set("board", () => {
      throw "There is no such project.";
    });
    await act(async () => s.fw.emit("hub-changed", { project: "shop", areas: ["issues"] }));
    const alert = await s.waitFor(() => s.host.querySelector('[role="alert"]'));
    expect(alert.textContent).toBe("There is no such project.");
    expect(titles("todo")).toContain("Fix login");
  });

  it("waits for a quiet moment before reading the board after changes", async () => {
    await s.render(<Board project="shop" onOpenIssue={() => undefined} />);
    vi.useFakeTimers();
    try {
      for (let i = 0; i < 3; i++) {
        s.fw.emit("hub-changed", { project: "shop", areas: ["issues"] });
        await vi.advanceTimersByTimeAsync(100);
      }
      s.fw.emit("hub-changed", { project: "other", areas: ["issues"] });
      expect(s.calls("board")).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(60);
      expect(s.calls("board")).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("opens a card on click and picks it with Control held", async () => {
    const opened: number[] = [];
    await s.render(<Board project="shop" onOpenIssue={(id) => opened.push(id)} />);
    const first = column("todo").querySelector('[data-issue="1"]')!;
    await click(first);
    expect(opened).toEqual([1]);
    await click(first, { ctrlKey: true });
    expect(opened).toEqual([1]);
    expect(s.host.querySelector('[role="toolbar"]')!.textContent).toContain("1 picked");
    // A card that cannot be picked still opens while others are picked.
    await click(column("doing").querySelector('[data-issue="2"]')!);
    expect(opened).toEqual([1, 2]);
    await key(window.document.body, { key: "Escape" });
    expect(s.host.querySelector('[role="toolbar"]')).toBeNull();
  });

  it("offers Discard for a picked waiting card and archives what the desktop dismissed", async () => {
    issues.push(card(3, { title: "Held", status: "waiting" }));
    s.fw.answers.set("dismiss_issues", () => [3]);
    await s.render(<Board project="shop" onOpenIssue={() => undefined} />);
    await click(column("waiting").querySelector(".pick-circle")!);
    await click(s.button("Discard"));
    await s.settle();
    expect(s.calls("dismiss_issues")).toEqual([{ project: "shop", ids: [3] }]);
    expect(s.host.textContent).toContain("1 moved to the archive");
    expect(s.host.querySelector('[data-issue="3"]')).toBeNull();
    expect(column("done").textContent).toContain("Archived 1");
  });

  it("starts each picked card in turn and notes what started and what queued", async () => {
    issues.push(card(3, { title: "Third" }));
    s.fw.answers.set("assign_issue", (a) =>
      a.id === 1 ? { issue: { ...card(1), status: "doing" } } : { issue: card(3), waitReason: "memory is short" },
    );
    await s.render(<Board project="shop" onOpenIssue={() => undefined} />);
    await click(s.button("Pick all"));
    await click(s.button("Start each as a new mission"));
    await s.settle();
    expect(s.calls("assign_issue").map((a) => [a.id, a.agent, a.effort])).toEqual([
      [1, "claude", "default"],
      [3, "claude", "default"],
    ]);
    expect(s.calls("assign_issue")[0]).not.toHaveProperty("goalLoop");
    expect(s.host.textContent).toContain("1 started, 1 queued");
  });

  it("opens the archive, restores a card and reads the board again", async () => {
    s.fw.answers.set("board", () => ({ issues, archived: 2, keyPrefix: "SHOP", filter: "all", assignee: "all" }));
    s.fw.answers.set("archived_issues", () => ({ issues: [card(7, { title: "Old one", status: "done" }), card(8, { title: "Older", status: "done" })], total: 2 }));
    s.fw.answers.set("restore_issues", (a) => a.ids);
    await s.render(<Board project="shop" onOpenIssue={() => undefined} />);
    await click(s.button("Archived 2"));
    await s.settle();
    expect(s.calls("archived_issues")).toEqual([{ project: "shop", limit: 50, assignee: "all" }]);
    expect(titles("done")).toEqual(["Old one", "Older"]);
    const old = column("done").querySelector('[data-issue="7"]')!;
    expect(old.getAttribute("draggable")).toBe("false");
    await click(old.querySelector(".restore")!);
    await s.settle();
    expect(s.calls("restore_issues")).toEqual([{ project: "shop", ids: [7] }]);
    expect(titles("done")).toEqual(["Older"]);
    expect(s.host.textContent).toContain("Back in to do");
    expect(s.calls("board")).toHaveLength(2);
    await click(s.button("Hide archived"));
    expect(titles("done")).toEqual([]);
  });

  it("stores filter choices and filters at once", async () => {
    s.fw.answers.set("set_board_filter", () => null);
    issues.push(card(3, { title: "Idea", suggested: true }));
    await s.render(<Board project="shop" onOpenIssue={() => undefined} />);
    await click(s.button("My tickets"));
    expect(titles("todo")).toEqual(["New issue", "Fix login"]);
    expect(s.calls("set_board_filter")).toEqual([{ filter: "mine" }]);
    expect(s.button(/^Suggested/).textContent).toBe("Suggested 1");
  });
});

describe("the new issue sheet", () => {
  let s: Stage;
  beforeEach(async () => {
    forgetBoardSnapshotsForTesting();
    s = await stage();
    s.fw.answers.set("board", () => ({ issues: [], archived: 0, keyPrefix: "", filter: "all", assignee: "all" }));
  });
  afterEach(() => s.done());

  async function openSheet() {
    await s.render(<Board project="shop" onOpenIssue={() => undefined} />);
    await click(s.host.querySelector(".new-issue-card")!);
    return s.host.querySelector('[role="dialog"]')!;
  }

  it("creates with the trimmed title and details and no file list", async () => {
    s.fw.answers.set("create_issue", (a) => ({ id: 9, title: a.title, status: "todo", updated: 1 }));
    const sheet = await openSheet();
    const create = s.button("Create");
    await type(sheet.querySelector("input")!, "   ");
    expect(create.disabled).toBe(true);
    await type(sheet.querySelector("input")!, "  Broken cart  ");
    await type(sheet.querySelector("textarea")!, " steps \n");
    await click(create);
    await s.settle();
    expect(s.calls("create_issue")).toEqual([{ project: "shop", title: "Broken cart", body: "steps" }]);
    expect(s.host.querySelector('[role="dialog"]')).toBeNull();
    expect(s.host.querySelector('[data-issue="9"]')!.textContent).toContain("Broken cart");
  });

  it("stays open with the sentence when creation fails", async () => {
    s.fw.answers.set("create_issue", () => {
      throw "An issue needs a title.";
    });
    const sheet = await openSheet();
    await type(sheet.querySelector("input")!, "x");
    await key(sheet.querySelector("textarea")!, { key: "Enter", ctrlKey: true });
    await s.settle();
    expect(sheet.querySelector('[role="alert"]')!.textContent).toBe("An issue needs a title.");
  });

  it("attaches nothing when plain text is pasted, and stages pasted pictures", async () => {
    s.fw.answers.set("stage_issue_file", (a) => `/d/tmp/issue-files/staged/ab12-${a.name as string}`);
    const sheet = await openSheet();
    const paste = async (text: string, files: File[]) => {
      const event = new Event("paste", { bubbles: true, cancelable: true });
      Object.assign(event, { clipboardData: { getData: () => text, files } });
      await act(async () => void sheet.querySelector("textarea")!.dispatchEvent(event));
      await s.settle();
    };
    await paste("hello", [new File(["x"], "a.png")]);
    expect(s.calls("stage_issue_file")).toHaveLength(0);
    await paste("", [new File([new Uint8Array([1, 2])], "")]);
    const staged = s.calls("stage_issue_file");
    expect(staged).toHaveLength(1);
    expect(staged[0].name).toMatch(/^Image-\d+\.png$/);
    expect(staged[0].bytes).toEqual([1, 2]);
    expect(sheet.querySelector(".sheet-files")!.textContent).toMatch(/^Image-\d+\.png×$/);
  });
});
