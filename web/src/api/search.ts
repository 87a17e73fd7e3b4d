// The workspace search behind the global search palette.
import type { SearchHit } from "../search/palette";
import type { PaletteBots } from "../search/GlobalSearch";
import { invokeCommand } from "./framework";

export function workspaceSearch(project: string | null, query: string, limit: number): Promise<SearchHit[]> {
  return invokeCommand("workspace_search", { project, query, limit }) as Promise<SearchHit[]>;
}

/** How the palette and the "Hand to a bot" pickers reach the bots. */
export const botReach: PaletteBots = {
  bots: (project) => invokeCommand("bots", { project }),
  allBots: () => invokeCommand("all_bots", {}),
  askBot: (project, name, text, reference, worktree) =>
    invokeCommand("ask_bot", { project, name, text, reference, worktree }),
};
