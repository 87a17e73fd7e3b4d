// The autonomy panel: whether automation is paused, the missions scored against their
// goals, the day's proposals and the recent autonomous changes, each of which can be
// marked rolled back.
import { useCallback, useEffect, useState } from "react";
import {
  autonomyRollbackChange,
  autonomySetPaused,
  autonomySnapshot,
  recordTimeMs,
  type AutonomySnapshot,
  type GoalProgress,
} from "../api/autonomy";
import { useWords, type Words } from "../i18n";
import "../i18n/autonomyTexts";
import "./stats.css";

const dollars = (value: number) => `$${value.toFixed(2)}`;

function amount(goal: GoalProgress, value: number | null): string {
  if (value === null) return "—";
  if (goal.id.endsWith("_rate")) return `${Math.round(value * 1000) / 10}%`;
  if (goal.id.endsWith("_usd")) return dollars(value);
  return String(Math.round(value * 10) / 10);
}

function goalState(words: Words, goal: GoalProgress): string {
  if (goal.status === "unmeasurable") return words.autonomyUnmeasured;
  if (goal.status === "observing") return words.autonomyObserving;
  return goal.met ? words.autonomyMet : words.autonomyNotMet;
}

function riskWord(words: Words, risk: string): string {
  if (risk === "low") return words.autonomyRiskLow;
  if (risk === "medium") return words.autonomyRiskMedium;
  return risk;
}

const when = (seconds: number) => new Date(recordTimeMs(seconds)).toLocaleString();

export function AutonomyPanel() {
  const words = useWords();
  const [snapshot, setSnapshot] = useState<AutonomySnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [reason, setReason] = useState("");
  const [busy, setBusy] = useState(false);

  const settle = useCallback((work: Promise<AutonomySnapshot>, after?: () => void) => {
    setBusy(true);
    work.then(
      (answer) => {
        setSnapshot(answer);
        setError(null);
        after?.();
      },
      (failure) => setError(String(failure instanceof Error ? failure.message : failure)),
    ).finally(() => setBusy(false));
  }, []);
  const load = useCallback(() => settle(autonomySnapshot()), [settle]);
  useEffect(load, [load]);

  if (!snapshot) {
    return (
      <section className="autonomy" aria-label={words.autonomyTitle} data-testid="autonomy-panel">
        <h2>{words.autonomyTitle}</h2>
        {error ? <p role="alert">{words.autonomyFailed(error)}</p> : <p>{words.autonomyLoading}</p>}
      </section>
    );
  }
  const card = snapshot.scorecard;
  return (
    <section className="autonomy" aria-label={words.autonomyTitle} data-testid="autonomy-panel">
      <header className="autonomy-head">
        <h2>{words.autonomyTitle}</h2>
        <button type="button" onClick={load} disabled={busy}>{words.autonomyRefresh}</button>
      </header>
      {error ? <p role="alert" className="autonomy-error">{error}</p> : null}

      <div className={`autonomy-state ${snapshot.paused ? "autonomy-paused" : "autonomy-running"}`} role="status">
        <strong>{snapshot.paused ? words.autonomyPausedState : words.autonomyRunning}</strong>
        {snapshot.paused && snapshot.pauseReason ? <span className="autonomy-reason">{snapshot.pauseReason}</span> : null}
      </div>
      {snapshot.paused ? (
        <button type="button" className="autonomy-toggle" disabled={busy} onClick={() => settle(autonomySetPaused(false, null))}>
          {words.autonomyResume}
        </button>
      ) : (
        <form
          className="autonomy-pause"
          onSubmit={(e) => {
            e.preventDefault();
            const given = reason.trim() ? reason : null;
            settle(autonomySetPaused(true, given), () => setReason(""));
          }}
        >
          <label>
            {words.autonomyReason}
            <input name="reason" value={reason} onChange={(e) => setReason(e.target.value)} />
          </label>
          <button type="submit" className="autonomy-toggle" disabled={busy}>{words.autonomyPause}</button>
        </form>
      )}

      <dl className="autonomy-facts">
        <dt>{words.autonomyMode}</dt>
        <dd>{snapshot.executionMode === "live" ? words.autonomyModeLive : words.autonomyModeIsolated}</dd>
        <dt>{words.autonomyBudget}</dt>
        <dd>{words.autonomyBudgetOf(dollars(snapshot.budgetUsedUsd), dollars(snapshot.budgetCapUsd))}</dd>
        <dt>{words.autonomyFriction}</dt>
        <dd>{snapshot.frictionClusterCount}</dd>
        <dt>{words.autonomyLessons}</dt>
        <dd>{snapshot.failureLessonsCount}</dd>
        <dt>{words.autonomyRegressions}</dt>
        <dd>{snapshot.regressionTestsCount}</dd>
      </dl>

      <section aria-label={words.autonomyScorecard}>
        <h3>{words.autonomyScorecard}</h3>
        <p className="autonomy-tasks">
          {words.autonomyTasks(card.totalTasks, card.oneShotSuccesses, card.failedOrAbortedCount, card.reopenedWithin7dCount, card.observingCount)}
        </p>
        <table className="autonomy-goals">
          <thead>
            <tr>
              <th scope="col">{words.autonomyGoal}</th>
              <th scope="col">{words.autonomyCurrent}</th>
              <th scope="col">{words.autonomyTarget}</th>
              <th scope="col">{words.autonomyState}</th>
            </tr>
          </thead>
          <tbody>
            {card.goals.map((goal) => (
              <tr key={goal.id} data-goal={goal.id}>
                <th scope="row">{goal.label}</th>
                <td>{amount(goal, goal.current)}</td>
                <td>
                  {amount(goal, goal.target)}
                  {goal.targetSource === "project_config" ? ` (${words.autonomyFromProject})` : ""}
                </td>
                <td className={`autonomy-goal-${goal.status === "measured" ? (goal.met ? "met" : "missed") : goal.status}`}>
                  {goalState(words, goal)}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        <h3>{words.autonomyGaps}</h3>
        {snapshot.topGoalGaps.length === 0 ? (
          <p>{words.autonomyNoGaps}</p>
        ) : (
          <ul className="autonomy-gaps">
            {snapshot.topGoalGaps.map((goal) => <li key={goal.id}>{goal.label}</li>)}
          </ul>
        )}
      </section>

      <section aria-label={words.autonomyProposals}>
        <h3>{words.autonomyProposals}</h3>
        <ul className="autonomy-proposals">
          {snapshot.dailyProposals.map((p) => (
            <li key={p.id} data-proposal={p.id}>
              <strong>{p.title}</strong>
              <p>{p.hypothesis}</p>
              <p className="autonomy-muted">
                {words.autonomyProposalFacts(p.targetMetric, p.estimatedTimeSavedMins, riskWord(words, p.riskLevel))}
              </p>
            </li>
          ))}
        </ul>
      </section>

      <section aria-label={words.autonomyChanges}>
        <h3>{words.autonomyChanges}</h3>
        {snapshot.recentChanges.length === 0 ? (
          <p>{words.autonomyNoChanges}</p>
        ) : (
          <ul className="autonomy-changes">
            {snapshot.recentChanges.map((c, i) => (
              <li key={`${c.changeId}-${i}`} className="autonomy-change" data-change={c.changeId}>
                <span className="autonomy-change-text">
                  <strong>{c.summary}</strong>
                  <span className="autonomy-muted">{`${c.subsystem} · ${c.action} · ${when(c.timestamp)}`}</span>
                </span>
                {c.rolledBack ? (
                  <span className="autonomy-rolled">{words.autonomyRolledBack(c.rolledBackAt !== undefined ? when(c.rolledBackAt) : "")}</span>
                ) : (
                  <button
                    type="button"
                    disabled={busy}
                    aria-label={words.autonomyRollBackNamed(c.summary)}
                    onClick={() => settle(autonomyRollbackChange(c.changeId))}
                  >
                    {words.autonomyRollBack}
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>
    </section>
  );
}
