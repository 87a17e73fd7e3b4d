// The sandbox demo of the first-run dialog: a made-up scenario's result shown at once.
// It runs entirely in the page; nothing is sent or stored.
import { useState } from "react";
import type { Words } from "../i18n";
import { SCENARIOS, type ScenarioId } from "./status";

export function Demo({ words }: { words: Words }) {
  const [chosen, setChosen] = useState<ScenarioId>("customer_inquiry");
  const [shown, setShown] = useState<ScenarioId | null>(null);
  const result = SCENARIOS.find((s) => s.id === shown);
  return (
    <section className="ob-demo" aria-label={words.obDemoLabel}>
      <div className="ob-demo-head">
        <h3>{words.obDemoTitle}</h3>
        <span className="ob-badge">{words.obDemoBadge}</span>
      </div>
      <div role="group" aria-label={words.obDemoChoose} className="ob-scenarios">
        {SCENARIOS.map((s) => (
          <button
            key={s.id}
            type="button"
            aria-pressed={s.id === chosen}
            onClick={() => {
              setChosen(s.id);
              setShown(null);
            }}
          >
            {words[s.button]}
          </button>
        ))}
      </div>
      <p className="ob-flow">{words[SCENARIOS.find((s) => s.id === chosen)!.flow]}</p>
      <button type="button" onClick={() => setShown(chosen)}>
        {words.obDemoRun}
      </button>
      {result && (
        <div className="ob-demo-result" data-testid="demo-result">
          <strong>{words.obDemoReady(result.seconds)}</strong>
          <ul>
            <li>{words.obIssueMission(result.issue, result.mission)}</li>
            {result.lines.map((key) => (
              <li key={key}>{words[key]}</li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
