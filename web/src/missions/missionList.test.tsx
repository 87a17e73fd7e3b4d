import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, stage, type Stage } from "../board/pageTest";
import { Missions } from "./Missions";
import { missionListRows, onlyMission, type MissionListEntry } from "./list";

const mission = (id: number, extra: Partial<MissionListEntry> = {}): MissionListEntry => ({
  id, title: `Mission ${id}`, status: "running", phase: "working", ...extra,
});

describe("the missions list's rows", () => {
  it.each([
    [null, null],
    ["12", 12],
    ["0", null],
    ["/home/ana/shop/.worktrees/m-3", null],
    ["7a", null],
    ["1234567890", null],
  ])("reads the target %j as the mission %j", (target, id) => {
    expect(onlyMission(target)).toBe(id);
  });

  it("keeps the list's order, drops what is not a mission and links the awake session of each worktree", () => {
    const rows = missionListRows(
      [
        mission(3, { directory: "/w/m-3/" }),
        { id: "4", title: "not a number" },
        null,
        mission(1, { directory: "C:\\W\\M-1" }),
        mission(2, { directory: "/w/m-2" }),
        mission(5),
      ],
      [
        { id: "s-asleep", directory: "/w/m-2", alive: true, asleep: true },
        { id: "s-ended", directory: "/w/m-2", alive: false, asleep: false },
        { id: "s-3", directory: "/w/m-3", alive: true, asleep: false },
        { id: "s-1", directory: "c:/w/m-1/", alive: true, asleep: false },
      ],
    );
    expect(rows.map((r) => [r.mission.id, r.session])).toEqual([[3, "s-3"], [1, "s-1"], [2, null], [5, null]]);
    expect(missionListRows({ error: "x" }, [])).toEqual([]);
  });
});

describe("the missions page", () => {
  let s: Stage;
  let list: unknown;
  beforeEach(async () => {
    s = await stage();
    list = [];
    s.fw.answers.set("missions", () => list);
  });
  afterEach(() => s.done());

  const open = {
    onOpenMission: vi.fn(), onOpenSession: vi.fn(), onOpenIssue: vi.fn(), onOpenWorktree: vi.fn(), onOpenDoc: vi.fn(),
  };
  const render = (sessions = [] as { id: string; directory: string; alive: boolean; asleep: boolean }[]) =>
    s.render(<Missions project="shop" sessions={sessions} {...open} />);

  it("shows each mission with its state and criteria and opens the places it links to", async () => {
    list = [
      mission(7, {
        title: "Ship the cart", ticket: "SHOP-12", issueId: 12, branch: "mission-7", directory: "/w/m-7",
        criteria: 3, passed: 1, docs: ["Cart notes"], agent: "Codex",
      }),
      mission(8, { title: "Tidy up", phase: "paused" }),
    ];
    await render([{ id: "s-7", directory: "/w/m-7", alive: true, asleep: false }]);
    const row = await s.waitFor(() => s.host.querySelector('[data-testid="mission-row-7"]'));
    expect(row.textContent).toContain("Criteria 1/3 passed");
    expect(s.host.querySelector('[data-testid="mission-row-8"]')?.textContent).toContain("Paused");
    expect(s.calls("missions")).toEqual([{ project: "shop" }]);

    await click(s.button("#7 Ship the cart"));
    expect(open.onOpenMission).toHaveBeenCalledWith(7);
    await click(s.button("SHOP-12"));
    expect(open.onOpenIssue).toHaveBeenCalledWith(12);
    await click(s.button("mission-7"));
    expect(open.onOpenWorktree).toHaveBeenCalledWith("/w/m-7");
    await click(s.button("Cart notes"));
    expect(open.onOpenDoc).toHaveBeenCalledWith("Cart notes");
    await click(s.button("Open session"));
    expect(open.onOpenSession).toHaveBeenCalledWith("s-7");
    // Mission 8 has no worktree, ticket or session: no links.
    expect(s.host.querySelector('[data-testid="mission-row-8"] .missions-links')?.children.length).toBe(0);
  });

  it("reads again on a missions change of its project only, and says when there are none or the read failed", async () => {
    await render();
    await s.waitFor(() => s.host.textContent?.includes("Nothing here yet."));
    list = [mission(1)];
    await act(async () => s.fw.emit("hub-changed", { project: "other", areas: ["missions"] }));
    await act(async () => s.fw.emit("hub-changed", { project: "shop", areas: ["docs"] }));
    await s.settle();
    expect(s.calls("missions")).toHaveLength(1);
    await act(async () => s.fw.emit("hub-changed", { project: "shop", areas: ["missions"] }));
    await s.waitFor(() => s.host.querySelector('[data-testid="mission-row-1"]'));
    s.fw.answers.set("missions", () => {
      throw new Error("There is no such project.");
    });
    await act(async () => s.fw.emit("hub-changed", { project: "shop", areas: [] }));
    await s.waitFor(() => s.host.querySelector('[role="alert"]')?.textContent === "There is no such project.");
    // The last list stays shown under the failure.
    expect(s.host.querySelector('[data-testid="mission-row-1"]')).not.toBeNull();
  });
});
