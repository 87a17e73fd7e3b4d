// The bot commands of one project: the bots and their switches, asking them for work,
// removing them, their guests and the project's event bus.
import type { Json } from "../shell/bridge";
import { invokeCommand } from "./framework";

export interface BotWatch {
  sources?: string[];
  action?: string;
  workflow?: number;
  workflowTrigger?: boolean;
  [key: string]: unknown;
}

export interface Bot {
  name: string;
  role: string;
  engine: string;
  created?: number;
  everywhere?: boolean;
  autonomous?: boolean;
  idle?: number | null;
  muted?: boolean;
  watch?: BotWatch;
  owner?: string;
  owner_name?: string;
  workflowTrigger?: boolean;
  [key: string]: unknown;
}

export interface BotEvent {
  id: number;
  time: number;
  topic: string;
  source: string;
  message: string;
  ref?: string;
  bot?: string;
}

export interface GuestRequest {
  mission: number;
  title: string;
  state: string;
  asked: string;
}

export interface BotGuest {
  id: string;
  name: string;
  bot: string;
  project: string;
  joined: string;
  seen: string;
  requests: GuestRequest[];
}

/** Engine id to the model it last turned away ("" when the refusal named none). */
export const modelRefusals = () => invokeCommand("model_refusals", {}) as Promise<Record<string, string>>;
/** Engine id at its usage limit to the engine that takes its work over. */
export const agentStandIns = () => invokeCommand("agent_stand_ins", {}) as Promise<Record<string, string>>;

export const listBots = (project: string) => invokeCommand("bots", { project }) as Promise<Bot[]>;
export const allBots = () => invokeCommand("all_bots", {}) as Promise<Bot[]>;
export const setBotWatching = (project: string, name: string, on: boolean) =>
  invokeCommand("set_bot_watching", { project, name, on }) as Promise<Bot>;
export const askBot = (project: string, name: string, text: string) =>
  invokeCommand("ask_bot", { project, name, text, reference: null, worktree: null }) as Promise<Json>;
export const removeBot = (project: string, name: string) =>
  invokeCommand("remove_bot", { project, name }) as Promise<boolean>;
export const botGuests = (project: string, name: string) =>
  invokeCommand("bot_guests", { project, name }) as Promise<BotGuest[]>;
export const stopBotShare = (project: string, name: string, guest: string) =>
  invokeCommand("stop_bot_share", { project, name, guest }) as Promise<number>;
export const botEvents = (project: string, topic: string | null, limit: number | null) =>
  invokeCommand("bot_events", { project, topic, limit }) as Promise<BotEvent[]>;
export const emitBotEvent = (project: string, topic: string, message: string, reference: string | null) =>
  invokeCommand("emit_bot_event", { project, topic, message, reference, source: null }) as Promise<BotEvent>;

export interface WatchRun {
  held: boolean;
  outcomes: { name: string; outcome: string }[];
}

export const triggerBotWatch = (project: string, name: string) =>
  invokeCommand("trigger_bot_watch", { project, name }) as Promise<WatchRun>;

export interface OpenMission {
  project: string;
  name: string;
  id: number;
  ticket?: string;
  title: string;
}

export interface SpeedComparison {
  from_engine: string;
  before_avg_ms: number;
  after_avg_ms: number;
  after_runs: number;
  still_slow: boolean;
}

/** What a bot's watch did lately, as the bots screen shows it. */
export interface BotActivity {
  busy: number;
  last?: string;
  looked?: number;
  trigger?: string;
  next_check?: number;
  filtered_count?: number;
  saved_judgments?: number;
  skipped_ticks?: number;
  judgment_in_flight?: number;
  took_ms?: number;
  slow_ms?: number;
  slow_runs?: number;
  faster_engine?: string;
  speed_comparison?: SpeedComparison;
  open?: OpenMission[];
  total?: { worked: number; merged: number };
  record?: { finished: number; merged: number };
}

export type ActivityMap = Record<string, BotActivity>;

export const botActivity = (project: string) => invokeCommand("bot_activity", { project }) as Promise<ActivityMap>;
export const allBotActivity = (project: string | null) =>
  invokeCommand("all_bot_activity", { project }) as Promise<ActivityMap>;

/** What a bot's watch would see now ("Check now"), without waking it. */
export interface WatchCheck {
  lines: string[];
  filtered: number;
  probed: number | null;
  first: boolean;
  direct: boolean;
  action: string;
  workflow?: number;
  saved_judgments?: number;
  skipped_ticks?: number;
  next_check?: number;
}

export const checkBotWatch = (project: string, name: string) =>
  invokeCommand("check_bot_watch", { project, name }) as Promise<WatchCheck>;

export const saveBot = (
  project: string,
  name: string,
  role: string,
  engine: string,
  everywhere: boolean,
  watch: BotWatch | null,
  disableRoutine: boolean | null,
) => invokeCommand("save_bot", { project, name, role, engine, everywhere, watch: watch as Json, disableRoutine }) as Promise<Bot>;

export const askBotAbout = (project: string, name: string, text: string, reference: string | null, worktree: string | null) =>
  invokeCommand("ask_bot", { project, name, text, reference, worktree }) as Promise<Json>;
// A project's webhook address as bot_webhook hands it out.
export interface WebhookAddress {
  url: string;
  relayUrl?: string;
  curl: string;
  listening: boolean;
  allowPrivileged: boolean;
}

export const botWebhook = (project: string, renew: boolean | null, allowPrivileged: boolean | null) =>
  invokeCommand("bot_webhook", { project, renew, allowPrivileged }) as Promise<WebhookAddress>;
