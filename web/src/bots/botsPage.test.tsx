import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { click, stage, type, type Stage } from "../board/pageTest";
import { Bots } from "./Bots";

describe("the bots page of every project", () => {
  let s: Stage;
  beforeEach(async () => {
    s = await stage();
    s.fw.answers.set("all_bots", () => [
      { name: "scout", role: "Looks in a.", engine: "claude", created: 1, owner: "a-1", owner_name: "Alpha" },
      { name: "scout", role: "Looks in b.", engine: "codex", created: 1, owner: "b-2", owner_name: "Beta" },
      { name: "wf-12", role: "A trigger.", engine: "claude", created: 1, owner: "a-1" },
    ]);
    s.fw.answers.set("all_bot_activity", () => ({
      "a-1:scout": { busy: 0, last: "Alpha is quiet." },
      "b-2:scout": { busy: 0, last: "Beta has news." },
    }));
    s.fw.answers.set("bot_guests", () => []);
    s.fw.answers.set("save_bot", (args) => ({ name: args.name, role: args.role, engine: args.engine, created: 1 }));
  });
  afterEach(() => s.done());

  it("shows same-named bots of two projects as two cards with their own activity, and saves new bots as shared", async () => {
    await s.render(<Bots project={null} />);
    await s.waitFor(() => s.host.textContent?.includes("Beta has news."));
    const cards = [...s.host.querySelectorAll(".bot-card")];
    expect(cards).toHaveLength(2);
    expect(cards[0].textContent).toContain("Alpha is quiet.");
    expect(cards[0].textContent).toContain("Alpha");
    expect(cards[1].textContent).toContain("Beta has news.");
    expect(s.calls("all_bot_activity")[0]).toEqual({ project: null });

    await type(s.host.querySelector('input[aria-label="Name"]') as HTMLInputElement, "helper");
    await type(s.host.querySelector('textarea[aria-label="Role"]') as HTMLTextAreaElement, "Helps.");
    expect(s.host.querySelector('.bots-every')).toBeNull();
    await click(s.button("Create"));
    await s.settle();
    expect(s.calls("save_bot")).toEqual([
      { project: "", name: "helper", role: "Helps.", engine: "claude", everywhere: true, watch: null, disableRoutine: null },
    ]);
  });

  it("refuses the workflow action without a workflow and sends nothing", async () => {
    s.fw.answers.set("workflows", () => []);
    s.fw.answers.set("bot_events", () => []);
    await s.render(<Bots project="a-1" />);
    s.fw.answers.set("bots", () => []);
    await type(s.host.querySelector('input[aria-label="Name"]') as HTMLInputElement, "runner");
    await type(s.host.querySelector('textarea[aria-label="Role"]') as HTMLTextAreaElement, "Runs it.");
    await click(s.button("Watch"));
    const action = s.host.querySelector('select[aria-label="Acts directly"]') as HTMLSelectElement;
    const { choose } = await import("../board/pageTest");
    await choose(action, "workflow");
    await click(s.button("Create"));
    await s.waitFor(() => s.host.textContent?.includes("Select a workflow to run when action is set to workflow."));
    expect(s.calls("save_bot")).toEqual([]);
  });
});

describe("the agent priority card", () => {
  let s: Stage;
  beforeEach(async () => {
    s = await stage();
  });
  afterEach(() => s.done());

  it("swaps two neighbours and saves the order, with the ends disabled and a failure shown", async () => {
    s.fw.answers.set("bots", () => []);
    s.fw.answers.set("bot_events", () => []);
    s.fw.answers.set("agent_priority", () => ["claude", "codex", "grok"]);
    s.fw.answers.set("set_agent_priority", (args) => args.order as string[]);
    await s.render(<Bots project="a-1" />);
    await s.waitFor(() => s.host.querySelector('[aria-label="Move Codex up"]'));
    expect((s.host.querySelector('[aria-label="Move Claude up"]') as HTMLButtonElement).disabled).toBe(true);
    expect((s.host.querySelector('[aria-label="Move Grok down"]') as HTMLButtonElement).disabled).toBe(true);
    await click(s.host.querySelector('[aria-label="Move Codex up"]')!);
    await s.settle();
    expect(s.calls("set_agent_priority")).toEqual([{ order: ["codex", "claude", "grok"] }]);
    s.fw.answers.set("set_agent_priority", () => {
      throw new Error("The order could not be saved.");
    });
    await click(s.host.querySelector('[aria-label="Move Grok up"]')!);
    await s.waitFor(() => s.host.querySelector(".bots-priority [role=alert]"));
  });
});
