// What the project menu shows of a project before and after its state arrives, and the
// rules of its boost count, target list and worktree start points.

export interface Boost {
  target: number;
  paused: number;
  open: number;
}

export interface MenuState {
  isRepository: boolean;
  defaults: { agent?: string; agents?: Record<string, { model?: string; effort?: string }> };
  modelChoices: Record<string, string[]>;
  finish: "merge" | "pr" | "push";
  target: string | null;
  workBranch: string;
  branches: string[];
  mergeChoices: string[];
  defaultBranch: string;
  passWait: "off" | "5m" | "10m" | "30m";
  stackDepth: 1 | 2 | 4 | 8;
  boost: Boost;
  runningSessions: number;
  outsideWorktrees: string[];
}

/** Until the state arrives: a repository when the project has a folder, every setting at its default. */
export function assumedState(hasFolder: boolean, sidebarBoost: Boost | null | undefined): MenuState {
  const target = sidebarBoost ? (sidebarBoost.target > 0 ? sidebarBoost.target : 0) : 0;
  return {
    isRepository: hasFolder,
    defaults: {},
    modelChoices: {},
    finish: "merge",
    target: null,
    workBranch: "",
    branches: [],
    mergeChoices: [],
    defaultBranch: "main",
    passWait: "10m",
    stackDepth: 8,
    boost: { target, paused: 0, open: sidebarBoost?.open ?? 0 },
    runningSessions: 0,
    outsideWorktrees: [],
  };
}

/** Boosted when the sidebar says so, else when the state's target is above 0. */
export function isBoosted(sidebarBoost: Boost | null | undefined, state: MenuState): boolean {
  if (sidebarBoost && sidebarBoost.target > 0) return true;
  return state.boost.target > 0;
}

/** The count to show: the sidebar's target, else the state's, else 4. */
export function boostCount(sidebarBoost: Boost | null | undefined, state: MenuState): number {
  if (sidebarBoost && sidebarBoost.target > 0) return sidebarBoost.target;
  if (state.boost.target > 0) return state.boost.target;
  return 4;
}

/** The number typed in the boost dialog, rounded and kept between 1 and 10; not a number is 1. */
export function boostToSend(typed: string): number {
  const n = Number(typed);
  if (typed.trim() === "" || !Number.isFinite(n)) return 1;
  return Math.min(10, Math.max(1, Math.round(n)));
}

/** The branches the target can be set to besides the work branch and the checked-out one. */
export function otherTargets(state: MenuState): string[] {
  const out = state.branches.filter((b) => b !== state.workBranch);
  if (state.target && state.target !== state.workBranch && !out.includes(state.target)) out.push(state.target);
  return out;
}

/** Start points of a new worktree: the target, the default branch and the other branches, each once. */
export function startPoints(state: MenuState): string[] {
  const out: string[] = [];
  if (state.branches.length === 0) return out;
  for (const name of [state.target ?? "", state.defaultBranch, ...state.branches])
    if (name && !out.includes(name)) out.push(name);
  return out;
}
