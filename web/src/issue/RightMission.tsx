// The card of a mission: its title, state, branch and agent, from the project's mission
// list. The issue page names the mission; the right pane names a worktree, whose
// unmerged mission it shows.
import { useEffect, useState } from "react";
import { useWords } from "../i18n";
import "../i18n/workTexts";
import { missionStateText, type MissionRow } from "../board/layout";
import { sentence } from "../lib/vocab/sentence";
import { followMissions } from "../missions/follow";
import { SurfaceTutorial } from "../tutorial/SurfaceTutorial";
import "./rightMission.css";

interface MissionEntry extends MissionRow {
  status?: string;
  directory?: string | null;
  title?: string;
  goal?: string;
  branch?: string | null;
  agent?: string | null;
  summary?: string | null;
  /** Why its last start failed: the agent's exit code and last lines among it. */
  startError?: string | null;
}

const norm = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");

export interface RightMissionProps {
  project: string;
  /** The mission by its number (the issue page)... */
  mission?: number;
  issue?: number;
  /** ...or the unmerged mission working in this worktree (the right pane). */
  worktree?: string;
}

export function RightMission({ project, mission, issue, worktree }: RightMissionProps) {
  const words = useWords();
  const [entry, setEntry] = useState<MissionEntry | null>(null);

  useEffect(() => {
    const pick = (list: MissionEntry[]) =>
      mission !== undefined
        ? list.find((m) => m.id === mission)
        : list.find((m) => m.status !== "merged" && !!m.directory && !!worktree && norm(m.directory) === norm(worktree));
    return followMissions<MissionEntry>(
      project,
      (list) => {
        if (Array.isArray(list)) setEntry(pick(list) ?? null);
      },
      (err) =>
        console.info(
          issue !== undefined
            ? `[issue] mission ${mission} of #${issue} not read: ${sentence(err)}`
            : `[right-pane] the missions of ${project} not read: ${sentence(err)}`,
        ),
    );
  }, [project, mission, issue, worktree]);

  const shown = mission ?? entry?.id;
  if (shown === undefined) return null;
  return (
    <div className="right-mission" data-testid="right-mission">
      {/* On an issue page the card is part of the center; elsewhere of the right pane. */}
      <SurfaceTutorial feature="missionCard" pane={issue !== undefined ? "center" : "right"} />
      <strong data-tutorial="missionCard.1">
        {words.missionCardTitle(shown)}
      </strong>
      {entry && (
        <>
          <span>{entry.title ?? entry.goal}</span>
          <span className="tone-accent">{missionStateText(entry, words)}</span>
          {entry.branch && <code>{entry.branch}</code>}
          {entry.agent && <span>{entry.agent}</span>}
          {entry.summary && <p>{entry.summary}</p>}
          {entry.startError && (
            <pre className="right-mission-failure tone-red" role="alert">
              {entry.startError}
            </pre>
          )}
        </>
      )}
    </div>
  );
}
