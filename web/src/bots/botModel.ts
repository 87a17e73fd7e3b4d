// Which bots the Bots page lists and under which filter.
import type { Bot } from "../api/bots";
import { isAutonomous } from "../lib/vocab/bots";

export type Filter = "all" | "watching" | "workflow" | "named";

function runsWorkflow(bot: Bot): boolean {
  return bot.watch?.action === "workflow" && typeof bot.watch.workflow === "number" && bot.watch.workflow > 0;
}

export function filterBots(bots: Bot[], filter: Filter): Bot[] {
  switch (filter) {
    case "watching":
      return bots.filter((b) => isAutonomous(b) && !runsWorkflow(b));
    case "workflow":
      return bots.filter((b) => isAutonomous(b) && runsWorkflow(b));
    case "named":
      return bots.filter((b) => !isAutonomous(b));
    default:
      return bots;
  }
}
