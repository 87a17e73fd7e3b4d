// The card that tells when agent engines are at their usage limit or need a sign-in,
// with the ways out. Its failures are only logged.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../api";
import { useWords } from "../i18n";
import { sentence } from "../lib/vocab/sentence";
import { engineName } from "../lib/vocab/agents";
import { priorityList } from "../missions/agents";
import { sharePriority } from "../missions/useAgentChoice";
import { OPEN_LIVE_SESSION_EVENT } from "./events";

export interface LimitCardData {
  limited: { engine: string; until: number | null; standIn: string | null }[];
  expired: { agent: string; account: string; label: string }[];
}

export const LIMIT_CARD_EVERY_MS = 30_000;

/** The priority order with the stand-in moved first. */
export function standInFirst(order: readonly string[], standIn: string): string[] {
  return [standIn, ...order.filter((engine) => engine !== standIn)];
}

export function LimitCard({
  project,
  onOpenSession,
  signIn,
}: {
  project: string;
  onOpenSession?(session: string): void;
  /** Starts an account's sign-in and gives its session; without it (the desktop program cannot yet) no button shows. */
  signIn?: (project: string, agent: string, account: string) => Promise<string>;
}) {
  const words = useWords();
  const [card, setCard] = useState<LimitCardData | null>(null);
  const [running, setRunning] = useState<Set<string>>(new Set());
  const last = useRef("");

  const read = useCallback(() => {
    api.limitCard<LimitCardData>().then(
      (answer) => {
        const text = JSON.stringify(answer);
        if (text === last.current) return;
        last.current = text;
        setCard(answer && Array.isArray(answer.limited) && Array.isArray(answer.expired) ? answer : null);
      },
      (err: unknown) => console.info(`[limits] the limit card was not read: ${sentence(err)}`),
    );
  }, []);

  useEffect(() => {
    read();
    const every = setInterval(read, LIMIT_CARD_EVERY_MS);
    const onFocus = () => read();
    window.addEventListener("focus", onFocus);
    const off = api.onHubChange((change) => {
      if (change.areas.includes("agents")) read();
    });
    return () => {
      clearInterval(every);
      window.removeEventListener("focus", onFocus);
      void off.then((stop) => stop(), () => undefined);
    };
  }, [read]);

  const act = (key: string, action: () => Promise<unknown>) => {
    setRunning((now) => new Set(now).add(key));
    action()
      .catch((err: unknown) => console.info(`[limits] ${key} failed: ${sentence(err)}`))
      .finally(() => {
        setRunning((now) => {
          const next = new Set(now);
          next.delete(key);
          return next;
        });
        read();
      });
  };

  if (!card || (card.limited.length === 0 && card.expired.length === 0)) return null;
  const clock = (seconds: number) =>
    new Intl.DateTimeFormat(words.language, { hour: "2-digit", minute: "2-digit" }).format(new Date(seconds * 1000));

  return (
    <div className="limit-card" role="status">
      {card.limited.map((row) => (
        <div key={`limit-${row.engine}`} className="limit-row">
          <span>
            {row.standIn
              ? words.agentsAtLimit(engineName(row.engine), engineName(row.standIn))
              : words.agentAtLimit(engineName(row.engine))}
          </span>
          {row.until !== null && <span>{words.resumesAt(clock(row.until))}</span>}
          {row.standIn && (
            <button
              type="button"
              disabled={running.has(`switch-${row.engine}`)}
              onClick={() =>
                act(`switch-${row.engine}`, () =>
                  api.agentPriority().then((answer: unknown) => {
                    const order = standInFirst(priorityList(answer), row.standIn!);
                    return api.setAgentPriority(order).then(() => sharePriority(order));
                  }),
                )
              }
            >
              {words.switchTo(engineName(row.standIn))}
            </button>
          )}
          <button type="button" disabled={running.has(`resume-${row.engine}`)} onClick={() => act(`resume-${row.engine}`, () => api.resumeAgent(row.engine))}>
            {words.resume}
          </button>
        </div>
      ))}
      {card.expired.map((row) => {
        const key = `sign-in-${row.agent}-${row.account}`;
        return (
          <div key={key} className="limit-row">
            <span>
              {engineName(row.agent)}, {row.label}
            </span>
            <span>{words.tokenExpired}</span>
            {signIn && (
            <button
              type="button"
              disabled={running.has(key)}
              onClick={() =>
                act(key, () =>
                  signIn(project, row.agent, row.account).then((session) => {
                    if (onOpenSession) onOpenSession(session);
                    else window.dispatchEvent(new CustomEvent(OPEN_LIVE_SESSION_EVENT, { detail: session }));
                  }),
                )
              }
            >
              {words.signInAgain}
            </button>
            )}
          </div>
        );
      })}
    </div>
  );
}
