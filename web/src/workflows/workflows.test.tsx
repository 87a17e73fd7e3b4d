import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { choose, click, stage, type, type Stage } from "../board/pageTest";
import type { WorkflowListEntry, WorkflowRoutine, WorkflowRun } from "../api/workflows";
import { AUTOSAVE_MS, FORCE_STOP_AFTER_MS, Workflows, durationText, leftWorkOf, runOutcome } from "./Workflows";
import { REMEMBERED_TEXTS, forgetTexts, rememberText, rememberedText } from "./composerMemory";
import { nextRun } from "./routine";

const entry = (id: number, extra: Partial<WorkflowListEntry> = {}): WorkflowListEntry => ({
  id, name: `Flow ${id}`, steps: [{ kind: "shell", command: "make test" }], routine: { kind: "none" }, created: 800000000,
  running: false, lastOutcome: null, lastStarted: null, triggerSummary: null, ...extra,
});

const run = (id: number, extra: Partial<WorkflowRun> = {}): WorkflowRun => ({
  id, workflow: 1, source: "button", started: 800000000, ended: 800000075, stopped: false,
  steps: [{ step: { kind: "shell", command: "make test" }, state: "succeeded", exitCode: 0, output: "all passed", truncated: false }],
  ...extra,
});

describe("the workflows page", () => {
  let s: Stage;
  let list: WorkflowListEntry[];
  let runs: WorkflowRun[];

  beforeEach(async () => {
    s = await stage();
    forgetTexts("shop");
    forgetTexts("farm");
    list = [];
    runs = [];
    s.fw.answers.set("workflows", () => list);
    s.fw.answers.set("workflow_runs", () => runs);
    s.fw.answers.set("save_workflow", (args) => ({ ...entry(Number(args.id)), name: args.name }));
  });
  afterEach(() => {
    vi.useRealTimers();
    s.done();
  });

  const field = (label: string) => s.host.querySelector(`[aria-label="${label}"]`) as HTMLInputElement;

  it("offers the composer on an empty project and creates a workflow with its typed step", async () => {
    s.fw.answers.set("create_workflow", (args) => {
      list = [entry(1, { name: String(args.name) })];
      return list[0];
    });
    await s.render(<Workflows project="shop" only={null} />);
    await s.waitFor(() => s.host.textContent?.includes("No workflows yet."));
    expect(s.button("Create").disabled).toBe(true);
    await type(field("Workflow name"), "Nightly");
    await type(s.host.querySelector("textarea")!, "make lint");
    await click(s.button("Add step"));
    await choose(field("kind") as unknown as HTMLSelectElement, "agent");
    await type(s.host.querySelector("textarea")!, "Fix the failing test");
    await click(s.button("Create"));
    await s.waitFor(() => s.host.querySelector('.wf-detail[data-workflow="1"]'));
    expect(s.calls("create_workflow")).toEqual([{
      project: "shop", name: "Nightly",
      steps: [{ kind: "shell", command: "make lint" }, { kind: "agent", engine: "claude", prompt: "Fix the failing test" }],
      routine: { kind: "none" }, trigger: null, triggerPaused: null, notify: null, onFail: null, pinTime: null,
    }]);
    expect(s.calls("workflows")).toHaveLength(2);
  });

  it("composes a bot step from the project's bots with its request and merge wait", async () => {
    s.fw.answers.set("bots", () => [{ name: "reviewer", role: "", engine: "claude" }, { name: "docs", role: "", engine: "codex" }]);
    s.fw.answers.set("create_workflow", (args) => {
      list = [entry(1, { name: String(args.name) })];
      return list[0];
    });
    await s.render(<Workflows project="shop" only={null} />);
    await s.waitFor(() => field("Workflow name"));
    await type(field("Workflow name"), "Review");
    await choose(field("kind") as unknown as HTMLSelectElement, "bot");
    const bot = () => s.host.querySelector('select[aria-label="Bot"]') as HTMLSelectElement;
    await s.waitFor(() => bot()?.querySelectorAll("option").length === 3);
    expect([...bot().querySelectorAll("option")].map((o) => o.textContent)).toEqual(["Choose a bot", "@reviewer", "@docs"]);
    expect(bot().value).toBe("reviewer");
    expect(s.button("Add step").disabled).toBe(true);  // a bot step needs its request
    await choose(bot(), "docs");
    await type(s.host.querySelector("textarea")!, "Review the release notes");
    expect(s.host.querySelector("textarea")!.placeholder).toBe("What the bot should do");
    await click(s.host.querySelector(".wf-step-editor input[type=checkbox]")!);
    await click(s.button("Create"));
    await s.waitFor(() => s.calls("create_workflow").length === 1);
    expect(s.calls("create_workflow")[0].steps).toEqual([{ kind: "bot", bot: "docs", prompt: "Review the release notes", wait: true }]);
    expect(s.calls("bots")[0]).toEqual({ project: "shop" });
  });

  it("edits a saved bot step, keeps a bot name the project no longer lists and adds a new bot step", async () => {
    s.fw.answers.set("bots", () => [{ name: "reviewer", role: "", engine: "claude" }]);
    list = [entry(1, { steps: [{ kind: "bot", bot: "gone", prompt: "Tidy", wait: true }] })];
    await s.render(<Workflows project="shop" only="1" />);
    await s.waitFor(() => s.host.querySelectorAll('.wf-step select[aria-label="Bot"] option').length === 3);
    const bot = s.host.querySelector('.wf-step select[aria-label="Bot"]') as HTMLSelectElement;
    expect(bot.value).toBe("gone");
    expect([...s.host.querySelectorAll(".wf-step .wf-chip")].map((c) => c.textContent)).toEqual(["Bot", "Wait until merged"]);
    await click(s.button("Edit"));
    await click(s.host.querySelector('.wf-step input[type=checkbox]')!);
    expect(s.host.querySelector('[data-testid="wait-chip"]')).toBeNull();
    await click(s.button("+ Call a bot"));
    await s.settle();
    await click(s.host.querySelectorAll('[aria-label="Move down"]')[0]);
    await s.settle();
    expect(s.calls("save_workflow").at(-1)!.steps).toEqual([
      { kind: "bot", bot: "reviewer", prompt: "" }, { kind: "bot", bot: "gone", prompt: "Tidy" },
    ]);
  });

  it("shows a create failure's sentence and keeps what was typed", async () => {
    s.fw.answers.set("create_workflow", () => {
      throw "A step is a shell command, an agent, a bot, a decide or an emit.";
    });
    await s.render(<Workflows project="shop" only={null} />);
    await s.waitFor(() => field("Workflow name"));
    await type(field("Workflow name"), "Nightly");
    await type(s.host.querySelector("textarea")!, "make");
    await click(s.button("Create"));
    const alert = await s.waitFor(() => s.host.querySelector('[role="alert"]'));
    expect(alert.textContent).toBe("A step is a shell command, an agent, a bot, a decide or an emit.");
    expect(field("Workflow name").value).toBe("Nightly");
  });

  it("suggests a bot for a routine with an unless check, and creates with the routine, trigger and bots", async () => {
    s.fw.answers.set("bots", () => [{ name: "scout", role: "r", engine: "claude", created: 1 }]);
    s.fw.answers.set("create_workflow", (args) => {
      list = [entry(1, { name: String(args.name) })];
      return list[0];
    });
    const opened: (string | null)[] = [];
    await s.render(<Workflows project="shop" only={null} onOpenBot={(name) => opened.push(name)} />);
    await s.waitFor(() => s.host.querySelector('select[aria-label="Notify bot"]'));
    await type(field("Workflow name"), "Health");
    await choose(field("kind") as unknown as HTMLSelectElement, "agent");
    await type(s.host.querySelector("textarea")!, "Fix the service");
    await type(field("Skip when this check ends with 0 (optional)"), "curl -fs localhost:8080");
    expect(s.host.querySelector('[data-testid="use-bot-hint"]')).toBeNull();
    await choose(s.host.querySelector('.wf-composer select[aria-label="Schedule"]') as HTMLSelectElement, "every");
    await s.waitFor(() => s.host.querySelector('[data-testid="use-bot-hint"]'));
    expect(s.host.querySelector('[data-testid="use-bot-hint"]')!.textContent).toContain(
      "Monitoring with a routine and an unless check works more efficiently as a watching bot.",
    );
    await click(s.button("Use a bot"));
    expect(opened).toEqual([null]);
    await click(s.button("Add trigger"));
    await choose(field("Notify bot") as unknown as HTMLSelectElement, "scout");
    await click(s.button("Create"));
    await s.waitFor(() => s.calls("create_workflow").length === 1);
    expect(s.calls("create_workflow")[0]).toMatchObject({
      name: "Health",
      steps: [{ kind: "agent", engine: "claude", prompt: "Fix the service", unless: "curl -fs localhost:8080" }],
      routine: { kind: "every", minutes: 60 }, trigger: { sources: ["files"] }, triggerPaused: false, notify: "scout", onFail: null,
    });
  });

  it("opens a run's bot and mission, and edits the step whose engine refused its model", async () => {
    list = [entry(1, { steps: [{ kind: "agent", engine: "codex", prompt: "Fix it" }], triggerWatcher: "flow-1" })];
    runs = [
      run(2, { bot: "flow-1", steps: [{ step: { kind: "agent", engine: "codex", prompt: "Fix it" }, state: "failed", exitCode: 1, output: "no", truncated: false, modelRefused: "gpt-9" }] }),
      run(1, { bot: "scout", steps: [{ step: { kind: "agent", engine: "codex", prompt: "Fix it" }, state: "succeeded", exitCode: 0, output: "ok", truncated: false, mission: 12, engine: "claude" }] }),
    ];
    s.fw.answers.set("save_workflow_steps", (args) => ({ ...entry(1), steps: args.steps }));
    const opened: string[] = [];
    await s.render(
      <Workflows project="shop" only="1" onOpenBot={(name) => opened.push(`bot ${name}`)} onOpenMission={(id) => opened.push(`mission ${id}`)} />,
    );
    await s.waitFor(() => s.host.querySelector('.wf-run[data-run="1"]'));
    const newest = s.host.querySelector('.wf-run[data-run="2"]')!;
    const older = s.host.querySelector('.wf-run[data-run="1"]')!;
    // The trigger's own watcher has no card to open; a real bot does.
    expect(newest.querySelector('[data-testid="run-bot"]')!.tagName).toBe("SPAN");
    expect(older.querySelector('[data-testid="run-bot"]')!.tagName).toBe("BUTTON");
    expect(older.textContent).toContain("Claude took over");
    await click(older.querySelector('[data-testid="run-bot"]')!);
    await click([...older.querySelectorAll("button")].find((b) => b.textContent === "Mission #12 ↗")!);
    expect(opened).toEqual(["bot scout", "mission 12"]);
    expect(newest.querySelector('[data-testid="model-refusal"]')!.textContent).toContain("Codex refused the model gpt-9.");
    await click([...newest.querySelectorAll("button")].find((b) => b.textContent === "Open editor")!);
    const editor = s.host.querySelector('[aria-label="Edit step"]')!;
    await choose(editor.querySelector('select[aria-label="Agent"]') as HTMLSelectElement, "claude");
    await choose(editor.querySelector('select[aria-label="How it starts"]') as HTMLSelectElement, "goal");
    await click([...editor.querySelectorAll("button")].find((b) => b.textContent === "Save")!);
    await s.waitFor(() => !s.host.querySelector('[aria-label="Edit step"]'));
    expect(s.calls("save_workflow_steps")).toEqual([
      { project: "shop", id: 1, steps: [{ kind: "agent", engine: "claude", prompt: "Fix it", goalLoop: true }] },
    ]);
    expect(s.calls("save_workflow")).toEqual([]);
  });

  it("opens on a new workflow beside the list when asked for one", async () => {
    list = [entry(1), entry(2)];
    await s.render(<Workflows project="shop" only="new" />);
    await s.waitFor(() => s.host.querySelector('.wf-row[data-workflow="2"]'));
    expect(field("Workflow name")).toBeTruthy();
    expect(s.host.querySelector(".wf-detail")).toBeNull();
    expect(s.host.textContent).not.toContain("No workflows yet.");
  });

  it("lists workflows by their start, opens one with its recent runs and runs it", async () => {
    list = [
      entry(1, { lastOutcome: "failed" }), entry(2, { routine: { kind: "daily", hour: 9, minute: 0 }, steps: [] }),
      entry(4, { routine: { kind: "daily", hour: 9, minute: 0 }, trigger: { sources: ["files"] }, triggerSummary: "files" }),
      entry(5),
    ];
    s.fw.answers.set("bots", () => [
      { name: "runner", role: "r", engine: "claude", created: 1, watch: { action: "workflow", workflow: 5 } },
    ]);
    runs = [run(2), run(1, { steps: [{ step: { kind: "shell", command: "false" }, state: "failed", exitCode: 1, output: "boom", truncated: false }] })];
    s.fw.answers.set("run_workflow", () => {
      list = [entry(1, { running: true, lastOutcome: "running" }), list[1]];
      return null;
    });
    await s.render(<Workflows project="shop" only={null} />);
    await s.waitFor(() => s.host.querySelector('.wf-row[data-workflow="2"]'));
    const rows = () => [...s.host.querySelectorAll(".wf-row-name")].map((r) => r.textContent);
    await s.waitFor(() => s.host.textContent?.includes("@runner"));
    expect(rows()).toEqual(["Flow 1", "Flow 2", "Flow 4", "Flow 5"]);
    expect(s.host.querySelector('.wf-row[data-workflow="4"]')!.textContent).toContain("Watches: files");
    await click(s.host.querySelectorAll('input[name="wf-filter"]')[1]);
    expect(rows()).toEqual(["Flow 2"]);
    await click(s.host.querySelectorAll('input[name="wf-filter"]')[2]);
    expect(rows()).toEqual(["Flow 4", "Flow 5"]);
    await click(s.host.querySelectorAll('input[name="wf-filter"]')[3]);
    expect(rows()).toEqual(["Flow 1"]);

    await click(s.host.querySelector('.wf-row[data-workflow="1"]')!);
    await s.waitFor(() => s.host.querySelector('.wf-run[data-run="2"]'));
    expect(s.calls("workflow_runs")).toEqual([{ project: "shop", id: 1, limit: 5 }]);
    const failed = s.host.querySelector('.wf-run[data-run="1"]')!;
    expect(failed.textContent).toContain("failed step 1");
    expect(failed.textContent).toContain("exit 1");
    expect(failed.querySelector("details")!.open).toBe(true);
    expect(s.host.querySelector('.wf-run[data-run="2"]')!.textContent).toContain("1m 15s");

    await click(s.button("Run"));
    await s.waitFor(() => [...s.host.querySelectorAll("button")].some((b) => b.textContent === "Stop"));
    expect(s.calls("run_workflow")).toEqual([{ project: "shop", id: 1 }]);
    expect(s.calls("save_workflow")).toEqual([]);  // nothing was edited
  });

  it("refuses to run a workflow without steps", async () => {
    list = [entry(3, { steps: [] })];
    await s.render(<Workflows project="shop" only="3" />);
    await s.waitFor(() => s.host.querySelector(".wf-detail"));
    expect(s.host.querySelector(".wf-list")).toBeNull();
    expect(s.button("Run").disabled).toBe(true);
  });

  it("offers Force stop only once a stop was accepted and four seconds passed", async () => {
    list = [entry(1, { running: true, lastOutcome: "running" })];
    runs = [run(1, { ended: undefined })];
    s.fw.answers.set("stop_workflow", () => true);
    s.fw.answers.set("force_stop_workflow", () => {
      list = [entry(1, { lastOutcome: "stopped" })];
      return true;
    });
    await s.render(<Workflows project="shop" only="1" />);
    await s.waitFor(() => s.host.querySelector(".wf-detail"));
    vi.useFakeTimers();
    await click(s.button("Stop"));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(s.button("Stopping").disabled).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(FORCE_STOP_AFTER_MS - 100));
    expect(() => s.button("Force stop")).toThrow();
    await act(async () => vi.advanceTimersByTimeAsync(200));
    await click(s.button("Force stop"));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(s.calls("force_stop_workflow")).toEqual([{ project: "shop", id: 1 }]);
    expect(s.button("Run")).toBeTruthy();
  });

  it("saves a typed name after a quiet moment with every field, and refuses a blank one", async () => {
    list = [entry(1)];
    await s.render(<Workflows project="shop" only="1" />);
    await s.waitFor(() => s.host.querySelector(".wf-detail"));
    vi.useFakeTimers();
    await type(field("Workflow name"), "Nightly build");
    await act(async () => vi.advanceTimersByTimeAsync(AUTOSAVE_MS - 100));
    expect(s.calls("save_workflow")).toEqual([]);
    await act(async () => vi.advanceTimersByTimeAsync(200));
    expect(s.calls("save_workflow")).toEqual([{
      project: "shop", id: 1, name: "Nightly build", steps: [{ kind: "shell", command: "make test" }],
      routine: { kind: "none" }, suggests: null, retries: null, trigger: null, triggerPaused: null, notify: null,
      onFail: null, pinTime: null,
    }]);
    expect(s.host.querySelector(".wf-save")!.textContent).toBe("Saved");

    await type(field("Workflow name"), "  ");
    await act(async () => vi.advanceTimersByTimeAsync(AUTOSAVE_MS + 50));
    expect(s.calls("save_workflow")).toHaveLength(1);
    expect(s.host.textContent).toContain("Give the workflow a name.");
    expect(s.host.querySelector(".wf-save")!.textContent).toBe("Not saved");
  });

  it("takes the routine and trigger the switch to a trigger wrote, so a later edit keeps them", async () => {
    list = [entry(1, { routine: { kind: "every", minutes: 30 } })];
    s.fw.answers.set("workflow_watch_hints", () => [
      { workflow: 1, source: "files", minutes: 30, watch: { sources: ["files"] } },
    ]);
    s.fw.answers.set("workflow_to_bot", () => {
      list = [entry(1, { routine: { kind: "none" }, trigger: { sources: ["files"] }, watcher: "flow-1" })];
      return { name: "flow-1" };
    });
    await s.render(<Workflows project="shop" only="1" />);
    await s.waitFor(() => s.host.textContent?.includes("Switch to trigger"));
    await click(s.button("Switch to trigger"));
    await s.waitFor(() => s.host.textContent?.includes("Moved to @flow-1."));
    await s.settle();
    vi.useFakeTimers();
    await type(field("Workflow name"), "Renamed");
    await act(async () => vi.advanceTimersByTimeAsync(AUTOSAVE_MS + 50));
    const saved = s.calls("save_workflow").at(-1)!;
    expect(saved.name).toBe("Renamed");
    expect(saved.routine).toEqual({ kind: "none" });
    expect(saved.trigger).toEqual({ sources: ["files"] });
  });

  it("moves a checked workflow to a bot under a free name and picks a notify bot", async () => {
    const checked = [{ kind: "agent" as const, engine: "claude", prompt: "fix", unless: "make check" }];
    list = [entry(2, { name: "Fix Build", routine: { kind: "every", minutes: 30 }, steps: checked })];
    s.fw.answers.set("bots", () => [{ name: "fix-build", role: "r", engine: "claude", created: 1 }]);
    s.fw.answers.set("workflow_to_bot", (args) => {
      list = [entry(2, { name: "Fix Build", routine: { kind: "none" }, steps: checked })];
      return { name: args.name };
    });
    await s.render(<Workflows project="shop" only="2" />);
    await s.waitFor(() => s.host.querySelector('select[aria-label="Notify bot"]'));
    await click(s.button("Move to a bot"));
    expect(field("Bot name").value).toBe("fix-build-2");
    await click(s.button("Move"));
    await s.waitFor(() => s.host.textContent?.includes("Moved to @fix-build-2."));
    expect(s.calls("workflow_to_bot")).toEqual([{ project: "shop", workflowId: 2, name: "fix-build-2", watch: null }]);
    await choose(s.host.querySelector('select[aria-label="Notify bot"]') as unknown as HTMLSelectElement, "fix-build");
    await s.settle();
    const saved = s.calls("save_workflow").at(-1)!;
    expect(saved.notify).toBe("fix-build");
    expect(saved.onFail).toBeNull();
    expect(saved.routine).toEqual({ kind: "none" });
  });

  it("saves structural edits at once: a new schedule, a moved and a removed step", async () => {
    list = [entry(1, { steps: [{ kind: "shell", command: "a" }, { kind: "shell", command: "b" }] })];
    await s.render(<Workflows project="shop" only="1" />);
    await s.waitFor(() => s.host.querySelector(".wf-detail"));
    await choose(s.host.querySelector('select[aria-label="Schedule"]') as unknown as HTMLSelectElement, "every");
    await s.settle();
    expect(s.calls("save_workflow").at(-1)!.routine).toEqual({ kind: "every", minutes: 60 });
    await click(s.host.querySelectorAll('[aria-label="Move down"]')[0]);
    await s.settle();
    expect(s.calls("save_workflow").at(-1)!.steps).toEqual([{ kind: "shell", command: "b" }, { kind: "shell", command: "a" }]);
    await click(s.host.querySelectorAll('[aria-label="Delete step"]')[1]);
    await s.settle();
    expect(s.calls("save_workflow").at(-1)!.steps).toEqual([{ kind: "shell", command: "b" }]);
  });

  it("adds a trigger, edits its check command, triggers it now and removes it", async () => {
    list = [entry(1)];
    await s.render(<Workflows project="shop" only="1" />);
    await s.waitFor(() => s.host.querySelector(".wf-detail"));
    await click(s.button("Add trigger"));
    await s.settle();
    expect(s.calls("save_workflow").at(-1)).toMatchObject({ trigger: { sources: ["files"] }, triggerPaused: false });
    const chip = (label: string) =>
      [...s.host.querySelectorAll<HTMLButtonElement>('.wf-trigger [aria-label="Sources"] button')].find((b) => b.textContent === label)!;
    // The trigger's own order, without the action the bot watch has.
    expect([...s.host.querySelectorAll('.wf-trigger [aria-label="Sources"] button')].slice(0, 4).map((b) => b.textContent)).toEqual([
      "Git refs", "Changed files", "GitHub", "Web pages",
    ]);
    expect(s.host.querySelector('.wf-trigger select[aria-label="Acts directly"]')).toBeNull();
    await click(chip("Changed files"));
    await click(chip("Check command"));
    await s.settle();
    // A check command source without its command is no source, so no trigger is left.
    expect(s.calls("save_workflow").at(-1)!.trigger).toBeNull();
    await type(field("Check command"), "curl -fs localhost:8080/health");
    await s.settle();
    expect(s.calls("save_workflow").at(-1)).toMatchObject({
      trigger: { sources: ["probe"], probe: "curl -fs localhost:8080/health" }, triggerPaused: false,
    });
    // A web interval serves GitHub too; the debounce is kept inside its bounds.
    await click(chip("GitHub"));
    await type(field("Debounce (sec, 5-3600)"), "2");
    if (!s.host.querySelector('[aria-label="Web pages every (minutes)"]')) await click(s.button("Timing"));
    await type(field("Web pages every (minutes)"), "3");
    await s.settle();
    expect(s.calls("save_workflow").at(-1)!.trigger).toMatchObject({ sources: ["github", "probe"], debounce: 5, web_every: 300 });
    expect(s.calls("save_workflow").at(-1)!.trigger).not.toHaveProperty("action");

    s.fw.answers.set("trigger_workflow_watch", () => ({ held: false, outcomes: [{ name: "wf-1", outcome: "workflow" }] }));
    await click(s.button("Trigger now"));
    await s.waitFor(() => s.host.querySelector(".wf-trigger-checked"));
    expect(s.calls("trigger_workflow_watch")).toEqual([{ project: "shop", workflowId: 1 }]);
    expect(s.host.querySelector(".wf-trigger-checked")!.textContent).toBe("wf-1: workflow");
    s.fw.answers.set("trigger_workflow_watch", () => ({ held: false, outcomes: [{ name: "wf-1", outcome: "quiet" }] }));
    await click(s.button("Trigger now"));
    await s.waitFor(() => s.host.querySelector(".wf-trigger-checked")?.textContent === "No new matching signals");

    await click(s.button("Remove trigger"));
    await s.settle();
    expect(s.calls("save_workflow").at(-1)).toMatchObject({ trigger: {}, triggerPaused: null });
  });

  it("reads the list again on this project's workflow changes only, and deletes", async () => {
    list = [entry(1)];
    s.fw.answers.set("remove_workflow", () => {
      list = [];
      return null;
    });
    const removed: number[] = [];
    await s.render(<Workflows project="shop" only={null} onWorkflowRemoved={(id) => removed.push(id)} />);
    await s.waitFor(() => s.host.querySelector(".wf-row"));
    s.fw.emit("hub-changed", { project: "other", areas: ["workflows"] });
    s.fw.emit("hub-changed", { project: "shop", areas: ["issues"] });
    expect(s.calls("workflows")).toHaveLength(1);
    list = [entry(1), entry(2)];
    s.fw.emit("hub-changed", { project: "shop", areas: ["workflows"] });
    await s.waitFor(() => s.host.querySelector('.wf-row[data-workflow="2"]'));

    await click(s.host.querySelector('.wf-row[data-workflow="1"]')!);
    await click(s.button("Delete"));
    await s.waitFor(() => !s.host.querySelector(".wf-row") && s.host.textContent?.includes("No workflows yet."));
    expect(s.calls("remove_workflow")).toEqual([{ project: "shop", id: 1 }]);
    // The shell is told which workflow went, once.
    expect(removed).toEqual([1]);
  });

  it("names a run's outcome from its record", () => {
    expect(runOutcome(run(1, { ended: undefined }))).toBe("running");
    expect(runOutcome(run(1, { stopped: true }))).toBe("stopped");
    expect(runOutcome(run(1, { interrupted: { step: 1 } }))).toBe("interrupted");
    const failedStep = { step: { kind: "shell" }, state: "failed", output: "", truncated: false };
    expect(runOutcome(run(1, { steps: [failedStep] }))).toBe("failed");
    expect(runOutcome(run(1, { steps: [{ ...failedStep, leftWork: { folder: "/x", files: [] } }] }))).toBe("waiting");
    expect(durationText(59)).toBe("59s");
    expect(durationText(125)).toBe("2m 5s");
  });
  it("brings back the composer's typed texts per project until a workflow is made of them", async () => {
    s.fw.answers.set("create_workflow", (args) => {
      list = [entry(1, { name: String(args.name) })];
      return list[0];
    });
    await s.render(<Workflows project="shop" only={null} />);
    await s.waitFor(() => field("Workflow name"));
    await type(field("Workflow name"), "Nightly");
    await choose(field("kind") as unknown as HTMLSelectElement, "agent");
    await type(s.host.querySelector("textarea")!, "Fix the flaky test");
    await type(field("Skip when this check ends with 0 (optional)"), "git diff --quiet");
    // Another project's composer starts empty; coming back restores all three texts.
    await s.render(<Workflows key="farm" project="farm" only={null} />);
    await s.waitFor(() => field("Workflow name"));
    expect(field("Workflow name").value).toBe("");
    expect(s.host.querySelector("textarea")!.value).toBe("");
    await s.render(<Workflows key="shop" project="shop" only={null} />);
    await s.waitFor(() => field("Workflow name")?.value === "Nightly");
    expect(s.host.querySelector("textarea")!.value).toBe("Fix the flaky test");
    expect(field("Skip when this check ends with 0 (optional)").value).toBe("git diff --quiet");
    expect(field("kind").value).toBe("agent");
    await click(s.button("Create"));
    await s.waitFor(() => s.host.querySelector('.wf-detail[data-workflow="1"]'));
    expect(s.calls("create_workflow")[0].steps).toEqual([
      { kind: "agent", engine: "claude", prompt: "Fix the flaky test", unless: "git diff --quiet" },
    ]);
    expect(["name", "step", "unless"].map((f) => rememberedText("shop", f as "name"))).toEqual(["", "", ""]);
  });

  it("keeps only the newest remembered texts, dropping the oldest first", () => {
    for (let i = 0; i <= REMEMBERED_TEXTS; i++) rememberText(`p${i}`, "name", `flow ${i}`);
    expect(rememberedText("p0", "name")).toBe("");
    expect(rememberedText("p1", "name")).toBe("flow 1");
    expect(rememberedText(`p${REMEMBERED_TEXTS}`, "name")).toBe(`flow ${REMEMBERED_TEXTS}`);
    // Typing again makes a text the newest, so it outlives one written before it.
    rememberText("p1", "name", "flow 1 again");
    rememberText("late", "name", "late flow");
    expect(rememberedText("p1", "name")).toBe("flow 1 again");
    expect(rememberedText("p2", "name")).toBe("");
    for (let i = 0; i <= REMEMBERED_TEXTS; i++) forgetTexts(`p${i}`);
    forgetTexts("late");
  });

  it("shows each step's chips and options, edits them under Edit and adds steps that call or ask a bot", async () => {
    s.fw.answers.set("bots", () => [{ name: "judge", role: "", engine: "claude" }, { name: "scribe", role: "", engine: "codex" }]);
    s.fw.answers.set("project_agent_defaults", () => ({ agent: "codex" }));
    s.fw.answers.set("agent_stand_ins", () => ({ claude: "codex" }));
    list = [entry(1, { steps: [
      { kind: "agent", engine: "claude", prompt: "Tidy the docs", effort: "high", goalLoop: true },
      { kind: "agent", prompt: "Check the build" },
      { kind: "decide", bot: "judge", prompt: "Is a release due?" },
    ] })];
    await s.render(<Workflows project="shop" only="1" />);
    await s.waitFor(() => s.host.querySelector('.wf-step[data-kind="decide"] select option[value="judge"]'));
    const cards = () => [...s.host.querySelectorAll(".wf-step")];
    const chips = (card: Element) => [...card.querySelectorAll(".wf-chip")].map((c) => c.textContent);
    await s.waitFor(() => chips(cards()[0]).length === 4);
    expect(chips(cards()[0])).toEqual(["Agent", "high", "Goal", "Claude at its limit · Codex takes over"]);
    // An agent step without an engine shows the project's default one, whose stand-in is none.
    expect((cards()[1].querySelector('select[aria-label="Agent"]') as HTMLSelectElement).value).toBe("codex");
    expect(chips(cards()[1])).toEqual(["Agent"]);
    expect(chips(cards()[2])).toEqual(["Ask a bot to decide", "?"]);
    expect(cards()[2].querySelector("textarea")!.placeholder).toBe("Question to ask (a no skips the remaining steps)");
    expect(cards()[2].querySelector("button")!.textContent).not.toBe("Edit");

    // Edit opens the options; a picked effort saves at once, dropping "default".
    await click(cards()[0].querySelector("button[aria-expanded]")!);
    expect(cards()[0].textContent).toContain("Skip if");
    expect(cards()[0].textContent).toContain("Uses the browser, apps, #general, the Issue Board and documents without asking.");
    await choose(cards()[0].querySelector('select[aria-label="Effort"]') as HTMLSelectElement, "default");
    await choose(cards()[0].querySelector('select[aria-label="How it starts"]') as HTMLSelectElement, "auto");
    await s.settle();
    expect(s.calls("save_workflow").at(-1)!.steps).toEqual([
      { kind: "agent", engine: "claude", prompt: "Tidy the docs" },
      { kind: "agent", prompt: "Check the build" },
      { kind: "decide", bot: "judge", prompt: "Is a release due?" },
    ]);
    expect(chips(cards()[0])).toEqual(["Agent", "Claude at its limit · Codex takes over"]);

    await click(s.button("+ Agent"));
    await click(s.button("+ Ask a bot to decide"));
    await click(s.button("+ Call a bot"));
    await act(async () => new Promise((done) => setTimeout(done, AUTOSAVE_MS + 50)));
    expect((s.calls("save_workflow").at(-1)!.steps as unknown[]).slice(3)).toEqual([
      { kind: "agent", engine: "codex", prompt: "" },
      { kind: "decide", bot: "judge", prompt: "" },
      { kind: "bot", bot: "judge", prompt: "" },
    ]);
  });

  it("offers no bot steps and says so in a kept bot menu when the project has no bots", async () => {
    s.fw.answers.set("bots", () => []);
    list = [entry(1, { steps: [{ kind: "bot", prompt: "Review" }] })];
    await s.render(<Workflows project="shop" only="1" />);
    await s.waitFor(() => s.host.querySelector(".wf-detail"));
    await s.settle();
    expect([...s.host.querySelectorAll('.wf-step select[aria-label="Bot"] option')].map((o) => o.textContent)).toEqual(["No bots"]);
    expect(() => s.button("+ Call a bot")).toThrow();
    expect(() => s.button("+ Ask a bot to decide")).toThrow();
  });

  it("copies a run's output, shows work a failed step left and renders only agent output as Markdown", async () => {
    list = [entry(1, { steps: [{ kind: "shell", command: "make" }, { kind: "agent", engine: "claude", prompt: "Fix it\nand more" }] })];
    runs = [run(4, { steps: [
      { step: { kind: "shell", command: "make" }, state: "succeeded", exitCode: 0, output: "**built**", truncated: false, started: 100, ended: 103 },
      {
        step: { kind: "agent", engine: "claude", prompt: "Fix it\nand more" }, state: "failed", output: "Left **two** files", truncated: false,
        effort: "max", leftWork: { folder: "/home/u/wt/fix-7/", files: ["a.c", "b.c", "c.c", "d.c"] },
      },
    ] })];
    s.fw.answers.set("copy_text", () => null);
    await s.render(<Workflows project="shop" only="1" />);
    const results = await s.waitFor(() => {
      const found = s.host.querySelectorAll(".wf-step-result");
      return found.length === 2 ? [...found] : null;
    });
    expect(results[0].querySelector("pre.wf-output")!.textContent).toBe("**built**");
    expect(results[0].textContent).toContain("3s");
    expect(results[1].querySelector(".wf-output-md strong")!.textContent).toBe("two");
    expect(results[1].textContent).toContain("Fix it");
    expect(results[1].textContent).not.toContain("and more");
    expect(results[1].querySelector('[data-testid="effort-chip"]')!.textContent).toBe("max");
    expect(results[1].querySelector(".wf-left-work")!.textContent).toBe("Waiting: fix-7 has uncommitted changes: a.c, b.c +2");
    expect(results[0].querySelector(".wf-left-work")).toBeNull();

    await click(s.button("Copy output"));
    await click(results[1].querySelector('[aria-label="Copy"]')!);
    expect(s.calls("copy_text")).toEqual([
      { text: "# Step 1 (succeeded)\n**built**\n\n# Step 2 (failed)\nLeft **two** files" },
      { text: "Left **two** files" },
    ]);
  });

  it.each([
    ["no left work", undefined, null],
    ["a folder without files", { folder: "wt/a", files: [] }, { folder: "a", files: "" }],
    ["two files", { folder: "a", files: ["x", "y"] }, { folder: "a", files: "x, y" }],
    ["a folder that is not text", { folder: 3, files: ["x"] }, null],
  ])("reads the work a step left: %s", (_name, leftWork, shown) => {
    expect(leftWorkOf({ step: { kind: "agent" }, state: "failed", output: "", truncated: false, leftWork })).toEqual(shown);
  });
  it("keeps a weekly routine on at least one weekday and pins its time", async () => {
    list = [entry(1)];
    await s.render(<Workflows project="shop" only="1" />);
    await s.waitFor(() => s.host.querySelector(".wf-detail"));
    await choose(s.host.querySelector('select[aria-label="Schedule"]') as HTMLSelectElement, "weekly");
    await s.settle();
    expect(s.calls("save_workflow").at(-1)!.routine).toEqual({ kind: "weekly", weekdays: [2], hour: 9, minute: 0 });
    await click(field("Schedule options"));
    const day = (name: string) => [...s.host.querySelectorAll(".wf-weekday")].find((b) => b.textContent === name)!;
    expect([...s.host.querySelectorAll(".wf-weekday")].map((b) => b.textContent)).toEqual(["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]);
    const saves = s.calls("save_workflow").length;
    await click(day("Mon"));
    await s.settle();
    expect(s.calls("save_workflow")).toHaveLength(saves);
    expect(day("Mon").getAttribute("aria-pressed")).toBe("true");
    await click(day("Sun"));
    await s.settle();
    expect(s.calls("save_workflow").at(-1)!.routine).toEqual({ kind: "weekly", weekdays: [1, 2], hour: 9, minute: 0 });
    await click(day("Mon"));
    await click(s.host.querySelector(".wf-routine-options input[type=checkbox]")!);
    await s.settle();
    expect(s.calls("save_workflow").at(-1)).toMatchObject({ routine: { kind: "weekly", weekdays: [1] }, pinTime: true });
    expect(field("Schedule options").textContent).toBe("Sun · Pin this time (skip auto-spread)");
  });

  it("keeps an every-routine's end hour after its start", async () => {
    list = [entry(1, { routine: { kind: "every", minutes: 30 } })];
    await s.render(<Workflows project="shop" only="1" />);
    await s.waitFor(() => s.host.querySelector(".wf-detail"));
    expect(field("Schedule options").textContent).toBe("All day");
    await click(field("Schedule options"));
    await click([...s.host.querySelectorAll(".wf-routine-options label")].find((l) => l.textContent === "Between hours")!.querySelector("input")!);
    await s.settle();
    expect(s.calls("save_workflow").at(-1)!.routine).toEqual({ kind: "every", minutes: 30, from: 9, to: 18 });
    await choose(field("From") as unknown as HTMLSelectElement, "22");
    await s.settle();
    expect(s.calls("save_workflow").at(-1)!.routine).toEqual({ kind: "every", minutes: 30, from: 22, to: 23 });
    expect([...field("To").querySelectorAll("option")].map((o) => o.textContent)).toEqual(["23:00"]);
    expect(field("Schedule options").textContent).toBe("22:00~23:00");
  });

  it.each([
    ["daily, later today", { kind: "daily", hour: 9, minute: 30 }, null, new Date(2026, 2, 4, 9, 30)],
    ["daily, once today's time passed", { kind: "daily", hour: 7, minute: 0 }, null, new Date(2026, 2, 5, 7, 0)],
    ["weekly, the next chosen weekday", { kind: "weekly", weekdays: [2], hour: 9, minute: 0 }, null, new Date(2026, 2, 9, 9, 0)],
    ["every, the last start plus the interval", { kind: "every", minutes: 60 }, new Date(2026, 2, 4, 7, 30), new Date(2026, 2, 4, 8, 30)],
    ["every, never before now", { kind: "every", minutes: 15 }, new Date(2026, 2, 3, 7, 0), new Date(2026, 2, 4, 8, 0)],
    ["every, after the range moves to tomorrow", { kind: "every", minutes: 60, from: 6, to: 8 }, new Date(2026, 2, 4, 7, 30), new Date(2026, 2, 5, 6, 0)],
    ["every, before the range waits for it", { kind: "every", minutes: 60, from: 10, to: 18 }, null, new Date(2026, 2, 4, 10, 0)],
    ["none", { kind: "none" }, null, null],
  ] as const)("works out the next run: %s", (_name, routine, last, expected) => {
    // Wednesday 4 March 2026, 08:00 local time; the listing's last start is in milliseconds.
    const now = new Date(2026, 2, 4, 8, 0);
    expect(nextRun({ ...routine, weekdays: "weekdays" in routine ? [...routine.weekdays] : undefined } as WorkflowRoutine, now, last ? last.getTime() : null, null)).toEqual(expected);
  });

  it("counts an every-routine that never ran from its creation, in seconds since 2001", () => {
    const now = new Date(2026, 2, 4, 8, 0);
    const created = new Date(2026, 2, 4, 7, 50).getTime() / 1000 - 978307200;
    expect(nextRun({ kind: "every", minutes: 30 }, now, null, created)).toEqual(new Date(2026, 2, 4, 8, 20));
  });

  it("shows the last run at the time the listing gives in milliseconds", async () => {
    const last = new Date(2025, 9, 28, 14, 5);
    list = [entry(1, { routine: { kind: "daily", hour: 9, minute: 0 }, lastStarted: last.getTime(), lastOutcome: "done" })];
    await s.render(<Workflows project="shop" only="1" />);
    const shown = await s.waitFor(() => s.host.querySelector(".wf-last-run"));
    expect(shown.textContent).toBe(`Last run: ${last.toLocaleDateString()} 14:05`);
    expect(shown.textContent).toContain("2025");
  });

  it("shows what the trigger's watcher last saw and how many follow-up lines wait for it", async () => {
    list = [
      entry(1, { trigger: { sources: ["files"] }, triggerSummary: "files", triggerWatcher: "wf-1", triggerLast: "pushed to main", triggerFollowUpLines: 3 }),
      entry(2, { trigger: { sources: ["files"] }, triggerSummary: "files", triggerWatcher: "wf-2" }),
    ];
    await s.render(<Workflows project="shop" only="1" />);
    await s.waitFor(() => s.host.querySelector(".wf-trigger"));
    await click(s.button("Trigger"));
    const status = s.host.querySelector('[data-testid="trigger-status"]')!;
    expect(status.textContent).toContain("pushed to main");
    expect(status.textContent).toContain("3 follow-up line(s) waiting");
  });

  it("says nothing of follow-up lines when none wait", async () => {
    list = [entry(2, { trigger: { sources: ["files"] }, triggerSummary: "files", triggerWatcher: "wf-2" })];
    await s.render(<Workflows project="shop" only="2" />);
    await s.waitFor(() => s.host.querySelector(".wf-trigger"));
    await click(s.button("Trigger"));
    expect(s.host.querySelector('[data-testid="trigger-status"]')).toBeNull();
  });

  it("offers to turn off an every-routine a trigger already covers, and hides its next run", async () => {
    list = [entry(1, { routine: { kind: "every", minutes: 30 }, trigger: { sources: ["files"] }, triggerSummary: "Files" })];
    await s.render(<Workflows project="shop" only="1" />);
    await s.waitFor(() => s.host.querySelector('[data-testid="routine-skipped"]'));
    expect(s.host.querySelector(".wf-next-run")).toBeNull();
    expect(s.host.querySelector('[data-testid="fact-trigger"]')!.textContent).toBe("Files");
    await click(s.button("Turn off routine"));
    await s.settle();
    expect(s.calls("save_workflow").at(-1)!.routine).toEqual({ kind: "none" });
    expect(s.host.textContent).toContain("Routine turned off. Only the watching bot runs this workflow now.");
    expect(s.host.querySelector('[data-testid="routine-skipped"]')).toBeNull();
  });

  it("names what starts a workflow and every bot it names, and marks a save asked for by hand", async () => {
    s.fw.answers.set("bots", () => [{ name: "judge", role: "", engine: "claude" }]);
    list = [entry(1, {
      routine: { kind: "daily", hour: 6, minute: 0 }, notify: "scribe", onFail: "judge",
      steps: [{ kind: "decide", bot: "judge", prompt: "Ship?" }, { kind: "bot", bot: "@fixer", prompt: "Fix" }],
    })];
    const opened: (string | null)[] = [];
    await s.render(<Workflows project="shop" only="1" onOpenBot={(name) => opened.push(name)} />);
    await s.waitFor(() => s.host.querySelector(".wf-detail"));
    expect(s.host.querySelector('[data-testid="fact-trigger"]')!.textContent).toBe("Routine");
    const named = [...s.host.querySelectorAll('[data-testid="fact-bots"] button')];
    expect(named.map((b) => b.textContent)).toEqual(["@judge", "@fixer", "@scribe"]);
    await click(named[1]);
    expect(opened).toEqual(["fixer"]);
    expect(s.host.querySelector(".wf-next-run")!.textContent).toMatch(/^Next run: (Today|Tomorrow) 06:00$/);

    vi.useFakeTimers();
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true, cancelable: true }));
    });
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(s.calls("save_workflow")).toHaveLength(1);
    expect(s.button("Saved ✓")).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(1500));
    expect(s.button("Save")).toBeTruthy();
  });
  it("comes back to the workflow and filter left open in each project", async () => {
    list = [entry(1), entry(2, { routine: { kind: "daily", hour: 6, minute: 0 } })];
    await s.render(<Workflows key="barn-1" project="barn" only={null} />);
    await s.waitFor(() => s.host.querySelector('.wf-row[data-workflow="2"]'));
    await click(s.host.querySelector('.wf-row[data-workflow="2"]')!);
    const radio = (name: string) => [...s.host.querySelectorAll(".wf-filter label")].find((l) => l.textContent === name)!.querySelector("input")!;
    await click(radio("Routine"));
    await s.render(<Workflows key="silo" project="silo" only={null} />);
    await s.waitFor(() => s.host.querySelector(".wf-row"));
    expect(s.host.querySelector(".wf-detail")).toBeNull();
    expect(radio("All").checked).toBe(true);
    await s.render(<Workflows key="barn-2" project="barn" only={null} />);
    await s.waitFor(() => s.host.querySelector('.wf-detail[data-workflow="2"]'));
    expect(radio("Routine").checked).toBe(true);
    expect([...s.host.querySelectorAll(".wf-row")].map((r) => r.getAttribute("data-workflow"))).toEqual(["2"]);
  });
});
