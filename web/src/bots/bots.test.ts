import { describe, expect, it } from "vitest";
import type { Bot } from "../api/bots";
import { actsOnItsOwn, filterBots, isWorkflowTrigger } from "./botModel";

const bot = (name: string, extra: Partial<Bot> = {}): Bot => ({ name, role: "r", engine: "claude", ...extra });

describe("which bots the page lists", () => {
  it("leaves out the records that stand for workflow triggers", () => {
    const cases: [Bot, boolean][] = [
      [bot("wf-12"), true],
      [bot("WF-3"), true],
      [bot("wf-x"), false],
      [bot("scout", { workflowTrigger: true }), true],
      [bot("scout", { watch: { workflowTrigger: true } }), true],
      [bot("scout"), false],
    ];
    for (const [b, trigger] of cases) expect(isWorkflowTrigger(b), JSON.stringify(b)).toBe(trigger);
  });

  it("reads acting on its own from the idle sign first, then from autonomous", () => {
    const cases: [Partial<Bot>, boolean][] = [
      [{}, true],
      [{ autonomous: false }, false],
      [{ idle: 30, autonomous: false }, true],
      [{ idle: -30 }, false],
      [{ idle: 0 }, false],
      [{ idle: null, autonomous: false }, false],
    ];
    for (const [extra, own] of cases) expect(actsOnItsOwn(bot("b", extra)), JSON.stringify(extra)).toBe(own);
  });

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
