// The Bots page: the bots one project sees (or every project's), each as a card with its
// switches, ask box and guests, and the project's event bus below them.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  agentStandIns, allBotActivity, allBots, botActivity, botGuests, listBots, modelRefusals, saveBot, type ActivityMap, type Bot, type BotGuest, type BotWatch,
} from "../api/bots";
import { useWords } from "../i18n";
import { BotCard } from "./BotCard";
import { isAutonomous, isWorkflowTriggerBot, watchId } from "../lib/vocab/bots";
import { filterBots, type Filter } from "./botModel";
import { EventBusCard } from "./EventBusCard";
import { AgentPriorityCard } from "./AgentPriorityCard";
import { engineName } from "./cardParts";
import { WatchEditor } from "./WatchEditor";
import { emptyForm, formToWatch, watchToForm, type WatchForm } from "./watchForm";
import { listWorkflows } from "../api/workflows";
import "../i18n/botsTexts";
import "./bots.css";
import { isComposing } from "../lib/keys";

export const REFRESH_MS = 3000;

export interface BotsProps {
  project: string | null;
  /** A bot to bring into view (its name in any letter case). */
  focusBot?: string | null;
  openMission?: (project: string, id: number) => void;
  openWorkflow?: (project: string, id: number) => void;
  /** A workflow to prepare a bot for: it watches for events and runs the workflow. */
  fromWorkflow?: number | null;
}

export const BACKBONES = ["claude", "codex", "antigravity", "grok", "dadi", "tav"];

interface Composer {
  name: string;
  engine: string;
  role: string;
  everywhere: boolean;
  form: WatchForm;
  earlier: BotWatch | null;
  watchOpen: boolean;
  turnOffRoutine: boolean;
  editing: string | null;
}

const freshComposer = (): Composer => ({
  name: "", engine: "claude", role: "", everywhere: false, form: emptyForm(), earlier: null, watchOpen: false,
  turnOffRoutine: true, editing: null,
});

/** The activity entry of a card: by owner and name on the all-projects page, else by name. */
export function activityOf(map: ActivityMap, bot: Bot): ActivityMap[string] | undefined {
  const lower = bot.name.toLowerCase();
  return (bot.owner ? map[`${bot.owner}:${lower}`] : undefined) ?? map[lower];
}

// Keeps the old entry objects where the new ones are equal as JSON.
function keepSameEntries(old: ActivityMap, next: ActivityMap): ActivityMap {
  const out: ActivityMap = {};
  for (const [key, value] of Object.entries(next))
    out[key] = old[key] && JSON.stringify(old[key]) === JSON.stringify(value) ? old[key] : value;
  return out;
}

// Keeps the shown objects where the answer equals them, so unchanged cards do not redraw.
function keepSame<T>(old: T[], next: T[], key: (item: T) => string): T[] {
  const byKey = new Map(old.map((item) => [key(item), item]));
  return next.map((item) => {
    const before = byKey.get(key(item));
    return before && JSON.stringify(before) === JSON.stringify(item) ? before : item;
  });
}

const cardKey = (bot: Bot) => `${bot.everywhere ? "shared" : (bot.owner ?? "")}|${bot.name}`;

/** Reloads on a timer while the window is visible and focused, and when it comes back. */
function usePolling(reload: () => void) {
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(() => {
    const tick = () => {
      if (document.visibilityState === "visible" && document.hasFocus()) latest.current();
    };
    const timer = window.setInterval(tick, REFRESH_MS);
    const back = () => {
      if (document.visibilityState === "visible") latest.current();
    };
    document.addEventListener("visibilitychange", back);
    window.addEventListener("focus", back);
    return () => {
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", back);
      window.removeEventListener("focus", back);
    };
  }, []);
}

const sameJson = <T,>(old: T, next: T): T => (JSON.stringify(old) === JSON.stringify(next) ? old : next);

export function Bots({ project, focusBot = null, openMission, openWorkflow, fromWorkflow = null }: BotsProps) {
  const words = useWords();
  const [bots, setBots] = useState<Bot[]>([]);
  const [activity, setActivity] = useState<ActivityMap>({});
  const [activityRead, setActivityRead] = useState(false);
  const [composer, setComposer] = useState<Composer>(freshComposer);
  const activitySequence = useRef(0);
  const [guests, setGuests] = useState<Record<string, BotGuest[]>>({});
  const [error, setError] = useState("");
  // Per engine: the model it refused, and who takes over while it is at its usage limit.
  const [refusals, setRefusals] = useState<Record<string, string>>({});
  const [standIns, setStandIns] = useState<Record<string, string>>({});
  const [filter, setFilter] = useState<Filter>("all");
  const sequence = useRef(0);

  const reload = useCallback(
    (shownError?: string) => {
      const mine = ++sequence.current;
      const mineActivity = ++activitySequence.current;
      if (shownError) setError(shownError);
      (project ? botActivity(project) : allBotActivity(null)).then(
        (map) => {
          if (mineActivity !== activitySequence.current) return;
          setActivity((old) => keepSameEntries(old, map));
          setActivityRead(true);
        },
        () => undefined,
      );
      modelRefusals().then((map) => setRefusals((old) => sameJson(old, map)), () => undefined);
      agentStandIns().then((map) => setStandIns((old) => sameJson(old, map)), () => undefined);
      (project ? listBots(project) : allBots()).then(
        (listed) => {
          if (mine !== sequence.current) return;
          const kept = listed.filter((b) => !isWorkflowTriggerBot(b));
          setBots((old) => keepSame(old, kept, cardKey));
          if (!shownError) setError("");
          for (const bot of kept) {
            const owner = bot.owner ?? project;
            if (!owner) continue;
            botGuests(owner, bot.name).then(
              (list) => setGuests((old) => (JSON.stringify(old[cardKey(bot)]) === JSON.stringify(list) ? old : { ...old, [cardKey(bot)]: list })),
              () => undefined,
            );
          }
        },
        (err: unknown) => {
          if (mine === sequence.current) setError(String(err));
        },
      );
    },
    [project],
  );

  useEffect(() => {
    setBots([]);
    setActivity({});
    setActivityRead(false);
    setGuests({});
    setError("");
    reload();
  }, [reload]);
  usePolling(reload);

  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!project || !fromWorkflow) return;
    listWorkflows(project).then(
      (flows) => {
        const flow = flows.find((w) => w.id === fromWorkflow);
        if (!flow) return;
        setComposer({
          ...freshComposer(),
          name: watchId(flow.name, flow.id),
          role: words.composerForWorkflowRole(flow.name),
          form: { ...emptyForm(), action: "workflow", workflow: String(flow.id) },
          watchOpen: true,
          turnOffRoutine: true,
        });
        nameField.current?.focus();
      },
      () => undefined,
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [project, fromWorkflow]);
  const edit = (bot: Bot) =>
    setComposer({
      name: bot.name, engine: bot.engine, role: bot.role, everywhere: bot.everywhere === true,
      form: watchToForm(bot.watch), earlier: bot.watch ?? null, watchOpen: !!bot.watch, turnOffRoutine: true, editing: bot.name,
    });
  const cancelEdit = () => setComposer(freshComposer());
  useEffect(() => {
    if (!composer.editing) return;
    const escape = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !isComposing(e) && !document.querySelector("[role=dialog][aria-modal=true]")) cancelEdit();
    };
    document.addEventListener("keydown", escape);
    return () => document.removeEventListener("keydown", escape);
  }, [composer.editing]);
  const canSubmit = composer.name.trim() !== "" && composer.role.trim() !== "";
  const submit = () => {
    if (!canSubmit) return;
    const form = composer.form;
    if (form.action === "workflow" && !(/^\d+$/.test(form.workflow) && Number(form.workflow) > 0)) {
      setError(words.composerNeedWorkflow);
      return;
    }
    const watch = formToWatch(form, composer.earlier);
    const disable = watch?.action === "workflow" && composer.turnOffRoutine && project ? true : null;
    saveBot(project ?? "", composer.name, composer.role, composer.engine, project ? composer.everywhere : true, watch, disable).then(
      () => {
        setComposer(freshComposer());
        reload();
      },
      (err: unknown) => reload(String(err)),
    );
  };
  const topicsOfOthers = bots
    .filter((b) => b.name !== composer.editing)
    .map((b) => (typeof b.watch?.emit_topic === "string" && b.watch.emit_topic ? b.watch.emit_topic : `bot.${b.name}`));
  const examples: [string, string][] = [
    ["reviewer", words.exampleReviewer],
    ["triage", words.exampleTriage],
    ["docs", words.exampleDocs],
  ];

  const counts: Record<Filter, number> = {
    all: bots.length,
    watching: filterBots(bots, "watching").length,
    workflow: filterBots(bots, "workflow").length,
    named: filterBots(bots, "named").length,
  };
  const shownFilter: Filter = filter === "workflow" && counts.workflow === 0 ? "all" : filter;
  const shown = filterBots(bots, shownFilter);
  const autonomous = bots.filter(isAutonomous).length;
  const tabs: [Filter, string][] = [
    ["all", words.botsFilterAll],
    ["watching", words.botsFilterWatching],
    ["workflow", words.botsFilterWorkflow],
    ["named", words.botsFilterNamed],
  ];

  return (
    <div className="bots-page">
      <header className="bots-head">
        <h1>
          {words.botsTitle} <span className="bots-count">{bots.length}</span>
        </h1>
        <p className="bots-lead">{words.botsLead}</p>
        {bots.length > 0 && (
          <span className="bots-pill" data-testid="autonomous-pill">
            <span className={autonomous > 0 ? "bots-dot lit" : "bots-dot"} />
            {words.botsAutonomousWatch} {autonomous}/{bots.length}
          </span>
        )}
      </header>
      <section className="bots-composer" data-tutorial="bots.1" aria-label={composer.editing ? words.composerEditing(composer.editing) : words.composerCreate}>
        {composer.editing && (
          <div className="bots-editing">
            <span>{words.composerEditing(composer.editing)}</span>
            <button onClick={cancelEdit}>{words.botCancel}</button>
          </div>
        )}
        {!composer.editing && (
          <div className="bots-examples">
            <span>{words.composerExamples}</span>
            {examples.map(([name, role]) => (
              <button key={name} onClick={() => setComposer({ ...composer, name, role })}>
                @{name}
              </button>
            ))}
          </div>
        )}
        <div className="bots-composer-row">
          <input
            ref={nameField}
            aria-label={words.composerName}
            placeholder={words.composerName}
            value={composer.name}
            readOnly={!!composer.editing}
            onChange={(e) => setComposer({ ...composer, name: e.target.value })}
          />
          <select aria-label={words.botRunsOnTip} value={composer.engine} onChange={(e) => setComposer({ ...composer, engine: e.target.value })}>
            {BACKBONES.map((engine) => (
              <option key={engine} value={engine}>
                {words.botRunsOn(engineName(engine))}
              </option>
            ))}
          </select>
          {project && (
            <label className="bots-every">
              <input type="checkbox" checked={composer.everywhere} onChange={(e) => setComposer({ ...composer, everywhere: e.target.checked })} />
              {words.composerEveryProject}
            </label>
          )}
        </div>
        <textarea
          aria-label={words.composerRole}
          placeholder={words.composerRole}
          rows={Math.min(8, Math.max(1, composer.role.split("\n").length))}
          value={composer.role}
          onChange={(e) => setComposer({ ...composer, role: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.altKey && !isComposing(e)) {
              e.preventDefault();
              submit();
            }
          }}
        />
        <button className="watch-toggle" data-tutorial="bots.2" aria-expanded={composer.watchOpen} onClick={() => setComposer({ ...composer, watchOpen: !composer.watchOpen })}>
          {words.composerWatch}
        </button>
        {composer.watchOpen && (
          <WatchEditor
            project={project}
            form={composer.form}
            onChange={(form) => setComposer((c) => ({ ...c, form }))}
            botTopics={topicsOfOthers}
            allowWorkflow={!!project}
            turnOffRoutine={composer.turnOffRoutine}
            onTurnOffRoutine={(on) => setComposer((c) => ({ ...c, turnOffRoutine: on }))}
          />
        )}
        <button className="bots-submit" disabled={!canSubmit} onClick={submit}>
          {composer.editing ? words.composerSave : words.composerCreate}
        </button>
      </section>
      {error && (
        <p className="bots-error" role="alert">
          {error}
        </p>
      )}
      {bots.length > 0 && (
        <div className="bots-filters" role="tablist">
          {tabs
            .filter(([id]) => id !== "workflow" || counts.workflow > 0)
            .map(([id, label]) => (
              <button
                key={id}
                role="tab"
                aria-selected={shownFilter === id}
                className={shownFilter === id ? "bots-tab on" : "bots-tab"}
                onClick={() => setFilter(id)}
              >
                {label} <span className="bots-tab-count">{counts[id]}</span>
              </button>
            ))}
        </div>
      )}
      {bots.length === 0 ? (
        <p className="bots-empty">{words.botsNoneYet}</p>
      ) : shown.length === 0 ? (
        <p className="bots-empty">{words.botsNoneInFilter}</p>
      ) : (
        <div className="bots-grid">
          {shown.map((bot) => (
            <BotCard
              key={cardKey(bot)}
              project={bot.owner ?? project ?? ""}
              bot={bot}
              allProjects={!project}
              guests={guests[cardKey(bot)] ?? []}
              focused={!!focusBot && focusBot.toLowerCase() === bot.name.toLowerCase()}
              changed={reload}
              activity={activityOf(activity, bot)}
              activityRead={activityRead}
              editing={composer.editing === bot.name}
              onEdit={edit}
              openMission={openMission}
              openWorkflow={openWorkflow}
              standIn={Object.hasOwn(standIns, bot.engine) ? standIns[bot.engine] : undefined}
              refusedModel={Object.hasOwn(refusals, bot.engine) ? refusals[bot.engine] : undefined}
            />
          ))}
        </div>
      )}
      {project && <EventBusCard project={project} />}
      <AgentPriorityCard />
    </div>
  );
}
