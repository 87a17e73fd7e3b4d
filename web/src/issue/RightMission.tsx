// The card of an issue's mission: its title, state, branch and agent, from the
// project's mission list.
import { useEffect, useState } from "react";
import { api } from "../api";
import { useWords } from "../i18n";
import { missionStateText, type MissionRow } from "../board/layout";
import { sentence } from "../lib/vocab/sentence";

interface MissionEntry extends MissionRow {
  title?: string;
  goal?: string;
  branch?: string | null;
  agent?: string | null;
  summary?: string | null;
}

export function RightMission({ project, mission, issue }: { project: string; mission: number; issue: number }) {
  const words = useWords();
  const [entry, setEntry] = useState<MissionEntry | null>(null);

  useEffect(() => {
    let live = true;
    const read = () =>
      api.missions<MissionEntry[]>(project).then(
        (list) => {
          if (live && Array.isArray(list)) setEntry(list.find((m) => m.id === mission) ?? null);
        },
        (err: unknown) => console.info(`[issue] mission ${mission} of #${issue} not read: ${sentence(err)}`),
      );
    void read();
    const off = api.onHubChange((change) => {
      if (change.project === project && (change.areas.length === 0 || change.areas.includes("missions"))) void read();
    });
    return () => {
      live = false;
      void off.then((stop) => stop(), () => undefined);
    };
  }, [project, mission, issue]);

  return (
    <div className="right-mission" data-testid="right-mission">
      <strong>
        {words.missions} #{mission}
      </strong>
      {entry && (
        <>
          <span>{entry.title ?? entry.goal}</span>
          <span className="tone-accent">{missionStateText(entry, words)}</span>
          {entry.branch && <code>{entry.branch}</code>}
          {entry.agent && <span>{entry.agent}</span>}
          {entry.summary && <p>{entry.summary}</p>}
        </>
      )}
    </div>
  );
}
