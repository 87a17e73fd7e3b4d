// The parts of a bot card that show its activity: the meta row, the thought line, the
// watch timing line, the engine comparison panels and "Check now".
import { useEffect, useState } from "react";
import type { Bot, BotActivity, WatchCheck } from "../api/bots";
import { listWorkflows, type WorkflowListEntry } from "../api/workflows";
import { useWords, type Words } from "../i18n";
import { botStatus, workflowsUsingBot } from "../lib/vocab/bots";

const ENGINE_NAMES: Record<string, string> = {
  claude: "Claude", codex: "Codex", antigravity: "Antigravity", grok: "Grok", muse: "Voru", dadi: "Voru", tav: "TAV",
};

export function engineName(engine: string): string {
  return ENGINE_NAMES[engine] ?? engine;
}

/** Hours and minutes, minutes and seconds, or seconds. */
export function elapsedText(words: Words, ms: number): string {
  const korean = words.language === "ko";
  const [h, m, s] = korean ? ["시간", "분", "초"] : ["h", "m", "s"];
  const total = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours > 0) return `${hours}${h} ${minutes}${m}`;
  if (minutes > 0) return `${minutes}${m} ${seconds}${s}`;
  return `${seconds}${s}`;
}

/** "Check now" when due, the time of day when today, else month, day and time. */
export function nextCheckText(words: Words, at: number, now = Date.now()): string {
  if (at <= now) return words.botCheckNow;
  const when = new Date(at);
  const today = new Date(now);
  const time = when.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
  if (when.toDateString() === today.toDateString()) return time;
  return `${when.toLocaleDateString(undefined, { month: "short", day: "numeric" })} ${time}`;
}

/** What "Check now" says: the signal count, filtered lines and the check command's exit. */
export function checkText(words: Words, check: WatchCheck): string {
  const parts = [check.lines.length > 0 ? words.botNewSignals(check.lines.length) : words.botNoSignals];
  if (check.filtered > 0) parts.push(words.botFilteredOut(check.filtered));
  if (check.probed !== null && check.probed !== undefined) parts.push(words.botProbeExited(check.probed));
  return parts.join(", ");
}

function useSecondTicks(on: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!on) return;
    const timer = window.setInterval(() => {
      if (document.visibilityState === "visible" && document.hasFocus()) setNow(Date.now());
    }, 1000);
    return () => window.clearInterval(timer);
  }, [on]);
  return now;
}

export function MetaRow({ activity, read, direct, shared, openMission }: {
  activity: BotActivity | undefined;
  read: boolean;
  direct: boolean;
  shared: boolean;
  openMission?: (project: string, id: number) => void;
}) {
  const words = useWords();
  const [open, setOpen] = useState(false);
  const inFlight = activity?.judgment_in_flight;
  const now = useSecondTicks(inFlight !== undefined);
  const busy = activity?.busy ?? 0;
  const missions = activity?.open ?? [];
  useEffect(() => {
    if (missions.length === 0) setOpen(false);
  }, [missions.length]);
  if (!read && busy === 0 && inFlight === undefined && !direct) return null;
  const worked = activity?.total?.worked ?? 0;
  const merged = activity?.total?.merged ?? 0;
  const finished = activity?.record?.finished ?? 0;
  const weekMerged = activity?.record?.merged ?? 0;
  const slowMs = activity?.slow_ms ?? 0;
  const slow = inFlight !== undefined && slowMs > 0 && now - inFlight >= slowMs;
  const groups: { project: string; name: string; items: typeof missions }[] = [];
  for (const m of missions) {
    const last = groups[groups.length - 1];
    if (last && last.project === m.project) last.items.push(m);
    else groups.push({ project: m.project, name: m.name, items: [m] });
  }
  return (
    <div className="bot-meta" data-testid="bot-meta">
      {inFlight !== undefined && (
        <span className={slow ? "bot-chip slow" : "bot-chip"} title={slow ? words.botJudgingSlowTip : words.botJudgingTip}>
          {words.botJudging(elapsedText(words, now - inFlight))}
        </span>
      )}
      {direct && <span className="bot-chip">{words.botActsDirectly}</span>}
      {read && (
        <>
          <span className={worked === 0 ? "bot-chip dim" : "bot-chip"} title={words.botWorkedTip(worked, merged)}>
            {worked === 1 && words.language !== "ko" ? words.botWorkedOnce : words.botWorked(worked)}
          </span>
          <span className={finished === 0 ? "bot-chip dim" : "bot-chip"} title={words.botRecordTip(7, finished, weekMerged)}>
            {words.botRecord(finished, weekMerged)}
          </span>
        </>
      )}
      {busy > 0 && (
        <button
          className="bot-chip"
          disabled={missions.length === 0}
          aria-expanded={open}
          title={shared ? words.botOpenSharedTip : undefined}
          onClick={() => setOpen(!open)}
        >
          {words.botOpenMissions(busy)}
        </button>
      )}
      {open && (
        <div className="bot-open-missions">
          {groups.map((g) => (
            <div key={`${g.project}-${g.items[0].id}`}>
              <span className="bot-open-project">{g.name}</span>
              {g.items.map((m) => (
                <button key={m.id} onClick={() => openMission?.(m.project, m.id)}>
                  {m.ticket ? `${m.ticket} ` : ""}
                  {m.title || `#${m.id}`}
                </button>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function ThoughtLine({ bot, activity, own, relative }: {
  bot: Bot;
  activity: BotActivity | undefined;
  own: boolean;
  relative: (ms: number) => string;
}) {
  const words = useWords();
  const text = botStatus(bot, activity, words, relative);
  const took = own && activity?.last && activity.took_ms !== undefined ? activity.took_ms : undefined;
  const slow = took !== undefined && (activity?.slow_ms ?? 0) > 0 && took >= (activity?.slow_ms ?? 0);
  return (
    <p className="bot-thought" data-testid="bot-thought">
      <span className={own ? "bots-dot lit" : "bots-dot"} aria-label={own ? words.botActs : words.botCalled} />
      <span>{text}</span>
      {took !== undefined && (
        <span className={slow ? "bot-took slow" : "bot-took"} title={slow ? words.botTookSlowTip : undefined}>
          {" "}
          {words.botTook(elapsedText(words, took))}
        </span>
      )}
    </p>
  );
}

export function TimingLine({ activity }: { activity: BotActivity | undefined }) {
  const words = useWords();
  if (!activity) return null;
  const parts: { text: string; tip?: string }[] = [];
  if (activity.trigger) parts.push({ text: words.botWokeOn(activity.trigger) });
  if (activity.saved_judgments) parts.push({ text: words.botSaved(activity.saved_judgments) });
  if (activity.skipped_ticks) parts.push({ text: words.botSkipped(activity.skipped_ticks) });
  if (activity.next_check !== undefined)
    parts.push({ text: words.botNextCheck(nextCheckText(words, activity.next_check)), tip: new Date(activity.next_check).toLocaleString() });
  if (parts.length === 0) return null;
  return (
    <p className="bot-timing" data-testid="bot-timing">
      {parts.map((p) => (
        <span key={p.text} title={p.tip}>
          {p.text}
        </span>
      ))}
    </p>
  );
}

const SOURCE_NAMES: Record<string, [string, string]> = {
  channels: ["Channels", "채널"], issues: ["Issues", "이슈"], merges: ["Merges", "병합"], missions: ["Stalled missions", "멈춘 미션"],
  mail: ["Mail", "메일"], crm: ["CRM", "CRM"], calendar: ["Calendar", "캘린더"], docs: ["Documents", "문서"],
  workflows: ["Workflows", "워크플로"], runs: ["Workflow run results", "워크플로 실행 결과"], alerts: ["Alerts", "알림"],
  events: ["Events", "이벤트"], files: ["Changed files", "바뀐 파일"], refs: ["Git refs", "Git 참조"], github: ["GitHub", "GitHub"],
  probe: ["Check command", "확인 명령"], web: ["Web pages", "웹 페이지"],
};
const ORDER = Object.keys(SOURCE_NAMES);
const DEFAULT_SOURCES = ["channels", "issues", "merges", "docs", "workflows"];

const strings = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

/** The "Watches" row: the sources' names, then one chip per filter. */
export function watchFacts(words: Words, bot: Bot, own: boolean): { sources: string; chips: string[] } {
  const ko = words.language === "ko";
  if (!own) return { sources: words.botActsOnlyWhenCalled, chips: [] };
  const w = bot.watch ?? {};
  const picked = new Set(strings(w.sources));
  if (typeof w.probe === "string" && w.probe.trim()) picked.add("probe");
  if (strings(w.urls).length > 0) picked.add("web");
  if (strings(w.refs).length > 0) picked.add("refs");
  const shown = ORDER.filter((s) => picked.has(s));
  const names = (shown.length > 0 ? shown : DEFAULT_SOURCES).map((s) => SOURCE_NAMES[s][ko ? 1 : 0]);
  const chips: string[] = [];
  const channels = strings(w.channels);
  if (channels.length) chips.push(channels.map((c) => `#${c}`).join(", "));
  if (strings(w.topics).length) chips.push(`topics: ${strings(w.topics).join(", ")}`);
  if (strings(w.paths).length) chips.push(`paths: ${strings(w.paths).join(", ")}`);
  const urls = strings(w.urls);
  if (urls.length) {
    const bare = urls.slice(0, 2).map((u) => u.replace(/^https?:\/\//i, "").replace(/\/$/, ""));
    const more = urls.length > 2 ? ` +${urls.length - 2}` : "";
    chips.push(`web: ${bare.join(", ")}${more}, ${typeof w.web_every === "number" ? Math.round(w.web_every / 60) : 60}m`);
  }
  if (typeof w.probe === "string" && w.probe.trim()) {
    const probe = w.probe.trim();
    chips.push(`probe: ${probe.length > 36 ? `${probe.slice(0, 35)}…` : probe}`);
  }
  if (strings(w.keywords).length) chips.push(`kw: ${strings(w.keywords).join(", ")}`);
  if (strings(w.match_all).length) chips.push(`all: ${strings(w.match_all).join(" & ")}`);
  if (typeof w.regex === "string" && w.regex) chips.push(`/${w.regex}/`);
  if (typeof w.debounce === "number" && w.debounce >= 5) chips.push(`debounce: ${w.debounce}s`);
  if (typeof w.every === "number" && w.every >= 60) chips.push(`every: ${w.every}s`);
  return { sources: names.join(", "), chips };
}

/** The "How to reach" chips, each with its example. */
const REACH_KOREAN: Record<string, string> = {
  "@name in a channel": "채널에서 @이름", "Mail subject @name": "메일 제목 @이름", "Copy link": "링크 복사",
  "Doc comment @name": "문서 댓글 @이름", "CRM note @name": "CRM 메모 @이름", "Event title @name": "이벤트 제목 @이름",
  Webhook: "웹훅", "Agents' bot_ask": "에이전트의 bot_ask", "Hand over on the phone": "휴대폰에서 넘기기",
};

/** A reach chip's label in the UI language (the chips are built with their English labels). */
export function reachLabel(label: string, korean: boolean): string {
  return korean ? (REACH_KOREAN[label] ?? label) : label;
}

export function reachChips(bot: Bot, project: string): { label: string; example: string }[] {
  const mention = `@${bot.name}`;
  const w = bot.watch ?? {};
  const chips = [
    { label: "@name in a channel", example: `${mention} …` },
    { label: "Zoderiz UD", example: `${mention} …` },
    { label: "Mail subject @name", example: `Subject: ${mention} …` },
    { label: "Copy link", example: deepLink(bot.name, project) },
    { label: "Doc comment @name", example: `${mention} …` },
    { label: "CRM note @name", example: `${mention} …` },
    { label: "Event title @name", example: `${mention} …` },
  ];
  if (strings(w.sources).includes("events"))
    chips.push({ label: "Webhook", example: `POST /hook/v1/${project}/<token> {"topic":"deploy.failed","message":"..."}` });
  chips.push({ label: "Agents' bot_ask", example: `bot_ask ${mention} "..."` });
  chips.push({ label: "Hand over on the phone", example: mention });
  return chips;
}

export function deepLink(name: string, project: string): string {
  return `brindlemor://bot/${encodeURIComponent(name)}?ask=&project=${encodeURIComponent(project)}`;
}

interface FlowCache {
  at: number;
  list: Promise<WorkflowListEntry[]>;
}
// Workflow names for every card of the page: at most 64 projects, each read kept 30 s.
const flowCache = new Map<string, FlowCache>();
const FLOW_CACHE_MS = 30000;

export function cachedWorkflows(project: string): Promise<WorkflowListEntry[]> {
  const now = Date.now();
  const kept = flowCache.get(project);
  if (kept && now - kept.at < FLOW_CACHE_MS) return kept.list;
  const list = listWorkflows(project);
  flowCache.delete(project);
  flowCache.set(project, { at: now, list });
  while (flowCache.size > 64) flowCache.delete(flowCache.keys().next().value as string);
  list.catch(() => flowCache.delete(project));
  return list;
}

export type FlowUse = "watch" | "referred" | "step" | "decide" | "notify" | "onFail";

/** The workflows that use the bot, each once, with how; numbers the list does not hold stay as missing. */
export function workflowUses(bot: Bot, own: boolean, flows: WorkflowListEntry[]): { id: number; use: FlowUse }[] {
  const out: { id: number; use: FlowUse }[] = [];
  const seen = new Set<number>();
  const add = (id: number, use: FlowUse) => {
    if (!seen.has(id)) {
      seen.add(id);
      out.push({ id, use });
    }
  };
  const w = bot.watch ?? {};
  if (own && w.action === "workflow" && typeof w.workflow === "number" && w.workflow > 0) add(w.workflow, "watch");
  const referred = typeof bot.referred_workflow === "number" ? bot.referred_workflow : bot.workflow;
  if (typeof referred === "number" && referred > 0) add(referred, "referred");
  // A workflow shows once, with the first of the ways it uses the bot.
  for (const use of workflowsUsingBot(bot.name, flows, null)) if (use.how !== "judge") add(use.id, use.how);
  return out;
}

/** The engine turned its model away: what it refused, and a way to the setting that chose it. */
export function RefusalPanel({ engine, model, onOpenEditor }: { engine: string; model: string; onOpenEditor?: () => void }) {
  const words = useWords();
  const name = engineName(engine);
  return (
    <div className="bot-panel warn" role="alert" data-testid="model-refusal">
      <span>{model ? words.botRefusedModel(name, model) : words.botRefusedModelUnnamed(name)}</span>
      <span>{words.botRefusalFix}</span>
      {onOpenEditor && (
        <button type="button" onClick={onOpenEditor}>
          {words.botOpenEditor}
        </button>
      )}
    </div>
  );
}

export function WorkflowsItUses({ project, bot, own, openWorkflow }: {
  project: string;
  bot: Bot;
  own: boolean;
  openWorkflow?: (project: string, id: number) => void;
}) {
  const words = useWords();
  const [flows, setFlows] = useState<WorkflowListEntry[] | null>(null);
  useEffect(() => {
    if (!project) return;
    let live = true;
    cachedWorkflows(project).then((list) => live && setFlows(list), () => undefined);
    return () => {
      live = false;
    };
  }, [project]);
  const uses = workflowUses(bot, own, flows ?? []);
  const how: Record<FlowUse, string> = {
    watch: words.botUseWatch, referred: words.botUseWatch, step: words.botUseStep, decide: words.botUseDecides,
    notify: words.botUseNotify, onFail: words.botUseOnFail,
  };
  if (uses.length === 0) return flows ? <span>{words.botUsesNone}</span> : null;
  return (
    <>
      {uses.map(({ id, use }) => {
        const flow = flows?.find((f) => f.id === id);
        if (flows && !flow)
          return (
            <span key={id} className="bot-chip warn" title={words.botWorkflowMissing(id)}>
              {words.botWorkflowChipBare(id)}
            </span>
          );
        const label = flow ? words.botWorkflowChip(id, flow.name) : words.botWorkflowChipBare(id);
        return openWorkflow ? (
          <button key={id} type="button" className="bot-chip" title={how[use]} onClick={() => openWorkflow(project, id)}>
            {label} ↗
          </button>
        ) : (
          <span key={id} className="bot-chip" title={how[use]}>
            {label}
          </span>
        );
      })}
    </>
  );
}
