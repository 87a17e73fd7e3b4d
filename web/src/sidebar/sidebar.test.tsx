import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { setUpApiForTesting } from "../api";
import type { Args } from "../api/framework";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, renderInto, settle, unmountHost, waitFor } from "../testing/dom";
import { menuPlace } from "./menus";
import {
  asMission, droppedSequence, folderOf, inStoredOrder, joinWorktreeStates, withGitWorktrees, timedStage, isHiddenProject, layoutProject, orderProjects, parsePayload, projectSign, folderSign, recentRows,
  type FolderView, type Row, type SidebarTree, type TreeMission,
} from "./model";
import { Sidebar } from "./Sidebar";
import type { SideSession } from "./sessionRows";
import { setDeviceOs, wordsAtOnce, WordsContext } from "../i18n";
import "../i18n/sidebarTexts";
import "./worktreeTexts";
import { missionNote, stageText } from "../lib/vocab/missions";

const PROJECTS = [
  { key: "alpha-1", name: "alpha", path: "/src/alpha" },
  { key: "beta-2", name: "beta", path: "/src/Beta" },
  { key: "gamma-3", name: "gamma", path: "/src/gamma" },
];

// The program's rows answer at the epoch of the latest hub change, as its counter does.
let epochNow = 1;

function tree(extra: Partial<SidebarTree> = {}): SidebarTree {
  return {
    missions: [], openIssues: 2, review: 0, boardUpdated: 0,
    channels: [{ name: "general", unread: 0, updated: 0 }], docs: [], workflows: [], epoch: epochNow, ...extra,
  };
}

function mission(id: number, extra: Partial<TreeMission> = {}): TreeMission {
  return {
    id, title: `M${id}`, phase: "working", place: null, directory: null, branch: null, baseBranch: null, agent: null,
    stuck: false, blocked: false, queued: false, finished: false, drafting: false, progress: "", stage: "", updated: 0, ...extra,
  };
}

const W = wordsAtOnce("en");
const NO_PAGES = { has: () => false };

describe("the sidebar's rules", () => {
  it("hides a project by key or by its path in another letter case", () => {
    expect(isHiddenProject(PROJECTS[1], ["/SRC/beta/"])).toBe(true);
    expect(isHiddenProject(PROJECTS[0], ["alpha-1"])).toBe(true);
    expect(isHiddenProject(PROJECTS[2], ["/src/gam"])).toBe(false);
  });

  it("puts the sequence first, skips entries that name no project, and keeps the shell's order for the rest", () => {
    const order = orderProjects(PROJECTS, "project", ["/gone", "/src/gamma", "alpha-1", "/src/gamma"], {});
    expect(order.map((p) => p.key)).toEqual(["gamma-3", "alpha-1", "beta-2"]);
  });

  it("orders newest first by the latest activity of a project's rows", () => {
    const trees = {
      "alpha-1": tree({ boardUpdated: 5 }),
      "beta-2": tree({ docs: [{ name: "d", updated: 50 }] }),
      "gamma-3": tree({ missions: [mission(1, { updated: 20 })] }),
    };
    expect(orderProjects(PROJECTS, "projectNewest", ["alpha-1"], trees).map((p) => p.key)).toEqual([
      "beta-2", "gamma-3", "alpha-1",
    ]);
 
    // A session active at 0.06 s (in seconds, as sessions count) outdates every row.
    expect(orderProjects(PROJECTS, "projectNewest", [], trees, { "alpha-1": 0.06 * 1000 }).map((p) => p.key)).toEqual([
      "alpha-1", "beta-2", "gamma-3",
    ]);
  });

  it("stores a dropped order as paths, the dragged project before or after its target", () => {
    expect(droppedSequence(PROJECTS, "alpha-1", "gamma-3", "after")).toEqual(["/src/Beta", "/src/gamma", "/src/alpha"]);
    expect(droppedSequence(PROJECTS, "gamma-3", "alpha-1", "before")).toEqual(["/src/gamma", "/src/alpha", "/src/Beta"]);
    expect(droppedSequence([{ key: "k", name: "k" }, PROJECTS[0]], "k", "alpha-1", "after")).toEqual(["/src/alpha", "k"]);
  });

  it.each([
    ["no stored order", ["a", "b", "c"], [], ["a", "b", "c"]],
    ["stored order", ["a", "b", "c"], ["c", "a", "b"], ["c", "a", "b"]],
    ["stale keys are skipped", ["a", "b", "c"], ["x", "c", "b", "y"], ["a", "c", "b"]],
    ["a new row follows the row before it", ["a", "b", "n", "c"], ["c", "b", "a"], ["c", "b", "n", "a"]],
    ["a new first row goes to the front", ["n", "a", "b"], ["b", "a"], ["n", "b", "a"]],
    ["a repeated stored key is ignored", ["a", "b", "c"], ["c", "a", "c"], ["a", "b", "c"]],
  ])("keeps rows in stored order: %s", (_name, natural, stored, expected) => {
    const rows = natural.map((key) => ({ key }));
    expect(inStoredOrder(rows, stored).map((r) => r.key)).toEqual(expected);
  });

  it("reads only object payloads with a string project and key", () => {
    expect(parsePayload('{"project":"a","key":"c|/p|general"}')).toEqual({ project: "a", key: "c|/p|general" });
    for (const bad of ["", "nope", "[1]", '{"project":1,"key":"k"}', '{"project":"a"}', "null"]) expect(parsePayload(bad)).toBeNull();
  });

  it("counts a workflow whose folder name is a shared folder's as its member before any merge", () => {
    const view: FolderView = {
      project: "/src/alpha", groups: [{ name: "Ops", project: "/src/alpha", collapsed: false }],
      membership: {}, foldedWorkflowFolders: [], order: {},
    };
    const t = tree({ workflows: [{ id: 7, name: "nightly", folder: "Ops", running: false, failed: false, updated: 1 }] });
    const layout = layoutProject(PROJECTS[0], t, view, NO_PAGES, W as never);
    expect(layout.shared[0].rows.map((r) => r.key)).toEqual(["f|/src/alpha|7"]);
    expect(layout.workflowFolders).toEqual([]);
    expect(folderOf(layout.shared[0].rows[0], view, "/src/alpha")).toBe("Ops");
  });

  it("lists workflow folders in natural order and leaves mission documents and hidden pages out of the list", () => {
    const t = tree({
      missions: [mission(3, { docs: ["Spec"] })],
      docs: [{ name: "Spec", updated: 1 }, { name: "Notes", updated: 2 }],
      channels: [{ name: "general", unread: 0, updated: 0 }, { name: "@claude-1", unread: 3, updated: 0 }],
      workflows: [
        { id: 1, name: "a", folder: "run 10", running: false, failed: false, updated: 1 },
        { id: 2, name: "b", folder: "run 9", running: false, failed: false, updated: 2 },
      ],
    });
    const layout = layoutProject(PROJECTS[0], t, undefined, NO_PAGES, W as never);
    expect(layout.workflowFolders.map((f) => f.name)).toEqual(["run 9", "run 10"]);
    expect(layout.list.filter((r) => r.kind === "doc").map((r) => r.name)).toEqual(["Notes"]);
    expect(layout.available).toEqual(["run 9", "run 10"]);

    const quiet = layoutProject(PROJECTS[0], t, undefined, { has: (page) => ["messenger", "docs"].includes(page) }, W as never);
    expect(quiet.list.filter((r) => r.kind === "channel").map((r) => r.name)).toEqual(["@claude-1"]);
    expect(quiet.list.some((r) => r.kind === "doc")).toBe(false);
  });

  it.each([
    ["shown when its page is not hidden, after the PRD", [], ["b", "c", "p", "a", "h"]],
    ["left out when its page is hidden", ["archmap"], ["b", "c", "p", "h"]],
    ["left out with the PRD, the other pages kept", ["archmap", "prd"], ["b", "c", "h"]],
  ])("the architecture map row is %s", (_name, hiddenPages, kinds) => {
    const layout = layoutProject(PROJECTS[0], tree(), undefined, { has: (page) => hiddenPages.includes(page) }, W as never);
    expect(layout.list.map((r) => r.key.split("|")[0])).toEqual(kinds);
    const map = layout.list.find((r) => r.kind === "archmap");
    if (map) expect([map.key, map.name, map.time]).toEqual(["a|/src/alpha", "Architecture Map", 0]);
  });

  it("groups missions under the worktree they work in, queued worktrees by their lowest place", () => {
    const t = tree({
      missions: [
        mission(1, { directory: "/data/worktrees/a-late", branch: "z-branch", place: 2 }),
        mission(2, { directory: "/data/worktrees/b-first", branch: "y-branch", place: 1 }),
        mission(3),
        mission(4, { directory: "/src/alpha", branch: "main" }),
      ],
    });
    const layout = layoutProject(PROJECTS[0], t, undefined, NO_PAGES, W as never);
    expect(layout.worktrees.map((r) => r.name)).toEqual(["y-branch", "z-branch"]);
    expect(layout.worktrees[1].missions!.map((m) => m.id)).toEqual([1]);
    expect(layout.missions.map((m) => m.id)).toEqual([3, 4]);
  });

  it("joins git's worktrees with their counts by path and leaves malformed entries out", () => {
    const joined = joinWorktreeStates(
      [
        { path: "/src/alpha", branch: "main", main: true },
        { path: "/src/alpha/.pool/slot-1/", branch: "bm/ISS-1", main: false },
        { path: "", branch: "x" },
        { branch: "no-path" },
        { path: "/src/alpha-feature", branch: 7 },
      ],
      [
        { path: "/src/alpha", ahead: 0, behind: 2 },
        { path: "/SRC/alpha/.pool/slot-1", ahead: 3, behind: 0, changed: 4, base: "main", target: true },
        { path: "/src/alpha-feature", ahead: -1, behind: "1", changed: -2, base: "" },
      ],
    );
    expect(joined).toEqual([
      { path: "/src/alpha", branch: "main", main: true, ahead: 0, behind: 2, target: false },
      { path: "/src/alpha/.pool/slot-1/", branch: "bm/ISS-1", main: false, ahead: 3, behind: 0, changed: 4, base: "main", target: true },
      { path: "/src/alpha-feature", branch: "", main: false, ahead: undefined, behind: undefined, target: false },
    ]);
    expect(joinWorktreeStates(null, null)).toEqual([]);
    // Counts not yet read leave the rows without counts.
    expect(joinWorktreeStates([{ path: "/p", branch: "b", main: true }], { error: "x" })).toEqual([
      { path: "/p", branch: "b", main: true },
    ]);
  });

  it("lays git's worktrees over the mission rows: main first, scratch checkouts only with a mission, counts on each", () => {
    const t = tree({
      missions: [
        mission(1, { directory: "/src/alpha/.pool/slot-2", branch: "bm/ISS-2", place: 1 }),
        mission(2, { directory: "/data/worktrees/b", branch: "b-branch" }),
      ],
    });
    const git = [
      { path: "/src/alpha", branch: "main", main: true, ahead: 1, behind: 0 },
      { path: "/src/alpha/.pool/slot-1", branch: "", main: false, ahead: 0, behind: 0 },
      { path: "/src/alpha/.pool/slot-2", branch: "bm/ISS-2", main: false, ahead: 2, behind: 5 },
      { path: "/src/alpha/.pool/slot-3", branch: "bm/old", main: false, ahead: 9, behind: 9 },
      { path: "/src/alpha/.merge-stacks/s", branch: "stack", main: false },
      { path: "/src/feature-x", branch: "feature-x", main: false, ahead: 4, behind: 1 },
      { path: "/src/detached", branch: "", main: false },
    ];
    const rows = layoutProject(PROJECTS[0], t, undefined, NO_PAGES, W as never, git).worktrees;
    expect(rows.map((r) => [r.name, r.main ?? false, r.ahead, r.behind])).toEqual([
      ["main", true, 1, 0],
      ["b-branch", false, undefined, undefined],
      ["bm/ISS-2", false, 2, 5],
      ["feature-x", false, 4, 1],
    ]);
    expect(rows.find((r) => r.name === "bm/ISS-2")!.missions!.map((m) => m.id)).toEqual([1]);
    // Without git's list the rows are the missions' alone.
    expect(withGitWorktrees(rows.slice(1, 3), undefined)).toEqual(rows.slice(1, 3));
  });

  it("reads a row's phase as the shared mission note does", () => {
    const note = (over: Partial<TreeMission>) => missionNote(asMission(mission(1, over)), W);
    const cases: [Partial<TreeMission>, string][] = [
      [{ phase: "paused", stuck: true }, "Paused"],
      [{ blocked: true }, "Not merged"],
      [{ phase: "conflict" }, "Not merged"],
      [{ stage: "Checking" }, "Checking"],
      [{ phase: "onHold" }, "Waiting"],
      [{ phase: "working", resting: true }, "Waiting"],
      [{ phase: "waiting" }, "Waiting to merge, #1"],
      [{ phase: "waiting", place: 3 }, "Waiting to merge, #3"],
      [{ wait: "memory" }, "Waiting for memory"],
      // A queued mission says what it waits for before it says it is queued.
      [{ queued: true, wait: "memory" }, "Waiting for memory"],
      [{ queued: true, wait: "place" }, "Waiting for a place"],
      [{ phase: "waiting", wait: "memory" }, "Waiting to merge, #1"],
      [{ queued: true }, "Queued"],
      [{ phase: "notStarted" }, "Preparing"],
      [{}, "Working"],
    ];
    for (const [over, text] of cases) expect([over, note(over)]).toEqual([over, text]);
  });

  it("signs a folded project with the first that applies: waiting, running, attention, a failed run", () => {
    const failed = { id: 1, name: "w", folder: null, running: false, failed: true, updated: 0 };
    expect(projectSign(tree({ missions: [mission(1, { stuck: true }), mission(2, { blocked: true }), mission(3)] }))).toEqual({ kind: "waiting", count: 2 });
    expect(projectSign(tree({ missions: [mission(1, { phase: "paused", stuck: true })], cleaningWorktrees: ["/w"] }))).toEqual({ kind: "running", count: 1 });
    expect(projectSign(tree({ missions: [mission(1, { resting: true }), mission(2, { queued: true })], workflows: [failed] }))).toEqual({ kind: "failed" });
    expect(projectSign(tree({ review: 2, channels: [{ name: "general", unread: 3, updated: 0 }], workflows: [failed] }))).toEqual({ kind: "attention", review: 2, unread: 3 });
    expect(projectSign(tree())).toBeNull();
  });

  it("signs a collapsed folder by its rows: waiting, running with cleaning, unread messages, a failed run", () => {
    const wt = (path: string, missions: TreeMission[], main = false): Row => ({ key: `t|${path}`, kind: "worktree", name: path, time: 0, path, missions, main });
    const chat = (unread: number): Row => ({ key: "c|p|x", kind: "channel", name: "x", time: 0, unread });
    const flow = (running: boolean, failed: boolean): Row => ({
      key: "f|p|1", kind: "workflow", name: "w", time: 0, workflow: { id: 1, name: "w", folder: null, running, failed, updated: 0 },
    });
    expect(folderSign([wt("/w/a", [mission(1, { stuck: true }), mission(2, { phase: "paused", blocked: true })]), chat(3)])).toEqual({ kind: "waiting", count: 1 });
    expect(folderSign([wt("/w/a", [mission(1, { queued: true })]), wt("/w/b", []), flow(true, false), chat(3)], ["/w/b"])).toEqual({ kind: "running", count: 2 });
    expect(folderSign([wt("/w/main", [], true), flow(false, true), chat(120)], ["/w/main"])).toEqual({ kind: "attention", review: 0, unread: 120 });
    expect(folderSign([flow(false, true), chat(0)])).toEqual({ kind: "failed" });
    expect(folderSign([])).toBeNull();
  });

  it("lists every project's rows newest first in the recent mode", () => {
    const a = layoutProject(PROJECTS[0], tree({ docs: [{ name: "old", updated: 5 }], boardUpdated: 1 }), undefined, NO_PAGES, W as never);
    const b = layoutProject(PROJECTS[1], tree({ docs: [{ name: "new", updated: 9 }], boardUpdated: 7 }), undefined, NO_PAGES, W as never);
    const rows = recentRows([{ project: PROJECTS[0], layout: a }, { project: PROJECTS[1], layout: b }]);
    expect(rows.slice(0, 4).map((r) => r.row.key)).toEqual(["d|/src/Beta|new", "b|/src/Beta", "d|/src/alpha|old", "b|/src/alpha"]);
  });

  it("times a stage only while the mission moves, and writes the elapsed time by its size", () => {
    expect(timedStage(mission(1, { stageBase: "Testing", stageSince: 1000 }))).toEqual({ base: "Testing", since: 1000 });
    expect(timedStage(mission(1, { stageBase: "Testing", stageSince: 1000, stuck: true }))).toBeNull();
    expect(timedStage(mission(1, { stageBase: "Testing" }))).toBeNull();
    const at = (ms: number) => stageText(asMission(mission(1, { stageBase: "Testing", stageSince: 1000 })), 1000 + ms, W);
    expect([at(42_900), at(125_000), at(3 * 3600_000 + 7 * 60_000 + 59_000)]).toEqual(["Testing, 42s", "Testing, 2m 5s", "Testing, 3h 7m"]);
  });

  it("keeps a menu 8 px from the edges with room for its box", () => {
    expect(menuPlace(2, 3, 1000, 800)).toEqual({ left: 8, top: 8 });
    expect(menuPlace(990, 790, 1000, 800)).toEqual({ left: 772, top: 512 });
  });
});

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let lines: string[];
let opened: [string, string, string | null][];

function answer(name: string, fn: (args: Args) => unknown) {
  fw.answers.set(name, fn);
}

let focused: MockInstance<() => boolean>;

function hub(change: { project: string; areas: string[]; epoch: number; at: number }) {
  epochNow = Math.max(epochNow, change.epoch);
  fw.emit("hub-changed", change);
}

function calls(name: string): Args[] {
  return fw.calls.filter((c) => c.name === name).map((c) => c.args);
}

function transfer(data: Record<string, string>) {
  return {
    getData: (type: string) => data[type] ?? "",
    setData: (type: string, value: string) => void (data[type] = value),
    effectAllowed: "",
  };
}

async function drag(from: Element, to: Element, clientY = 0) {
  const data: Record<string, string> = {};
  const fire = (el: Element, type: string) => {
    const e = new Event(type, { bubbles: true, cancelable: true });
    Object.assign(e, { dataTransfer: transfer(data), clientY });
    el.dispatchEvent(e);
  };
  await act(async () => {
    fire(from, "dragstart");
    fire(to, "dragover");
    fire(to, "drop");
  });
  await settle();
}

const row = (key: string) => host.querySelector(`[data-key="${key}"]`)!;
const head = (key: string) => host.querySelector(`[data-project="${key}"] .side-head`)!;
const menuItems = () => [...host.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent);
const click = async (el: Element) => {
  await act(async () => (el as HTMLElement).click());
  await settle();
};
const rightClick = async (el: Element) => {
  await act(async () => void el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 })));
  await settle();
};
const menuItem = (label: string) =>
  [...host.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === label) as HTMLElement;

async function show(props: Partial<Parameters<typeof Sidebar>[0]> = {}) {
  // The words of the computer the window runs on: Linux.
  setDeviceOs("linux");
  await renderInto(
    root,
    <WordsContext.Provider value={wordsAtOnce("en")}>
      <Sidebar
        projects={PROJECTS}
        project="alpha-1"
        onProject={() => undefined}
        onItem={(key, page, target) => opened.push([key, page, target])}
        {...props}
      />
    </WordsContext.Provider>,
  );
  await settle();
}

describe("the sidebar on the page's bridge", () => {
  beforeEach(() => {
    fw = new MemoryFramework();
    setFrameworkForTesting(fw);
    setUpApiForTesting(true);
    localStorage.clear();
    epochNow = 1;
    lines = [];
    opened = [];
    vi.spyOn(console, "info").mockImplementation((line: unknown) => void lines.push(String(line)));
    vi.spyOn(console, "warn").mockImplementation((line: unknown) => void lines.push(String(line)));
    ({ host, root } = mountHost());
    // The test page has no window focus of its own; the window counts as in front.
    focused = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    answer("sidebar_hidden_projects", () => []);
    answer("sidebar_project_sequence", () => []);
    answer("sidebar_sort", () => "project");
    answer("project_tree", () => tree({ docs: [{ name: "Plan", updated: 1 }] }));
    answer("sidebar_folders", ({ project }) => ({
      project: PROJECTS.find((p) => p.key === project)!.path, groups: [], membership: {}, foldedWorkflowFolders: [], order: {},
    }));
  });

  afterEach(async () => {
    await unmountHost({ host, root });
    setFrameworkForTesting(null);
    setDeviceOs("mac");
    vi.restoreAllMocks();
  });

  it("shows each project's rows from its tree in the stored order of its folder view", async () => {
    answer("sidebar_folders", () => ({
      project: "/src/alpha", groups: [], membership: {}, foldedWorkflowFolders: [],
      order: { "list|/src/alpha": ["d|/src/alpha|Plan", "b|/src/alpha"] },
    }));
    await show();
    const rows = [...host.querySelectorAll('[data-testid="rows-alpha-1"] .side-row')].map((r) => r.getAttribute("data-key"));
    // Rows missing from the stored order follow the row before them in natural order.
    expect(rows).toEqual(["d|/src/alpha|Plan", "p|/src/alpha", "h|/src/alpha", "b|/src/alpha", "c|/src/alpha|general"]);
    expect(calls("project_tree").map((a) => a.project).sort()).toEqual(["alpha-1", "beta-2", "gamma-3"]);
    expect(host.querySelector('[data-key="b|/src/alpha"] .side-note')?.textContent).toBe("2 open issues");
    await click(row("d|/src/alpha|Plan").querySelector("button")!);
    expect(opened).toEqual([["alpha-1", "docs", "Plan"]]);
  });

  it.each([
    ["on", { archMapEnabled: true }, true],
    ["off", { archMapEnabled: false }, false],
    ["left unsaid", {}, false],
    ["on with its page hidden", { archMapEnabled: true, hiddenPages: ["archmap"] }, false],
  ])("shows the Architecture Map row only while the switch is %s and opens the page from it", async (_name, props, shown) => {
    await show(props);
    await waitFor(() => host.querySelector('[data-key="p|/src/alpha"]'));
    const map = host.querySelector('[data-key="a|/src/alpha"]');
    expect(map !== null).toBe(shown);
    if (!map) return;
    expect(map.textContent).toContain("Architecture Map");
    expect(map.getAttribute("draggable")).not.toBe("true");
    await click(map.querySelector("button")!);
    expect(opened).toEqual([["alpha-1", "archmap", null]]);
  });

  it("fetches nothing of a project before the hidden projects are known, and leaves hidden ones out", async () => {
    let release: (v: unknown) => void = () => undefined;
    answer("sidebar_hidden_projects", () => new Promise((resolve) => (release = resolve)));
    await show();
    expect(calls("project_tree")).toEqual([]);
    await act(async () => release(["/SRC/BETA"]));
    await settle();
    expect([...host.querySelectorAll("[data-project]")].map((li) => li.getAttribute("data-project"))).toEqual(["alpha-1", "gamma-3"]);
    for (const name of ["sidebar_folders", "worktrees", "worktree_states"])
      expect(calls(name).some((a) => a.project === "beta-2")).toBe(false);
    expect(host.querySelector(".side-hidden-row .side-sign.waiting")).toBeNull();

    answer("set_sidebar_project_hidden", () => []);
    await click(host.querySelector(".side-hidden-row button")!);
    expect(menuItems()).toEqual(["Show 'beta' again"]);
    await click(menuItem("Show 'beta' again"));
    expect(calls("set_sidebar_project_hidden")).toEqual([{ project: "beta-2", hidden: false }]);
    expect(host.querySelector(".side-hidden-row")).toBeNull();
  });

  it("rings the hidden-projects row while missions wait in a hidden project", async () => {
    answer("sidebar_hidden_projects", () => ["/src/beta", "/src/gamma"]);
    answer("project_tree", ({ project }) =>
      tree({
        missions:
          project === "beta-2"
            ? [mission(1, { stuck: true }), mission(2, { phase: "conflict" }), mission(3, { phase: "paused", stuck: true })]
            : project === "gamma-3"
              ? [mission(4, { blocked: true }), mission(5)]
              : [mission(6, { stuck: true })],
      }),
    );
    await show();
    await waitFor(() => host.querySelector(".side-hidden-row .side-sign.waiting"));
    const bell = host.querySelector(".side-hidden-row .side-sign.waiting") as HTMLElement;
    // Paused missions do not wait, and the listed project's waiting one is not counted here.
    expect(bell.title).toBe("3 sessions waiting for you");
    expect(bell.textContent).toBe("🔔3");
    expect(host.querySelector(".side-hidden-row button")?.textContent).toContain("2 hidden projects");
    expect(host.querySelector(".side-hidden-row .side-hidden-sign [data-symbol='eyeOff']")).not.toBeNull();
  });

  it("puts the project whose session was active last first when newest first by project", async () => {
    answer("sidebar_sort", () => "projectNewest");
    answer("project_tree", ({ project }) => tree({ boardUpdated: project === "alpha-1" ? 5_000 : 1_000 }));
    const heads = () => [...host.querySelectorAll("[data-project]")].map((li) => li.getAttribute("data-project"));
    await show();
    await waitFor(() => heads()[0] === "alpha-1" && heads().length === 3);
    const session = { id: "s1", kind: "claude", directory: "/src/gamma", project: "/src/gamma", author: "", asleep: false, lastActive: 9 };
    await show({ sessions: [session] });
    await waitFor(() => heads()[0] === "gamma-3");
    expect(heads()).toEqual(["gamma-3", "alpha-1", "beta-2"]);
  });

  it("stores a dropped project order and switches newest-first to by-project", async () => {
    answer("sidebar_sort", () => "projectNewest");
    answer("set_sidebar_project_sequence", () => null);
    answer("set_sidebar_sort", () => "project");
    answer("project_tree", ({ project }) => tree({ boardUpdated: { "alpha-1": 3, "beta-2": 2, "gamma-3": 1 }[project as string] }));
    await show();
    expect(host.querySelector(".side-sort")?.textContent).toBe("Newest first by project");
    await click(host.querySelector(".side-sort")!);
    expect([...host.querySelectorAll('[role="menuitemradio"]')].map((b) => [b.textContent, b.getAttribute("aria-checked")])).toEqual([
      ["Show newest first within each project", "true"], ["Show by project", "false"], ["Show newest first", "false"],
    ]);
    await act(async () => void document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(host.querySelector('[role="menuitemradio"]')).toBeNull();
    await drag(head("alpha-1"), head("beta-2"), 1);
    expect(calls("set_sidebar_project_sequence")).toEqual([{ paths: ["/src/Beta", "/src/alpha", "/src/gamma"] }]);
    expect(calls("set_sidebar_sort")).toEqual([{ sort: "project" }]);
    expect(lines).toContain("[sidebar] sort order changed to project");
    expect(localStorage.getItem("sideSort")).toBe("project");
    expect([...host.querySelectorAll("[data-project]")].map((li) => li.getAttribute("data-project"))).toEqual([
      "beta-2", "alpha-1", "gamma-3",
    ]);
    expect(lines).toContain("[sidebar] project alpha-1 reordered after beta-2");
  });

  it("moves a dropped row beside its target with the list as shown, and ignores rows of another project", async () => {
    const moved = { project: "/src/alpha", groups: [], membership: {}, foldedWorkflowFolders: [], order: { "list|/src/alpha": ["c|/src/alpha|general", "b|/src/alpha"] } };
    answer("sidebar_folder_move", () => moved);
    await show();
    await drag(row("c|/src/alpha|general"), row("d|/src/alpha|Plan"), 0);
    expect(calls("sidebar_folder_move")).toEqual([
      {
        project: "alpha-1", itemKey: "c|/src/alpha|general", folder: null, place: { before: "d|/src/alpha|Plan" },
        listKeys: ["b|/src/alpha", "c|/src/alpha|general", "d|/src/alpha|Plan", "p|/src/alpha", "h|/src/alpha"],
      },
    ]);
    const keys = [...host.querySelectorAll('[data-testid="rows-alpha-1"] .side-row')].map((r) => r.getAttribute("data-key"));
    expect(keys.indexOf("c|/src/alpha|general")).toBeLessThan(keys.indexOf("b|/src/alpha"));

    await drag(row("c|/src/Beta|general"), row("d|/src/alpha|Plan"));
    expect(calls("sidebar_folder_move").length).toBe(1);
  });

  it("sends the worktrees and the list together when a worktree is dropped, as both are kept in one stored order", async () => {
    answer("worktrees", ({ project }) =>
      project === "alpha-1"
        ? [
            { path: "/src/alpha", branch: "main", main: true },
            { path: "/src/alpha-feature", branch: "feature", main: false },
          ]
        : [],
    );
    answer("sidebar_folder_move", () => null);
    await show({ projects: [PROJECTS[0]] });
    await waitFor(() => !!host.querySelector('[data-key="t|/src/alpha-feature"]'));
    await drag(row("t|/src/alpha-feature"), row("t|/src/alpha"), 0);
    await drag(row("d|/src/alpha|Plan"), row("c|/src/alpha|general"), 0);
    const top = ["t|/src/alpha", "t|/src/alpha-feature", "b|/src/alpha", "c|/src/alpha|general", "d|/src/alpha|Plan", "p|/src/alpha", "h|/src/alpha"];
    expect(calls("sidebar_folder_move")).toEqual([
      { project: "alpha-1", itemKey: "t|/src/alpha-feature", folder: null, place: { before: "t|/src/alpha" }, listKeys: top },
      { project: "alpha-1", itemKey: "d|/src/alpha|Plan", folder: null, place: { before: "c|/src/alpha|general" }, listKeys: top },
    ]);
  });

  it("drops a row on a folder line into that folder, and on its project head out of its folder", async () => {
    answer("sidebar_folders", () => ({
      project: "/src/alpha", groups: [{ name: "Week", project: "/src/alpha", collapsed: false }],
      membership: { "d|/src/alpha|Plan": "/src/alpha|Week" }, foldedWorkflowFolders: [], order: {},
    }));
    answer("sidebar_folder_move", () => null);
    await show({ projects: [PROJECTS[0]] });
    expect(host.querySelector('[data-folder="Week"] button')?.getAttribute("aria-label")).toBe("Folder Week, 1 item");
    await drag(row("c|/src/alpha|general"), host.querySelector('[data-folder="Week"]')!);
    await drag(row("d|/src/alpha|Plan"), head("alpha-1"));
    expect(calls("sidebar_folder_move")).toEqual([
      { project: "alpha-1", itemKey: "c|/src/alpha|general", folder: "Week", place: null, listKeys: null },
      { project: "alpha-1", itemKey: "d|/src/alpha|Plan", folder: null, place: null, listKeys: null },
    ]);
  });

  it("re-reads a project's rows on its hub change and its folders after the change settles", async () => {
    await show();
    const trees = calls("project_tree").length;
    const folders = calls("sidebar_folders").length;
    await act(async () => hub({ project: "beta-2", areas: ["docs"], epoch: 2, at: 1 }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    expect(calls("project_tree").slice(trees)).toEqual([{ project: "beta-2" }]);
    expect(calls("sidebar_folders").slice(folders)).toEqual([{ project: "beta-2" }]);
    await act(async () => hub({ project: "beta-2", areas: ["issues"], epoch: 3, at: 2 }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    expect(calls("sidebar_folders").length).toBe(folders + 1);
  });

  it("puts off folder refreshes while the window is away and does them when it comes back", async () => {
    await show();
    const since = (n: number) => calls("sidebar_folders").slice(n).map((a) => a.project);
    let before = calls("sidebar_folders").length;
    focused.mockReturnValue(false);
    await act(async () => hub({ project: "beta-2", areas: ["docs"], epoch: 2, at: 1 }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    expect(since(before)).toEqual([]);
    focused.mockReturnValue(true);
    // No full refresh came before: coming back reads every project.
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(since(before).sort()).toEqual(["alpha-1", "beta-2", "gamma-3"]);
    expect(lines).toContain("[sidebar] draining deferred full folder refresh after list change");

    // A full refresh just happened: only the projects put off since are read on return.
    before = calls("sidebar_folders").length;
    focused.mockReturnValue(false);
    await act(async () => hub({ project: "gamma-3", areas: ["workflows"], epoch: 3, at: 2 }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    expect(since(before)).toEqual([]);
    focused.mockReturnValue(true);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(since(before)).toEqual(["gamma-3"]);
    expect(lines).toContain("[sidebar] focus return selectively refreshing 1 folder list(s)");

    // Coming back with nothing put off reads nothing.
    before = calls("sidebar_folders").length;
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(since(before)).toEqual([]);
  });

  it("reads rows again when they answer older than a change already drawn, and not for a project it does not list", async () => {
    await show();
    const asked = () => calls("project_tree").filter((a) => a.project === "beta-2").length;
    await act(async () => hub({ project: "somewhere-else", areas: ["docs"], epoch: 2, at: 1 }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    expect(calls("project_tree").some((a) => a.project === "somewhere-else")).toBe(false);

    // The first answer after the change still carries the old epoch: it is dropped and read again.
    const before = asked();
    let stale = true;
    answer("project_tree", ({ project }) => {
      if (project === "beta-2" && stale) {
        stale = false;
        return tree({ epoch: 1 });
      }
      return tree({ docs: [{ name: "Fresh", updated: 2 }] });
    });
    await act(async () => hub({ project: "beta-2", areas: ["docs"], epoch: 3, at: 2 }));
    await waitFor(() => host.querySelector('[data-key="d|/src/Beta|Fresh"]') !== null);
    expect(asked() - before).toBe(2);
    await waitFor(() => lines.some((l) => l.includes("change of beta-2 drawn in") && l.includes("dropped 1 stale answer(s)")));
  });

  it("hands head and worktree clicks to the shell, folds on its word, and marks the active worktree", async () => {
    answer("worktrees", ({ project }) =>
      project === "alpha-1"
        ? [{ path: "/src/alpha-feature", branch: "feature", main: false }, { path: "/src/alpha", branch: "main", main: true }]
        : [],
    );
    answer("worktree_states", () => []);
    const chosen: unknown[][] = [];
    let say: "fold" | "right" | "show" = "show";
    const onTree = (...args: unknown[]) => (chosen.push(args), say);
    const head = (key: string) => host.querySelector(`[data-project="${key}"] .side-project`) as HTMLElement;
    const isFolded = () => JSON.parse(localStorage.getItem("collapsedProjects") ?? "[]").includes("alpha-1");
    await show({ projects: [PROJECTS[0], { key: "bare-9", name: "bare" }], onTree, tree: "/SRC/alpha-feature/", open: "session s1" });
    await waitFor(() => row("t|/src/alpha-feature") !== null);
    // The active worktree is current (compared as paths), but not selected while a tab is in front.
    expect(row("t|/src/alpha-feature").getAttribute("aria-current")).toBe("true");
    expect(row("t|/src/alpha-feature").classList.contains("selected")).toBe(false);
    expect(row("t|/src/alpha").getAttribute("aria-current")).toBeNull();

    // A head opens the main worktree; without a worktree list, its folder; without a folder, nothing.
    await click(head("alpha-1"));
    await click(head("bare-9"));
    expect(chosen).toEqual([["alpha-1", "/src/alpha", "project", false], ["bare-9", null, "project", false]]);
    say = "fold";
    await click(head("alpha-1"));
    expect(isFolded()).toBe(true);
    // A folded project unfolds when the click shows it.
    say = "show";
    await click(head("alpha-1"));
    expect(chosen.at(-1)).toEqual(["alpha-1", "/src/alpha", "project", true]);
    expect(isFolded()).toBe(false);
    say = "right";
    await click(row("t|/src/alpha").querySelector("button")!);
    expect(chosen.at(-1)).toEqual(["alpha-1", "/src/alpha", "worktree", false]);
    expect(isFolded()).toBe(false);
    expect(opened).toEqual([]);

    await show({ projects: [PROJECTS[0]], onTree, tree: "/src/alpha-feature", open: null });
    expect(row("t|/src/alpha-feature").classList.contains("selected")).toBe(true);
  });

  it("shows a worktree being cleaned up as such, but never the main one", async () => {
    answer("worktrees", ({ project }) =>
      project === "alpha-1"
        ? [{ path: "/src/alpha", branch: "main", main: true }, { path: "/src/alpha-feature", branch: "feature", main: false }]
        : [],
    );
    answer("worktree_states", ({ project }) =>
      project === "alpha-1"
        ? [
            { path: "/src/alpha", base: "", target: false, changed: 2, ahead: 0, behind: 0 },
            { path: "/src/alpha-feature", base: "main", target: false, changed: 1, ahead: 0, behind: 0 },
          ]
        : [],
    );
    answer("project_tree", () => tree({ cleaningWorktrees: ["/src/alpha", "/src/alpha-feature"] }));
    await show({ projects: [PROJECTS[0]] });
    await waitFor(() => row("t|/src/alpha-feature") && row("t|/src/alpha").querySelector(".side-counts")?.textContent === "●2");
    expect(row("t|/src/alpha-feature").querySelector(".side-note")?.textContent).toBe("Cleaning up");
    expect(row("t|/src/alpha-feature").querySelector(".side-counts")?.textContent ?? "").toBe("");
    expect(row("t|/src/alpha").textContent).not.toContain("Cleaning up");
  });

  it("shows each worktree git lists with its ahead and behind counts, read again on a worktrees or missions change", async () => {
    let behind = 0;
    answer("worktrees", ({ project }) =>
      project === "alpha-1"
        ? [
            { path: "/src/alpha", branch: "main", main: true },
            { path: "/src/alpha-feature", branch: "feature", main: false },
          ]
        : [],
    );
    answer("worktree_states", ({ project }) =>
      project === "alpha-1"
        ? [
            { path: "/src/alpha", base: "", target: false, changed: 0, ahead: 0, behind: 0 },
            { path: "/src/alpha-feature", base: "main", target: true, changed: 1, ahead: 2, behind },
          ]
        : [],
    );
    const chosen: unknown[][] = [];
    await show({ onTree: (...args) => (chosen.push(args), "show") });
    const counts = () =>
      [...host.querySelectorAll('[data-testid="rows-alpha-1"] .side-worktree')].map((r) => [
        r.querySelector(".side-row-name")!.textContent,
        r.querySelector(".side-counts")?.textContent,
      ]);
    // Each count shows only above 0, with its own tip; the main checkout has the house, the target its sign.
    expect(counts()).toEqual([
      ["main", ""],
      ["feature", "●1↑2"],
    ]);
    const tips = (key: string) => [...row(key).querySelectorAll("[title]")].slice(1).map((e) => e.getAttribute("title"));
    expect(tips("t|/src/alpha")).toEqual(["Default: the repository's own folder", "Start a new mission in main"]);
    expect(tips("t|/src/alpha-feature")).toEqual([
      "The branch new missions start from and merge into", "Started from 'main', merges into 'main'",
      "1 uncommitted file", "2 commits ahead of base branch", "Start a new mission in feature",
    ]);
    expect(calls("worktree_states")).toContainEqual({ project: "alpha-1", force: null, worktree: null, worktrees: null });
    await click(row("t|/src/alpha-feature").querySelector("button")!);
    expect(chosen).toEqual([["alpha-1", "/src/alpha-feature", "worktree", false]]);
    expect(opened).toEqual([]);

    // Another area's change leaves the worktrees alone; a worktrees change reads them again.
    const asked = calls("worktree_states").length;
    behind = 3;
    await act(async () => hub({ project: "alpha-1", areas: ["docs"], epoch: 2, at: 1 }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    expect(calls("worktree_states").length).toBe(asked);
    await act(async () => hub({ project: "alpha-1", areas: ["worktrees"], epoch: 3, at: 2 }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    await settle();
    expect(calls("worktree_states").slice(asked)).toEqual([{ project: "alpha-1", force: null, worktree: null, worktrees: null }]);
    expect(counts()[1]).toEqual(["feature", "●1↑2↓3"]);
    // A mission's change reads the badges again only when the rows name other worktrees.
    behind = 4;
    const quiet = calls("worktree_states").length;
    await act(async () => hub({ project: "alpha-1", areas: ["missions"], epoch: 4, at: 3 }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    await settle();
    expect(calls("worktree_states").length).toBe(quiet);
    expect(counts()[1]).toEqual(["feature", "●1↑2↓3"]);
    answer("project_tree", () =>
      tree({ docs: [{ name: "Plan", updated: 1 }], missions: [mission(7, { directory: "/src/alpha-feature", branch: "feature" })] }),
    );
    await act(async () => hub({ project: "alpha-1", areas: ["missions"], epoch: 5, at: 3 }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    await settle();
    expect(counts()[1]).toEqual(["feature", "●1↑2↓4"]);
    // The background re-read of the states names the project by its folder's last name.
    behind = 5;
    const before = calls("worktree_states").length;
    await act(async () => hub({ project: "alpha", areas: ["worktrees"], epoch: 6, at: 4 }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    await settle();
    expect(calls("worktree_states").slice(before).map((a) => a.project)).toEqual(["alpha-1"]);
    expect(counts()[1]).toEqual(["feature", "●1↑2↓5"]);
  });

  it("puts the active project's asleep sessions under their worktree and offers a live session's menu", async () => {
    answer("worktrees", () => [{ path: "/src/alpha", branch: "main", main: true }]);
    answer("worktree_states", () => []);
    answer("sleeping_sessions", ({ path }) =>
      path === "/src/alpha" ? [{ id: "z1", project: "/src/alpha", directory: "/src/alpha/web", kind: "Codex", author: "", conversation: "c", kept: true, desktop: true }] : [],
    );
    answer("copy_text", () => null);
    const openedSessions: [string, boolean][] = [];
    const closed: string[] = [];
    const live: SideSession[] = [
      { id: "ab12cd34", kind: "Shell", directory: "/src/alpha", project: "/src/alpha", author: "claude-7f3a", asleep: false },
      { id: "other", kind: "Claude", directory: "/src/Beta", project: "/src/Beta", author: "", asleep: false },
    ];
    await show({ sessions: live, onOpenSession: (id, asleep) => openedSessions.push([id, asleep]), onCloseSession: (id) => closed.push(id) });
    await waitFor(() => host.querySelector('[data-session="z1"]') !== null);
    const main = row("t|/src/alpha").closest(".side-row-group")!;
    const asleepRow = main.querySelector('[data-session="z1"] button')!;
    expect(asleepRow.textContent).toBe(" Codex");
    expect(asleepRow.querySelector("[data-symbol]")!.getAttribute("data-symbol")).toBe("moon");
    expect(asleepRow.getAttribute("data-tip")).toBe("Asleep, /src/alpha/web");
    await click(asleepRow);
    expect(openedSessions).toEqual([["z1", true]]);
    // Another project's sessions stand under its own rows only.
    expect(main.querySelector('[data-session="other"]')).toBeNull();
    expect(host.querySelector('[data-testid="rows-beta-2"] [data-session="other"]')).not.toBeNull();

    const shell = main.querySelector('[data-session="ab12cd34"]')!;
    await rightClick(shell);
    expect(menuItems()).toEqual(["Open", "Copy name", "Copy folder path", "Send a DM", "Close the session Terminal AB12"]);
    await click(menuItem("Copy folder path"));
    expect(calls("copy_text")).toEqual([{ text: "/src/alpha" }]);
    await rightClick(shell);
    await click(menuItem("Send a DM"));
    expect(opened).toContainEqual(["alpha-1", "channels", "@claude-7f3a"]);
    await click(shell.querySelector('[aria-label="Close the session Terminal AB12"]')!);
    expect(closed).toEqual(["ab12cd34"]);
    expect(lines).toContain("[sidebar] closing session ab12cd34 from sidebar row");

    // Without a way to close sessions, the row has no close button and the menu no close item.
    await show({ sessions: live, onOpenSession: () => undefined });
    expect(host.querySelector('[data-session="ab12cd34"] [aria-label^="Close the session"]')).toBeNull();
    await rightClick(host.querySelector('[data-session="ab12cd34"]')!);
    expect(menuItems()).toEqual(["Open", "Copy name", "Copy folder path", "Send a DM"]);
  });

  it("offers a worktree's folder items and its deletion, which shows a refusal in the confirmation", async () => {
    answer("project_tree", () =>
      tree({ docs: [{ name: "Plan", updated: 1 }], missions: [mission(4, { directory: "/d/worktrees/feat", branch: "feat" })] }),
    );
    answer("sidebar_folders", () => ({
      project: "/src/alpha", groups: [{ name: "Week", project: "/src/alpha", collapsed: false }], membership: {},
      foldedWorkflowFolders: [], order: {},
    }));
    await show({ projects: [PROJECTS[0]] });
    await rightClick(row("t|/d/worktrees/feat"));
    expect(menuItems()).toEqual([
      "Show in file manager", "Copy path", "Delete worktree…", "Move to the folder 'Week'", "Move to a new folder…",
    ]);
    await click(menuItem("Move to the folder 'Week'"));
    expect(calls("sidebar_folder_move").at(-1)).toEqual({ project: "alpha-1", itemKey: "t|/d/worktrees/feat", folder: "Week", place: null, listKeys: null });
    await rightClick(row("d|/src/alpha|Plan"));
    expect(menuItems()).toEqual(["Move to the folder 'Week'", "Move to a new folder…"]);
    await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));

    answer("reveal_path", () => Promise.reject("The folder could not be shown."));
    await rightClick(row("t|/d/worktrees/feat"));
    await click(menuItem("Show in file manager"));
    expect(calls("reveal_path")).toEqual([{ path: "/d/worktrees/feat" }]);
    expect(lines).toContain("[sidebar] reveal failed: The folder could not be shown.");

    await rightClick(row("t|/d/worktrees/feat"));
    answer("remove_project_worktree", () => Promise.reject("Worktree not found."));
    await click(menuItem("Delete worktree…"));
    const dialog = host.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector("p")?.textContent).toBe("/d/worktrees/feat");
    await click([...dialog.querySelectorAll("button")].find((b) => b.textContent === "Delete")!);
    expect(calls("remove_project_worktree")).toEqual([{ project: "alpha-1", worktree: "/d/worktrees/feat" }]);
    expect(dialog.querySelector('[role="alert"]')?.textContent).toBe("Worktree not found.");
    expect(lines).toContain("[sidebar] confirmed worktree delete failed: Worktree not found.");
  });

  it("catches a worktree up with its base, tells the window, and offers no deletion on the main worktree", async () => {
    answer("worktrees", () => [
      { path: "/src/alpha", branch: "main", main: true },
      { path: "/src/alpha-feature", branch: "feature", main: false },
    ]);
    answer("worktree_states", () => [
      { path: "/src/alpha", base: "", target: false, changed: 0, ahead: 0, behind: 4 },
      { path: "/src/alpha-feature", base: "main", target: false, changed: 0, ahead: 1, behind: 3 },
    ]);
    answer("catch_up_worktree", () => "Caught up with main.");
    const told: unknown[] = [];
    const listen = (e: Event) => void told.push((e as CustomEvent).detail);
    window.addEventListener("brindlemor-worktree-changes", listen);
    try {
      await show({ projects: [PROJECTS[0]] });
      await waitFor(() => !!host.querySelector('[data-key="t|/src/alpha-feature"] [data-behind="3"]'));
      // Behind, but with no base of its own to catch up with; and never deleted from here.
      await rightClick(row("t|/src/alpha"));
      expect(menuItems()).toEqual(["Show in file manager", "Copy path", "Move to a new folder…"]);
      await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));

      await rightClick(row("t|/src/alpha-feature"));
      expect(menuItems()[0]).toBe("Catch up with 'main'");
      const states = calls("worktree_states").length;
      await click(menuItem("Catch up with 'main'"));
      expect(calls("catch_up_worktree")).toEqual([{ project: "alpha-1", worktree: "/src/alpha-feature", base: "main" }]);
      expect(lines).toContain("[sidebar] catching up worktree /src/alpha-feature with main");
      expect(told).toContainEqual({ project: "alpha-1", worktree: "/src/alpha-feature", source: "sidebar" });
      await waitFor(() => calls("worktree_states").length > states);

      answer("catch_up_worktree", () => Promise.reject("The worktree has changes that are not committed."));
      await rightClick(row("t|/src/alpha-feature"));
      await click(menuItem("Catch up with 'main'"));
      expect(lines).toContain("[sidebar] catch up failed for /src/alpha-feature: The worktree has changes that are not committed.");
    } finally {
      window.removeEventListener("brindlemor-worktree-changes", listen);
    }
  });

  it("renames and deletes a channel from its menu button; the default channel has none", async () => {
    answer("project_tree", () =>
      tree({ channels: [{ name: "general", unread: 0, updated: 0 }, { name: "design", unread: 0, updated: 0 }, { name: "@Bolt", unread: 0, updated: 0 }] }),
    );
    await show({ projects: [PROJECTS[0]] });
    const button = (key: string) => row(key).querySelector<HTMLButtonElement>("button.side-more");
    expect(button("c|/src/alpha|general")).toBeNull();
    expect(button("c|/src/alpha|@Bolt")!.getAttribute("aria-label")).toBe("Manage Bolt");
    await click(button("c|/src/alpha|@Bolt")!);
    expect(menuItems()).toEqual(["Delete DM…"]);
    await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));

    answer("rename_channel", () => Promise.reject("A channel with this name already exists."));
    expect(button("c|/src/alpha|design")!.getAttribute("aria-label")).toBe("Manage design");
    await click(button("c|/src/alpha|design")!);
    expect(menuItems()).toEqual(["Rename…", "Delete channel…"]);
    await click(menuItem("Rename…"));
    const dialog = host.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector("h3")?.textContent).toBe("Rename");
    const input = dialog.querySelector("input")!;
    expect(input.value).toBe("design");
    const submit = () => dialog.querySelector<HTMLButtonElement>('button[type="submit"]')!;
    expect(submit().textContent).toBe("Save");
    const type = async (text: string) => {
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    await type("  ");
    expect(submit().disabled).toBe(true);
    await type("  ops ");
    await click(submit());
    expect(calls("rename_channel")).toEqual([{ project: "alpha-1", channel: "design", to: "ops" }]);
    expect(dialog.querySelector('[role="alert"]')?.textContent).toBe("A channel with this name already exists.");

    answer("rename_channel", () => "product");
    const trees = calls("project_tree").length;
    await type("product");
    await click(submit());
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(lines).toContain("[sidebar] channel 'design' of alpha-1 renamed to 'product'");
    expect(calls("project_tree").length).toBeGreaterThan(trees);

    answer("remove_channel", () => ["general", "@Bolt"]);
    await rightClick(row("c|/src/alpha|design"));
    await click(menuItem("Delete channel…"));
    const confirm = host.querySelector('[role="dialog"]')!;
    expect(confirm.querySelector("h3")?.textContent).toBe("Delete channel");
    expect(confirm.querySelector("p")?.textContent).toBe("design");
    await click([...confirm.querySelectorAll("button")].find((b) => b.textContent === "Delete")!);
    expect(calls("remove_channel")).toEqual([{ project: "alpha-1", name: "design" }]);
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(lines).toContain("[sidebar] removed channel design of alpha-1");
  });

  it("stops a running workflow, shows Stopping until 4 s have passed, then forces it; and deletes a workflow", async () => {
    answer("project_tree", () =>
      tree({ workflows: [{ id: 7, name: "Nightly", folder: null, running: true, failed: false, updated: 0 }] }),
    );
    answer("stop_workflow", () => true);
    answer("force_stop_workflow", () => true);
    answer("remove_workflow", () => null);
    let now = 50_000;
    vi.spyOn(Date, "now").mockImplementation(() => now);
    await show({ projects: [PROJECTS[0]] });
    const more = () => row("f|/src/alpha|7").querySelector<HTMLButtonElement>("button.side-more")!;
    expect(more().getAttribute("aria-label")).toBe("Manage Nightly");
    await click(more());
    expect(menuItems()).toEqual(["Stop", "Move to a new folder…", "Delete workflow…"]);
    await click(menuItem("Stop"));
    expect(calls("stop_workflow")).toEqual([{ project: "alpha-1", id: 7 }]);
    expect(lines).toContain("[sidebar] stopping workflow 7 of alpha-1");

    now += 3_999;
    await rightClick(row("f|/src/alpha|7"));
    expect((menuItem("Stopping") as HTMLButtonElement).disabled).toBe(true);
    // The menu's timer goes off while the clock is still short of the 4 s (a busy machine
    // runs it late against a clock that stands still here): "Stopping" stays, and waits on.
    await act(() => new Promise((resolve) => setTimeout(resolve, 60)));
    expect((menuItem("Stopping") as HTMLButtonElement).disabled).toBe(true);
    // The open menu turns to "Force stop" by itself once the 4 s are up.
    now += 1;
    await waitFor(() => !!menuItem("Force stop"));
    const force = menuItem("Force stop");
    expect(force.className).toBe("danger");
    await click(force);
    expect(calls("force_stop_workflow")).toEqual([{ project: "alpha-1", id: 7 }]);
    expect(lines).toContain("[sidebar] force stopping workflow 7 of alpha-1");

    await rightClick(row("f|/src/alpha|7"));
    await click(menuItem("Delete workflow…"));
    const confirm = host.querySelector('[role="dialog"]')!;
    expect(confirm.querySelector("h3")?.textContent).toBe("Delete workflow");
    expect(confirm.querySelector("p")?.textContent).toBe("Nightly");
    await click([...confirm.querySelectorAll("button")].find((b) => b.textContent === "Delete")!);
    expect(calls("remove_workflow")).toEqual([{ project: "alpha-1", id: 7 }]);
    expect(lines).toContain("[sidebar] removed workflow 7 of alpha-1");
  });

  it("creates a folder from the project menu with the name trimmed, and shows a refusal in the dialog", async () => {
    answer("sidebar_folder_create", () => Promise.reject("A folder with this name is already there."));
    await show({ projects: [PROJECTS[0]] });
    await click(host.querySelector('[aria-label="Manage alpha"]')!);
    await click(menuItem("New folder"));
    const dialog = host.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector("h3")?.textContent).toBe("New folder in alpha");
    const input = dialog.querySelector("input")!;
    const submit = () => dialog.querySelector<HTMLButtonElement>('button[type="submit"]')!;
    const type = async (text: string) => {
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    await type("   ");
    expect(submit().disabled).toBe(true);
    await type("  This week ");
    await click(submit());
    expect(calls("sidebar_folder_create")).toEqual([{ project: "alpha-1", name: "This week" }]);
    expect(dialog.querySelector('[role="alert"]')?.textContent).toBe("A folder with this name is already there.");
    expect(host.querySelector('[role="dialog"]')).not.toBeNull();
  });

  it("opens the workflows page on a new workflow from the project menu", async () => {
    await show({ projects: [PROJECTS[0]] });
    await click(host.querySelector('[aria-label="Manage alpha"]')!);
    await click(menuItem("New workflow"));
    expect(opened.at(-1)).toEqual(["alpha-1", "workflows", "new"]);
  });

  it("reads the tree again after an import and opens the imported workflow, or the bots page for bots alone", async () => {
    const answers = [{ workflowId: 6, workflowAdded: true, botsAdded: [] }, { workflowAdded: false, botsAdded: ["critic"] }];
    answer("import_project_shared", () => answers.shift());
    await show({ projects: [PROJECTS[0]] });
    const before = calls("project_tree").length;
    await click(host.querySelector('[aria-label="Manage alpha"]')!);
    await click(menuItem("Import a workflow or bot…"));
    await waitFor(() => opened.length > 0 && opened.at(-1)![1] === "workflows");
    expect(opened.at(-1)).toEqual(["alpha-1", "workflows", "6"]);
    expect(calls("project_tree").length).toBeGreaterThan(before);
    await click(host.querySelector('[aria-label="Manage alpha"]')!);
    await click(menuItem("Import a workflow or bot…"));
    await waitFor(() => opened.at(-1)![1] === "bots");
    expect(opened.at(-1)).toEqual(["alpha-1", "bots", null]);
  });

  it("opens the channels page on a new channel from the project menu", async () => {
    await show({ projects: [PROJECTS[0]] });
    await click(host.querySelector('[aria-label="Manage alpha"]')!);
    await click(menuItem("New channel"));
    expect(opened.at(-1)).toEqual(["alpha-1", "channels", "new"]);
  });

  it("pauses a mission from its menu and reads the rows again", async () => {
    answer("project_tree", () => tree({ missions: [mission(9)] }));
    answer("pause_mission", () => null);
    await show({ projects: [PROJECTS[0]] });
    const before = calls("project_tree").length;
    await rightClick(host.querySelector(".side-mission")!);
    expect(menuItems()).toEqual(["Pause"]);
    await click(menuItem("Pause"));
    expect(calls("pause_mission")).toEqual([{ project: "alpha-1", id: 9 }]);
    expect(calls("project_tree").length).toBe(before + 1);
  });

  it("shows a direct channel without its sign, and an unread channel while the messenger page is hidden", async () => {
    answer("project_tree", () => tree({ channels: [{ name: "general", unread: 0, updated: 0 }, { name: "@claude-1", unread: 120, updated: 0 }] }));
    await show({ projects: [PROJECTS[0]], hiddenPages: ["messenger"] });
    const direct = row("c|/src/alpha|@claude-1");
    expect(direct.querySelector("button")?.textContent).toBe("claude-1");
    expect(direct.querySelector("button")?.getAttribute("title")).toBe("1:1 DM with session claude-1");
    expect(direct.querySelector(".side-badge")?.textContent).toBe("99+");
    expect(host.querySelector('[data-key="c|/src/alpha|general"]')).toBeNull();
  });

  it("signs a collapsed shared folder in the newest-first list too", async () => {
    answer("sidebar_sort", () => "recent");
    answer("project_tree", () => tree({ channels: [{ name: "general", unread: 120, updated: 0 }] }));
    answer("sidebar_folders", () => ({
      project: "/src/alpha", groups: [{ name: "Week", collapsed: true, project: "/src/alpha" }],
      membership: { "c|/src/alpha|general": "/src/alpha|Week" }, foldedWorkflowFolders: [], order: {},
    }));
    await show({ projects: [PROJECTS[0]] });
    await waitFor(() => host.querySelector('[data-testid="rows-recent"] [data-folder="Week"] .side-badge'));
    expect(host.querySelector('[data-folder="Week"] .side-badge')?.textContent).toBe("99+");
  });

  it("folds a project with its sign and keeps the fold in local storage", async () => {
    answer("project_tree", () => tree({ missions: [mission(1, { stuck: true }), mission(2, { stuck: true })] }));
    await show({ projects: [PROJECTS[0]] });
    expect(host.querySelector(".side-sign")).toBeNull();
    await click(host.querySelector(".side-fold")!);
    expect(host.querySelector(".side-sign")?.getAttribute("title")).toBe("2 sessions waiting for you");
    expect(host.querySelector('[data-testid="rows-alpha-1"]')).toBeNull();
    expect(JSON.parse(localStorage.getItem("collapsedProjects")!)).toEqual(["alpha-1"]);
    expect(host.querySelector(".side-fold")?.getAttribute("aria-label")).toBe("alpha, folded - Fold");
  });

  it("lists rows without project heads, newest first, when sorted newest first", async () => {
    answer("sidebar_sort", () => "recent");
    answer("project_tree", ({ project }) => tree({ docs: [{ name: `doc-${project}`, updated: { "alpha-1": 1, "beta-2": 3, "gamma-3": 2 }[project as string]! }] }));
    await show();
    await waitFor(() => host.querySelector('[data-testid="rows-recent"]'));
    expect(host.querySelector(".side-head")).toBeNull();
    const docs = [...host.querySelectorAll('[data-testid="rows-recent"] .side-doc')].map((r) => r.getAttribute("data-key"));
    expect(docs).toEqual(["d|/src/Beta|doc-beta-2", "d|/src/gamma|doc-gamma-3", "d|/src/alpha|doc-alpha-1"]);
    expect(host.querySelector(".side-sort")?.textContent).toBe("Newest first");
  });

  it("puts loose sessions and worktrees by their sessions' activity into the newest-first list", async () => {
    answer("sidebar_sort", () => "recent");
    answer("project_tree", () => tree({ docs: [{ name: "Plan", updated: 5_000 }] }));
    answer("worktrees", ({ project }) => (project === "alpha-1" ? [{ path: "/src/alpha", branch: "main", main: true }] : []));
    answer("worktree_states", () => []);
    const session = (id: string, directory: string, lastActive: number) =>
      ({ id, kind: "claude", directory, project: "/src/alpha", author: "", asleep: false, lastActive });
    await show({ projects: [PROJECTS[0]], sessions: [session("loose1", "/elsewhere/worktrees/zz", 9), session("main1", "/src/alpha", 7)] });
    await waitFor(() => host.querySelector('[data-testid="rows-recent"] [data-session="loose1"]') && host.querySelector('[data-key="t|/src/alpha"]'));
    const order = [...host.querySelectorAll('[data-testid="rows-recent"] [data-key], [data-testid="rows-recent"] [data-session]')].map(
      (e) => e.getAttribute("data-key") ?? `session ${e.getAttribute("data-session")}`,
    );
    // The loose session (9 s) first, then the main worktree by its session (7 s), then Plan (5 s).
    expect(order.slice(0, 4)).toEqual(["session loose1", "t|/src/alpha", "session main1", "d|/src/alpha|Plan"]);
  });

  it("tells the shell while a menu or dialog is open", async () => {
    const told: boolean[] = [];
    await show({ projects: [PROJECTS[0]], onOverlayChange: (open) => told.push(open) });
    await rightClick(row("d|/src/alpha|Plan"));
    expect(told).toEqual([true]);
    await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    await settle();
    expect(told).toEqual([true, false]);
    await click(host.querySelector('[aria-label="Manage alpha"]')!);
    expect(told).toEqual([true, false, true]);
  });

  it("lists missions of the project's own folder under the active project only", async () => {
    answer("project_tree", () => tree({ missions: [mission(5), mission(6, { directory: "/d/worktrees/x", branch: "x" })] }));
    await show({ projects: PROJECTS.slice(0, 2), project: "beta-2" });
    const missions = (key: string) => [...host.querySelectorAll(`[data-testid="rows-${key}"] .side-mission`)].map((m) => m.textContent);
    expect(missions("beta-2")).toEqual(["M6Working", "M5Working"]);
    expect(missions("alpha-1")).toEqual(["M6Working"]);
  });

  it("shows a mission's own documents under it and not in the list, unless the documents page is hidden", async () => {
    answer("project_tree", () =>
      tree({
        docs: [{ name: "Plan", updated: 1 }, { name: "Spec notes", updated: 2 }],
        missions: [mission(5, { docs: ["Spec notes", "Gone"], waitReason: "Two missions are ahead." })],
      }),
    );
    await show({ projects: [PROJECTS[0]] });
    await waitFor(() => host.querySelector(".side-mission"));
    const under = () => [...host.querySelectorAll("[data-mission-doc]")].map((d) => d.textContent);
    const listed = () => [...host.querySelectorAll('[data-testid="rows-alpha-1"] .side-row[data-key^="d|"]')].map((d) => d.textContent);
    expect(under()).toEqual(["Spec notes"]);
    expect(listed()).toEqual(["Plan"]);
    expect((host.querySelector(".side-mission .side-row-name") as HTMLElement).title).toContain("Two missions are ahead.");
    await click(host.querySelector("[data-mission-doc] button")!);
    expect(opened).toEqual([["alpha-1", "docs", "Spec notes"]]);

    await show({ projects: [PROJECTS[0]], hiddenPages: ["docs"] });
    expect(under()).toEqual([]);
    expect(listed()).toEqual([]);
  });

  it("notes each workflow's routine with a spinner or a failure dot, the board's reviews in bold and the live sessions on History", async () => {
    const flow = (id: number, name: string, routine: { kind: string; minutes?: number; hour?: number; minute?: number }, running: boolean, failed: boolean) =>
      ({ id, name, folder: null, routine, running, failed, updated: id });
    answer("project_tree", () =>
      tree({
        review: 2,
        workflows: [
          flow(1, "hourly", { kind: "every", minutes: 60 }, true, false),
          flow(2, "daily", { kind: "daily", hour: 7, minute: 5 }, false, true),
          flow(3, "by hand", { kind: "none" }, false, false),
        ],
      }),
    );
    const live = { id: "s1", kind: "claude", directory: "/src/alpha", project: "/src/alpha", author: "", asleep: false };
    const asleep = { ...live, id: "s2", asleep: true };
    await show({ projects: [PROJECTS[0]], sessions: [live, asleep] });
    await waitFor(() => host.querySelector('[data-key="f|/src/alpha|1"]'));
    const at = (key: string) => host.querySelector(`[data-key="${key}"]`)!;
    const name = (key: string) => at(key).querySelector(".side-row-name") as HTMLElement;
    const note = (key: string) => at(key).querySelector(".side-note")?.textContent ?? null;
    expect([note("f|/src/alpha|1"), note("f|/src/alpha|2"), note("f|/src/alpha|3")]).toEqual(["Every hour", "Daily 07:05", null]);
    expect(name("f|/src/alpha|1").title).toBe("hourly, Every hour, Working");
    expect(name("f|/src/alpha|2").title).toBe("daily, Daily 07:05, Last run failed");
    expect(name("f|/src/alpha|3").title).toBe("by hand");
    expect(at("f|/src/alpha|1").querySelector(".side-spinner")).not.toBeNull();
    expect(at("f|/src/alpha|2").querySelector(".side-spinner")).toBeNull();
    expect(at("f|/src/alpha|2").querySelector(".side-sign.failed")?.getAttribute("title")).toBe("Last run failed");
    expect(at("f|/src/alpha|3").querySelector(".side-sign, .side-spinner")).toBeNull();
    expect(note("b|/src/alpha")).toBe("2 waiting for review");
    expect(name("b|/src/alpha").classList.contains("unread")).toBe(true);
    expect(note("h|/src/alpha")).toBe("1");
  });

  it("signs a collapsed shared folder and a folded workflow folder by what is inside", async () => {
    answer("project_tree", () =>
      tree({
        channels: [{ name: "general", unread: 4, updated: 0 }],
        workflows: [
          { id: 1, name: "nightly", folder: "Ops", running: true, failed: false, updated: 1 },
          { id: 2, name: "weekly", folder: "Ops", running: false, failed: true, updated: 2 },
        ],
      }),
    );
    answer("sidebar_folders", () => ({
      project: "/src/alpha", groups: [{ name: "Week", collapsed: true, project: "/src/alpha" }],
      membership: { "c|/src/alpha|general": "/src/alpha|Week" }, foldedWorkflowFolders: ["Ops"], order: {},
    }));
    await show({ projects: [PROJECTS[0]] });
    await waitFor(() => host.querySelector('[data-folder="Week"] .side-badge'));
    const shared = host.querySelector('[data-folder="Week"]')!;
    expect(shared.querySelector(".side-badge")?.textContent).toBe("4");
    expect(shared.querySelector(".side-badge")?.getAttribute("title")).toBe("Messenger 4");
    const ops = host.querySelector('[data-folder="Ops"]')!;
    expect(ops.querySelector(".side-spinner")).not.toBeNull();
    expect(ops.querySelector(".side-sign.failed")).toBeNull();
    expect(host.querySelector('[data-key="c|/src/alpha|general"]')).toBeNull();
    // The folder sign is drawn filled only while the folder is open.
    const sign = (el: Element) => el.querySelector("[data-symbol='folder']")!.getAttribute("style");
    expect(sign(shared)).toBe(sign(ops));
    answer("sidebar_folder_fold", () => ({
      project: "/src/alpha", groups: [{ name: "Week", collapsed: false, project: "/src/alpha" }],
      membership: { "c|/src/alpha|general": "/src/alpha|Week" }, foldedWorkflowFolders: ["Ops"], order: {},
    }));
    await click(shared.querySelector("button")!);
    await waitFor(() => host.querySelector('[data-folder="Week"] .side-badge') === null);
    expect(sign(host.querySelector('[data-folder="Week"]')!)).not.toBe(sign(ops));
  });

  it("shows a timed stage counting up", async () => {
    answer("project_tree", () => tree({ missions: [mission(1, { stage: "Checking", stageBase: "Checking", stageSince: Date.now() - 65_000 })] }));
    await show({ projects: [PROJECTS[0]] });
    expect(host.querySelector(".side-mission .side-note")?.textContent).toMatch(/^Checking, 1m [5-7]s$/);
  });

  it("asks nothing outside the main window", async () => {
    setUpApiForTesting(false);
    await show();
    await waitFor(() => host.querySelector("[data-project]"));
    expect(fw.calls).toEqual([]);
  });
});
