// One mission's page in the center: its card, its completion criteria with their checks,
// what it logged last, and the user's two ways to end it: finishing it (a grading round
// then takes it up) and aborting it (its ticket stays on the board). The right pane beside
// it turns to the mission's changes under its branch.
import { useEffect, useState } from "react";
import { api } from "../api";
import { useWords } from "../i18n";
import "../i18n/missionListTexts";
import { RightMission } from "../issue/RightMission";
import { sentence } from "../lib/vocab/sentence";
import { followMissions } from "./follow";
import "./missions.css";

export interface MissionPageProps {
  project: string;
  id: number;
}

export interface MissionCheckView {
  text: string;
  check: string | null;
  passed: boolean | null;
  output: string | null;
}

export interface MissionPageEntry {
  id: number;
  status?: string;
  finished?: boolean;
  directory?: string | null;
  checks?: MissionCheckView[];
  progress?: string;
  progressAt?: number;
  startError?: string;
  blocked?: string | null;
  waitReason?: string;
  summary?: string | null;
}

type Words = Record<string, string> & {
  mpStartError(error: string): string;
  mpBlocked(reason: string): string;
  mpWaiting(reason: string): string;
  mpAbortAsk(id: number): string;
  mpAborted(id: number): string;
  mpNotListed(id: number): string;
};

/** Finishing asks for a started mission with criteria that is neither merged nor already finished. */
export function canFinish(m: MissionPageEntry): boolean {
  return m.status !== "merged" && !m.finished && !!m.directory && (m.checks?.length ?? 0) > 0;
}

export function canAbort(m: MissionPageEntry): boolean {
  return m.status !== "merged";
}

/** The log lines of the mission, newest facts first: a start error, a block, a wait, the last progress. */
export function logLines(m: MissionPageEntry, words: Words): { text: string; at?: number; tone?: "red" | "orange" }[] {
  const lines: { text: string; at?: number; tone?: "red" | "orange" }[] = [];
  if (m.startError) lines.push({ text: words.mpStartError(m.startError), tone: "red" });
  if (m.blocked) lines.push({ text: words.mpBlocked(m.blocked), tone: "orange" });
  if (m.waitReason) lines.push({ text: words.mpWaiting(m.waitReason) });
  if (m.progress) lines.push({ text: m.progress, at: m.progressAt });
  if (m.summary) lines.push({ text: m.summary });
  return lines;
}

const timeText = (ms: number) => new Date(ms).toLocaleString();

export function MissionPage({ project, id }: MissionPageProps) {
  const words = useWords() as unknown as Words;
  const [entry, setEntry] = useState<MissionPageEntry | null>(null);
  const [read, setRead] = useState(false);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [aborted, setAborted] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const take = (list: unknown) => {
    if (!Array.isArray(list)) return;
    setEntry((list as MissionPageEntry[]).find((m) => m.id === id) ?? null);
    setRead(true);
  };

  useEffect(
    () =>
      followMissions<MissionPageEntry>(project, take, (err) =>
        console.info(`[missions] mission ${id} of ${project} not read: ${sentence(err)}`),
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [project, id],
  );

  const act = (name: "finish" | "abort", call: () => Promise<unknown>) => {
    setBusy(true);
    setFailure(null);
    call().then(
      (list) => {
        setBusy(false);
        setAsking(false);
        if (name === "abort") setAborted(true);
        take(list);
        console.info(`[missions] mission ${id} of ${project}: ${name} done`);
      },
      (err: unknown) => {
        setBusy(false);
        setFailure(sentence(err));
        console.info(`[missions] mission ${id} of ${project}: ${name} failed: ${sentence(err)}`);
      },
    );
  };

  const checks = entry?.checks ?? [];
  const lines = entry ? logLines(entry, words) : [];
  return (
    <div className="mission-page" data-testid="mission-page">
      <RightMission project={project} mission={id} />
      {aborted && (
        <p className="mission-page-note" role="status">
          {words.mpAborted(id)}
        </p>
      )}
      {read && !entry && !aborted && <p className="mission-page-note">{words.mpNotListed(id)}</p>}
      {entry && (
        <>
          <section className="mission-page-part" aria-labelledby={`mission-${id}-criteria`}>
            <h2 id={`mission-${id}-criteria`}>{words.mpCriteria}</h2>
            {checks.length === 0 ? (
              <p className="mission-page-none">{words.mpNoCriteria}</p>
            ) : (
              <ul className="mission-checks">
                {checks.map((c, i) => {
                  const verdict = c.passed === true ? "passed" : c.passed === false ? "failed" : "pending";
                  return (
                    <li key={i} className={`mission-check ${verdict}`} data-verdict={verdict}>
                      <span className="mission-check-verdict">
                        {verdict === "passed" ? words.mpPassed : verdict === "failed" ? words.mpFailed : words.mpNotRun}
                      </span>
                      <span className="mission-check-text">{c.text}</span>
                      {c.check && <code className="mission-check-command">{c.check}</code>}
                      {c.output && <pre className="mission-check-output">{c.output}</pre>}
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
          <section className="mission-page-part" aria-labelledby={`mission-${id}-log`}>
            <h2 id={`mission-${id}-log`}>{words.mpLog}</h2>
            {lines.length === 0 ? (
              <p className="mission-page-none">{words.mpNoLog}</p>
            ) : (
              <ul className="mission-log">
                {lines.map((line, i) => (
                  <li key={i} className={line.tone ? `tone-${line.tone}` : undefined}>
                    {line.at !== undefined && <time dateTime={new Date(line.at).toISOString()}>{timeText(line.at)}</time>}
                    <span>{line.text}</span>
                  </li>
                ))}
              </ul>
            )}
          </section>
          {(canFinish(entry) || canAbort(entry)) && (
            <div className="mission-page-actions">
              {canFinish(entry) && (
                <button
                  type="button"
                  className="primary"
                  disabled={busy}
                  title={words.mpFinishTip}
                  onClick={() => act("finish", () => api.finishMission(project, id))}
                >
                  {words.mpFinish}
                </button>
              )}
              {canAbort(entry) && !asking && (
                <button type="button" disabled={busy} onClick={() => setAsking(true)}>
                  {words.mpAbort}
                </button>
              )}
              {asking && (
                <span className="mission-page-ask" role="group" aria-label={words.mpAbort}>
                  <span>{words.mpAbortAsk(id)}</span>
                  <button
                    type="button"
                    className="danger"
                    disabled={busy}
                    onClick={() => act("abort", () => api.cancelMission(project, id, true))}
                  >
                    {words.mpAbortConfirm}
                  </button>
                  <button type="button" disabled={busy} onClick={() => setAsking(false)}>
                    {words.mpAbortKeep}
                  </button>
                </span>
              )}
            </div>
          )}
          {failure && (
            <p className="notice error" role="alert">
              {failure}
            </p>
          )}
        </>
      )}
    </div>
  );
}
