// The right pane's pure parts: its modes, the stored choice, badges and whether a
// path the center opened belongs to the worktree.

export const ALL_MODES = ["files", "screens", "changes", "work", "info"] as const;
export type RightMode = (typeof ALL_MODES)[number];

/** The modes whose bodies this build has, in their order. */
export const BUILT_MODES: readonly RightMode[] = ["files", "screens", "changes", "work", "info"];

export const MODE_KEY = "rightMode";

export function storedMode(value: string | null, built: readonly RightMode[] = BUILT_MODES): RightMode {
  return (built as readonly string[]).includes(value ?? "") ? (value as RightMode) : "files";
}

export function badgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

export function pillTitle(word: string, count: number | null): string {
  return count ? `${word} (${count})` : word;
}

/** The path relative to the worktree, or null when it is not one of its files. */
export function worktreeFile(path: string, folder: string | null): string | null {
  const clean = path.replace(/\\/g, "/");
  if (clean.split("/").includes("..")) return null;
  if (!clean.startsWith("/")) return clean.replace(/^\.\//, "") || null;
  if (!folder) return null;
  const base = folder.replace(/\\/g, "/").replace(/\/+$/, "");
  return clean.startsWith(`${base}/`) ? clean.slice(base.length + 1) || null : null;
}

/** Whether a file opened in the center moves the pane to "files": not when the user picked a mode since the last one. */
export function followsFile(hadFile: boolean, pickedSince: boolean): boolean {
  return !(hadFile && pickedSince);
}

/** A mission shown in the center: the pane follows its worktree. */
export interface CenterMission {
  id: number;
  directory: string | null;
  branch: string | null;
  workflow?: string | null;
}

/** The mission's branch, else the last part of its worktree folder. */
export function missionBranchLabel(mission: CenterMission): string {
  if (mission.branch) return mission.branch;
  const parts = (mission.directory ?? "").replace(/\\/g, "/").split("/").filter(Boolean);
  return parts[parts.length - 1] ?? "";
}

