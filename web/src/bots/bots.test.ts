import { describe, expect, it } from "vitest";
import type { Bot } from "../api/bots";
import { filterBots } from "./botModel";

const bot = (name: string, extra: Partial<Bot> = {}): Bot => ({ name, role: "r", engine: "claude", ...extra });

describe("which bots the page lists", () => {
  it("sorts bots into watching, workflow trigger and named only", () => {
    const bots = [
      bot("watcher"),
      bot("runner", { watch: { action: "workflow", workflow: 4 } }),
      bot("unpicked", { watch: { action: "workflow" } }),
      bot("quiet", { autonomous: false, watch: { action: "workflow", workflow: 4 } }),
    ];
    const names = (filter: Parameters<typeof filterBots>[1]) => filterBots(bots, filter).map((b) => b.name);
    expect(names("all")).toEqual(["watcher", "runner", "unpicked", "quiet"]);
    expect(names("watching")).toEqual(["watcher", "unpicked"]);
    expect(names("workflow")).toEqual(["runner"]);
    expect(names("named")).toEqual(["quiet"]);
  });
});

describe("what Run now says", () => {
  it("names a held watch, else this bot's outcome, else the first, else quiet", async () => {
    const { wordsAtOnce } = await import("../i18n");
    await import("../i18n/botsTexts");
    const { runText } = await import("./BotCard");
    const words = wordsAtOnce("en");
    expect(runText(words, "scout", { held: true, outcomes: [{ name: "Scout", outcome: "judging" }] })).toBe(
      "Another app watches this project's bots.",
    );
    const outcomes = [{ name: "wf-2", outcome: "workflow" }, { name: "Scout", outcome: "judging" }];
    expect(runText(words, "scout", { held: false, outcomes })).toBe("Ran: judging");
    expect(runText(words, "other", { held: false, outcomes })).toBe("Ran: workflow");
    expect(runText(words, "scout", { held: false, outcomes: [] })).toBe("Ran: quiet");
  });
});
