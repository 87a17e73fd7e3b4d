import { describe, expect, it } from "vitest";
import { accessTexts } from "./BotCard";
import { checkText, elapsedText } from "./cardParts";
import { emptyForm, formToWatch, toggleTopic, watchToForm, type WatchForm } from "./watchForm";

const form = (patch: Partial<WatchForm>): WatchForm => ({ ...emptyForm(), ...patch });

describe("the watch form", () => {
  it("gives no watch for an empty new form, and an empty judge watch while editing one", () => {
    expect(formToWatch(emptyForm(), null)).toBeNull();
    expect(formToWatch(emptyForm(), { sources: ["issues"], probe_by: "agent" })).toEqual({
      sources: [], keywords: [], probe: "", action: "judge", probe_by: "agent",
    });
  });

  it.each([
    ["2", 5],
    ["9999", 3600],
    ["60", 60],
  ])("clamps a debounce of %s to %i", (debounce, sent) => {
    expect(formToWatch(form({ debounce }), null)?.debounce).toBe(sent);
  });

  it("raises the self-wake interval, drops min matches of 1 and keeps the web in minutes", () => {
    const watch = formToWatch(
      form({ every: "30", min_matches: "1", sources: ["web"], urls: "https://a.test/feed\nftp://b.test\nHTTP://a.test/x\nhttps://a.test/feed", web_every: "3" }),
      null,
    );
    expect(watch?.every).toBe(60);
    expect(watch).not.toHaveProperty("min_matches");
    expect(watch?.urls).toEqual(["https://a.test/feed", "HTTP://a.test/x"]);
    expect(watch?.web_every).toBe(300);
    expect(watch?.sources).toEqual(["web"]);
  });

  it("drops a probe source without a command and strips channel marks", () => {
    const watch = formToWatch(form({ sources: ["probe", "channels"], channels: "#dev, ##ops" }), null);
    expect(watch?.sources).toEqual(["channels"]);
    expect(watch?.channels).toEqual(["dev", "ops"]);
    expect(watch?.probe).toBe("");
  });

  it("sends the workflow only for the workflow action", () => {
    expect(formToWatch(form({ action: "workflow", workflow: "4" }), null)?.workflow).toBe(4);
    expect(formToWatch(form({ action: "judge", workflow: "4", keywords: "x" }), null)).not.toHaveProperty("workflow");
  });

  it("reads a saved watch back into the form", () => {
    const back = watchToForm({
      sources: ["issues", "nonsense"], probe: "make check", urls: ["https://a.test/"], refs: ["main"], keywords: ["a", "b"],
      action: "say", remote_every: 600, web_every: 3600, debounce: 30,
    });
    expect(back.sources).toEqual(["issues", "probe", "web", "refs"]);
    expect(back.keywords).toBe("a, b");
    expect(back.action).toBe("say");
    expect(back.remote_every).toBe("10");
    expect(back.web_every).toBe("60");
    expect(back.debounce).toBe("30");
    expect(watchToForm({ action: "nonsense" }).action).toBe("judge");
  });

  it("toggles a topic chip in and out", () => {
    const once = toggleTopic("deploy.*", "deploy.failed");
    expect(once).toBe("deploy.*, deploy.failed");
    expect(toggleTopic(once, "DEPLOY.FAILED")).toBe("deploy.*");
  });
});

describe("the card's texts", () => {
  const words = {
    language: "en",
    botNewSignals: (n: number) => `${n} new signals`,
    botNoSignals: "No new matching signals",
    botFilteredOut: (n: number) => `${n} lines filtered out`,
    botProbeExited: (n: number) => `Check command exited ${n}`,
  } as never;

  it("says what a check found", () => {
    expect(checkText(words, { lines: ["a"], filtered: 2, probed: 1, first: false, direct: false, action: "judge" })).toBe(
      "1 new signals, 2 lines filtered out, Check command exited 1",
    );
    expect(checkText(words, { lines: [], filtered: 0, probed: null, first: true, direct: false, action: "judge" })).toBe(
      "No new matching signals",
    );
  });

  it("writes elapsed times in the largest two units", () => {
    expect(elapsedText(words, 3_725_000)).toBe("1h 2m");
    expect(elapsedText(words, 125_000)).toBe("2m 5s");
    expect(elapsedText(words, 9_000)).toBe("9s");
  });

  it("builds the access texts with the project and name encoded", () => {
    const texts = accessTexts("shop a", "scout");
    const [mention, link, ask, check] = texts;
    expect(texts).toHaveLength(4);
    expect(mention).toBe("@scout");
    expect(link).toBe("brindlemor://bot/ask?project=shop%20a&bot=scout&text=...&token=<token>");
    expect(ask).toContain("http://127.0.0.1:7386/hook/v1/shop%20a/<token>/ask/scout");
    expect(check).toContain("/hook/v1/shop%20a/<token>/bots/scout/check");
    expect(accessTexts("", "x")[1]).toContain("project=<project>");
  });
});

describe("the card's facts", () => {
  const words = { language: "en", botActsOnlyWhenCalled: "Acts only when called" } as never;
  const bot = (watch: Record<string, unknown> | undefined) => ({ name: "scout", role: "r", engine: "claude", watch });

  it("names the watched sources in their order with a chip per filter", async () => {
    const { watchFacts } = await import("./cardParts");
    const facts = watchFacts(words, bot({
      sources: ["events", "issues"], topics: ["deploy.*"], urls: ["https://a.test/", "https://b.test/x", "https://c.test"],
      probe: "x".repeat(40), debounce: 4, every: 60, regex: "panic",
    }), true);
    expect(facts.sources).toBe("Issues, Events, Check command, Web pages");
    expect(facts.chips).toEqual([
      "topics: deploy.*", "web: a.test, b.test/x +1, 60m", `probe: ${"x".repeat(35)}…`, "/panic/", "every: 60s",
    ]);
    expect(watchFacts(words, bot(undefined), true).sources).toBe("Channels, Issues, Merges, Documents, Workflows");
    expect(watchFacts(words, bot(undefined), false).sources).toBe("Acts only when called");
  });

  it("offers the webhook only to a bot that watches events", async () => {
    const { reachChips } = await import("./cardParts");
    expect(reachChips(bot({ sources: ["issues"] }), "shop").map((c) => c.label)).not.toContain("Webhook");
    expect(reachChips(bot({ sources: ["events"] }), "shop").map((c) => c.label)).toContain("Webhook");
    expect(reachChips(bot(undefined), "shop a").find((c) => c.label === "Copy link")?.example).toBe(
      "brindlemor://bot/scout?ask=&project=shop%20a",
    );
  });
});

describe("the workflows a bot uses", () => {
  it("lists the watched workflow first, then steps, decisions, notify and on-failure uses once each", async () => {
    const { workflowUses } = await import("./cardParts");
    const flow = (id: number, extra: Record<string, unknown>) =>
      ({ id, name: `F${id}`, steps: [], routine: { kind: "none" }, created: 1, running: false, lastOutcome: null,
         lastStarted: null, triggerSummary: null, ...extra }) as never;
    const bot = { name: "Scout", role: "r", engine: "claude", watch: { action: "workflow", workflow: 3 } };
    const uses = workflowUses(bot, true, [
      flow(1, { steps: [{ kind: "bot", bot: "@scout", prompt: "p" }] }),
      flow(2, { steps: [{ kind: "decide", bot: " SCOUT ", prompt: "p" }] }),
      flow(3, { steps: [{ kind: "bot", bot: "scout", prompt: "p" }] }),
      flow(4, { notify: "scout" }),
      flow(5, { onFail: "other" }),
    ]);
    expect(uses).toEqual([
      { id: 3, use: "watch" }, { id: 1, use: "step" }, { id: 2, use: "decide" }, { id: 4, use: "notify" },
    ]);
    expect(workflowUses(bot, false, [])).toEqual([]);
  });
});
