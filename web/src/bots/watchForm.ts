// The bot watch as the composer's form of plain text fields, and the two conversions
// between a saved watch and the form.
import type { BotWatch } from "../api/bots";

export type WatchAction = "judge" | "mission" | "workflow" | "say" | "alert" | "issue" | "emit";

export interface WatchForm {
  sources: string[];
  keywords: string;
  exclude_keywords: string;
  match_all: string;
  regex: string;
  debounce: string;
  every: string;
  states: string;
  target_channel: string;
  active_hours: string;
  min_matches: string;
  emit_topic: string;
  probe: string;
  action: WatchAction;
  workflow: string;
  paths: string;
  refs: string;
  remote_every: string;
  topics: string;
  channels: string;
  urls: string;
  web_every: string;
  cooldown: string;
  probe_every: string;
  stall_minutes: string;
}

export const WATCH_SOURCES = [
  "channels", "issues", "merges", "missions", "mail", "crm", "calendar", "docs", "workflows", "runs", "alerts",
  "events", "files", "refs", "github", "probe", "web",
] as const;
export const STATE_SOURCES = ["missions", "issues", "github", "runs"];
export const RUN_STATES = ["finished", "failed", "attention"] as const;
export const APP_TOPICS = [
  "mission.finished", "mission.merged", "mission.blocked", "mission.stuck", "mission.aborted", "merge.check_failed",
  "workflow.succeeded", "workflow.failed", "workflow.skipped", "issue.created", "issue.status_changed", "alert.raised",
];
const ACTIONS: WatchAction[] = ["mission", "workflow", "say", "alert", "issue", "emit"];

export interface Preset {
  id: string;
  sources: string[];
  action: WatchAction;
  cooldown: number;
  stall?: number;
}

export const PRESETS: Preset[] = [
  { id: "missions", sources: ["missions"], action: "mission", cooldown: 300, stall: 30 },
  { id: "mail", sources: ["mail"], action: "judge", cooldown: 180 },
  { id: "workflows", sources: ["workflows"], action: "mission", cooldown: 180 },
  { id: "files", sources: ["files"], action: "judge", cooldown: 300 },
  { id: "crm", sources: ["crm"], action: "judge", cooldown: 600 },
  { id: "events", sources: ["events"], action: "judge", cooldown: 60 },
  { id: "probe", sources: ["probe"], action: "mission", cooldown: 180 },
];

export function emptyForm(): WatchForm {
  return {
    sources: [], keywords: "", exclude_keywords: "", match_all: "", regex: "", debounce: "", every: "", states: "",
    target_channel: "", active_hours: "", min_matches: "", emit_topic: "", probe: "", action: "judge", workflow: "",
    paths: "", refs: "", remote_every: "", topics: "", channels: "", urls: "", web_every: "", cooldown: "",
    probe_every: "", stall_minutes: "",
  };
}

/** Picking a preset: its sources, action and timing; the fields it does not keep cleared. */
export function applyPreset(form: WatchForm, preset: Preset): WatchForm {
  return {
    ...form,
    sources: [...preset.sources],
    probe: "", paths: "", topics: "", channels: "", urls: "", web_every: "", workflow: "", probe_every: "",
    action: preset.action,
    cooldown: String(preset.cooldown),
    stall_minutes: preset.stall ? String(preset.stall) : "",
  };
}

const list = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
const digitsOf = (value: unknown): string => (typeof value === "number" && Number.isFinite(value) ? String(value) : "");

export function watchToForm(watch: BotWatch | null | undefined): WatchForm {
  const form = emptyForm();
  if (!watch) return form;
  const known = new Set<string>(WATCH_SOURCES);
  const sources = list(watch.sources).filter((s) => known.has(s));
  const add = (s: string) => {
    if (!sources.includes(s)) sources.push(s);
  };
  if (typeof watch.probe === "string" && watch.probe.trim()) add("probe");
  if (list(watch.urls).length > 0) add("web");
  if (list(watch.refs).length > 0) add("refs");
  form.sources = sources;
  for (const key of ["keywords", "exclude_keywords", "match_all", "states", "paths", "refs", "topics", "channels"] as const)
    form[key] = list(watch[key]).join(", ");
  form.urls = list(watch.urls).join("\n");
  const action = typeof watch.action === "string" ? watch.action : "";
  form.action = (ACTIONS as string[]).includes(action) ? (action as WatchAction) : "judge";
  form.workflow = form.action === "workflow" ? digitsOf(watch.workflow) : "";
  const minutes = (value: unknown) => (typeof value === "number" ? String(Math.round(value / 60)) : "");
  form.remote_every = minutes(watch.remote_every);
  form.web_every = minutes(watch.web_every);
  for (const key of ["regex", "target_channel", "active_hours", "emit_topic", "probe"] as const)
    form[key] = typeof watch[key] === "string" ? (watch[key] as string) : "";
  for (const key of ["debounce", "every", "min_matches", "cooldown", "probe_every", "stall_minutes"] as const)
    form[key] = digitsOf(watch[key]);
  return form;
}

const split = (text: string) =>
  text
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s.length > 0);
const unique = (items: string[]) => items.filter((item, i) => items.indexOf(item) === i);
/** The digits of a field as a number; none when it holds none. */
function digits(text: string): number | null {
  const only = text.replace(/[^0-9]/g, "");
  return only ? Number(only) : null;
}

/**
 * The watch the form asks for, starting from the bot's earlier watch so keys the
 * editor does not know survive; null when a new bot's form sets nothing.
 */
export function formToWatch(form: WatchForm, earlier: BotWatch | null | undefined): BotWatch | null {
  const keywords = split(form.keywords);
  const exclude = split(form.exclude_keywords);
  const mustWords = split(form.match_all);
  const regex = form.regex.trim();
  const debounceDigits = digits(form.debounce);
  const debounce = debounceDigits === null ? null : Math.min(3600, Math.max(5, debounceDigits));
  const everyDigits = digits(form.every);
  const every = everyDigits === null ? null : Math.max(60, everyDigits);
  const minDigits = digits(form.min_matches);
  const minMatches = minDigits === null ? null : Math.min(50, Math.max(1, minDigits));
  const picked = (s: string) => form.sources.includes(s);
  const probe = picked("probe") ? form.probe.trim() : "";
  const urls = picked("web")
    ? unique(form.urls.split("\n").map((l) => l.trim()).filter((l) => /^https?:\/\/\S+/i.test(l))).slice(0, 20)
    : [];
  const refs = picked("refs") ? unique(split(form.refs)).slice(0, 20) : [];
  const webDigits = digits(form.web_every);
  const webEvery = webDigits === null ? null : Math.max(5, webDigits);
  const remoteDigits = digits(form.remote_every);
  const remoteEvery = remoteDigits === null ? null : Math.max(2, remoteDigits);
  const sources = WATCH_SOURCES.filter(
    (s) => picked(s) && !(s === "probe" && !probe) && !(s === "web" && urls.length === 0) && !(s === "refs" && refs.length === 0),
  );
  const paths = picked("files") ? split(form.paths) : [];
  const topics = picked("events") ? split(form.topics) : [];
  const channels = picked("channels") ? split(form.channels).map((c) => c.replace(/^#+/, "")).filter((c) => c) : [];
  const states = STATE_SOURCES.some(picked) ? split(form.states).map((s) => s.toLowerCase()) : [];
  const target = form.action === "say" ? form.target_channel.trim().replace(/^#+/, "") : "";
  const emitTopic = form.action === "emit" ? form.emit_topic.trim() : "";
  const activeHours = form.active_hours.trim();

  const setsNothing =
    sources.length === 0 && !probe && urls.length === 0 && form.action === "judge" && keywords.length === 0 &&
    exclude.length === 0 && mustWords.length === 0 && !regex && debounce === null && every === null &&
    states.length === 0 && !target && !emitTopic && !activeHours && !(minMatches !== null && minMatches > 1);
  if (!earlier && setsNothing) return null;

  const watch: BotWatch = { ...(earlier ?? {}) };
  const put = (key: string, value: unknown, present: boolean) => {
    if (present) watch[key] = value;
    else delete watch[key];
  };
  watch.sources = [...sources];
  watch.keywords = keywords;
  watch.probe = probe;
  watch.action = form.action;
  for (const key of ["cooldown", "probe_every", "stall_minutes"] as const) {
    const n = digits(form[key]);
    put(key, n, n !== null);
  }
  put("exclude_keywords", exclude, exclude.length > 0);
  put("match_all", mustWords, mustWords.length > 0);
  put("regex", regex, regex.length > 0);
  put("debounce", debounce, debounce !== null);
  put("every", every, every !== null);
  put("states", states, states.length > 0);
  put("target_channel", target, target.length > 0);
  put("emit_topic", emitTopic, emitTopic.length > 0);
  put("active_hours", activeHours, activeHours.length > 0);
  put("min_matches", minMatches, minMatches !== null && minMatches > 1);
  put("paths", paths, paths.length > 0);
  put("topics", topics, topics.length > 0);
  put("channels", channels, channels.length > 0);
  put("urls", urls, urls.length > 0);
  put("web_every", webEvery === null ? null : webEvery * 60, urls.length > 0 && webEvery !== null);
  put("refs", refs, refs.length > 0);
  put("remote_every", remoteEvery === null ? null : remoteEvery * 60, refs.length > 0 && remoteEvery !== null);
  const workflow = digits(form.workflow);
  put("workflow", workflow, form.action === "workflow" && workflow !== null && workflow > 0);
  return watch;
}

/** A workflow trigger's sources, in the order its editor shows them. */
export const TRIGGER_SOURCES = [
  "refs", "files", "github", "web", "events", "probe", "issues", "merges", "missions", "channels", "mail", "crm",
  "calendar", "docs", "workflows", "alerts",
] as const;

/**
 * The trigger a trigger form stands for, from the saved trigger's keys: a watch without
 * an action, none when no source survives; its web interval also serves GitHub.
 */
export function formToTrigger(form: WatchForm, saved: BotWatch | null | undefined): BotWatch | null {
  const allowed = new Set<string>(TRIGGER_SOURCES);
  const trigger = formToWatch({ ...form, sources: form.sources.filter((s) => allowed.has(s)), action: "judge", workflow: "" }, saved ?? {});
  if (!trigger) return null;
  delete trigger.action;
  delete trigger.workflow;
  const sources = trigger.sources ?? [];
  if (sources.length === 0) return null;
  trigger.sources = TRIGGER_SOURCES.filter((s) => sources.includes(s));
  const webDigits = digits(form.web_every);
  if (sources.includes("github") && !sources.includes("web")) {
    if (webDigits === null) delete trigger.web_every;
    else trigger.web_every = Math.max(5, webDigits) * 60;
  }
  return trigger;
}

/** A topic chip: removes the topic from the list, or appends it. */
export function toggleTopic(topics: string, topic: string): string {
  const items = split(topics);
  const at = items.findIndex((t) => t.toLowerCase() === topic.toLowerCase());
  if (at >= 0) items.splice(at, 1);
  else items.push(topic);
  return items.join(", ");
}
