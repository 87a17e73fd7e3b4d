// A workflow's trigger: the sources it watches with their fields, a keyword filter,
// pausing, and "Trigger now", which looks once at once and names what each watcher did.
import { useState } from "react";
import type { Json } from "../shell/bridge";
import { checkBotWatch } from "../api/bots";
import { triggerWorkflowWatch } from "../api/workflows";
import type { Words } from "../i18n";

export const TRIGGER_SOURCES = [
  "channels", "issues", "merges", "missions", "docs", "workflows", "runs", "mail", "crm",
  "calendar", "alerts", "events", "files", "probe", "web", "refs", "github",
] as const;

export type TriggerRecord = Record<string, unknown>;

const list = (text: string, separator: RegExp) => text.split(separator).map((part) => part.trim()).filter((part) => part !== "");

// The trigger the form stands for, from the saved trigger's keys; none when no source survives.
export function triggerFromForm(saved: TriggerRecord, sources: string[], fields: { refs: string; urls: string; probe: string; keywords: string }): TriggerRecord | null {
  const out: TriggerRecord = { ...saved };
  delete out.action;
  delete out.workflow;
  const refs = list(fields.refs, /,/);
  const urls = list(fields.urls, /[\n,]/);
  const probe = fields.probe.trim();
  const kept = sources.filter((source) =>
    (source !== "refs" || refs.length > 0) && (source !== "web" || urls.length > 0) && (source !== "probe" || probe !== ""));
  if (kept.length === 0) return null;
  out.sources = kept;
  for (const [key, value, on] of [["refs", refs, "refs"], ["urls", urls, "web"]] as const) {
    if (kept.includes(on)) out[key] = value;
    else delete out[key];
  }
  if (kept.includes("probe")) out.probe = probe;
  else delete out.probe;
  const keywords = list(fields.keywords, /,/);
  if (keywords.length > 0) out.keywords = keywords;
  else delete out.keywords;
  return out;
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

export interface TriggerState {
  enabled: boolean;
  trigger: TriggerRecord | null; // what the form stands for; none without a usable source
  paused: boolean;
}

export function TriggerEditor({ words, project, workflowId, trigger, enabled, paused, saved, onChange, watcher }: {
  words: Words;
  /** The trigger's watcher name ("wf-" and the number unless the workflow names one). */
  watcher?: string;
  project: string;
  workflowId: number;
  trigger: TriggerRecord | null;
  enabled: boolean;
  paused: boolean;
  saved: boolean; // the trigger shown is the one stored
  onChange(state: TriggerState): void;
}) {
  const [open, setOpen] = useState(false);
  const [checking, setChecking] = useState(false);
  const [checked, setChecked] = useState<string | null>(null);
  // The stored keys the form has no field for are kept from the trigger it opened with.
  const [base] = useState<TriggerRecord>(trigger ?? {});
  const [sources, setSources] = useState<string[]>(texts(base.sources));
  const [fields, setFields] = useState({
    refs: texts(base.refs).join(", "),
    urls: texts(base.urls).join("\n"),
    probe: typeof base.probe === "string" ? base.probe : "",
    keywords: texts(base.keywords).join(", "),
  });
  const changed = (nextSources: string[], nextFields: typeof fields) => {
    setSources(nextSources);
    setFields(nextFields);
    onChange({ enabled: true, trigger: triggerFromForm(base, nextSources, nextFields), paused });
  };
  const summary = enabled
    ? paused ? words.wfTriggerPaused : sources.slice(0, 3).join(", ") + (sources.length > 3 ? " +" : "")
    : "";
  const checkTrigger = () => {
    setChecking(true);
    setChecked(null);
    checkBotWatch(project, watcher ?? `wf-${workflowId}`).then(
      (check) => {
        const parts = [check.lines.length > 0 ? words.botNewSignals(check.lines.length) : words.botNoSignals];
        if (check.filtered > 0) parts.push(words.botFilteredOut(check.filtered));
        setChecked(parts.join(", "));
      },
      (failure) => setChecked(String(failure)),
    ).finally(() => setChecking(false));
  };
  const triggerNow = () => {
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
            changed(["files"], fields);
          }}>{words.wfAddTrigger}</button>
        )}
      </header>
      {open && enabled && (
        <div className="wf-trigger-body">
          <div role="group" aria-label={words.wfTriggerSources} className="wf-trigger-sources">
            {TRIGGER_SOURCES.map((source) => (
              <label key={source} className="wf-chip">
                <input type="checkbox" checked={sources.includes(source)} onChange={(e) =>
                  changed(e.target.checked ? [...sources, source] : sources.filter((s) => s !== source), fields)} />
                {source}
              </label>
            ))}
          </div>
          {sources.includes("refs") && (
            <input aria-label={words.wfTriggerRefs} value={fields.refs} onChange={(e) => changed(sources, { ...fields, refs: e.target.value })} />
          )}
          {sources.includes("web") && (
            <textarea aria-label={words.wfTriggerUrls} value={fields.urls} onChange={(e) => changed(sources, { ...fields, urls: e.target.value })} />
          )}
          {sources.includes("probe") && (
            <input aria-label={words.wfTriggerProbe} value={fields.probe} onChange={(e) => changed(sources, { ...fields, probe: e.target.value })} />
          )}
          <input aria-label={words.wfTriggerKeywords} value={fields.keywords} onChange={(e) => changed(sources, { ...fields, keywords: e.target.value })} />
          <div className="wf-actions">
            {saved && trigger && !paused && (
              <>
                <button type="button" disabled={checking} onClick={checkTrigger}>{words.wfCheckTrigger}</button>
                <button type="button" disabled={checking} onClick={triggerNow}>{words.wfTriggerNow}</button>
              </>
            )}
            <button type="button" onClick={() => {
              setSources([]);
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
