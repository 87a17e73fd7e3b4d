import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import type { Args } from "../api/framework";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, renderInto, settle, unmountHost, waitFor } from "../testing/dom";
import type { SidebarTree } from "./model";
import { Sidebar } from "./Sidebar";
import { setDeviceOs, wordsAtOnce, WordsContext } from "../i18n";
import type { BoostSummary } from "./laterModel";

const PROJECTS = [
  { key: "alpha-1", name: "alpha", path: "/src/alpha" },
  { key: "beta-2", name: "beta", path: "/src/beta" },
];

const tree = (boost: SidebarTree["boost"]): SidebarTree => ({
  missions: [], openIssues: 0, review: 0, boardUpdated: 0, channels: [], docs: [], workflows: [], epoch: 1, boost,
});

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let lines: string[];

const calls = (name: string): Args[] => fw.calls.filter((c) => c.name === name).map((c) => c.args);
const bolt = (key: string) => host.querySelector(`[data-project="${key}"] .side-bolt`) as HTMLElement;
const clock = (key: string) => host.querySelector(`[data-project="${key}"] .side-later`) as HTMLElement;
const click = async (el: Element) => {
  await act(async () => (el as HTMLElement).click());
  await settle();
};
const item = (label: string) => [...host.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === label) as HTMLElement;

async function show(props: Partial<Parameters<typeof Sidebar>[0]> = {}) {
  setDeviceOs("linux");
  await renderInto(
    root,
    <WordsContext.Provider value={wordsAtOnce("en")}>
      <Sidebar projects={PROJECTS} project="alpha-1" onProject={() => undefined} onItem={() => undefined} {...props} />
    </WordsContext.Provider>,
  );
  await settle();
}

describe("the project heads", () => {
  beforeEach(() => {
    fw = new MemoryFramework();
    setFrameworkForTesting(fw);
    setUpApiForTesting(true);
    localStorage.clear();
    lines = [];
    vi.spyOn(console, "info").mockImplementation((line: unknown) => void lines.push(String(line)));
    vi.spyOn(console, "warn").mockImplementation((line: unknown) => void lines.push(String(line)));
    ({ host, root } = mountHost());
    fw.answers.set("sidebar_hidden_projects", () => []);
    fw.answers.set("sidebar_project_sequence", () => []);
    fw.answers.set("sidebar_sort", () => "project");
    fw.answers.set("sidebar_folders", () => ({ project: "", groups: [], membership: {}, foldedWorkflowFolders: [], order: {} }));
    fw.answers.set("scheduled_tasks", () => []);
    fw.answers.set("project_tree", ({ project }) =>
      tree(project === "alpha-1" ? { target: 2, paused: 0, open: 3 } : { target: 0, paused: 0, open: 0 }),
    );
  });
  afterEach(async () => {
    await unmountHost({ host, root });
    setFrameworkForTesting(null);
    setDeviceOs("mac");
    vi.restoreAllMocks();
  });

  it("turns a boost off by its bolt, keeps the answered counts, and tells the summary only when it changes", async () => {
    const summaries: BoostSummary[] = [];
    fw.answers.set("set_project_boost", () => ({ target: 0, paused: 2, open: 3 }));
    await show({ onBoostSummary: (s) => summaries.push(s) });
    await waitFor(() => bolt("alpha-1")?.textContent === "⚡3/2");
    expect(bolt("alpha-1").className).toContain("over");
    expect(bolt("alpha-1").title).toBe("Boost mode: 3/2 missions running. Fewer as they finish. Click to turn it off");
    expect(bolt("beta-2").getAttribute("aria-pressed")).toBe("false");
    expect(host.querySelector(".side-boost-total")!.textContent).toBe("⚡3/2");
    expect(summaries.at(-1)).toMatchObject({ boosted: 1, open: 3, target: 2, keys: ["alpha-1"] });
    const told = summaries.length;

    await click(bolt("alpha-1"));
    expect(calls("set_project_boost")).toEqual([{ project: "alpha-1", enabled: false, target: null }]);
    expect(lines).toContain("[sidebar] boost bolt clicked: project alpha-1, turning boost off");
    await waitFor(() => bolt("alpha-1").getAttribute("aria-pressed") === "false");
    expect(host.querySelector(".side-boost-total")!.getAttribute("title")).toBe(
      "Boost paused in 1 project, 2 missions to keep. Right-click to resume all",
    );
    expect(summaries.length).toBe(told + 1);
    expect(summaries.at(-1)).toMatchObject({ boosted: 0, paused: 1, pausedTarget: 2, pausedOpen: 3 });

    fw.answers.set("set_project_boost", () => Promise.reject("the hub is gone"));
    await click(bolt("beta-2"));
    expect(calls("set_project_boost").at(-1)).toEqual({ project: "beta-2", enabled: true, target: null });
    await waitFor(() => lines.includes("[sidebar] boost toggle failed for beta-2: the hub is gone"));
    expect(bolt("beta-2").getAttribute("aria-pressed")).toBe("false");
  });

  it("leaves the toggle to a shell that takes it", async () => {
    const toggled: string[] = [];
    await show({ onToggleBoost: (key) => toggled.push(key) });
    await waitFor(() => !!bolt("beta-2"));
    await click(bolt("beta-2"));
    expect(toggled).toEqual(["beta-2"]);
    expect(calls("set_project_boost")).toEqual([]);
  });

  it("runs a task from the clock, reads the tasks again, and reports the open menu as an overlay", async () => {
    const soon = Date.now() + 2 * 3600_000;
    fw.answers.set("scheduled_tasks", () => [
      { id: "a1b2c3", at: soon, text: "Prune\nmore", kind: "mission", state: "waiting", project: "/src/alpha" },
      { id: "d4e5f6", at: soon, text: "Other", kind: "mission", state: "waiting", project: "/src/beta" },
    ]);
    fw.answers.set("run_scheduled_task", () => ({}));
    const overlay: boolean[] = [];
    await show({ onOverlayChange: (open) => overlay.push(open) });
    await waitFor(() => clock("alpha-1")?.className.includes("active"));
    expect(clock("alpha-1").title).toMatch(/^One-off missions scheduled: 1 · next (Today|Tomorrow) \d\d:\d\d$/);
    const reads = calls("scheduled_tasks").length;
    const asked = calls("scheduled_tasks")[0] as { from: number; to: number };
    expect(asked.to - asked.from).toBe(400 * 86_400_000 + 3600_000);

    await click(clock("alpha-1"));
    expect(overlay.at(-1)).toBe(true);
    expect(host.querySelectorAll(".side-later-task").length).toBe(1);
    await click(item("Run now"));
    expect(calls("run_scheduled_task")).toEqual([{ id: "a1b2c3" }]);
    await waitFor(() => calls("scheduled_tasks").length > reads);
    expect(lines).toContain("[sidebar] later clock: running scheduled task a1b2c3 now");

    fw.answers.set("cancel_scheduled_task", () => Promise.reject("Task a1b2c3 is not waiting."));
    const before = calls("scheduled_tasks").length;
    await click(item("Cancel"));
    await waitFor(() => lines.some((l) => l.startsWith("[sidebar] later clock: canceling scheduled task a1b2c3 failed")));
    expect(calls("scheduled_tasks").length).toBe(before);

    await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await settle();
    expect(host.querySelector(".side-later-menu")).toBeNull();
    expect(overlay.at(-1)).toBe(false);
  });
});
