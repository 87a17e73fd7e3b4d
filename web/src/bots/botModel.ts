// Which bots the Bots page lists and under which filter.
import type { Bot } from "../api/bots";

export type Filter = "all" | "watching" | "workflow" | "named";

/** The records that stand for a workflow's own trigger are not bots of the page. */
export function isWorkflowTrigger(bot: Bot): boolean {
  return bot.workflowTrigger === true || bot.watch?.workflowTrigger === true || /^wf-\d+$/i.test(bot.name);
}

/** A bot acts on its own: a positive idle setting, or, without one, autonomy not switched off. */
export function actsOnItsOwn(bot: Bot): boolean {
  if (bot.idle !== undefined && bot.idle !== null) return bot.idle > 0;
  return bot.autonomous !== false;
}

function runsWorkflow(bot: Bot): boolean {
  return bot.watch?.action === "workflow" && typeof bot.watch.workflow === "number" && bot.watch.workflow > 0;
}

export function filterBots(bots: Bot[], filter: Filter): Bot[] {
  switch (filter) {
    case "watching":
      return bots.filter((b) => actsOnItsOwn(b) && !runsWorkflow(b));
    case "workflow":
      return bots.filter((b) => actsOnItsOwn(b) && runsWorkflow(b));
    case "named":
      return bots.filter((b) => !actsOnItsOwn(b));
    default:
      return bots;
  }
}
