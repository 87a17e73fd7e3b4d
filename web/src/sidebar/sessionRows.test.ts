import { describe, expect, it } from "vitest";
import type { Row, TreeMission } from "./model";
import { placeSessions, sessionName, sessionsOfProject, withSessionWorktrees, worktreeDetails, type SideSession } from "./sessionRows";

const wt = (path: string, main = false): Row => ({ key: `t|${path}`, kind: "worktree", name: path, path, time: 0, missions: [], main });

function mission(id: number, extra: Partial<TreeMission> = {}): TreeMission {
  return {
    id, title: `M${id}`, phase: "working", place: null, directory: null, branch: null, baseBranch: null, agent: null,
    stuck: false, blocked: false, queued: false, finished: false, drafting: false, progress: "", stage: "", updated: 0, ...extra,
  };
}

function session(extra: Partial<SideSession> = {}): SideSession {
  return { id: "ab12cd34", kind: "Claude", directory: "/src/alpha", project: "/src/alpha", author: "", asleep: false, ...extra };
}

const ROWS = [wt("/src/alpha", true), wt("/data/worktrees/feat"), wt("/src/alpha/nested")];

describe("where a session stands", () => {
  it.each([
    ["the project's own folder", ROWS, "/src/alpha", "t|/src/alpha"],
    ["a folder inside the main checkout", ROWS, "/src/alpha/web", "t|/src/alpha"],
    ["a worktree", ROWS, "/data/worktrees/feat", "t|/data/worktrees/feat"],
    ["inside a worktree, in another letter case", ROWS, "/DATA/worktrees/feat/src/", "t|/data/worktrees/feat"],
    ["the longest holder wins over main", ROWS, "/src/alpha/nested/x", "t|/src/alpha/nested"],
    ["a name sharing a worktree's start is not inside it", ROWS, "/data/worktrees/feature", "loose"],
    ["a scratch checkout held only by main", ROWS, "/src/alpha/.pool/slot-3", "loose"],
    ["a folder outside every worktree goes to main", ROWS, "/elsewhere", "t|/src/alpha"],
    ["outside every worktree, looking like one", ROWS, "/data/worktrees/gone", "loose"],
    ["no main checkout to fall back on", [wt("/data/worktrees/feat")], "/elsewhere", "loose"],
  ])("%s", (_name, rows, directory, expected) => {
    const { under, loose } = placeSessions(rows, [session({ directory })]);
    const found = loose.length === 1 ? "loose" : [...under.keys()];
    expect(found).toEqual(expected === "loose" ? "loose" : [expected]);
  });

  it("keeps only the project's sessions, its folder compared without case or trailing slash", () => {
    const list = [session({ id: "a", project: "/SRC/alpha/" }), session({ id: "b", project: "/src/alphabet" }), session({ id: "c", project: "" })];
    expect(sessionsOfProject(list, "/src/alpha").map((s) => s.id)).toEqual(["a"]);
    expect(sessionsOfProject(list, null)).toEqual([]);
  });

  it("adds a worktree row for a session's checkout that no worktree row holds", () => {
    const rows = withSessionWorktrees(ROWS, [
      { directory: "/data/worktrees/feat/sub" },
      { directory: "/data/worktrees/zed", branch: "bm/ISS-9" },
      { directory: "/src/alpha/.pool/slot-2" },
      { directory: "/tmp/plain" },
      { directory: "/data/worktrees/zed/inner" },
    ]);
    expect(rows.slice(ROWS.length).map((r) => [r.key, r.name])).toEqual([
      ["t|/data/worktrees/zed", "bm/ISS-9"],
      ["t|/src/alpha/.pool/slot-2", "slot-2"],
    ]);
    expect(withSessionWorktrees(ROWS, [])).toBe(ROWS);
  });
});

describe("a session row's name", () => {
  const missions = [
    mission(1, { agent: "codex", directory: "/src/alpha", title: "Codex here" }),
    mission(2, { agent: "claude", directory: "/data/worktrees/other", title: "Claude elsewhere" }),
    mission(3, { agent: "claude", directory: "/SRC/alpha", title: "Claude here" }),
  ];
  it.each([
    ["its workflow", session({ workflow: "Nightly tidy" }), missions, "Nightly tidy"],
    ["its agent's mission in the same folder", session(), missions, "Claude here"],
    ["else any mission of its agent", session({ directory: "/x" }), missions, "Claude elsewhere"],
    ["a shell: Terminal and the id's start", session({ kind: "Shell" }), missions, "Terminal AB12"],
    ["else the agent's name", session({ kind: "Codex" }), [], "Codex"],
  ])("%s", (_name, s, list, expected) => {
    expect(sessionName(s, list, { terminal: "Terminal" })).toBe(expected);
  });
});

describe("a worktree row's details", () => {
  const kinds = (parts: ReturnType<typeof worktreeDetails>) => parts.map((p) => ("count" in p ? `${p.kind}:${p.count}` : p.kind === "base" ? `base:${p.base}` : p.kind));
  it.each([
    ["the main checkout at rest", { ...wt("/src/alpha", true), changed: 0, ahead: 0, behind: 0 }, [], true, false, ["house"]],
    ["no house for a project without a folder", { ...wt("/src/alpha", true) }, [], false, false, []],
    [
      "target and base before the counts, each count only above 0",
      { ...wt("/w/a"), target: true, base: "main", changed: 3, ahead: 0, behind: 2 }, [], true, false,
      ["target", "base:main", "changed:3", "behind:2"],
    ],
    [
      "the bell counts missions that wait, not paused ones",
      { ...wt("/w/a"), ahead: 1, behind: 0 },
      [mission(1, { stuck: true }), mission(2, { phase: "conflict" }), mission(3, { phase: "paused", stuck: true }), mission(4)],
      true, false, ["bell:2", "ahead:1"],
    ],
    ["a worktree being cleaned shows no counts", { ...wt("/w/a"), changed: 5, ahead: 1, behind: 1 }, [], true, true, []],
  ])("%s", (_name, row, missions, hasPath, cleaning, expected) => {
    expect(kinds(worktreeDetails(row as Row, missions, hasPath, cleaning))).toEqual(expected);
  });
});
