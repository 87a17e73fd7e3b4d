// Bots and workflows as every screen reads them: which bots act on their own, which
// stand for a workflow's trigger, which workflows use a bot and how, and the status line.
import type { Bot, BotActivity, BotWatch } from "../../api/bots";
import type { Workflow } from "../../api/workflows";
import type { Words } from "../../i18n";
import "../../i18n/vocabTexts";

const APPLE_EPOCH = 978307200;

/** Stored times count seconds from 2001-01-01; the page counts milliseconds from 1970. */
export function fromAppleSeconds(seconds: number): number {
  return Math.round((seconds + APPLE_EPOCH) * 1000);
}

/** The form in which two spellings of a bot's name («@Ops », «ops») are the same bot. */
export function botKey(name: string): string {
  return name.trim().replace(/^@+/, "").toLowerCase();
}

type BotLike = Pick<Bot, "name"> & Partial<Pick<Bot, "idle" | "autonomous" | "watch" | "workflowTrigger">>;

/** A positive idle setting, or, without one, autonomy not switched off. */
export function isAutonomous(bot: BotLike): boolean {
  if (bot.idle !== undefined && bot.idle !== null) return bot.idle > 0;
  return bot.autonomous !== false;
}

/** The records that stand for a workflow's own trigger rather than for a bot. */
export function isWorkflowTriggerBot(bot: BotLike): boolean {
  return bot.workflowTrigger === true || bot.watch?.workflowTrigger === true || /^wf-\d+$/i.test(bot.name);
}

export function botsTriggeringWorkflow<B extends BotLike>(bots: readonly B[], workflowId: number): B[] {
  return bots.filter((b) => isAutonomous(b) && b.watch?.action === "workflow" && b.watch.workflow === workflowId);
}

type FlowLike = Pick<Workflow, "id" | "name" | "steps"> & Partial<Pick<Workflow, "notify" | "onFail" | "routine">>;

export type BotUse = "step" | "decide" | "notify" | "onFail" | "judge";

const names = (a: unknown, name: string) => typeof a === "string" && botKey(a) === botKey(name);

/** Every way each workflow uses the bot, workflows in their order and ways in a fixed one. */
export function workflowsUsingBot(
  name: string,
  workflows: readonly FlowLike[],
  botWatch: BotWatch | null | undefined,
): { id: number; name: string; how: BotUse }[] {
  const out: { id: number; name: string; how: BotUse }[] = [];
  for (const flow of workflows) {
    const hows: BotUse[] = [];
    if (flow.steps.some((st) => st.kind === "bot" && names(st.bot, name))) hows.push("step");
    if (flow.steps.some((st) => st.kind === "decide" && names(st.bot, name))) hows.push("decide");
    if (names(flow.notify, name)) hows.push("notify");
    if (names(flow.onFail, name)) hows.push("onFail");
    if (botWatch?.workflow === flow.id) hows.push("judge");
    for (const how of hows) out.push({ id: flow.id, name: flow.name, how });
  }
  return out;
}

/** The bots a workflow asks, tells or falls back on, each once, in their first spelling. */
export function botsOfWorkflow(workflow: Pick<Workflow, "steps"> & Partial<Pick<Workflow, "notify" | "onFail">>): string[] {
  const named = [
    ...workflow.steps.filter((st) => st.kind === "bot" || st.kind === "decide").map((st) => st.bot),
    workflow.notify,
    workflow.onFail,
  ];
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of named) {
    if (typeof raw !== "string") continue;
    const bare = raw.trim().replace(/^@+/, "");
    const key = botKey(bare);
    if (key === "" || seen.has(key)) continue;
    seen.add(key);
    out.push(bare);
  }
  return out;
}

/** A scheduled workflow whose agent step first checks whether it is needed: a watching bot does that better. */
export function hasGuardedAgentStep(workflow: Pick<Workflow, "steps" | "routine">): boolean {
  return workflow.routine.kind !== "none" && workflow.steps.some((st) => st.kind === "agent" && !!st.unless?.trim());
}

/** A watch name made from a workflow's name; "watch-<index>" when nothing usable is left. */
export function watchId(name: string, index: number): string {
  const id = name.trim().toLowerCase().replace(/[^a-z0-9_]+/g, "-").replace(/^-+/, "").slice(0, 32).replace(/-+$/, "");
  return id === "" ? `watch-${index}` : id;
}

/** What a bot card says the bot is doing. */
export function botStatus(
  bot: BotLike,
  lastRun: Pick<BotActivity, "last" | "looked"> | null | undefined,
  words: Words,
  formatTime: (time: number) => string,
): string {
  if (!isAutonomous(bot)) return words.botCalled;
  if (lastRun?.last) return typeof lastRun.looked === "number" ? `${lastRun.last} (${formatTime(lastRun.looked)})` : lastRun.last;
  if (bot.idle !== undefined && bot.idle !== null) return words.botWaitsQuiet(Math.abs(bot.idle));
  return words.botActs;
}
