// How the Changes pane decides that a read brought nothing new, and how long it then
// waits before the next one.
import type { ChangeList } from "../api/changes";

export const CHANGES_POLL_MS = 4000;

/** One text per list: equal texts mean nothing the pane shows has changed. */
export function changesSignature(list: ChangeList | null): string {
  if (!list) return "none";
  let text = `${list.total}|`;
  if (list.paused) text += `${list.paused.operation}:${list.paused.conflicted.join(",")}:${list.paused.unmerged.length}`;
  for (const e of list.list) {
    const flags = `${e.viewed ? 1 : 0}${e.again ? 1 : 0}`;
    text += `\n${[e.path, e.state, e.added === null ? "b" : e.added, e.removed ?? "", flags, e.hash].join("\t")}`;
  }
  return text;
}

/** 4 s while fewer than 2 identical reads came in a row, 8 s while fewer than 4, then 16 s. */
export function changesPollMs(identical: number): number {
  if (identical < 2) return CHANGES_POLL_MS;
  if (identical < 4) return CHANGES_POLL_MS * 2;
  return CHANGES_POLL_MS * 4;
}

/** The host's file list: an untracked file shows as "?". */
export function hostFiles(list: ChangeList | null): { path: string; status: string }[] {
  return (list?.list ?? []).map((e) => ({ path: e.path, status: e.state === "U" ? "?" : e.state }));
}

let drawn = 0;
/** How many times a list was drawn since the front end started. */
export function changesListDrawn(): number {
  return drawn;
}
export function countDrawnList(): void {
  drawn += 1;
}
