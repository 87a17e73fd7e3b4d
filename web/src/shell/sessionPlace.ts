// Where a live session belongs: the project that owns its folder and the checkout of that
// project the folder lies in, so opening its tab shows the right project and worktree.
import { inside, isWorktreePath, samePath } from "../lib/vocab/paths";

export interface PlaceProject {
  key: string;
  path?: string | null;
}

export interface PlaceSession {
  directory?: string | null;
  project?: string | null;
  workflowProject?: string | null;
}

export interface Checkout {
  path: string;
  main?: boolean;
}

function slashed(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "");
}

/** The checkouts of a project as the worktree reader answers them. */
export function checkoutsOf(list: unknown): Checkout[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((w) =>
    w && typeof w === "object" && typeof (w as Checkout).path === "string" && (w as Checkout).path !== ""
      ? [{ path: (w as Checkout).path, main: (w as Checkout).main === true }]
      : [],
  );
}

function matchedTree(folder: string, checkouts: Checkout[]): string | null {
  // The main checkout does not own what is kept under the tool's own worktree folders.
  const apart = isWorktreePath(slashed(folder));
  let best: string | null = null;
  for (const c of checkouts) {
    if (!inside(slashed(folder), slashed(c.path)) || (c.main && apart)) continue;
    if (best === null || slashed(c.path).length > slashed(best).length) best = c.path;
  }
  return best;
}

function longest<T>(items: T[], length: (item: T) => number): T | null {
  let best: T | null = null;
  for (const item of items) if (best === null || length(item) > length(best)) best = item;
  return best;
}

/** The owner project and the matched tree of a session's folder. */
export function sessionPlace(
  session: PlaceSession,
  projects: PlaceProject[],
  checkouts: Record<string, unknown>,
  active: string | null,
): { project: string | null; tree: string | null } {
  const folder = session.directory ?? "";
  const named = (ref: string | null | undefined) =>
    ref ? projects.find((p) => p.key === ref || (!!p.path && samePath(p.path, ref))) ?? null : null;
  const owner =
    named(session.workflowProject) ??
    named(session.project) ??
    (session.project ? longest(projects.filter((p) => !!p.path && inside(slashed(session.project!), slashed(p.path!))), (p) => slashed(p.path!).length) : null) ??
    (folder
      ? longest(
          projects.filter((p) => checkoutsOf(checkouts[p.key]).some((c) => inside(slashed(folder), slashed(c.path)))),
          (p) => Math.max(...checkoutsOf(checkouts[p.key]).filter((c) => inside(slashed(folder), slashed(c.path))).map((c) => slashed(c.path).length)),
        )
      : null) ??
    (folder ? longest(projects.filter((p) => !!p.path && inside(slashed(folder), slashed(p.path!))), (p) => slashed(p.path!).length) : null);
  const project = owner?.key ?? active;
  const tree = folder && project ? matchedTree(folder, checkoutsOf(checkouts[project])) : null;
  return { project, tree };
}

/** A project's worktree list with a launched mission's folder added when it is missing. */
export function withCheckout(list: unknown, path: string, branch: string | null): unknown[] {
  const held = Array.isArray(list) ? list : [];
  if (checkoutsOf(held).some((c) => samePath(c.path, path))) return held;
  return [...held, { path, branch, main: false }];
}
