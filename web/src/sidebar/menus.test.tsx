import { afterAll, describe, expect, it } from "vitest";
import { setDeviceOs, wordsAtOnce } from "../i18n";
import { FORCE_STOP_AFTER_MS, confirmTitle, rowButtonItems, rowMenuItems, type MenuItem, type MenuTarget, type RowActions } from "./menus";

// The words of the computer the window runs on: Linux.
setDeviceOs("linux");
afterAll(() => setDeviceOs("mac"));
const W = wordsAtOnce("en");
const KO = wordsAtOnce("ko");
const NOW = 1_000_000;

// Each action names itself, so a table can say which item runs what.
function actions(ran: string[], folderItems: MenuItem[] = [{ label: "Move to a new folder…", run: () => ran.push("folder") }]): RowActions {
  const named = (name: string) => () => void ran.push(name);
  return {
    folderItems,
    catchUp: named("catchUp"), reveal: named("reveal"), copyPath: named("copyPath"), deleteWorktree: named("deleteWorktree"),
    renameChannel: named("renameChannel"), deleteChannel: named("deleteChannel"),
    stop: named("stop"), forceStop: named("forceStop"), deleteWorkflow: named("deleteWorkflow"),
  };
}

// A menu as text: "---" for a divider, "(x)" for a disabled item, "!x" for a danger item.
function shown(items: MenuItem[]): string[] {
  return items.map((item) => {
    if (item.divider) return "---";
    if (item.disabled) return `(${item.label})`;
    return `${item.danger ? "!" : ""}${item.label}`;
  });
}

const worktree = (extra: Partial<Extract<MenuTarget, { kind: "worktree" }>> = {}): MenuTarget => ({
  kind: "worktree", path: "/w/feat", main: false, behind: 0, base: "main", ...extra,
});
const workflow = (extra: Partial<Extract<MenuTarget, { kind: "workflow" }>> = {}): MenuTarget => ({
  kind: "workflow", id: 7, name: "Nightly", running: false, stopAsked: null, ...extra,
});

describe("the row menus by kind", () => {
  it.each<[string, MenuTarget, string[], string[]]>([
    ["a worktree level with its base", worktree(), ["Show in file manager", "Copy path", "Delete worktree…", "---", "Move to a new folder…"],
      ["reveal", "copyPath", "deleteWorktree", "folder"]],
    ["a worktree behind its base", worktree({ behind: 3 }),
      ["Catch up with 'main'", "---", "Show in file manager", "Copy path", "Delete worktree…", "---", "Move to a new folder…"],
      ["catchUp", "reveal", "copyPath", "deleteWorktree", "folder"]],
    ["a worktree behind with no known base", worktree({ behind: 3, base: null }),
      ["Show in file manager", "Copy path", "Delete worktree…", "---", "Move to a new folder…"], ["reveal", "copyPath", "deleteWorktree", "folder"]],
    ["the main worktree", worktree({ main: true, behind: 2 }),
      ["Catch up with 'main'", "---", "Show in file manager", "Copy path", "---", "Move to a new folder…"], ["catchUp", "reveal", "copyPath", "folder"]],
    ["a document", { kind: "doc" }, ["Move to a new folder…"], ["folder"]],
    ["the default channel", { kind: "channel", name: "general" }, ["Move to a new folder…"], ["folder"]],
    ["a channel", { kind: "channel", name: "design" }, ["Move to a new folder…", "---", "Rename…", "Delete channel…"],
      ["folder", "renameChannel", "deleteChannel"]],
    ["a direct channel", { kind: "channel", name: "@Bolt" }, ["Move to a new folder…", "---", "Delete DM…"], ["folder", "deleteChannel"]],
    ["a workflow at rest", workflow(), ["Move to a new folder…", "---", "Delete workflow…"], ["folder", "deleteWorkflow"]],
    ["a running workflow", workflow({ running: true }), ["Stop", "---", "Move to a new folder…", "---", "Delete workflow…"],
      ["stop", "folder", "deleteWorkflow"]],
    ["a workflow just asked to stop", workflow({ running: true, stopAsked: NOW - FORCE_STOP_AFTER_MS + 1 }),
      ["(Stopping)", "---", "Move to a new folder…", "---", "Delete workflow…"], ["folder", "deleteWorkflow"]],
    ["a workflow asked to stop 4 s ago", workflow({ running: true, stopAsked: NOW - FORCE_STOP_AFTER_MS }),
      ["!Force stop", "---", "Move to a new folder…", "---", "Delete workflow…"], ["forceStop", "folder", "deleteWorkflow"]],
  ])("%s", (_name, target, labels, ran) => {
    const done: string[] = [];
    const items = rowMenuItems(target, actions(done), W, NOW);
    expect(shown(items)).toEqual(labels);
    for (const item of items) if (!item.disabled) item.run?.();
    expect(done).toEqual(ran);
  });

  it("offers the folder items a row is given, in their place", () => {
    const folders: MenuItem[] = [{ label: "Move to the folder 'Week'" }, { label: "Take out of the folder" }];
    expect(shown(rowMenuItems({ kind: "channel", name: "design" }, actions([], folders), W, NOW))).toEqual([
      "Move to the folder 'Week'", "Take out of the folder", "---", "Rename…", "Delete channel…",
    ]);
  });
});

describe("the menu buttons of channel and workflow rows", () => {
  it.each<[string, MenuTarget, string[]]>([
    ["the default channel has none", { kind: "channel", name: "general" }, []],
    ["a channel", { kind: "channel", name: "design" }, ["Rename…", "Delete channel…"]],
    ["a direct channel cannot be renamed", { kind: "channel", name: "@Bolt" }, ["Delete DM…"]],
    ["a running workflow", workflow({ running: true }), ["Stop", "---", "Move to a new folder…", "---", "Delete workflow…"]],
    ["a workflow at rest", workflow(), ["Move to a new folder…", "---", "Delete workflow…"]],
    ["a worktree has none", worktree(), []],
  ])("%s", (_name, target, labels) => {
    expect(shown(rowButtonItems(target, actions([]), W, NOW))).toEqual(labels);
  });
});

describe("the menus' words", () => {
  it("titles a confirmation by its item without the ellipsis, in either language", () => {
    expect([W.sideDeleteWorktree, W.sideDeleteChannel, W.sideDeleteDm, W.sideDeleteWorkflow].map(confirmTitle)).toEqual([
      "Delete worktree", "Delete channel", "Delete DM", "Delete workflow",
    ]);
    expect(confirmTitle(KO.sideDeleteChannel)).toBe("채널 삭제");
    expect(shown(rowMenuItems({ kind: "channel", name: "design" }, actions([]), KO, NOW)).slice(-2)).toEqual(["이름 바꾸기…", "채널 삭제…"]);
  });
});
