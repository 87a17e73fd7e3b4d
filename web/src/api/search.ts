// The workspace search behind the global search palette.
import type { SearchHit } from "../search/palette";
import { invokeCommand } from "./framework";

export function workspaceSearch(project: string | null, query: string, limit: number): Promise<SearchHit[]> {
  return invokeCommand("workspace_search", { project, query, limit }) as Promise<SearchHit[]>;
}
