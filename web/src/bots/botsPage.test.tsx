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

describe("a project's bot cards", () => {
  let s: Stage;
  beforeEach(async () => {
    s = await stage();
    s.fw.answers.set("bots", () => [
      { name: "scout", role: "Looks.", engine: "claude", created: 1, everywhere: true },
      { name: "fixer", role: "Fixes.", engine: "codex", created: 1, referred_workflow: 3 },
      { name: "docs", role: "Writes.", engine: "grok", created: 1 },
    ]);
    s.fw.answers.set("bot_activity", () => ({}));
    s.fw.answers.set("bot_events", () => []);
    s.fw.answers.set("workflows", () => [{ id: 3, name: "Nightly", steps: [{ kind: "bot", bot: "@Docs", prompt: "x" }], routine: { kind: "none" } }]);
  });
  afterEach(() => s.done());
  const card = (name: string) => s.host.querySelector(`.bot-card[data-bot="${name}"]`) as HTMLElement;

  it("shows who takes over at a usage limit and the model an engine refused, with its editor one click away", async () => {
    s.fw.answers.set("bot_guests", () => []);
    s.fw.answers.set("agent_stand_ins", () => ({ claude: "antigravity" }));
    s.fw.answers.set("model_refusals", () => ({ codex: "gpt-9", grok: "" }));
    await s.render(<Bots project="shop" />);
    await s.waitFor(() => card("docs")?.querySelector('[data-testid="model-refusal"]'));
    expect(card("scout").querySelector('[data-testid="takeover-chip"]')!.textContent).toBe("Claude at its limit · Antigravity takes over");
    expect(card("scout").querySelector(".bot-avatar")!.className).toContain("engine-antigravity");
    expect(card("scout").querySelector('[data-testid="model-refusal"]')).toBeNull();
    expect(card("fixer").querySelector('[data-testid="takeover-chip"]')).toBeNull();
    expect(card("fixer").querySelector('[data-testid="model-refusal"]')!.textContent).toContain("Codex refused the model gpt-9.");
    expect(card("docs").querySelector('[data-testid="model-refusal"]')!.textContent).toContain("Grok refused the model it was given.");
    await click([...card("fixer").querySelectorAll("button")].find((b) => b.textContent === "Open editor")!);
    expect(s.host.textContent).toContain("Edit @fixer");
    expect((s.host.querySelector('input[aria-label="Name"]') as HTMLInputElement).value).toBe("fixer");
    // The runner cleared the refusal: the next read takes the panel away.
    s.fw.answers.set("model_refusals", () => ({}));
    window.dispatchEvent(new Event("focus"));
    await s.waitFor(() => !card("fixer").querySelector('[data-testid="model-refusal"]'));
  });

  it("opens the workflows a bot uses and its guests' missions, but not a removed one", async () => {
    s.fw.answers.set("bot_guests", (args) =>
      args.name === "fixer"
        ? [{ id: "g1", name: "Kim", bot: "fixer", project: "/p", joined: "", seen: "", requests: [
            { mission: 7, title: "Fix login", state: "working", asked: "" },
            { mission: 8, title: "Old ask", state: "gone", asked: "" },
          ] }]
        : [],
    );
    const opened: string[] = [];
    await s.render(
      <Bots project="shop" openWorkflow={(p, id) => opened.push(`workflow ${p} ${id}`)} openMission={(p, id) => opened.push(`mission ${p} ${id}`)} />,
    );
    await s.waitFor(() => card("docs")?.querySelector('[data-testid="bot-workflows"] button'));
    await click(card("docs").querySelector('[data-testid="bot-workflows"] button')!);
    await s.waitFor(() => card("fixer")?.querySelector(".bot-guest-name"));
    await click(card("fixer").querySelector('[data-testid="bot-workflows"] button')!);
    await click(card("fixer").querySelector(".bot-guest-name")!);
    const requests = [...card("fixer").querySelectorAll(".bot-guest-requests button")] as HTMLButtonElement[];
    expect(requests.map((b) => [b.textContent, b.disabled])).toEqual([["Fix login", false], ["Old ask", true]]);
    await click(requests[0]);
    expect(opened).toEqual(["workflow shop 3", "workflow shop 3", "mission shop 7"]);
    expect(card("docs").querySelector('[data-testid="bot-workflows"] button')!.textContent).toBe("Workflow #3 · Nightly ↗");
  });
});
