// The right pane's "screens" mode: the project's sessions' questions as cards answered
// in place, what else waits for the user, then one tile per open session without a card.
import { lazy, Suspense, useEffect, useState } from "react";
import { api } from "../api";
import { botReach } from "../api/search";
import { questionAnswer, sessions as readSessions, type QuestionReply, type SessionRow, type WaitingRow } from "../api/rightpane";
import { useWords, type Words } from "../i18n";
import "../i18n/rightpaneTexts";
import { sentence } from "../lib/vocab/sentence";
import { SESSIONS_CHANGED } from "../shell/useSessionList";
import { alertBot, answerWords, keepDismissed, type QuestionCard, type ScreensView } from "./screensModel";
import { isComposing } from "../lib/keys";

const ChromePanel = lazy(() => import("../chrome/ChromePanel").then((m) => ({ default: m.ChromePanel })));

const norm = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");

function whyWord(words: Words, why: WaitingRow["why"]): string {
  return {
    asking: words.screensWhyAsking, trust: words.screensWhyTrust, signIn: words.screensWhySignIn, mcp: words.screensWhyMcp,
    stuck: words.screensWhyStuck, notMerged: words.screensWhyNotMerged, conflict: words.screensWhyConflict,
  }[why];
}

type Said = { kind: "answered"; words: string } | { kind: "changed" } | { kind: "failed"; text: string };

function Card({ card, onOpenSession, onAnswered }: { card: QuestionCard; onOpenSession(id: string): void; onAnswered(): void }) {
  const words = useWords();
  const { question } = card;
  const [ticked, setTicked] = useState<number[]>([]);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [said, setSaid] = useState<Said | null>(null);

  const send = async (reply: QuestionReply) => {
    if (sending) return;
    setSending(true);
    try {
      const outcome = await questionAnswer(card.session, question.key, reply);
      console.info(`[right-pane] answer to ${card.session}: ${outcome}`);
      if (outcome === "sent") {
        setSaid({ kind: "answered", words: answerWords(question, reply) });
        setTicked([]);
        setText("");
      } else {
        setSaid({ kind: "changed" });
      }
      onAnswered();
    } catch (err) {
      setSaid({ kind: "failed", text: sentence(err) });
    } finally {
      setSending(false);
    }
  };

  return (
    <li className="right-question" data-testid="question-card" data-session={card.session}>
      <button type="button" className="right-question-head" onClick={() => onOpenSession(card.session)} title={words.screensOpenSession(card.title)}>
        {card.title}
        {question.step && <span className="right-question-step">{question.step}</span>}
      </button>
      <p className="right-question-text">{question.text}</p>
      {question.command && <pre className="right-question-command">{question.command}</pre>}
      {said?.kind === "answered" ? (
        <p role="status" className="right-question-said">{words.screensAnswered(said.words)}</p>
      ) : (
        <>
          <div className="right-question-choices">
            {question.choices.map((c) =>
              question.several ? (
                <label key={c.number}>
                  <input
                    type="checkbox"
                    checked={ticked.includes(c.number)}
                    disabled={sending}
                    onChange={(e) =>
                      setTicked((t) => (e.target.checked ? [...t, c.number] : t.filter((n) => n !== c.number)))
                    }
                  />
                  {c.label}
                </label>
              ) : (
                <button
                  key={c.number}
                  type="button"
                  className={c.recommended ? "recommended" : undefined}
                  disabled={sending}
                  onClick={() => void send({ choice: c.number })}
                >
                  {c.label}
                </button>
              ),
            )}
            {question.several && (
              <button type="button" disabled={sending || ticked.length === 0} onClick={() => void send({ choices: ticked })}>
                {words.screensSubmit}
              </button>
            )}
          </div>
          {question.writes && (
            <input
              type="text"
              className="right-question-write"
              aria-label={words.screensAnswerPlaceholder}
              placeholder={words.screensAnswerPlaceholder}
              value={text}
              disabled={sending}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== "Enter" || isComposing(e) || text.trim() === "") return;
                e.preventDefault();
                void send({ text });
              }}
            />
          )}
          {said?.kind === "changed" && <p role="status" className="right-question-said">{words.screensChanged}</p>}
          {said?.kind === "failed" && <p role="alert" className="work-error">{said.text}</p>}
        </>
      )}
    </li>
  );
}

export interface ScreensProps {
  project: string;
  projectPath: string | null;
  view: ScreensView;
  onOpenSession(id: string): void;
  onOpenMission?(id: number): void;
  /** Reads the questions and the waiting list again. */
  onAnswered(): void;
  /** The pane is covered: the browser panel fetches no pictures. */
  obscured?: boolean;
}

export function Screens({ project, projectPath, view, onOpenSession, onOpenMission, onAnswered, obscured = false }: ScreensProps) {
  const words = useWords();
  const [list, setList] = useState<SessionRow[]>([]);
  const [dismissed, setDismissed] = useState<Set<string>>(new Set());
  useEffect(() => setDismissed((d) => keepDismissed(d, view.alerts)), [view.alerts]);

  const close = (session: SessionRow, name: string) => {
    setList((rows) => rows.filter((row) => row.id !== session.id));
    api.endSession(session.id).then(
      () => {
        console.info(`[right-pane] closed the session ${name} from its tile`);
        window.dispatchEvent(new Event(SESSIONS_CHANGED));
      },
      (err: unknown) => {
        console.info(`[right-pane] could not close the session ${name}: ${sentence(err)}`);
        window.dispatchEvent(new Event(SESSIONS_CHANGED));
      },
    );
  };
  useEffect(() => {
    let live = true;
    const read = () =>
      readSessions().then(
        (rows) => live && setList(Array.isArray(rows) ? rows : []),
        () => live && setList([]),
      );
    void read();
    window.addEventListener(SESSIONS_CHANGED, read);
    return () => {
      live = false;
      window.removeEventListener(SESSIONS_CHANGED, read);
    };
  }, [project]);

  const carded = new Set(view.cards.map((c) => c.session));
  const mine = list.filter(
    (s) => !carded.has(s.id) && (norm(s.project) === norm(project) || (projectPath !== null && norm(s.project) === norm(projectPath))),
  );
  const alerts = view.alerts.filter((a) => !dismissed.has(alertBot(a)));
  const openRow = (row: WaitingRow) => {
    if (row.session) onOpenSession(row.session);
    else if (row.mission !== null) onOpenMission?.(row.mission);
  };
  return (
    <div className="right-screens-body" data-tutorial="rightScreens.1">
      {view.cards.length > 0 && (
        <ul className="right-questions">
          {view.cards.map((card) => (
            <Card key={`${card.session}|${card.question.key}`} card={card} onOpenSession={onOpenSession} onAnswered={onAnswered} />
          ))}
        </ul>
      )}
      {(view.waiting.length > 0 || alerts.length > 0) && (
        <ul className="right-waiting" data-testid="waiting-list">
          {view.waiting.map((row) => (
            <li key={`${row.why}|${row.session ?? ""}|${row.mission ?? ""}`}>
              <button type="button" data-why={row.why} onClick={() => openRow(row)}>
                <span className="right-waiting-why">{whyWord(words, row.why)}</span>
                <span className="work-title">{row.title}</span>
              </button>
            </li>
          ))}
          {alerts.map((a) => (
            <li key={a.id} className="right-alert" data-kind={a.kind}>
              <span className="right-waiting-why">{a.bot}</span>
              <span className="work-title" title={a.body}>{a.headline}</span>
              <button
                type="button"
                className="right-tile-close"
                aria-label={words.screensDismiss}
                title={words.screensDismiss}
                onClick={() => setDismissed((d) => new Set(d).add(alertBot(a)))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <Suspense fallback={null}>
        <ChromePanel obscured={obscured} project={project} bots={botReach} />
      </Suspense>
      <ul className="right-screens">
        {mine.map((s) => {
          const name = s.author || s.kind;
          return (
            <li key={s.id} className="right-tile-row">
              <button type="button" className="right-tile" onClick={() => onOpenSession(s.id)}>
                <span className="right-tile-name">
                  {name}
                  {s.asleep && <span aria-hidden="true"> ☾</span>}
                </span>
                {s.lastReply && <span className="right-tile-reply">{s.lastReply}</span>}
              </button>
              <button
                type="button"
                className="right-tile-close"
                aria-label={words.rightCloseSession(name)}
                title={words.rightCloseSession(name)}
                onClick={() => close(s, name)}
              >
                ×
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
