// A workflow's trigger: the same sources, filters and timing a bot's watch has, without
// an action (the trigger runs the workflow), with pausing, a check and "Trigger now".
import { useState } from "react";
import type { Json } from "../shell/bridge";
import { checkBotWatch, type BotWatch } from "../api/bots";
import { triggerWorkflowWatch } from "../api/workflows";
import type { Words } from "../i18n";
import { WatchEditor, sourceLabel } from "../bots/WatchEditor";
import { formToTrigger, watchToForm, type WatchForm } from "../bots/watchForm";
import { checkText } from "../bots/cardParts";
import { fromAppleSeconds } from "../lib/vocab/bots";

export type TriggerRecord = Record<string, unknown>;

export interface TriggerState {
  enabled: boolean;
  trigger: TriggerRecord | null; // what the form stands for; none without a usable source
  paused: boolean;
}

/** What the trigger last did, as the workflow list reports it. */
export interface TriggerStatus {
  lastAt?: number;
  last?: string;
  followUpLines?: number;
}

/** The head's summary: up to three source labels, else "Paused", else the notify and on-failure bots. */
export function triggerSummary(words: Words, sources: string[], paused: boolean, bots: string[]): string {
  if (paused) return words.wfTriggerPaused;
  const labels = sources.map((source) => sourceLabel(source, words.language === "ko"));
  if (labels.length > 0) return labels.slice(0, 3).join(", ") + (labels.length > 3 ? ` +${labels.length - 3}` : "");
  return bots.map((bot) => `@${bot}`).join(", ");
}

function statusTime(seconds2001: number): string {
  return new Date(fromAppleSeconds(seconds2001)).toLocaleString();
}

export function TriggerEditor({
  words, project, workflowId, trigger, enabled, paused, saved, onChange, watcher, botTopics = [], bots = [], status = {},
}: {
  words: Words;
  /** The trigger's watcher name ("wf-" and the number unless the workflow names one). */
  watcher?: string;
  project: string;
  /** None while the workflow is being composed: nothing to check or trigger yet. */
  workflowId: number | null;
  trigger: TriggerRecord | null;
  enabled: boolean;
  paused: boolean;
  saved: boolean; // the trigger shown is the one stored
  onChange(state: TriggerState): void;
  /** Topics the project's bots emit, for the topic chips. */
  botTopics?: string[];
  /** The notify and on-failure bots, for the summary. */
  bots?: string[];
  status?: TriggerStatus;
}) {
  const [open, setOpen] = useState(false);
  const [checking, setChecking] = useState(false);
  const [checked, setChecked] = useState<string | null>(null);
  // The stored keys the form has no field for are kept from the trigger it opened with.
  const [base] = useState<BotWatch>((trigger ?? {}) as BotWatch);
  const [form, setForm] = useState<WatchForm>(() => watchToForm(base));
  const changed = (next: WatchForm) => {
    setForm(next);
    onChange({ enabled: true, trigger: formToTrigger(next, base) as TriggerRecord | null, paused });
  };
  const summary = enabled ? triggerSummary(words, form.sources, paused, bots) : triggerSummary(words, [], false, bots);
  const watcherName = watcher ?? `wf-${workflowId}`;
  const checkTrigger = () => {
    setChecking(true);
    setChecked(null);
    checkBotWatch(project, watcherName).then(
      (check) => setChecked(checkText(words, check)),
      (failure) => setChecked(String(failure)),
    ).finally(() => setChecking(false));
  };
  const triggerNow = () => {
    if (workflowId === null) return;
    setChecking(true);
    setChecked(null);
    triggerWorkflowWatch(project, workflowId).then(
      (check) => {
        const acted = check.outcomes.filter((o) => o.outcome !== "skipped" && o.outcome !== "quiet");
        setChecked(acted.length === 0 ? words.wfNoNewSignals : check.outcomes.map((o) => `${o.name}: ${o.outcome}`).join(", "));
      },
      (failure) => setChecked(String(failure)),
    ).finally(() => setChecking(false));
  };
  const follow = status.followUpLines ?? 0;
  return (
    <section className="wf-trigger" aria-label={words.wfTrigger}>
      <header className="wf-trigger-head">
        <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>{words.wfTrigger}</button>
        {summary && <span className="wf-trigger-summary">{summary}</span>}
        {enabled ? (
          <label>
            <input type="checkbox" checked={paused} onChange={(e) => onChange({ enabled, trigger, paused: e.target.checked })} />
            {words.wfTriggerPaused}
          </label>
        ) : (
          <button type="button" onClick={() => {
            setOpen(true);
            changed(form.sources.length > 0 ? form : { ...form, sources: ["files"] });
          }}>{words.wfAddTrigger}</button>
        )}
      </header>
      {open && enabled && (
        <div className="wf-trigger-body">
          <WatchEditor project={project} form={form} onChange={changed} botTopics={botTopics} trigger />
          {(status.lastAt !== undefined || status.last || follow > 0) && (
            <p className="wf-trigger-status" data-testid="trigger-status">
              {status.lastAt !== undefined && <span>{statusTime(status.lastAt)} </span>}
              {status.last && <span>{status.last} </span>}
              {follow > 0 && <span>{words.wfFollowUpLines(follow)}</span>}
            </p>
          )}
          <div className="wf-actions">
            {saved && trigger && !paused && workflowId !== null && (
              <>
                <button type="button" disabled={checking} onClick={checkTrigger}>{words.wfCheckTrigger}</button>
                <button type="button" disabled={checking} onClick={triggerNow}>{words.wfTriggerNow}</button>
              </>
            )}
            <button type="button" onClick={() => {
              setForm(watchToForm(null));
              onChange({ enabled: false, trigger: null, paused: false });
            }}>{words.wfRemoveTrigger}</button>
          </div>
          {checked && <p className="wf-trigger-checked" role="status">{checked}</p>}
        </div>
      )}
    </section>
  );
}

export const triggerJson = (trigger: TriggerRecord) => trigger as unknown as Json;
