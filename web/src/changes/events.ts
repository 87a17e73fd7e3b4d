// The event every view of a worktree's changes announces its count with. A module of its
// own, so the views that only listen do not load the changes screen with the first page.
export const WORKTREE_CHANGES_EVENT = "brindlemor-worktree-changes";

export interface WorktreeChangesDetail {
  project: string;
  worktree: string | null;
  source: string;
  count: number;
  initial?: boolean;
}
