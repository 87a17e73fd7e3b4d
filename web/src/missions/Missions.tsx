// A project's missions page: every mission of the list with its state, criteria and the
// places it links to (its session, ticket, worktree and documents). A row opens the
// mission's own page.
import { useEffect, useState } from "react";
import { useWords } from "../i18n";
import "../i18n/pages";
import "../i18n/workTexts";
import "../i18n/missionListTexts";
import { missionStateText } from "../board/layout";
import { sentence } from "../lib/vocab/sentence";
import { followMissions } from "./follow";
import { missionListRows, type LiveSession, type MissionListEntry } from "./list";
import "./missions.css";

export interface MissionsProps {
  project: string;
  sessions: readonly LiveSession[];
  onOpenMission(id: number): void;
  onOpenSession(id: string): void;
  onOpenIssue(id: number): void;
  onOpenWorktree(path: string): void;
  onOpenDoc(name: string): void;
}

export function Missions({ project, sessions, onOpenMission, onOpenSession, onOpenIssue, onOpenWorktree, onOpenDoc }: MissionsProps) {
  const words = useWords() as unknown as Record<string, string> & { mlCriteria(passed: number, all: number): string };
  const [list, setList] = useState<MissionListEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(
    () =>
      followMissions<MissionListEntry>(
        project,
        (answer) => {
          setList(Array.isArray(answer) ? answer : []);
          setError(null);
        },
        (err) => {
          setError(sentence(err));
          console.info(`[missions] the missions of ${project} not read: ${sentence(err)}`);
        },
      ),
    [project],
  );

  const rows = missionListRows(list, sessions);
  return (
    <div className="missions-page" data-testid="missions-page">
      <header className="page-head">
        <h1>{words.missions}</h1>
      </header>
      {error && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}
      {list !== null && rows.length === 0 && !error && <p className="missions-none">{words.noMissions}</p>}
      <ul className="missions-list">
        {rows.map(({ mission: m, session }) => (
          <li key={m.id} className="missions-row" data-testid={`mission-row-${m.id}`}>
            <button type="button" className="missions-title" onClick={() => onOpenMission(m.id)}>
              <span className="missions-id">#{m.id}</span> {m.title || m.goal}
            </button>
            <span className="tone-accent">{missionStateText(m, words)}</span>
            {(m.criteria ?? 0) > 0 && <span>{words.mlCriteria(m.passed ?? 0, m.criteria ?? 0)}</span>}
            {m.agent && <span>{m.agent}</span>}
            <span className="missions-links">
              {session && (
                <button type="button" title={words.mlOpenSession} onClick={() => onOpenSession(session)}>
                  {words.mlOpenSession}
                </button>
              )}
              {m.ticket && m.issueId !== undefined && (
                <button type="button" title={words.mlOpenIssue} onClick={() => onOpenIssue(m.issueId!)}>
                  {m.ticket}
                </button>
              )}
              {m.directory && (
                <button type="button" title={words.mlOpenWorktree} onClick={() => onOpenWorktree(m.directory!)}>
                  <code>{m.branch || m.directory}</code>
                </button>
              )}
              {(m.docs ?? []).map((doc) => (
                <button key={doc} type="button" title={words.mlOpenDoc} onClick={() => onOpenDoc(doc)}>
                  {doc}
                </button>
              ))}
            </span>
            {m.summary && <p className="missions-summary">{m.summary}</p>}
          </li>
        ))}
      </ul>
    </div>
  );
}
