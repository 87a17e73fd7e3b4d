import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { choose, click, key, stage, type, type Stage } from "../board/pageTest";
import { DocAgentLauncher } from "./DocAgentLauncher";

describe("document agent launcher", () => {
  let s: Stage;
  beforeEach(async () => {
    s = await stage();
    s.fw.answers.set("agent_priority", () => ["codex", "claude"]);
    s.fw.answers.set("project_agent_defaults", () => ({}));
    s.fw.answers.set("agent_stand_ins", () => ({}));
    s.fw.answers.set("start_mission_from_doc", () => ({ id: 12, ticket: "SHOP-4" }));
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    s.done();
    vi.restoreAllMocks();
  });

  const openPopover = async () => {
    await click(s.host.querySelector('[data-testid="doc-agent-Plan"]')!);
    await s.settle();
    return s.host.querySelector("form[role=dialog]") as HTMLFormElement;
  };
  const prompt = () => s.host.querySelector("form textarea") as HTMLTextAreaElement;
  const submitButton = () => s.host.querySelector('form button[type="submit"]') as HTMLButtonElement;

  it("starts a mission with the chosen engine and the trimmed prompt, then shows the ticket", async () => {
    await s.render(<DocAgentLauncher project="shop" doc="Plan" />);
    const form = await openPopover();
    expect(form.getAttribute("aria-label")).toBe("Ask agent to work");
    expect(document.activeElement).toBe(prompt());
    const select = form.querySelector("select") as HTMLSelectElement;
    expect(select.value).toBe("codex");
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["claude", "Claude"], ["codex", "Codex"], ["antigravity", "Antigravity"], ["grok", "Grok"], ["muse", "Voru"], ["tav", "TAV"],
    ]);
    await choose(select, "grok");
    await type(prompt(), "  Tidy it  ");
    await click(submitButton());
    await s.settle();
    expect(s.calls("start_mission_from_doc")).toEqual([{ project: "shop", doc: "Plan", prompt: "Tidy it", agent: "grok" }]);
    expect(s.host.querySelector("form")).toBeNull();
    expect(s.host.querySelector('[role="status"]')?.textContent).toBe("Started: SHOP-4");
    expect(console.info).toHaveBeenCalledWith('[doc] mission SHOP-4 started from "Plan" with grok (7 chars)');
  });

  it("keeps a blank prompt from starting anything, also by Control+Enter", async () => {
    await s.render(<DocAgentLauncher project="shop" doc="Plan" />);
    await openPopover();
    await type(prompt(), "   ");
    expect(submitButton().disabled).toBe(true);
    await key(prompt(), { key: "Enter", ctrlKey: true });
    await s.settle();
    expect(s.calls("start_mission_from_doc")).toEqual([]);
    await type(prompt(), "go");
    await key(prompt(), { key: "Enter", ctrlKey: true });
    await s.settle();
    expect(s.calls("start_mission_from_doc")).toHaveLength(1);
  });

  it("saves the unsaved edit first and starts nothing when that save fails", async () => {
    let flushes = 0;
    const failing = () => {
      flushes++;
      return Promise.reject(new Error("disk full"));
    };
    await s.render(<DocAgentLauncher project="shop" doc="Plan" flushDraft={failing} />);
    await openPopover();
    await type(prompt(), "Review");
    await click(submitButton());
    await s.settle();
    expect(flushes).toBe(1);
    expect(s.calls("start_mission_from_doc")).toEqual([]);
    expect(s.host.querySelector('[role="alert"]')?.textContent).toBe("disk full");
    expect(prompt().value).toBe("Review");

    const order: string[] = [];
    s.fw.answers.set("start_mission_from_doc", () => {
      order.push("start");
      return { id: 9 };
    });
    await s.render(
      <DocAgentLauncher project="shop" doc="Plan" flushDraft={() => (order.push("save"), Promise.resolve())} />,
    );
    await click(submitButton());
    await s.settle();
    expect(order).toEqual(["save", "start"]);
    expect(s.host.querySelector('[role="status"]')?.textContent).toBe("Started: #9");
  });

  it("closes on Escape and when the document changes", async () => {
    await s.render(<DocAgentLauncher project="shop" doc="Plan" />);
    await openPopover();
    await key(prompt(), { key: "Escape" });
    await s.settle();
    expect(s.host.querySelector("form")).toBeNull();
    expect(document.activeElement).toBe(s.host.querySelector('[data-testid="doc-agent-Plan"]'));
    expect(console.info).toHaveBeenCalledWith('[doc] agent picker closed by Escape for "Plan"');
    await openPopover();
    await s.render(<DocAgentLauncher project="shop" doc="Other" />);
    expect(s.host.querySelector("form")).toBeNull();
  });
});
