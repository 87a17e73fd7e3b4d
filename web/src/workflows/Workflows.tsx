// The Workflows page: a project's workflows with their run state, the composer of a
// new one, and one workflow's steps, schedule and recent runs. Edits save themselves.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { subscribe, type HubChange } from "../api";
import {
  createWorkflow, forceStopWorkflow, listWorkflows, removeWorkflow, runWorkflow, saveWorkflow, saveWorkflowSteps, stopWorkflow,
  workflowRuns, type StepResult, type Workflow, type WorkflowListEntry, type WorkflowRoutine, type WorkflowRun, type WorkflowStep,
} from "../api/workflows";
import { useWords, type Words } from "../i18n";
import { TriggerEditor, triggerJson, type TriggerRecord, type TriggerState } from "./TriggerEditor";
import { RefusalPanel, engineName } from "../bots/cardParts";
import { WatchHint } from "./WatchHint";
import { BotPicker } from "../bots/BotPicker";
import { sourceLabel } from "../bots/WatchEditor";
import { botKey, botsOfWorkflow, botsTriggeringWorkflow, fromAppleSeconds, hasGuardedAgentStep, isWorkflowTriggerBot, watchId } from "../lib/vocab/bots";
import { listBots, type Bot } from "../api/bots";
import { invokeCommand } from "../api/framework";
import { agentStandIns } from "../api/bots";
import { copyText } from "../api/rightpane";
import { api } from "../api";
import { baseAgent } from "../missions/agents";
import { Markdown } from "../lib/markdown";
import { forgetTexts, rememberText, rememberedText } from "./composerMemory";
import {
  DEFAULT_FROM, DEFAULT_TO, DEFAULT_WEEKDAY, WEEKDAYS_SHOWN, clockText, daysFrom, hourText, nextRun, toggleWeekday, weekdayOf,
  withHours, withoutHours,
} from "./routine";
import "../i18n/botsTexts";
import "../i18n/workflowsTexts";
import "./workflows.css";
import { EFFORT_LEVELS } from "../lib/vocab/agents";

const ENGINES = ["claude", "codex", "antigravity", "grok", "dadi", "tav"];
const INTERVALS = [15, 30, 60, 120, 180, 360, 720];
export const AUTOSAVE_MS = 600;
export const FORCE_STOP_AFTER_MS = 4000;
export const RUNS_POLL_MS = 2000;
export const SAVED_MARK_MS = 1500;
const RUNS_SHOWN = 5;

type Filter = "all" | "routine" | "botwatch" | "manual";

export interface WorkflowsProps {
  project: string;
  only: string | null;
  /** Opens the bots page prepared for a bot that watches for events and runs this workflow. */
  onSwitchToBotWatch?: (workflowId: number) => void;
  /** Opens the bots page, with one bot brought into view when it is named. */
  onOpenBot?: (name: string | null) => void;
  onOpenMission?: (id: number) => void;
  /** The shown workflow was removed. */
  onWorkflowRemoved?: (id: number) => void;
}

/** The topics the project's bots emit, for a trigger's topic chips. */
const emittedTopics = (bots: Bot[]) =>
  bots.map((b) => (typeof b.watch?.emit_topic === "string" && b.watch.emit_topic ? b.watch.emit_topic : `bot.${b.name}`));

/** A bot name that only stands for a workflow's trigger, which has no card to open. */
function isWatcherName(name: string, entry: { id: number; watcher?: unknown; triggerWatcher?: string }): boolean {
  const bare = botKey(name);
  const own = [entry.triggerWatcher, typeof entry.watcher === "string" ? entry.watcher : undefined]
    .filter((n): n is string => !!n)
    .map(botKey);
  return /^wf-\d+$/.test(bare) || own.includes(bare);
}

function readsWorkflows(change: HubChange, project: string): boolean {
  if (change.project !== project) return false;
  return change.areas.length === 0 || change.areas.includes("workflows") || change.areas.includes("");
}

/** Subscribes to this project's workflow changes for as long as the screen shows. */
function useWorkflowChanges(project: string, changed: () => void) {
  const latest = useRef(changed);
  latest.current = changed;
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    subscribe("hub-changed", (payload) => {
      if (readsWorkflows(payload as unknown as HubChange, project)) latest.current();
    }).then(
      (unsubscribe) => (gone ? unsubscribe() : (off = unsubscribe)),
      () => undefined,
    );
    return () => {
      gone = true;
      off?.();
    };
  }, [project]);
}

export function outcomeText(words: Words, outcome: string): string {
  const known: Record<string, string> = {
    running: words.wfOutcomeRunning, succeeded: words.wfOutcomeSucceeded, failed: words.wfOutcomeFailed,
    stopped: words.wfOutcomeStopped, interrupted: words.wfOutcomeInterrupted, skipped: words.wfOutcomeSkipped,
    waiting: words.wfOutcomeWaiting,
  };
  return known[outcome] ?? outcome;
}

export function intervalText(words: Words, minutes: number): string {
  return minutes % 60 === 0 ? words.wfEveryHours(minutes / 60) : words.wfEveryMinutes(minutes);
}

function routineFact(words: Words, routine: WorkflowRoutine): string {
  if (routine.kind === "every") return intervalText(words, routine.minutes ?? 60);
  if (routine.kind === "none") return words.wfRunByHand;
  return words.wfFilterRoutine;
}

/** What starts the workflow: its trigger (summary, else its sources), else its routine. */
function triggerFact(words: Words, draft: Workflow, entry: WorkflowListEntry): string {
  const trigger = draft.triggerOn === false ? null : (draft.trigger as TriggerRecord | undefined) ?? null;
  if (!trigger) return routineFact(words, draft.routine);
  const sources = Array.isArray(trigger.sources) ? trigger.sources.filter((x): x is string => typeof x === "string") : [];
  const text = entry.triggerSummary
    ?? (sources.length > 0 ? sources.map((x) => sourceLabel(x, words.language === "ko")).join(", ") : words.wfWatchChip);
  return draft.triggerPaused === true ? `${text} · ${words.wfTriggerPaused}` : text;
}

/** Every bot the workflow names: in its steps, then to notify and on failure, once each. */
/** The project's bots, without the records that stand for workflow triggers; empty until they arrive. */
function useProjectBots(project: string): Bot[] {
  const [bots, setBots] = useState<Bot[]>([]);
  useEffect(() => {
    let gone = false;
    listBots(project).then(
      (list) => !gone && setBots(list.filter((b) => !isWorkflowTriggerBot(b))),
      () => !gone && setBots([]),
    );
    return () => {
      gone = true;
    };
  }, [project]);
  return bots;
}

function kindText(words: Words, kind: string): string {
  if (kind === "shell") return words.wfKindShell;
  if (kind === "agent") return words.wfKindAgent;
  if (kind === "bot") return words.wfKindBot;
  if (kind === "decide") return words.wfKindDecide;
  return kind;
}

const EDITABLE_KINDS = ["shell", "agent", "bot", "decide"];
const asksBot = (kind: string) => kind === "bot" || kind === "decide";

/** A new step of a kind, keeping the text typed so far. */
function stepOfKind(kind: string, text: string, bots: string[], engine = "claude"): WorkflowStep {
  if (kind === "agent") return { kind: "agent", engine, prompt: text };
  if (kind === "bot" || kind === "decide") return { kind, bot: bots[0] ?? "", prompt: text };
  return { kind: "shell", command: text };
}

/** The engine the project starts agents with, for agent steps that name none. */
function useDefaultEngine(project: string): string {
  const [engine, setEngine] = useState("claude");
  useEffect(() => {
    let gone = false;
    api.projectAgentDefaults(project).then(
      (answer: unknown) => {
        const agent = answer && typeof answer === "object" ? (answer as Record<string, unknown>).agent : undefined;
        if (!gone) setEngine(baseAgent(agent, []));
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [project]);
  return engine;
}

/** Which engine stands in for which while one is at its usage limit. */
function useStandIns(): Record<string, string> {
  const [standIns, setStandIns] = useState<Record<string, string>>({});
  useEffect(() => {
    let gone = false;
    agentStandIns().then((map) => !gone && setStandIns(map && typeof map === "object" ? map : {}), () => undefined);
    return () => {
      gone = true;
    };
  }, []);
  return standIns;
}

/** The effort, goal and takeover chips of an agent step. */
function AgentChips({ words, step, engine, standIns }: {
  words: Words; step: WorkflowStep; engine: string; standIns: Record<string, string>;
}) {
  if (step.kind !== "agent") return null;
  const standIn = Object.hasOwn(standIns, engine) ? standIns[engine] : undefined;
  return (
    <>
      {step.effort && step.effort !== "default" && <span className="wf-chip" data-testid="effort-chip">{step.effort}</span>}
      {step.goalLoop === true && <span className="wf-chip" data-testid="goal-chip">{words.wfStartGoal}</span>}
      {standIn && <span className="wf-chip" data-testid="takeover-chip">{words.botAtLimit(engineName(engine), engineName(standIn))}</span>}
    </>
  );
}

function withEffort(step: WorkflowStep, effort: string): WorkflowStep {
  const { effort: _effort, ...rest } = step;
  return effort === "default" ? (rest as WorkflowStep) : { ...rest, effort };
}

/** What an agent step does before it runs (effort, how it starts, the skip check), or whether a bot step waits. */
function StepOptions({ words, step, onChange, detail }: {
  words: Words; step: WorkflowStep; onChange(step: WorkflowStep): void; detail: boolean;
}) {
  if (step.kind === "agent") {
    return (
      <div className="wf-step-options">
        <select aria-label={words.wfEffort} value={step.effort ?? "default"} onChange={(e) => onChange(withEffort(step, e.target.value))}>
          {EFFORT_LEVELS.map((effort) => <option key={effort} value={effort}>{effort}</option>)}
        </select>
        <select
          aria-label={words.wfHowItStarts}
          value={step.goalLoop === true ? "goal" : "auto"}
          onChange={(e) => onChange(e.target.value === "goal" ? { ...step, goalLoop: true } : withoutGoal(step))}
        >
          <option value="auto">{words.wfStartAuto}</option>
          <option value="goal">{words.wfStartGoal}</option>
        </select>
        <label className="wf-unless-field">
          {detail && <span>{words.wfSkipIf}</span>}
          <input
            className="wf-unless"
            aria-label={words.wfUnless}
            placeholder={words.wfUnless}
            value={step.unless ?? ""}
            onChange={(e) => onChange({ ...step, unless: e.target.value })}
          />
        </label>
        {detail && <p className="wf-hint">{words.wfAgentReach}</p>}
      </div>
    );
  }
  if (step.kind === "bot") {
    return (
      <label>
        <input type="checkbox" checked={step.wait === true} onChange={(e) => onChange(e.target.checked ? { ...step, wait: true } : withoutWait(step))} />
        {words.wfWaitMerged}
      </label>
    );
  }
  return null;
}

function stepText(step: WorkflowStep): string {
  return (step.kind === "shell" ? step.command : step.prompt) ?? "";
}

function withoutWait(step: WorkflowStep): WorkflowStep {
  const { wait: _wait, ...rest } = step;
  return rest as WorkflowStep;
}

function withStepText(step: WorkflowStep, text: string): WorkflowStep {
  return step.kind === "shell" ? { ...step, command: text } : { ...step, prompt: text };
}

/** "12s" below a minute, else "3m 4s". */
export function durationText(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  return whole < 60 ? `${whole}s` : `${Math.floor(whole / 60)}m ${whole % 60}s`;
}

function startedText(seconds2001: number): string {
  return new Date(fromAppleSeconds(seconds2001)).toLocaleString();
}

function placeholderOf(words: Words, kind: string): string {
  if (kind === "shell") return words.wfShellPlaceholder;
  if (kind === "bot") return words.wfBotPlaceholder;
  if (kind === "decide") return words.wfDecidePlaceholder;
  return words.wfAgentPlaceholder;
}

/** A step's menu (its bot or engine) and its text, which grows with what is typed. */
function StepFields({ words, step, bots, defaultEngine, onChange }: {
  words: Words; step: WorkflowStep; bots: string[]; defaultEngine: string; onChange(step: WorkflowStep): void;
}) {
  const named = step.bot ?? "";
  // A bot that left the project stays in the menu, so the step still says whom it calls.
  const choices = named === "" || bots.includes(named) ? bots : [named, ...bots];
  const text = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const box = text.current;
    if (!box) return;
    box.style.height = "auto";
    if (box.scrollHeight > 0) box.style.height = `${box.scrollHeight}px`;
  }, [step]);
  return (
    <>
      {asksBot(step.kind) && (
        <select aria-label={words.wfKindBot} value={named} onChange={(e) => onChange({ ...step, bot: e.target.value })}>
          {choices.length === 0
            ? <option value="" disabled>{words.wfNoBots}</option>
            : <option value="" disabled>{words.wfPickBot}</option>}
          {choices.map((bot) => <option key={bot} value={bot}>@{bot}</option>)}
        </select>
      )}
      {step.kind === "agent" && (
        <select aria-label={words.wfKindAgent} value={step.engine ?? defaultEngine} onChange={(e) => onChange({ ...step, engine: e.target.value })}>
          {ENGINES.map((engine) => <option key={engine} value={engine}>{engine}</option>)}
        </select>
      )}
      <textarea
        ref={text}
        className="wf-step-text"
        placeholder={placeholderOf(words, step.kind)}
        value={stepText(step)}
        onChange={(e) => onChange(withStepText(step, e.target.value))}
      />
    </>
  );
}

/** The schedule of a workflow: only when run, every day or chosen weekdays at a time, or every few minutes. */
function RoutineBar({ words, routine, onChange: setRoutine, pinTime, onPin, lastStarted, created, showNext = true }: {
  words: Words; routine: WorkflowRoutine; onChange(next: WorkflowRoutine): void;
  pinTime?: boolean; onPin?: (on: boolean) => void; lastStarted?: number | null; created?: number | null; showNext?: boolean;
}) {
  const [optionsOpen, setOptionsOpen] = useState(false);
  const time = `${String(routine.hour ?? 9).padStart(2, "0")}:${String(routine.minute ?? 0).padStart(2, "0")}`;
  const dayNames = words.wfWeekdayNames.split(",");
  const dayName = (day: number) => dayNames[WEEKDAYS_SHOWN.indexOf(day)] ?? String(day);
  const timed = routine.kind === "daily" || routine.kind === "weekly";
  const ranged = routine.from !== undefined && routine.to !== undefined;
  const summary = [
    routine.kind === "weekly" ? WEEKDAYS_SHOWN.filter((d) => (routine.weekdays ?? [DEFAULT_WEEKDAY]).includes(d)).map(dayName).join(", ") : "",
    timed && pinTime ? words.wfPinTime : "",
    routine.kind === "every" ? (ranged ? `${hourText(routine.from!)}~${hourText(routine.to!)}` : words.wfAllDay) : "",
  ].filter((part) => part !== "").join(" · ");
  const now = new Date();
  const next = routine.kind === "none" || !showNext ? null : nextRun(routine, now, lastStarted ?? null, created ?? null);
  const dayWord = (date: Date, past: boolean) => {
    const days = daysFrom(now, date);
    if (days === 0) return words.wfToday;
    if (past && days === -1) return words.wfYesterday;
    if (!past && days === 1) return words.wfTomorrow;
    return past ? date.toLocaleDateString() : dayName(weekdayOf(date));
  };
  const setTime = (value: string) => {
    const [hour, minute] = value.split(":").map(Number);
    if (Number.isInteger(hour) && Number.isInteger(minute)) setRoutine({ ...routine, hour, minute });
  };
  return (
      <div className="wf-routine" role="group" aria-label={words.wfSchedule} data-tutorial="workflows.2">
        <span>{words.wfSchedule}</span>
        <select aria-label={words.wfSchedule} value={routine.kind} onChange={(e) => {
          const kind = e.target.value;
          if (kind === "daily") setRoutine({ kind, hour: routine.hour ?? 9, minute: routine.minute ?? 0 });
          else if (kind === "weekly") setRoutine({ kind, weekdays: routine.weekdays ?? [DEFAULT_WEEKDAY], hour: routine.hour ?? 9, minute: routine.minute ?? 0 });
          else if (kind === "every") setRoutine({ kind, minutes: routine.minutes ?? 60 });
          else setRoutine({ kind: "none" });
        }}>
          <option value="none">{words.wfOnlyWhenRun}</option>
          <option value="daily">{words.wfEveryDayAt}</option>
          <option value="weekly">{words.wfWeekly}</option>
          <option value="every">{words.wfEvery}</option>
        </select>
        {timed && <input type="time" aria-label="time" value={time} onChange={(e) => setTime(e.target.value)} />}
        {routine.kind === "every" && (
          <select aria-label={words.wfEvery} value={routine.minutes ?? 60} onChange={(e) => setRoutine({ ...routine, minutes: Number(e.target.value) })}>
            {[...new Set([...INTERVALS, routine.minutes ?? 60])].sort((a, b) => a - b).map((m) => (
              <option key={m} value={m}>{intervalText(words, m)}</option>
            ))}
          </select>
        )}
        {routine.kind !== "none" && (routine.kind === "weekly" || routine.kind === "every" || onPin) && (
          <button type="button" className="wf-routine-more" aria-label={words.wfRoutineOptions} aria-expanded={optionsOpen} onClick={() => setOptionsOpen(!optionsOpen)}>
            {summary || "…"}
          </button>
        )}
        {lastStarted != null && <span className="wf-last-run">{words.wfLastRun(dayWord(new Date(lastStarted), true), clockText(new Date(lastStarted)))}</span>}
        {next && <span className="wf-next-run">{words.wfNextRun(dayWord(next, false), clockText(next))}</span>}
        {optionsOpen && routine.kind !== "none" && (
          <div className="wf-routine-options">
            {routine.kind === "weekly" && WEEKDAYS_SHOWN.map((day) => (
              <button
                key={day} type="button" className="wf-chip wf-weekday"
                aria-pressed={(routine.weekdays ?? [DEFAULT_WEEKDAY]).includes(day)}
                onClick={() => {
                  const toggled = toggleWeekday(routine, day);
                  if (toggled !== routine) setRoutine(toggled);
                }}
              >{dayName(day)}</button>
            ))}
            {timed && onPin && (
              <label>
                <input type="checkbox" checked={pinTime === true} onChange={(e) => onPin(e.target.checked)} />
                {words.wfPinTime}
              </label>
            )}
            {routine.kind === "every" && (
              <>
                <label><input type="radio" name="wf-hours" checked={!ranged} onChange={() => setRoutine(withoutHours(routine))} />{words.wfAllDay}</label>
                <label><input type="radio" name="wf-hours" checked={ranged} onChange={() => setRoutine(withHours(routine, DEFAULT_FROM, DEFAULT_TO))} />{words.wfBetweenHours}</label>
                {ranged && (
                  <>
                    <select aria-label={words.wfFromHour} value={routine.from} onChange={(e) => setRoutine(withHours(routine, Number(e.target.value), routine.to!))}>
                      {Array.from({ length: 23 }, (_, h) => <option key={h} value={h}>{hourText(h)}</option>)}
                    </select>
                    <select aria-label={words.wfToHour} value={routine.to} onChange={(e) => setRoutine(withHours(routine, routine.from!, Number(e.target.value)))}>
                      {Array.from({ length: 23 - routine.from! }, (_, i) => routine.from! + 1 + i).map((h) => <option key={h} value={h}>{hourText(h)}</option>)}
                    </select>
                  </>
                )}
              </>
            )}
          </div>
        )}
      </div>
  );
}

function Composer({ words, project, onCreated, onCancel, onOpenBot }: {
  words: Words; project: string; onCreated(made: Workflow): void; onCancel(): void; onOpenBot?: (name: string | null) => void;
}) {
  const defaultEngine = useDefaultEngine(project);
  const standIns = useStandIns();
  const [name, setName] = useState(() => rememberedText(project, "name"));
  const [steps, setSteps] = useState<WorkflowStep[]>([]);
  const [draft, setDraft] = useState<WorkflowStep>(() => {
    // An unless check belongs to an agent step, so a remembered one brings its kind back.
    const unless = rememberedText(project, "unless");
    const text = rememberedText(project, "step");
    return unless ? { kind: "agent", engine: defaultEngine, prompt: text, unless } : { kind: "shell", command: text };
  });
  const made = useRef(false);
  useEffect(() => {
    if (made.current) return;
    rememberText(project, "name", name);
    rememberText(project, "step", stepText(draft));
    rememberText(project, "unless", draft.kind === "agent" ? draft.unless ?? "" : "");
  }, [project, name, draft]);
  const [routine, setRoutine] = useState<WorkflowRoutine>({ kind: "none" });
  const [trigger, setTrigger] = useState<TriggerState>({ enabled: false, trigger: null, paused: false });
  const [notify, setNotify] = useState("");
  const [onFail, setOnFail] = useState("");
  const [pinTime, setPinTime] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const bots = useProjectBots(project);
  const botNames = bots.map((b) => b.name);
  const typed = stepText(draft).trim() !== "" && (!asksBot(draft.kind) || (draft.bot ?? "") !== "");
  const all = typed ? [...steps, draft] : steps;
  const create = async () => {
    setCreating(true);
    setError(null);
    try {
      const usable = trigger.enabled && trigger.trigger ? trigger.trigger : null;
      const workflow = await createWorkflow(project, name, all, routine, {
        trigger: usable ? triggerJson(usable) : null,
        triggerPaused: trigger.enabled ? trigger.paused : null,
        notify: notify || null,
        onFail: onFail || null,
        pinTime: pinTime && (routine.kind === "daily" || routine.kind === "weekly") ? true : null,
      });
      made.current = true;
      forgetTexts(project);
      onCreated(workflow);
    } catch (failure) {
      setError(String(failure));
    } finally {
      setCreating(false);
    }
  };
  return (
    <section className="wf-composer" aria-label={words.wfNewWorkflow} data-tutorial="workflows.1">
      <h2>{words.wfNewWorkflow}</h2>
      <input aria-label={words.wfName} placeholder={words.wfName} value={name} onChange={(e) => setName(e.target.value)} />
      <ol className="wf-draft-steps">
        {steps.map((step, i) => (
          <li key={i} className="wf-draft-step">
            <span className="wf-step-number">{i + 1}</span>
            <span className="wf-chip">{kindText(words, step.kind)}</span>
            <AgentChips words={words} step={step} engine={step.engine ?? defaultEngine} standIns={standIns} />
            {" "}{asksBot(step.kind) && `@${step.bot} `}{stepText(step)}
          </li>
        ))}
      </ol>
      <div className="wf-step-editor">
        <select
          aria-label="kind"
          value={draft.kind}
          onChange={(e) => setDraft(stepOfKind(e.target.value, stepText(draft), botNames, defaultEngine))}
        >
          <option value="shell">{words.wfKindShell}</option>
          <option value="agent">{words.wfKindAgent}</option>
          {bots.length > 0 && <option value="bot">{words.wfKindBot}</option>}
          {bots.length > 0 && <option value="decide">{words.wfKindDecide}</option>}
        </select>
        <StepFields words={words} step={draft} bots={botNames} defaultEngine={defaultEngine} onChange={setDraft} />
        <StepOptions words={words} step={draft} onChange={setDraft} detail={false} />
        <button type="button" disabled={!typed} onClick={() => {
          setSteps([...steps, draft]);
          setDraft(draft.kind === "agent" ? { kind: "agent", engine: draft.engine, prompt: "" }
            : asksBot(draft.kind) ? { kind: draft.kind, bot: draft.bot, prompt: "" } : { kind: "shell", command: "" });
        }}>{words.wfAddStep}</button>
      </div>
      <RoutineBar words={words} routine={routine} onChange={setRoutine} pinTime={pinTime} onPin={setPinTime} />
      {hasGuardedAgentStep({ routine, steps: all }) && (
        <p className="wf-hint" data-testid="use-bot-hint">
          <span>{words.wfUseBotHint}</span>
          {onOpenBot && <button type="button" onClick={() => onOpenBot(null)}>{words.wfUseBot}</button>}
        </p>
      )}
      <TriggerEditor
        words={words} project={project} workflowId={null} trigger={trigger.trigger} enabled={trigger.enabled}
        paused={trigger.paused} saved={false} onChange={setTrigger} botTopics={emittedTopics(bots)}
        bots={[notify, onFail].filter((b) => b)}
      />
      {bots.length > 0 && (
        <div className="wf-trigger-bots">
          {([["notify", notify, setNotify, words.wfNotifyBot], ["onFail", onFail, setOnFail, words.wfOnFailBot]] as const).map(
            ([key, value, set, label]) => (
              <label key={key}>
                {label}
                <select aria-label={label} value={value} onChange={(e) => set(e.target.value)}>
                  <option value="">—</option>
                  {botNames.map((b) => <option key={b} value={b}>@{b}</option>)}
                </select>
              </label>
            ),
          )}
        </div>
      )}
      {error && <p role="alert">{error}</p>}
      <div className="wf-actions">
        <button type="button" disabled={creating || name.trim() === "" || all.length === 0} onClick={create}>{words.wfCreate}</button>
        <button type="button" onClick={onCancel}>{words.wfCancel}</button>
      </div>
    </section>
  );
}

function Runs({ words, runs, project, entry, onOpenBot, onOpenMission, onEditStep }: {
  words: Words; runs: WorkflowRun[] | null; project: string; entry: WorkflowListEntry;
  onOpenBot?: (name: string | null) => void; onOpenMission?: (id: number) => void; onEditStep(index: number): void;
}) {
  if (!runs) return null;
  const workflowId = entry.id;
  return (
    <section className="wf-runs" aria-label={words.wfRecentRuns} data-tutorial="workflows.3">
      <h3>{words.wfRecentRuns}</h3>
      {runs.length === 0 ? <p>{words.wfNotRunYet}</p> : (
        <ul>
          {runs.map((run) => {
            const failed = run.steps.findIndex((s) => s.state === "failed");
            const outcome = runOutcome(run);
            const bot = typeof run.bot === "string" && run.bot ? run.bot.replace(/^@+/, "") : null;
            return (
              <li key={run.id} className={`wf-run wf-outcome-${outcome}`} data-run={run.id}>
                <details open={run === runs[0] || outcome === "running" || outcome === "failed" || outcome === "waiting"}>
                  <summary>
                    <span className="wf-run-outcome">{outcomeText(words, outcome)}</span>
                    {failed >= 0 && outcome !== "running" && <span> {words.wfStepN(failed + 1)}</span>}
                    <span> {startedText(run.started)}</span>
                    {run.ended !== undefined && <span> {durationText(run.ended - run.started)}</span>}
                    {run.source === "routine" && !run.bot && <span> {words.wfByRoutine}</span>}
                    {bot && (isWatcherName(bot, entry) || !onOpenBot ? (
                      <span className="wf-chip" data-testid="run-bot">@{bot}</span>
                    ) : (
                      <button type="button" className="wf-chip" data-testid="run-bot" onClick={() => onOpenBot(bot)}>@{bot}</button>
                    ))}
                    <BotPicker project={project} reference={`run:${workflowId}/${run.id}`} />
                    <button type="button" onClick={(e) => { e.preventDefault(); copyQuietly(runOutputText(run)); }}>{words.wfCopyOutput}</button>
                  </summary>
                  <ol>
                    {run.steps.map((result, i) => {
                      const mission = typeof result.mission === "number" ? result.mission : null;
                      const tookOver = typeof result.engine === "string" && result.engine ? result.engine : null;
                      const refused = result.state === "failed" && typeof result.modelRefused === "string" ? result.modelRefused : null;
                      const left = result.state === "failed" ? leftWorkOf(result) : null;
                      const effort = typeof result.effort === "string" ? result.effort : result.step.effort;
                      return (
                        <li key={i} className={`wf-step-result wf-state-${result.state}`}>
                          <span>{i + 1}. {result.state}</span> <span>{stepText(result.step).split("\n")[0].slice(0, 100)}</span>
                          {mission !== null && (
                            <button type="button" className="wf-chip" onClick={() => onOpenMission?.(mission)}>
                              {words.wfMissionLabel(mission)} ↗
                            </button>
                          )}
                          <AgentChips words={words} step={{ ...result.step, effort }} engine="" standIns={{}} />
                          {result.started !== undefined && result.ended !== undefined && <span> {durationText(result.ended - result.started)}</span>}
                          {result.exitCode !== undefined && result.exitCode !== 0 && <span> {words.wfExit(result.exitCode)}</span>}
                          {tookOver && <span className="wf-chip"> {words.wfTookOver(engineName(tookOver))}</span>}
                          {refused !== null && (
                            <RefusalPanel
                              engine={tookOver ?? result.step.engine ?? "claude"}
                              model={refused}
                              onOpenEditor={() => onEditStep(i)}
                            />
                          )}
                          <button type="button" className="wf-copy" aria-label={words.wfCopyStep} onClick={() => copyQuietly(result.output)}>⧉</button>
                          {left && <p className="wf-left-work">{words.wfWaitingChanges(left.folder, left.files)}</p>}
                          {result.output && (result.step.kind === "agent"
                            ? <Markdown className="wf-output wf-output-md" text={result.output} />
                            : <pre className="wf-output">{result.output}</pre>)}
                        </li>
                      );
                    })}
                  </ol>
                </details>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

/** An agent step's engine, how it starts and its prompt; saving writes all the steps. */
function StepEditor({ words, step, onSave, onCancel }: {
  words: Words; step: WorkflowStep; onSave(step: WorkflowStep): Promise<void>; onCancel(): void;
}) {
  const [edited, setEdited] = useState<WorkflowStep>(step);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const save = () => {
    setSaving(true);
    setError(null);
    onSave(edited).catch((failure: unknown) => setError(String(failure))).finally(() => setSaving(false));
  };
  return (
    <div className="wf-step-edit" role="group" aria-label={words.wfStepEditor}>
      <select aria-label={words.wfKindAgent} value={edited.engine ?? "claude"} onChange={(e) => setEdited({ ...edited, engine: e.target.value })}>
        {ENGINES.map((engine) => <option key={engine} value={engine}>{engineName(engine)}</option>)}
      </select>
      <select
        aria-label={words.wfHowItStarts}
        value={edited.goalLoop === true ? "goal" : "auto"}
        onChange={(e) => setEdited(e.target.value === "goal" ? { ...edited, goalLoop: true } : withoutGoal(edited))}
      >
        <option value="auto">{words.wfStartAuto}</option>
        <option value="goal">{words.wfStartGoal}</option>
      </select>
      <textarea aria-label={words.wfAgentPlaceholder} value={edited.prompt ?? ""} onChange={(e) => setEdited({ ...edited, prompt: e.target.value })} />
      {error && <p role="alert">{error}</p>}
      <button type="button" disabled={saving} onClick={save}>{words.wfSave}</button>
      <button type="button" onClick={onCancel}>{words.wfCancel}</button>
    </div>
  );
}

function withoutGoal(step: WorkflowStep): WorkflowStep {
  const { goalLoop: _goal, ...rest } = step;
  return rest as WorkflowStep;
}

// A copy that did not reach the clipboard changes nothing on the page.
function copyQuietly(text: string): void {
  copyText(text).catch((failure: unknown) => console.info(`could not copy: ${String(failure)}`));
}

/** A run's output to paste elsewhere: each step under its number and state, a blank line between. */
export function runOutputText(run: WorkflowRun): string {
  return run.steps.map((result, i) => `# Step ${i + 1} (${result.state})\n${result.output}`).join("\n\n");
}

/** The folder a failed step left work in, by its last name, and up to two of its files with " +" the rest. */
export function leftWorkOf(result: StepResult): { folder: string; files: string } | null {
  const left = result.leftWork;
  if (!left || typeof left !== "object") return null;
  const { folder, files } = left as { folder?: unknown; files?: unknown };
  if (typeof folder !== "string" || folder === "") return null;
  const names = Array.isArray(files) ? files.filter((f): f is string => typeof f === "string") : [];
  const shown = names.slice(0, 2).join(", ");
  const rest = names.length > 2 ? ` +${names.length - 2}` : "";
  return { folder: folder.replace(/\/+$/, "").split("/").pop() ?? folder, files: shown + rest };
}

/** A run's outcome as the page shows it, from the record itself. */
export function runOutcome(run: WorkflowRun): string {
  if (run.ended === undefined) return "running";
  if (run.stopped) return "stopped";
  if (run.interrupted !== undefined) return "interrupted";
  if (run.skippedPrevious !== undefined) return "skipped";
  const failed = run.steps.find((s) => s.state === "failed");
  if (!failed) return run.steps.every((s) => s.state === "succeeded" || (s.state === "skipped" && (s.exitCode ?? 0) === 0)) ? "succeeded" : "failed";
  return failed.leftWork !== undefined ? "waiting" : "failed";
}

type SaveState = "saved" | "saving" | "notSaved";

function Detail({ words, project, entry, onGone, reload, onSwitchToBotWatch, onOpenBot, onOpenMission }: {
  words: Words; project: string; entry: WorkflowListEntry; onGone(): void; reload(): void;
  onSwitchToBotWatch?: (workflowId: number) => void;
  onOpenBot?: (name: string | null) => void;
  onOpenMission?: (id: number) => void;
}) {
  const [editingStep, setEditingStep] = useState<number | null>(null);
  const [draft, setDraft] = useState<Workflow>(entry);
  const [saveState, setSaveState] = useState<SaveState>("saved");
  const [saveError, setSaveError] = useState<string | null>(null);
  const [runs, setRuns] = useState<WorkflowRun[] | null>(null);
  const [starting, setStarting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [forceOffered, setForceOffered] = useState(false);
  const [movedTo, setMovedTo] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const botNames = useProjectBots(project).map((b) => b.name);
  const defaultEngine = useDefaultEngine(project);
  const standIns = useStandIns();
  const [optionsOpen, setOptionsOpen] = useState<number | null>(null);
  const [routineOff, setRoutineOff] = useState(false);
  const [savedMark, setSavedMark] = useState(false);
  const latest = useRef(draft);
  latest.current = draft;
  const dirty = useRef(false);
  const saving = useRef<Promise<void> | null>(null);
  const again = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const storedTrigger = useRef(entry.trigger != null);
  const lastSaveOk = useRef(true);

  const save = useCallback((): Promise<void> => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (saving.current) {
      again.current = true;
      return saving.current;
    }
    const body = latest.current;
    if (body.name.trim() === "") {
      setSaveError(words.wfNeedsName);
      setSaveState("notSaved");
      return Promise.resolve();
    }
    dirty.current = false;
    setSaveState("saving");
    const job = saveWorkflow(project, body.id, {
      name: body.name, steps: body.steps, routine: body.routine,
      suggests: body.suggests ?? null, retries: body.retries ?? null, pinTime: body.pin_time ?? null,
      // A trigger taken off is removed with {}; null leaves the stored one alone.
      trigger: body.triggerOn !== false
        ? (body.trigger ? triggerJson(body.trigger as TriggerRecord) : null)
        : storedTrigger.current ? {} : null,
      triggerPaused: body.triggerOn !== false && body.trigger ? body.triggerPaused === true : null,
      notify: typeof body.notify === "string" ? body.notify : null,
      onFail: typeof body.onFail === "string" ? body.onFail : null,
    }).then(
      () => {
        lastSaveOk.current = true;
        if (body.triggerOn === false) storedTrigger.current = false;
        else if (body.trigger) storedTrigger.current = true;
        setSaveError(null);
        setSaveState(dirty.current ? "saving" : "saved");
      },
      (failure) => {
        lastSaveOk.current = false;
        dirty.current = true;
        setSaveError(String(failure));
        setSaveState("notSaved");
      },
    ).finally(() => {
      saving.current = null;
      if (again.current) {
        again.current = false;
        void save();
      }
    });
    saving.current = job;
    return job;
  }, [project, words]);

  // Save asked for by hand (the button, Ctrl+S or Cmd+S): a tick says it reached the disk.
  const markTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const forceSave = useCallback(() => {
    void save().then(() => {
      if (!lastSaveOk.current || dirty.current) return;
      setSavedMark(true);
      if (markTimer.current) clearTimeout(markTimer.current);
      markTimer.current = setTimeout(() => setSavedMark(false), SAVED_MARK_MS);
    });
  }, [save]);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "s") {
        e.preventDefault();
        forceSave();
      }
    };
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("keydown", key);
      if (markTimer.current) clearTimeout(markTimer.current);
    };
  }, [forceSave]);

  const edit = (next: Workflow, structural: boolean) => {
    setDraft(next);
    latest.current = next;
    dirty.current = true;
    setSaveState("saving");
    if (timer.current) clearTimeout(timer.current);
    if (structural) void save();
    else timer.current = setTimeout(() => void save(), AUTOSAVE_MS);
  };

  // Leaving with unsaved edits sends them once more, without waiting.
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
    if (dirty.current && latest.current.name.trim() !== "") void save().catch(() => undefined);
  }, [save]);

  const loadRuns = useCallback(() => {
    workflowRuns(project, entry.id, RUNS_SHOWN).then(setRuns, () => undefined);
  }, [project, entry.id]);
  useEffect(loadRuns, [loadRuns]);
  useWorkflowChanges(project, loadRuns);
  useEffect(() => {
    if (!entry.running) {
      setStopping(false);
      setForceOffered(false);
      return;
    }
    const poll = setInterval(loadRuns, RUNS_POLL_MS);
    return () => clearInterval(poll);
  }, [entry.running, loadRuns]);
  useEffect(() => {
    if (!stopping || !entry.running) return;
    const later = setTimeout(() => setForceOffered(true), FORCE_STOP_AFTER_MS);
    return () => clearTimeout(later);
  }, [stopping, entry.running]);

  const act = async (work: () => Promise<unknown>) => {
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(String(failure));
    }
  };
  const run = () => act(async () => {
    setStarting(true);
    try {
      if (dirty.current || saving.current) await save();
      await runWorkflow(project, entry.id);
    } finally {
      setStarting(false);
      reload();
      loadRuns();
    }
  });
  const stop = () => act(async () => {
    if (await stopWorkflow(project, entry.id)) setStopping(true);
  });
  const force = () => act(async () => {
    await forceStopWorkflow(project, entry.id);
    reload();
    loadRuns();
  });
  const remove = () => act(async () => {
    await removeWorkflow(project, entry.id);
    onGone();
  });

  const [bots, setBots] = useState<Bot[]>([]);
  useEffect(() => {
    const read = () => listBots(project).then((list) => setBots(list.filter((b) => !isWorkflowTriggerBot(b))), () => undefined);
    read();
    let off: (() => void) | null = null;
    let gone = false;
    subscribe("hub-changed", (payload) => {
      const change = payload as unknown as HubChange;
      if (change.project === project && (change.areas.length === 0 || change.areas.includes("bots") || change.areas.includes(""))) read();
    }).then((unsubscribe) => (gone ? unsubscribe() : (off = unsubscribe)), () => undefined);
    return () => {
      gone = true;
      off?.();
    };
  }, [project]);
  const [moving, setMoving] = useState<string | null>(null);
  const couldBeBot = hasGuardedAgentStep(draft);
  const proposeName = () => {
    const base = watchId(draft.name, entry.id);
    const taken = new Set(bots.map((b) => b.name.toLowerCase()));
    for (let i = 1; i <= 20; i++) {
      const suffix = i === 1 ? "" : `-${i}`;
      const name = base.slice(0, 32 - suffix.length).replace(/-+$/, "") + suffix;
      if (!taken.has(name.toLowerCase())) return name;
    }
    return base;
  };
  const moveToBot = () => act(async () => {
    const made = (await invokeCommand("workflow_to_bot", { project, workflowId: entry.id, name: moving, watch: null })) as { name: string };
    setMoving(null);
    setMovedTo(made.name);
    takeConverted();
    reload();
  });

  // The conversion rewrote the routine and the trigger on disk; the open draft takes them
  // over, so a later edit here does not put the old routine back.
  const takeConverted = () => {
    listWorkflows(project).then(
      (list) => {
        const fresh = list.find((w) => w.id === entry.id);
        if (!fresh) return;
        storedTrigger.current = fresh.trigger != null;
        const next: Workflow = {
          ...latest.current, routine: fresh.routine, trigger: fresh.trigger, triggerPaused: fresh.triggerPaused,
          watcher: fresh.watcher, triggerOn: undefined,
        };
        latest.current = next;
        setDraft(next);
      },
      () => undefined,
    );
  };

  const steps = draft.steps;
  const setSteps = (next: WorkflowStep[], structural: boolean) => edit({ ...draft, steps: next }, structural);
  const move = (from: number, to: number) => {
    const next = [...steps];
    const [moved] = next.splice(from, 1);
    next.splice(to, 0, moved);
    setSteps(next, true);
  };
  const routine = draft.routine;
  const setRoutine = (next: WorkflowRoutine) => edit({ ...latest.current, routine: next }, true);
  const running = entry.running;
  const activeTrigger = draft.trigger != null && draft.triggerOn !== false && draft.triggerPaused !== true;

  return (
    <section className="wf-detail" aria-label={draft.name} data-workflow={entry.id}>
      <header className="wf-head">
        <input
          className="wf-name"
          aria-label={words.wfName}
          value={draft.name}
          disabled={running}
          onChange={(e) => edit({ ...draft, name: e.target.value }, false)}
          onKeyDown={(e) => e.key === "Enter" && void save()}
        />
        <BotPicker project={project} reference={`wf:${entry.id}`} testId="wf-picker" />
        {draft.trigger == null && !couldBeBot && !movedTo && onSwitchToBotWatch &&
          !bots.some((b) => b.watch?.action === "workflow" && b.watch.workflow === entry.id) && (
          <button type="button" title={words.wfSwitchToBotWatchTip} onClick={() => onSwitchToBotWatch(entry.id)}>
            {words.wfSwitchToBotWatch}
          </button>
        )}
        {draft.trigger == null && couldBeBot && !movedTo && (
          <button type="button" onClick={() => setMoving(proposeName())}>{words.wfMoveToBot}</button>
        )}
        <button type="button" onClick={forceSave}>{savedMark ? words.wfSavedMark : words.wfSave}</button>
        {running ? (
          forceOffered ? <button type="button" onClick={force}>{words.wfForceStop}</button>
            : <button type="button" disabled={stopping} onClick={stop}>{stopping ? words.wfStopping : words.wfStop}</button>
        ) : (
          <button type="button" disabled={steps.length === 0 || starting} onClick={run}>{starting ? words.wfStarting : words.wfRun}</button>
        )}
        <button type="button" className="wf-delete" disabled={running} onClick={remove}>{words.wfDelete}</button>
      </header>
      {error && <p role="alert">{error}</p>}
      {moving !== null && (
        <div className="wf-move" role="group" aria-label={words.wfMoveToBot}>
          <span>{words.wfMoveExplain}</span>
          <span>@</span>
          <input aria-label={words.wfMoveName} value={moving} onChange={(e) => setMoving(e.target.value)} />
          <button type="button" onClick={moveToBot}>{words.wfMove}</button>
          <button type="button" onClick={() => setMoving(null)}>{words.botCancel}</button>
        </div>
      )}
      <dl className="wf-facts">
        <dt>{words.wfFactTrigger}</dt>
        <dd data-testid="fact-trigger">{triggerFact(words, draft, entry)}</dd>
        {botsOfWorkflow(draft).length > 0 && (
          <>
            <dt>{words.wfFactBots}</dt>
            <dd data-testid="fact-bots">
              {botsOfWorkflow(draft).map((name) => (
                <button key={name} type="button" className="wf-chip" onClick={() => onOpenBot?.(name)}>@{name}</button>
              ))}
            </dd>
          </>
        )}
      </dl>
      <div className="wf-meta">
        <span>{words.wfSteps(steps.length)}</span>
        {botsTriggeringWorkflow(bots, entry.id).map((b) => <span key={b.name} className="wf-chip">@{b.name}</span>)}
        {entry.trigger != null && (
          <span className="wf-chip" title={words.wfWatchesTip(entry.triggerWatcher ?? `wf-${entry.id}`)}>
            {words.wfWatches(entry.triggerSummary ?? words.wfWatchChip)}
          </span>
        )}
        <span className={`wf-save wf-save-${saveState}`}>
          {saveState === "saving" ? words.wfSaving : saveState === "saved" ? words.wfSaved : words.wfNotSaved}
        </span>
        {saveState === "notSaved" && (
          <>
            {saveError && <span role="alert"> {saveError}</span>}
            <button type="button" onClick={() => void save()}>{words.wfTryAgain}</button>
          </>
        )}
      </div>
      <RoutineBar
        words={words} routine={routine} onChange={setRoutine}
        pinTime={draft.pin_time === true} onPin={(on) => edit({ ...draft, pin_time: on }, true)}
        lastStarted={entry.lastStarted} created={entry.created}
        // The trigger starts an every-routine's runs, so its clock would say nothing true.
        showNext={!(activeTrigger && routine.kind === "every")}
      />
      {routineOff && <p className="wf-hint" role="status">{words.wfRoutineTurnedOff}</p>}
      {!routineOff && routine.kind === "every" && (activeTrigger || bots.some((b) => b.watch?.action === "workflow" && b.watch.workflow === entry.id)) && (
        <p className="wf-hint" data-testid="routine-skipped">
          <span>{words.wfRoutineSkipped}</span>
          <button type="button" onClick={() => {
            setRoutine({ kind: "none" });
            setRoutineOff(true);
          }}>{words.wfTurnOffRoutine}</button>
        </p>
      )}
      {movedTo ? (
        <p className="wf-hint" role="status">{words.wfMovedTo(movedTo)}</p>
      ) : (
        entry.trigger == null && routine.kind === "every" && (routine.minutes ?? 60) <= 60 && (
          <WatchHint words={words} project={project} workflowId={entry.id} onMoved={(name) => {
            setMovedTo(name);
            takeConverted();
            reload();
          }} />
        )
      )}
      <TriggerEditor
        words={words} project={project} workflowId={entry.id}
        trigger={(draft.trigger as TriggerRecord | undefined) ?? null}
        enabled={draft.triggerOn !== undefined ? draft.triggerOn === true : draft.trigger != null}
        paused={draft.triggerPaused === true}
        watcher={typeof draft.watcher === "string" && draft.watcher ? draft.watcher.replace(/^@+/, "") : entry.triggerWatcher}
        saved={saveState === "saved" && storedTrigger.current}
        botTopics={emittedTopics(bots)}
        bots={[draft.notify, draft.onFail].filter((b): b is string => typeof b === "string" && b !== "")}
        status={{ lastAt: entry.triggerLastAt, last: entry.triggerLast, followUpLines: entry.triggerFollowUpLines }}
        onChange={(state) => edit({ ...draft, trigger: state.trigger ?? undefined, triggerOn: state.enabled, triggerPaused: state.paused }, true)}
      />
      {bots.length > 0 && (
        <div className="wf-trigger-bots">
          {(["notify", "onFail"] as const).map((key) => (
            <label key={key}>
              {key === "notify" ? words.wfNotifyBot : words.wfOnFailBot}
              <select
                aria-label={key === "notify" ? words.wfNotifyBot : words.wfOnFailBot}
                value={typeof draft[key] === "string" ? (draft[key] as string) : ""}
                onChange={(e) => edit({ ...draft, [key]: e.target.value }, true)}
              >
                <option value="">—</option>
                {bots.map((b) => (
                  <option key={b.name} value={b.name}>@{b.name}</option>
                ))}
              </select>
            </label>
          ))}
        </div>
      )}
      <ol className="wf-steps">
        {steps.map((step, i) => (
          <li key={i} className="wf-step" data-kind={step.kind}>
            <span className="wf-step-number">{i + 1}</span>
            <span className="wf-chip">{kindText(words, step.kind)}</span>
            <AgentChips words={words} step={step} engine={step.engine ?? defaultEngine} standIns={standIns} />
            {step.kind === "bot" && step.wait === true && <span className="wf-chip" data-testid="wait-chip">{words.wfWaitMerged}</span>}
            {step.kind === "decide" && <span className="wf-chip" data-testid="decide-chip" title={words.wfKindDecide}>?</span>}
            {EDITABLE_KINDS.includes(step.kind)
              ? (
                <StepFields
                  words={words} step={step} bots={botNames} defaultEngine={defaultEngine}
                  // Only typing waits for a pause; a menu saves at once.
                  onChange={(next) => setSteps(steps.map((s, j) => (j === i ? next : s)), stepText(next) === stepText(step))}
                />
              )
              : <span>{stepText(step)}</span>}
            {(step.kind === "agent" || step.kind === "bot") && (
              <button type="button" aria-expanded={optionsOpen === i} disabled={running} onClick={() => setOptionsOpen(optionsOpen === i ? null : i)}>
                {words.wfEdit}
              </button>
            )}
            <button type="button" aria-label={words.wfMoveUp} disabled={running || i === 0} onClick={() => { setOptionsOpen(null); move(i, i - 1); }}>↑</button>
            <button type="button" aria-label={words.wfMoveDown} disabled={running || i === steps.length - 1} onClick={() => { setOptionsOpen(null); move(i, i + 1); }}>↓</button>
            <button type="button" aria-label={words.wfRemoveStep} disabled={running} onClick={() => { setOptionsOpen(null); setSteps(steps.filter((_, j) => j !== i), true); }}>×</button>
            {optionsOpen === i && !running && (
              <StepOptions
                words={words} step={step} detail
                // The unless check is typed; effort, start and wait are picked.
                onChange={(next) => setSteps(steps.map((s, j) => (j === i ? next : s)), (next.unless ?? "") === (step.unless ?? ""))}
              />
            )}
          </li>
        ))}
      </ol>
      <div className="wf-adders">
        <button type="button" disabled={running} onClick={() => setSteps([...steps, { kind: "shell", command: "" }], false)}>{words.wfAddShell}</button>
        <button type="button" disabled={running} onClick={() => setSteps([...steps, { kind: "agent", engine: defaultEngine, prompt: "" }], false)}>{words.wfAddAgent}</button>
        {botNames.length > 0 && (
          <>
            <button type="button" disabled={running} onClick={() => setSteps([...steps, stepOfKind("bot", "", botNames)], false)}>{words.wfAddBot}</button>
            <button type="button" disabled={running} onClick={() => setSteps([...steps, stepOfKind("decide", "", botNames)], false)}>{words.wfAddDecide}</button>
          </>
        )}
      </div>
      <div className="wf-options">
        <label>
          <input type="checkbox" checked={draft.suggests !== false} onChange={(e) => edit({ ...draft, suggests: e.target.checked ? undefined : false }, true)} />
          {words.wfSuggests}
        </label>
        {routine.kind === "daily" && (
          <label>
            <input type="checkbox" checked={draft.retries !== false} onChange={(e) => edit({ ...draft, retries: e.target.checked ? undefined : false }, true)} />
            {words.wfRetries}
          </label>
        )}
      </div>
      {editingStep !== null && steps[editingStep] && (
        <StepEditor
          key={editingStep}
          words={words}
          step={steps[editingStep]}
          onCancel={() => setEditingStep(null)}
          onSave={async (edited) => {
            const next = steps.map((st, j) => (j === editingStep ? edited : st));
            await saveWorkflowSteps(project, entry.id, next);
            // The steps are on disk already; the open draft takes them without another save.
            latest.current = { ...latest.current, steps: next };
            setDraft(latest.current);
            setEditingStep(null);
            reload();
          }}
        />
      )}
      <Runs
        words={words} runs={runs} project={project} entry={entry} onOpenBot={onOpenBot} onOpenMission={onOpenMission}
        onEditStep={(i) => setEditingStep(i)}
      />
    </section>
  );
}

function matches(entry: WorkflowListEntry, filter: Filter, bots: Bot[]): boolean {
  const botStarted = botsTriggeringWorkflow(bots, entry.id).length > 0 || entry.trigger != null;
  const routine = entry.routine.kind !== "none" && !botStarted;
  if (filter === "botwatch") return botStarted;
  if (filter === "routine") return routine;
  if (filter === "manual") return !routine && !botStarted;
  return true;
}

function dotClass(entry: WorkflowListEntry): string {
  return `wf-dot wf-dot-${entry.running ? "running" : entry.lastOutcome ?? "never"}`;
}

/** Where the page was left, per project and shown workflow, so coming back finds it there. */
interface PageView {
  open: number | "new" | null;
  filter: Filter;
  listScroll: number;
  detailScroll: number;
}
const pageViews = new Map<string, PageView>();

export function Workflows({ project, only, onSwitchToBotWatch, onOpenBot, onOpenMission, onWorkflowRemoved }: WorkflowsProps) {
  const words = useWords();
  const viewKey = `${project}\u0000${only ?? ""}`;
  const left = pageViews.get(viewKey);
  const [list, setList] = useState<WorkflowListEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  // "new" (the project menu's "New workflow") opens the page on a new workflow, list beside it.
  const pinned = only === "new" ? null : only;
  const [open, setOpen] = useState<number | "new" | null>(
    only === "new" ? "new" : pinned ? Number(pinned) : left?.open ?? null,
  );
  const [filter, setFilter] = useState<Filter>(left?.filter ?? "all");
  const listBox = useRef<HTMLElement>(null);
  const mainBox = useRef<HTMLDivElement>(null);
  const view = useRef<PageView>({ open, filter, listScroll: left?.listScroll ?? 0, detailScroll: left?.detailScroll ?? 0 });
  view.current.open = open;
  view.current.filter = filter;
  useEffect(() => {
    pageViews.set(viewKey, view.current);
  }, [viewKey, open, filter]);
  // The scroll positions come back once the list is drawn, so there is something to scroll.
  const restored = useRef(false);
  useLayoutEffect(() => {
    if (restored.current || !list) return;
    restored.current = true;
    if (listBox.current) listBox.current.scrollTop = view.current.listScroll;
    if (mainBox.current) mainBox.current.scrollTop = view.current.detailScroll;
  }, [list]);
  const [pageBots, setPageBots] = useState<Bot[]>([]);
  useEffect(() => {
    listBots(project).then((bots) => setPageBots(bots.filter((b) => !isWorkflowTriggerBot(b))), () => undefined);
  }, [project, list]);

  const load = useCallback(() => {
    listWorkflows(project).then(
      (answer) => {
        setList(answer);
        setError(null);
      },
      (failure) => setError(String(failure)),
    );
  }, [project]);
  useEffect(load, [load]);
  useWorkflowChanges(project, load);

  if (!list) return <div className="wf-page" data-testid="workflows-page">{error && <p role="alert">{error}</p>}</div>;
  const shown = list.filter((entry) => matches(entry, filter, pageBots));
  const chosen = typeof open === "number" ? list.find((entry) => entry.id === open) : undefined;
  const composing = open === "new" || (list.length === 0 && !pinned);
  return (
    <div className="wf-page" data-testid="workflows-page">
      {!pinned && (
        <nav className="wf-list" aria-label={words.workflows} ref={listBox} onScroll={(e) => (view.current.listScroll = e.currentTarget.scrollTop)}>
          <button type="button" className="wf-new" onClick={() => setOpen("new")}>{`+ ${words.wfNewWorkflow}`}</button>
          <div role="radiogroup" className="wf-filter">
            {(["all", "routine", "botwatch", "manual"] as const).map((f) => (
              <label key={f}>
                <input type="radio" name="wf-filter" checked={filter === f} onChange={() => setFilter(f)} />
                {f === "all" ? words.wfFilterAll : f === "routine" ? words.wfFilterRoutine : f === "botwatch" ? words.wfFilterBotWatch : words.wfFilterManual}
              </label>
            ))}
          </div>
          {list.length > 0 && shown.length === 0 && <p>{words.wfNothingInView}</p>}
          <ul>
            {shown.map((entry) => (
              <li key={entry.id}>
                <button type="button" className={`wf-row${entry.id === open ? " wf-row-open" : ""}`} data-workflow={entry.id} onClick={() => setOpen(entry.id)}>
                  <span className={dotClass(entry)} />
                  <span className="wf-row-name">{entry.name}</span>
                  {hasGuardedAgentStep(entry) && <span className="wf-chip">{words.wfWatchChip}</span>}
                  {botsTriggeringWorkflow(pageBots, entry.id).map((b) => (
                    <span key={b.name} className="wf-chip">@{b.name}</span>
                  ))}
                  {entry.trigger != null && (
                    <span
                      className="wf-chip"
                      title={words.wfWatchesTip(entry.triggerWatcher ?? `wf-${entry.id}`)}
                    >
                      {words.wfWatches(entry.triggerSummary ?? words.wfWatchChip)}
                    </span>
                  )}
                  {entry.lastOutcome && <span className="wf-row-outcome">{outcomeText(words, entry.running ? "running" : entry.lastOutcome)}</span>}
                </button>
              </li>
            ))}
          </ul>
        </nav>
      )}
      <div className="wf-main" ref={mainBox} onScroll={(e) => (view.current.detailScroll = e.currentTarget.scrollTop)}>
        {error && <p role="alert">{error}</p>}
        {composing && list.length === 0 && <p className="wf-lead">{words.wfNoneYet}</p>}
        {composing ? (
          <Composer
            words={words}
            project={project}
            onOpenBot={onOpenBot}
            onCreated={(made) => {
              setOpen(made.id);
              load();
            }}
            onCancel={() => setOpen(null)}
          />
        ) : chosen ? (
          <Detail
            key={`${project}|${chosen.id}`}
            words={words}
            project={project}
            entry={chosen}
            reload={load}
            onSwitchToBotWatch={onSwitchToBotWatch}
            onOpenBot={onOpenBot}
            onOpenMission={onOpenMission}
            onGone={() => {
              setOpen(null);
              load();
              onWorkflowRemoved?.(chosen.id);
            }}
          />
        ) : null}
      </div>
    </div>
  );
}
