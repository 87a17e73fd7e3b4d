// The folded watch editor of the bot composer: presets, sources, filters, the action and
// the fields each picked source needs.
import { useEffect, useState } from "react";
import { botEvents } from "../api/bots";
import { listWorkflows, type WorkflowListEntry } from "../api/workflows";
import { useWords } from "../i18n";
import {
  APP_TOPICS, PRESETS, RUN_STATES, STATE_SOURCES, TRIGGER_SOURCES, WATCH_SOURCES, applyPreset, toggleTopic, type WatchAction, type WatchForm,
} from "./watchForm";

const SOURCE_LABELS: Record<string, [string, string]> = {
  channels: ["Channels", "채널"], issues: ["Issues", "이슈"], merges: ["Merges", "병합"], missions: ["Stalled missions", "멈춘 미션"],
  mail: ["Mail", "메일"], crm: ["CRM", "CRM"], calendar: ["Calendar", "캘린더"], docs: ["Documents", "문서"],
  workflows: ["Workflows", "워크플로"], runs: ["Workflow run results", "워크플로 실행 결과"], alerts: ["Alerts", "알림"],
  events: ["Events", "이벤트"], files: ["Changed files", "바뀐 파일"], refs: ["Git refs", "Git 참조"], github: ["GitHub", "GitHub"],
  probe: ["Check command", "확인 명령"], web: ["Web pages", "웹 페이지"],
};
/** A source's label in the user's language. */
export function sourceLabel(source: string, korean: boolean): string {
  const pair = SOURCE_LABELS[source];
  return pair ? pair[korean ? 1 : 0] : source;
}

const PRESET_LABELS: Record<string, [string, string]> = {
  missions: ["Unblock stalled missions", "멈춘 미션 풀기"], mail: ["Triage new mail", "새 메일 분류"],
  workflows: ["Fix failed workflows", "실패한 워크플로 고치기"], files: ["Review changed files", "바뀐 파일 검토"],
  crm: ["Follow up stalled deals", "멈춘 거래 후속"], events: ["Events", "이벤트"], probe: ["Check command", "확인 명령"],
};
const ACTION_LABELS: [WatchAction, string, string][] = [
  ["judge", "Judge first", "먼저 판단"],
  ["mission", "Start a mission at once", "바로 미션 시작"],
  ["workflow", "Run a workflow when it matches", "맞으면 워크플로 실행"],
  ["say", "Post summary to channel (no model)", "채널에 요약 올리기 (모델 없음)"],
  ["alert", "Raise alert card (no model)", "알림 카드 띄우기 (모델 없음)"],
  ["issue", "Create board issue (no model)", "보드 이슈 만들기 (모델 없음)"],
  ["emit", "Emit event (no model)", "이벤트 발행 (모델 없음)"],
];
const RUN_STATE_LABELS: Record<string, [string, string]> = {
  finished: ["Finished", "완료"], failed: ["Failed", "실패"], attention: ["Needs attention", "확인 필요"],
};

export interface WatchEditorProps {
  project: string | null;
  form: WatchForm;
  onChange: (form: WatchForm) => void;
  /** Topics the project's other bots emit. */
  botTopics: string[];
  allowWorkflow?: boolean;
  turnOffRoutine?: boolean;
  onTurnOffRoutine?: (on: boolean) => void;
  /** A workflow's trigger: its own source order, no presets and no action; the trigger runs the workflow. */
  trigger?: boolean;
}

export function WatchEditor({
  project, form, onChange, botTopics, allowWorkflow = false, turnOffRoutine = false, onTurnOffRoutine, trigger = false,
}: WatchEditorProps) {
  const words = useWords();
  const ko = words.language === "ko";
  const say = (pair: [string, string]) => (ko ? pair[1] : pair[0]);
  const [timingOpen, setTimingOpen] = useState(
    !!(form.cooldown || form.probe_every || form.stall_minutes || (trigger && (form.web_every || form.remote_every))),
  );
  const [workflows, setWorkflows] = useState<WorkflowListEntry[]>([]);
  const [recent, setRecent] = useState<string[]>([]);
  const set = (patch: Partial<WatchForm>) => onChange({ ...form, ...patch });
  const picked = (s: string) => form.sources.includes(s);
  useEffect(() => {
    if (form.action === "workflow" && project) listWorkflows(project).then(setWorkflows, () => undefined);
  }, [form.action, project]);
  useEffect(() => {
    if (!project) return;
    botEvents(project, null, null).then(
      (events) => {
        const seen: string[] = [];
        for (const e of [...events].reverse()) {
          const t = e.topic.trim();
          if (!t || APP_TOPICS.includes(t) || seen.includes(t)) continue;
          seen.push(t);
          if (seen.length === 8) break;
        }
        setRecent(seen);
      },
      () => undefined,
    );
  }, [project]);
  const field = (key: keyof WatchForm, label: string, digitsOnly = false) => (
    <label className="watch-field">
      <span>{label}</span>
      <input
        aria-label={label}
        placeholder={label}
        value={form[key] as string}
        onChange={(e) => set({ [key]: digitsOnly ? e.target.value.replace(/[^0-9]/g, "") : e.target.value } as Partial<WatchForm>)}
      />
    </label>
  );
  const chosen = workflows.find((w) => String(w.id) === form.workflow);
  const topicChips = [...APP_TOPICS, ...botTopics.filter((t) => !APP_TOPICS.includes(t))];
  return (
    <div className="watch-editor" data-testid="watch-editor">
      {!trigger && (
        <div className="watch-presets" aria-label={words.watchPresets}>
          <span>{words.watchPresets}</span>
          {PRESETS.map((p) => (
            <button key={p.id} onClick={() => { onChange(applyPreset(form, p)); setTimingOpen(true); }}>
              {say(PRESET_LABELS[p.id])}
            </button>
          ))}
        </div>
      )}
      <div className="watch-sources" role="group" aria-label={words.watchSources}>
        {(trigger ? TRIGGER_SOURCES : WATCH_SOURCES).map((s) => (
          <button
            key={s}
            aria-pressed={picked(s)}
            className={picked(s) ? "watch-chip on" : "watch-chip"}
            onClick={() => set({ sources: picked(s) ? form.sources.filter((x) => x !== s) : [...form.sources, s] })}
          >
            {say(SOURCE_LABELS[s])}
          </button>
        ))}
      </div>
      {form.sources.length === 0 && !trigger && <p className="watch-hint">{words.watchNoneHint}</p>}
      <div className="watch-row">
        {field("keywords", words.watchKeywords)}
        {!trigger && <label className="watch-field">
          <span>{words.watchActsDirectly}</span>
          <select
            aria-label={words.watchActsDirectly}
            value={form.action}
            onChange={(e) => {
              const action = e.target.value as WatchAction;
              set({ action, workflow: action === "workflow" ? form.workflow : "" });
            }}
          >
            {ACTION_LABELS.filter(([a]) => a !== "workflow" || allowWorkflow || form.action === "workflow").map(([a, en, k]) => (
              <option key={a} value={a}>
                {ko ? k : en}
              </option>
            ))}
          </select>
        </label>}
        {!trigger && form.action === "workflow" && (
          <label className="watch-field">
            <span>{words.watchWorkflowToRun}</span>
            <select aria-label={words.watchWorkflowToRun} value={form.workflow} onChange={(e) => set({ workflow: e.target.value })}>
              <option value="">—</option>
              {workflows.map((w) => (
                <option key={w.id} value={String(w.id)}>
                  #{w.id} {w.name}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      {!trigger && form.action === "say" && field("target_channel", words.watchTargetChannel)}
      {!trigger && form.action === "emit" && field("emit_topic", words.watchEmitTopic)}
      <div className="watch-row">
        {field("active_hours", words.watchActiveHours)}
        {field("min_matches", words.watchMinMatches, true)}
      </div>
      {field("exclude_keywords", words.watchExclude)}
      <div className="watch-row">
        {field("match_all", words.watchMustAll)}
        {field("regex", words.watchRegex)}
      </div>
      <div className="watch-row">
        {field("debounce", words.watchDebounce, true)}
        {field("every", words.watchSelfWake, true)}
      </div>
      {STATE_SOURCES.some(picked) && field("states", words.watchStates)}
      {!trigger && picked("runs") && (
        <div className="watch-row">
          {RUN_STATES.map((state) => {
            const states = form.states.split(",").map((x) => x.trim().toLowerCase()).filter((x) => x);
            const on = states.includes(state);
            const next = on ? states.filter((x) => x !== state) : [...states, state];
            return (
              <button key={state} aria-pressed={on} className={on ? "watch-chip on" : "watch-chip"} onClick={() => set({ states: next.join(", ") })}>
                {say(RUN_STATE_LABELS[state])}
              </button>
            );
          })}
        </div>
      )}
      {!trigger && form.action === "workflow" && chosen && chosen.routine?.kind && chosen.routine.kind !== "none" && (
        <label className="watch-check" title={words.watchTurnOffRoutineTip}>
          <input type="checkbox" checked={turnOffRoutine} onChange={(e) => onTurnOffRoutine?.(e.target.checked)} />
          {words.watchTurnOffRoutine}
        </label>
      )}
      {picked("probe") && (
        <>
          <label className="watch-field">
            <span>{words.watchProbeLabel}</span>
            <input aria-label={words.watchProbeLabel} placeholder={words.watchProbe} value={form.probe} onChange={(e) => set({ probe: e.target.value })} />
          </label>
          {!form.probe.trim() && <p className="watch-warning">{words.watchProbeIgnored}</p>}
        </>
      )}
      {picked("files") && field("paths", words.watchPaths)}
      {picked("refs") && (
        <div className="watch-row">
          {field("refs", words.watchRefs)}
          {!trigger && field("remote_every", words.watchRemoteEvery, true)}
        </div>
      )}
      {picked("events") && (
        <>
          {field("topics", words.watchTopics)}
          <div className="watch-topics">
            {[...topicChips, ...recent.filter((t) => !topicChips.includes(t))].map((t) => {
              const on = form.topics.split(",").some((x) => x.trim().toLowerCase() === t.toLowerCase());
              return (
                <button
                  key={t}
                  aria-pressed={on}
                  className={`watch-chip${on ? " on" : ""}${recent.includes(t) && !topicChips.includes(t) ? " recent" : ""}`}
                  onClick={() => set({ topics: toggleTopic(form.topics, t) })}
                >
                  {t}
                </button>
              );
            })}
          </div>
        </>
      )}
      {picked("web") && (
        <div className="watch-row">
          <label className="watch-field">
            <span>{words.watchUrls}</span>
            <textarea rows={3} aria-label={words.watchUrls} placeholder={words.watchUrls} value={form.urls} onChange={(e) => set({ urls: e.target.value })} />
          </label>
          {!trigger && field("web_every", words.watchWebEvery, true)}
        </div>
      )}
      {picked("channels") && field("channels", words.watchChannels)}
      <button className="watch-timing-head" aria-expanded={timingOpen} onClick={() => setTimingOpen(!timingOpen)}>
        {words.watchTiming}
      </button>
      {timingOpen && (
        <div className="watch-row">
          {field("cooldown", words.watchCooldown, true)}
          {field("probe_every", words.watchProbeEvery, true)}
          {trigger && field("web_every", words.watchWebMinutes, true)}
          {trigger && field("remote_every", words.watchRemoteMinutes, true)}
          {field("stall_minutes", words.watchStall, true)}
        </div>
      )}
    </div>
  );
}
