// The mission whose page the center shows ("missions" with a mission number), read from
// the project's mission list so the right pane can follow its worktree and branch.
import { useEffect, useState } from "react";
import { sentence } from "../lib/vocab/sentence";
import { followMissions } from "../missions/follow";
import { missionPageId, type CurrentPage } from "../shell/pages";
import type { CenterMission } from "./paneModel";

interface ListedMission {
  id: number;
  directory?: string | null;
  branch?: string | null;
  workflow?: string | null;
}

export function centerMissionId(current: CurrentPage): number | null {
  return missionPageId(current.page, current.target);
}

export function useCenterMission(project: string | null, current: CurrentPage): CenterMission | null {
  const id = centerMissionId(current);
  const [mission, setMission] = useState<CenterMission | null>(null);
  useEffect(() => {
    setMission(null);
    if (!project || id === null) return;
    return followMissions<ListedMission>(
      project,
      (list) => {
        if (!Array.isArray(list)) return;
        const found = list.find((m) => m.id === id);
        setMission(
          found ? { id, directory: found.directory ?? null, branch: found.branch ?? null, workflow: found.workflow ?? null } : null,
        );
      },
      (err) => console.info(`[right-pane] mission ${id} not read: ${sentence(err)}`),
    );
  }, [project, id]);
  return mission;
}
