// The agent priority card of the bots page's settings area: the engines in the order new
// bots, steps, hand-overs and sessions start on, each moved up or down by one.
import { useEffect, useState } from "react";
import { invokeCommand } from "../api/framework";
import { useWords } from "../i18n";
import { engineName } from "./cardParts";

export function AgentPriorityCard() {
  const words = useWords();
  const [order, setOrder] = useState<string[]>([]);
  const [error, setError] = useState("");
  useEffect(() => {
    (invokeCommand("agent_priority", {}) as Promise<string[]>).then(setOrder, (err: unknown) => setError(String(err)));
  }, []);
  const swap = (i: number, j: number) => {
    const next = [...order];
    [next[i], next[j]] = [next[j], next[i]];
    setError("");
    (invokeCommand("set_agent_priority", { order: next }) as Promise<string[] | null>).then(
      (saved) => setOrder(Array.isArray(saved) ? saved : next),
      (err: unknown) => setError(String(err)),
    );
  };
  return (
    <section className="bots-priority" aria-label={words.priorityTitle}>
      <h2>{words.priorityTitle}</h2>
      <p>{words.priorityHint}</p>
      <ol>
        {order.map((engine, i) => (
          <li key={engine}>
            <span>{i + 1}. {engineName(engine)}</span>
            <button aria-label={words.priorityUp(engineName(engine))} disabled={i === 0} onClick={() => swap(i - 1, i)}>↑</button>
            <button aria-label={words.priorityDown(engineName(engine))} disabled={i === order.length - 1} onClick={() => swap(i, i + 1)}>↓</button>
          </li>
        ))}
      </ol>
      {error && <p className="bots-error" role="alert">{error}</p>}
    </section>
  );
}
