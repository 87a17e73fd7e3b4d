import { describe, expect, it } from "vitest";
import type { Bot } from "../../api/bots";
import type { Workflow } from "../../api/workflows";
import { wordsAtOnce } from "../../i18n";
import {
  botKey, botStatus, botsOfWorkflow, botsTriggeringWorkflow, fromAppleSeconds, hasGuardedAgentStep, isAutonomous,
  isWorkflowTriggerBot, watchId, workflowsUsingBot,
} from "./bots";

const en = wordsAtOnce("en");
const bot = (over: Partial<Bot>): Bot => ({ name: "ops", role: "", engine: "claude", ...over });
const flow = (over: Partial<Workflow>): Workflow => ({ id: 1, name: "Flow", steps: [], routine: { kind: "none" }, created: 0, ...over });

describe("bot vocabulary", () => {
  it("converts stored 2001 seconds to page milliseconds, rounding", () => {
    expect(fromAppleSeconds(0)).toBe(978307200000);
    expect(fromAppleSeconds(1.0004)).toBe(978307201000);
    expect(fromAppleSeconds(-978307200)).toBe(0);
  });

  it("keys bot names the same way however they are written", () => {
    expect([botKey("  @@Ops "), botKey("ops"), botKey("@")]).toEqual(["ops", "ops", ""]);
  });

  it.each([
    [{}, true],
    [{ autonomous: false }, false],
    [{ idle: 0, autonomous: true }, false],
    [{ idle: -30 }, false],
    [{ idle: 15, autonomous: false }, true],
    [{ idle: null, autonomous: false }, false],
  ])("tells whether %j acts on its own", (over, own) => expect(isAutonomous(bot(over))).toBe(own));

  it.each([
    [{ name: "wf-12" }, true],
    [{ name: "WF-3" }, true],
    [{ name: "wf-" }, false],
    [{ name: "wf-12x" }, false],
    [{ workflowTrigger: true }, true],
    [{ watch: { workflowTrigger: true } }, true],
    [{}, false],
  ])("tells whether %j stands for a workflow's trigger", (over, trigger) => expect(isWorkflowTriggerBot(bot(over))).toBe(trigger));

  it("finds the autonomous bots whose watch runs a workflow", () => {
    const bots = [
      bot({ name: "a", watch: { action: "workflow", workflow: 4 } }),
      bot({ name: "b", watch: { action: "workflow", workflow: 4 }, autonomous: false }),
      bot({ name: "c", watch: { action: "judge", workflow: 4 } }),
      bot({ name: "d", watch: { action: "workflow", workflow: 5 } }),
    ];
    expect(botsTriggeringWorkflow(bots, 4).map((b) => b.name)).toEqual(["a"]);
  });

  it("lists every way each workflow uses a bot, in a fixed order", () => {
    const flows = [
      flow({ id: 1, name: "One", steps: [{ kind: "decide", bot: "@Ops" }, { kind: "bot", bot: "ops" }], onFail: " ops" }),
      flow({ id: 2, name: "Two", steps: [{ kind: "shell", command: "make" }], notify: "other" }),
      flow({ id: 3, name: "Three", notify: "@OPS" }),
    ];
    expect(workflowsUsingBot("ops", flows, { action: "workflow", workflow: 2 })).toEqual([
      { id: 1, name: "One", how: "step" },
      { id: 1, name: "One", how: "decide" },
      { id: 1, name: "One", how: "onFail" },
      { id: 2, name: "Two", how: "judge" },
      { id: 3, name: "Three", how: "notify" },
    ]);
    expect(workflowsUsingBot("ops", flows, null)).toHaveLength(4);
  });

  it("names a workflow's bots once each, trimmed and without at signs", () => {
    const w = flow({
      steps: [{ kind: "bot", bot: " @Ops " }, { kind: "agent", bot: "agentbot" }, { kind: "decide", bot: "judge" }, { kind: "bot", bot: "" }],
      notify: "ops",
      onFail: "@pager",
    });
    expect(botsOfWorkflow(w)).toEqual(["Ops", "judge", "pager"]);
  });

  it("sees a scheduled agent step guarded by a check", () => {
    const guarded = [{ kind: "agent", prompt: "fix", unless: "make check" }];
    expect(hasGuardedAgentStep(flow({ routine: { kind: "daily" }, steps: guarded }))).toBe(true);
    expect(hasGuardedAgentStep(flow({ routine: { kind: "none" }, steps: guarded }))).toBe(false);
    expect(hasGuardedAgentStep(flow({ routine: { kind: "daily" }, steps: [{ kind: "agent", unless: "  " }] }))).toBe(false);
    expect(hasGuardedAgentStep(flow({ routine: { kind: "daily" }, steps: [{ kind: "shell", unless: "x" }] }))).toBe(false);
  });

  it.each([
    ["  Deploy Watch!! ", 3, "deploy-watch"],
    ["!!!", 3, "watch-3"],
    ["--Nightly_sync--", 1, "nightly_sync"],
    ["a".repeat(31) + "-b", 1, "a".repeat(31)],
    ["Ünïcode", 2, "n-code"],
  ])("makes the watch id of %j and %d: %j", (name, index, id) => expect(watchId(name, index)).toBe(id));

  it("says what a bot is doing", () => {
    const time = (t: number) => `at ${t}`;
    expect(botStatus(bot({}), { last: "Read 3 mails", looked: 7 }, en, time)).toBe("Read 3 mails (at 7)");
    expect(botStatus(bot({}), { last: "Read 3 mails" }, en, time)).toBe("Read 3 mails");
    expect(botStatus(bot({ idle: 20 }), undefined, en, time)).toBe(en.botWaitsQuiet(20));
    expect(botStatus(bot({}), { last: "" }, en, time)).toBe(en.botActs);
    expect(botStatus(bot({ autonomous: false }), { last: "Read 3 mails" }, en, time)).toBe(en.botCalled);
    expect(en.botWaitsQuiet(20)).toContain("20");
  });
});
