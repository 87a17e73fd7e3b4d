// A project's sessions page: its agent sessions in a list, a box that starts a new one,
// and the chosen session shown beside the list: a live terminal, or the screen it kept
// when it fell asleep.
import { useEffect, useState, type CSSProperties } from "react";
import { api } from "../api";
import { useWords } from "../i18n";
import "../i18n/missionListTexts";
import { ENGINES, engineName } from "../lib/vocab/agents";
import { workflowRuns, type WorkflowRun } from "../api/workflows";
import { sentence } from "../lib/vocab/sentence";
import { LaunchFailure } from "../shell/AgentInstall";
import { SESSIONS_CHANGED } from "../shell/useSessionList";
import { SessionTerminal } from "../terminal/sessionTab";
import { useAgentChoice } from "../missions/useAgentChoice";
import {
  chosenSession, keptLines, projectSessions, sessionRowText, sessionRun, sessionShown, stepDoer, type KeptSpan, type PageSession,
} from "./model";
import { PastConversations } from "./PastConversations";
import { SubagentChip } from "./SubagentChip";
import "./sessions.css";

export interface SessionsProps {
  project: string;
  projectPath: string | null;
  sessions: readonly PageSession[];
  readSessions(): Promise<void> | void;
}

type Words = Record<string, string> & {
  sesAsleepAgent(agent: string): string;
  sesPastShown(shown: number, total: number): string;
  subRunning(count: number): string;
};

function changed(readSessions: SessionsProps["readSessions"]) {
  window.dispatchEvent(new Event(SESSIONS_CHANGED));
  void readSessions();
}

export function Sessions({ project, projectPath, sessions, readSessions }: SessionsProps) {
  const words = useWords() as unknown as Words;
  const [chosen, setChosen] = useState<string | null>(null);
  // The project's own agent comes first.
  const choice = useAgentChoice(project);
  const engine = choice.agent;
  const [starting, setStarting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const listed = projectSessions(sessions, projectPath);
  const shown = chosenSession(listed, chosen);

  const start = () => {
    setStarting(true);
    setFailure(null);
    api.startSession<unknown>(project, engine, null).then(
      (id) => {
        setStarting(false);
        if (typeof id === "string" && id !== "") setChosen(id);
        changed(readSessions);
      },
      (err: unknown) => {
        setStarting(false);
        setFailure(sentence(err));
      },
    );
  };

  return (
    <div className="sessions-page" data-testid="sessions-page">
      <aside className="sessions-side">
        <div className="sessions-start">
          <select aria-label={words.sesAgentMenu} value={engine} onChange={(e) => choice.pick(e.target.value)}>
            {ENGINES.map((e) => (
              <option key={e.id} value={e.id}>
                {e.name}
              </option>
            ))}
          </select>
          <button type="button" disabled={starting} onClick={start}>
            {starting ? words.sesStarting : words.sesStart}
          </button>
          {failure && <LaunchFailure project={project} error={failure} />}
        </div>
        {listed.length === 0 ? (
          <p className="sessions-none">{words.sesNone}</p>
        ) : (
          <ul className="sessions-list" aria-label={words.sesList}>
            {listed.map((s) => {
              const { mark, name } = sessionRowText(s);
              return (
                <li key={s.id}>
                  <button
                    type="button"
                    title={s.directory}
                    aria-current={shown?.id === s.id ? "true" : undefined}
                    data-testid={`session-row-${s.id}`}
                    onClick={() => setChosen(s.id)}
                  >
                    <span className="sessions-mark">{mark}</span> {name}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        <PastConversations
          project={project}
          words={words}
          resumed={(id) => {
            setChosen(id);
            changed(readSessions);
          }}
        />
      </aside>
      <section className="sessions-shown">
        {shown && sessionShown(shown) === "asleep" && (
          <SleepingSession key={shown.id} session={shown} projectPath={projectPath} words={words} readSessions={readSessions} />
        )}
        {shown && sessionShown(shown) === "workflow" && <WorkflowSession key={shown.id} session={shown} project={project} words={words} />}
        {shown && sessionShown(shown) === "terminal" && (
          <>
            {shown.ipc && <SubagentChip key={`sub-${shown.id}`} ipc={shown.ipc} transcript={shown.transcript ?? null} words={words} />}
            <SessionTerminal key={shown.id} sessionId={shown.id} readOnly />
          </>
        )}
      </section>
    </div>
  );
}

function spanStyle(span: KeptSpan): CSSProperties {
  return {
    color: span.fg,
    background: span.bg,
    fontWeight: span.bold ? 600 : undefined,
    opacity: span.dim ? 0.6 : undefined,
    fontStyle: span.italic ? "italic" : undefined,
    textDecoration: span.underline ? "underline" : undefined,
  };
}

interface SleepingProps {
  session: PageSession;
  projectPath: string | null;
  words: Words;
  readSessions: SessionsProps["readSessions"];
}

// A session put to sleep: the screen it kept, and a way to wake the ones this app started.
function SleepingSession({ session, projectPath, words, readSessions }: SleepingProps) {
  const [lines, setLines] = useState<KeptSpan[][] | null>(null);
  const [desktop, setDesktop] = useState(false);
  const [waking, setWaking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    api.sleepingScreen<unknown>(session.id).then(
      (answer) => live && setLines(keptLines(answer)),
      () => live && setLines([]),
    );
    api.sleepingSessions<unknown>(projectPath ?? "").then(
      (rows) => {
        if (!live || !Array.isArray(rows)) return;
        const row = rows.find((r: { id?: unknown }) => r?.id === session.id) as { desktop?: unknown } | undefined;
        setDesktop(row?.desktop === true);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [session.id, projectPath]);

  const wake = () => {
    if (!desktop || waking) return;
    setWaking(true);
    setFailure(null);
    api.wakeSession<unknown>(session.id).then(
      () => {
        setWaking(false);
        changed(readSessions);
      },
      (err: unknown) => {
        setWaking(false);
        setFailure(sentence(err));
      },
    );
  };

  return (
    <div className="sessions-asleep" data-testid="session-asleep">
      <pre
        className="sessions-kept"
        tabIndex={0}
        onClick={() => {
          if (!window.getSelection()?.toString()) wake();
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") wake();
        }}
        ref={(el) => {
          if (el) el.scrollTop = el.scrollHeight;
        }}
      >
        {lines !== null && lines.length === 0
          ? words.sesNoKeptScreen
          : (lines ?? []).map((line, i) => (
              <div key={i}>
                {line.map((span, j) => (
                  <span key={j} style={spanStyle(span)}>
                    {span.text}
                  </span>
                ))}
              </div>
            ))}
      </pre>
      {desktop ? (
        <p>
          {words.sesAsleepDesktop}{" "}
          <button type="button" disabled={waking} onClick={wake}>
            {waking ? words.sesWaking : words.sesWake}
          </button>
        </p>
      ) : (
        <p>{words.sesAsleepAgent(session.author || session.kind)}</p>
      )}
      {failure && (
        <p className="notice error" role="alert">
          {failure}
        </p>
      )}
    </div>
  );
}

interface WorkflowProps {
  session: PageSession;
  project: string;
  words: Words;
}

// A workflow's headless session: what it was given to do and the steps of its run.
function WorkflowSession({ session, project, words }: WorkflowProps) {
  const [run, setRun] = useState<WorkflowRun | null>(null);
  const where = session.workflowProject ?? project;
  const id = session.workflowId;

  useEffect(() => {
    if (id === undefined) return;
    let live = true;
    const read = () =>
      workflowRuns(where, id, 1).then(
        (runs) => live && setRun(sessionRun<WorkflowRun>(runs, session.workflowRun)),
        (err: unknown) => console.info(`[sessions] the runs of workflow #${id} not read: ${sentence(err)}`),
      );
    void read();
    const off = api.onHubChange((change) => {
      if (change.project === where && change.areas.includes("workflows")) void read();
    });
    return () => {
      live = false;
      void off.then((stop) => stop(), () => undefined);
    };
  }, [where, id, session.workflowRun]);

  return (
    <div className="sessions-workflow" data-testid="session-workflow">
      {session.ipc && <SubagentChip ipc={session.ipc} transcript={session.transcript ?? null} words={words} />}
      <h2>
        {session.workflow} {session.workflowRunning && <span className="tone-accent">{words.sesWorking}</span>}
      </h2>
      <code>{session.directory}</code>
      {(session.workflowTasks ?? []).length > 0 && (
        <ul className="sessions-tasks">
          {session.workflowTasks!.map((task, i) => (
            <li key={i}>{task}</li>
          ))}
        </ul>
      )}
      {run && (
        <ol className="sessions-steps">
          {run.steps.map((step, i) => (
            <li key={i} data-state={step.state}>
              <strong>{stepDoer(step.step, engineName)}</strong> <span>{step.state}</span>
              {step.output && <pre>{step.output}</pre>}
            </li>
          ))}
        </ol>
      )}
      <p className="sessions-note">{session.workflowRoutine ? words.sesRoutineTabs : words.sesRunTabs}</p>
    </div>
  );
}
