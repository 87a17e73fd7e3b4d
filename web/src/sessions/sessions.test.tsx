import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { choose, click, key, stage, type as typeInto, type Stage } from "../board/pageTest";
import { act } from "react";
import type { WorkflowRun } from "../api/workflows";
import { engineName } from "../lib/vocab/agents";
import {
  chosenSession, elapsedText, keptLines, pastConversationList, projectSessions, sessionRowText, sessionRun, sessionShown, stepDoer,
  subagentName, subagentRows, subagentSummary, type PageSession,
} from "./model";
import { Sessions } from "./Sessions";

const row = (id: string, directory: string, extra: Partial<PageSession> = {}): PageSession => ({
  id, kind: "claude", directory, asleep: false, ...extra,
});

describe("the sessions page's list", () => {
  it.each([
    ["/home/ana/shop", true],
    ["/home/ana/shop/", true],
    ["/home/ana/shop/.worktrees/m-2", true],
    ["C:\\home\\ana\\shop\\sub", true],
    ["/home/ana/shopping", false],
    ["/home/ana", false],
  ])("lists a session in %s for the project at /home/ana/shop: %s", (directory, listed) => {
    expect(projectSessions([row("s", directory.replace(/^C:/, ""))], "/home/ana/shop").length).toBe(listed ? 1 : 0);
  });

  it("lists every session without a project folder, names rows by kind and folder, and falls back to the first", () => {
    const all = [row("a", "/x/shop/"), row("b-1234", "", { kind: "shell" })];
    expect(projectSessions(all, null)).toEqual(all);
    expect(all.map(sessionRowText)).toEqual([{ mark: "C", name: "shop" }, { mark: "S", name: "b-1234" }]);
    expect(chosenSession(all, "b-1234")?.id).toBe("b-1234");
    expect(chosenSession(all, "gone")?.id).toBe("a");
    expect(chosenSession([], "a")).toBeNull();
  });

  it.each([
    [{ kind: "agent", engine: "codex" }, "Codex"],
    [{ kind: "agent" }, "Claude"],
    [{ kind: "bot", bot: "scout" }, "@scout"],
    [{ kind: "decision", bot: "judge" }, "@judge ?"],
    [{ kind: "shell", command: "make" }, "shell"],
  ])("names the doer of step %j %s", (step, doer) => {
    expect(stepDoer(step, engineName)).toBe(doer);
  });

  it("shows a session asleep before it shows its workflow, and takes the session's own run before the newest", () => {
    expect(sessionShown(row("a", "/w", { asleep: true, workflow: "Nightly" }))).toBe("asleep");
    expect(sessionShown(row("a", "/w", { workflow: "Nightly" }))).toBe("workflow");
    expect(sessionShown(row("a", "/w"))).toBe("terminal");
    const runs = [{ id: 9 }, { id: 7 }, { id: "x" }];
    expect(sessionRun(runs, 7)).toEqual({ id: 7 });
    expect(sessionRun(runs, 3)).toEqual({ id: 9 });
    expect(sessionRun(runs, undefined)).toEqual({ id: 9 });
    expect(sessionRun(null, 7)).toBeNull();
  });

  it("reads a kept screen as lines of spans, leaving out what is not one", () => {
    expect(keptLines([[{ text: "ok", fg: "#fff" }, { fg: "#000" }], "junk", []])).toEqual([[{ text: "ok", fg: "#fff" }], [], []]);
    expect(keptLines(null)).toEqual([]);
  });
});

describe("the sessions page", () => {
  let s: Stage;
  const readSessions = vi.fn(() => Promise.resolve());
  beforeEach(async () => {
    s = await stage();
    readSessions.mockClear();
    s.fw.answers.set("sleeping_sessions", () => [{ id: "s-desk", desktop: true }, { id: "s-bot", desktop: false }]);
    s.fw.answers.set("sleeping_screen", ({ id }) => (id === "s-desk" ? [[{ text: "$ make" }], [{ text: "done", bold: true }]] : []));
    s.fw.answers.set("past_conversations", () => ({ list: [], total: 0 }));
  });
  afterEach(() => s.done());

  it("says so when the project has no sessions, offers the project's agent first and starts the chosen one", async () => {
    s.fw.answers.set("start_session", () => "s-new");
    s.fw.answers.set("project_agent_defaults", () => ({ agent: "grok" }));
    await s.render(<Sessions project="shop" projectPath="/w/shop" sessions={[row("s-far", "/w/farm")]} readSessions={readSessions} />);
    expect(s.host.textContent).toContain("No sessions yet. Start an agent in Brindlemor and it shows here.");
    const menu = s.host.querySelector('select[aria-label="Agent"]') as HTMLSelectElement;
    await s.waitFor(() => menu.value === "grok");
    await choose(s.host.querySelector('select[aria-label="Agent"]') as HTMLSelectElement, "codex");
    await click(s.button("Start"));
    await s.waitFor(() => readSessions.mock.calls.length > 0);
    expect(s.calls("start_session")).toEqual([{ project: "shop", engine: "codex", directory: null }]);
  });

  it("shows the sentence of a start that failed", async () => {
    s.fw.answers.set("start_session", () => {
      throw new Error("The app has no brindlemor-zor to start terminal sessions with.");
    });
    await s.render(<Sessions project="shop" projectPath="/w/shop" sessions={[]} readSessions={readSessions} />);
    await click(s.button("Start"));
    await s.waitFor(() => s.host.querySelector('[role="alert"]'));
    expect(s.host.querySelector('[role="alert"]')?.textContent).toBe("The app has no brindlemor-zor to start terminal sessions with.");
    expect(s.button("Start").disabled).toBe(false);
  });

  it("says a start of an agent that is not installed failed, and installs it from there", async () => {
    s.fw.answers.set("start_session", () => {
      throw new Error("[agent-missing:claude] Claude is not installed on this computer.");
    });
    s.fw.answers.set("install_agent", () => "");
    await s.render(<Sessions project="shop" projectPath="/w/shop" sessions={[]} readSessions={readSessions} />);
    await click(s.button("Start"));
    await s.waitFor(() => s.host.querySelector('[data-testid="launch-failure"]'));
    expect(s.host.querySelector('[data-testid="launch-failure"] p')?.textContent).toBe(
      "Claude is not installed on this computer.",
    );
    await click(s.button("Install Claude"));
    expect(s.calls("install_agent")).toEqual([{ project: "shop", engine: "claude" }]);
  });

  it("shows an asleep session's kept screen and wakes it only when this app started it", async () => {
    s.fw.answers.set("wake_session", () => null);
    const sessions = [
      row("s-desk", "/w/shop", { asleep: true }),
      row("s-bot", "/w/shop/.worktrees/m-2", { asleep: true, author: "scout" }),
    ];
    await s.render(<Sessions project="shop" projectPath="/w/shop" sessions={sessions} readSessions={readSessions} />);
    const kept = await s.waitFor(() => s.host.querySelector(".sessions-kept")?.textContent?.includes("done") && s.host.querySelector(".sessions-kept")!);
    await s.waitFor(() => s.host.textContent?.includes("Click it or press Enter to wake it"));
    await key(kept, { key: "Enter" });
    await s.waitFor(() => readSessions.mock.calls.length > 0);
    expect(s.calls("wake_session")).toEqual([{ id: "s-desk" }]);

    await click(s.host.querySelector('[data-testid="session-row-s-bot"]')!);
    await s.waitFor(() => s.host.textContent?.includes("This agent is asleep. Mention @scout in a channel to pick up its conversation."));
    expect(s.host.textContent).toContain("No screen was kept when it fell asleep.");
    expect([...s.host.querySelectorAll("button")].some((b) => b.textContent === "Wake")).toBe(false);
    await click(s.host.querySelector(".sessions-kept")!);
    expect(s.calls("wake_session")).toHaveLength(1);
  });

  it("shows a workflow's session as its run's steps and reads them again when the workflow's project changes", async () => {
    let runs: WorkflowRun[] = [{ id: 4, workflow: 2, source: "button", started: 1, stopped: false, steps: [
      { step: { kind: "shell", command: "make" }, state: "succeeded", output: "built", truncated: false },
    ] }];
    s.fw.answers.set("workflow_runs", () => runs);
    const flow = row("s-flow", "/w/shop", {
      workflow: "Nightly", workflowId: 2, workflowProject: "farm", workflowRun: 4, workflowRunning: true, workflowTasks: ["Build it"],
    });
    await s.render(<Sessions project="shop" projectPath="/w/shop" sessions={[flow]} readSessions={readSessions} />);
    const view = await s.waitFor(() => s.host.querySelector('[data-testid="session-workflow"]'));
    await s.waitFor(() => view.textContent?.includes("built"));
    expect(view.textContent).toContain("Nightly Working");
    expect(view.textContent).toContain("Build it");
    expect(view.textContent).toContain("It closes when the run ends without a tab");
    expect(s.calls("workflow_runs")).toEqual([{ project: "farm", id: 2, limit: 1 }]);
    expect(s.calls("terminal_attach")).toEqual([]);
    runs = [{ ...runs[0], steps: [{ step: { kind: "agent", engine: "codex" }, state: "running", output: "", truncated: false }] }];
    await act(async () => s.fw.emit("hub-changed", { project: "shop", areas: ["workflows"] }));
    await s.settle();
    expect(s.calls("workflow_runs")).toHaveLength(1);
    await act(async () => s.fw.emit("hub-changed", { project: "farm", areas: ["workflows"] }));
    await s.waitFor(() => view.textContent?.includes("Codex running"));
  });
});

const past = (id: string, title: string, extra: Record<string, unknown> = {}) => ({
  engine: "claude", id, directory: "/w/shop", title, date: Date.UTC(2026, 11, 28), session: null, asleep: false, ...extra,
});

describe("the sessions page's past conversations", () => {
  let s: Stage;
  const readSessions = vi.fn(() => Promise.resolve());
  const page = () => <Sessions project="shop" projectPath="/w/shop" sessions={[]} readSessions={readSessions} />;
  beforeEach(async () => {
    s = await stage();
    readSessions.mockClear();
  });
  afterEach(() => s.done());

  it("reads only rows that name an engine and an id, and counts the rest as the answer says", () => {
    expect(pastConversationList({ list: [past("a", "A"), { id: "no-engine" }, "junk"], total: 9 })).toEqual({
      list: [{ ...past("a", "A") }], total: 9,
    });
    expect(pastConversationList(null)).toEqual({ list: [], total: 0 });
  });

  it("lists the project's conversations, narrows them by the search and says how many were left out", async () => {
    s.fw.answers.set("past_conversations", ({ query }) =>
      query === ""
        ? { list: [past("c1", "BRD-4 Login fails"), past("x9", "Untitled", { engine: "codex", session: "s-9", asleep: true })], total: 412 }
        : { list: [past("c1", "BRD-4 Login fails")], total: 1 },
    );
    await s.render(page());
    const first = await s.waitFor(() => s.host.querySelector('[data-testid="past-claude-c1"]'));
    expect(first.textContent).toContain("BRD-4 Login fails");
    expect(first.textContent).toContain("Claude");
    expect(s.host.querySelector('[data-testid="past-codex-x9"]')?.textContent).toContain("Codex");
    expect(s.host.querySelector('[data-testid="past-codex-x9"]')?.textContent).toContain("asleep");
    expect(s.host.textContent).toContain("2 of 412 shown");

    await typeInto(s.host.querySelector('input[aria-label="Search past conversations"]') as HTMLInputElement, "login");
    await s.waitFor(() => !s.host.querySelector('[data-testid="past-codex-x9"]'));
    expect(s.calls("past_conversations")).toEqual([{ project: "shop", query: "" }, { project: "shop", query: "login" }]);
    expect(s.host.textContent).not.toContain("shown");

    s.fw.answers.set("past_conversations", () => ({ list: [], total: 0 }));
    await typeInto(s.host.querySelector('input[aria-label="Search past conversations"]') as HTMLInputElement, "nothing");
    await s.waitFor(() => s.host.textContent?.includes("No past conversations of this project."));
  });

  it("resumes a conversation and shows the session holding it, or the sentence of a failure", async () => {
    s.fw.answers.set("past_conversations", () => ({ list: [past("c1", "Fix it"), past("gone", "Old one")], total: 2 }));
    s.fw.answers.set("resume_conversation", ({ id }) => {
      if (id === "gone") throw new Error("This conversation cannot be found any more.");
      return "s-new";
    });
    await s.render(page());
    const row = await s.waitFor(() => s.host.querySelector('[data-testid="past-claude-c1"]'));
    await click(row.querySelector("button")!);
    await s.waitFor(() => readSessions.mock.calls.length > 0);
    expect(s.calls("resume_conversation")).toEqual([{ project: "shop", engine: "claude", id: "c1" }]);
    // The list is read again, so the row shows the session now holding it.
    await s.waitFor(() => s.calls("past_conversations").length === 2);

    await click(s.host.querySelector('[data-testid="past-claude-gone"] button')!);
    const alert = await s.waitFor(() => s.host.querySelector('.sessions-past [role="alert"]'));
    expect(alert.textContent).toBe("This conversation cannot be found any more.");
    expect(readSessions).toHaveBeenCalledTimes(1);
    expect((s.host.querySelector('[data-testid="past-claude-gone"] button') as HTMLButtonElement).disabled).toBe(false);
  });
});

const sub = (id: string, state: string, extra: Record<string, unknown> = {}) => ({
  id, type: "Explore", title: "", background: false, state, elapsed: 5, tokens: 0, steps: [], stepCommands: [], started: 1, ...extra,
});

describe("a session's subagents", () => {
  it("orders rows asking, working, stopped, done, keeping ties, and drops what is not a row", () => {
    const rows = subagentRows([sub("d", "done"), sub("w1", "working"), "junk", sub("s", "stopped"), sub("a", "asking"), sub("w2", "working"), sub("x", "sleeping")]);
    expect(rows.map((r) => r.id)).toEqual(["a", "w1", "w2", "s", "d"]);
    expect(subagentSummary(rows)).toEqual({ state: "asking", running: 3, total: 5 });
    expect(subagentSummary(subagentRows([sub("d", "done"), sub("s", "stopped")]))).toEqual({ state: "stopped", running: 0, total: 2 });
    expect(subagentRows(null)).toEqual([]);
  });

  it.each([
    [{ title: "x".repeat(28), type: "t" }, "x".repeat(28)],
    [{ title: "x".repeat(29), type: "t" }, `${"x".repeat(27)}…`],
    [{ title: "", type: "Explore" }, "Explore"],
  ])("names %j as %s", (row, name) => {
    expect(subagentName(row)).toBe(name);
  });

  it.each([
    [0, "0s"], [59.9, "59s"], [60, "1m 0s"], [3599, "59m 59s"], [3600, "1h 0m"], [7385, "2h 3m"], [-4, "0s"],
  ])("shows %s seconds as %s", (seconds, text) => {
    expect(elapsedText(seconds)).toBe(text);
  });
});

describe("a live session on the history page", () => {
  let s: Stage;
  beforeEach(async () => {
    s = await stage();
    s.fw.answers.set("past_conversations", () => ({ list: [], total: 0 }));
    for (const name of ["terminal_attach", "terminal_detach", "terminal_input", "terminal_resize"]) s.fw.answers.set(name, () => null);
  });
  afterEach(() => s.done());

  it("is a read-only preview that never resizes the session", async () => {
    // A box of 33 by 11 cells of 8 by 18 px, smaller than the session.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const probe = this.classList.contains("terminal-probe");
      return { left: 0, top: 0, width: probe ? 80 : 264, height: 18, right: 0, bottom: 0, x: 0, y: 0, toJSON: () => ({}) };
    });
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(264);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(198);
    await s.render(<Sessions project="shop" projectPath="/w/shop" sessions={[row("s-1", "/w/shop")]} readSessions={() => undefined} />);
    const view = await s.waitFor(() => s.host.querySelector('[data-testid="terminal-view"]'));
    expect(view.hasAttribute("data-read-only")).toBe(true);
    await s.waitFor(() => s.calls("terminal_attach").length > 0);
    const token = String(s.calls("terminal_attach")[0].token);
    await act(async () => s.fw.emit("terminal", { token, cols: 160, rows: 48, replayDone: true, ended: false, status: null }));
    await act(async () => void window.dispatchEvent(new Event("resize")));
    await s.settle();
    expect(s.calls("terminal_resize")).toEqual([]);
    vi.restoreAllMocks();
  });
});

describe("the subagent chip of a session", () => {
  let s: Stage;
  beforeEach(async () => {
    s = await stage();
    s.fw.answers.set("past_conversations", () => ({ list: [], total: 0 }));
    s.fw.answers.set("terminal_attach", () => new Promise(() => undefined));
  });
  afterEach(() => s.done());

  it("reads the session's subagents, sums them up and lists their rows with steps and commands", async () => {
    let answer: unknown[] = [];
    s.fw.answers.set("subagents", () => answer);
    const session = row("s-1", "/w/shop", { ipc: "/d/sessions/s-1/ipc", transcript: "/h/.claude/projects/-w/c.jsonl" });
    await s.render(<Sessions project="shop" projectPath="/w/shop" sessions={[session]} readSessions={() => undefined} />);
    await s.waitFor(() => s.calls("subagents").length > 0);
    expect(s.calls("subagents")[0]).toEqual({ ipc: "/d/sessions/s-1/ipc", transcript: "/h/.claude/projects/-w/c.jsonl" });
    expect(s.host.querySelector('[data-testid="subagent-chip"]')).toBeNull();

    answer = [
      sub("d1", "done", { title: "Survey the code", elapsed: 75 }),
      sub("w1", "working", { title: "Run the tests", steps: ["Bash: npm test", "Reading"], stepCommands: ["npm test", null] }),
    ];
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    const chip = await s.waitFor(() => s.host.querySelector('[data-testid="subagent-chip"]'));
    expect(chip.textContent).toContain("1 running");
    await click(chip.querySelector("button")!);
    const rows = [...chip.querySelectorAll("li[data-state]")];
    expect(rows.map((r) => r.getAttribute("data-testid"))).toEqual(["subagent-w1", "subagent-d1"]);
    expect(rows[1].textContent).toContain("Survey the code");
    expect(rows[1].textContent).toContain("1m 15s");
    expect(rows[1].textContent).toContain("Done");
    await click(rows[0].querySelector("button")!);
    expect(chip.textContent).toContain("Reading");
    await click(s.button("Bash: npm test"));
    expect(chip.querySelector('[aria-label="Command"] pre')?.textContent).toBe("npm test");
    await click(s.button("Close"));
    expect(chip.querySelector('[aria-label="Command"]')).toBeNull();

    await click(s.button("Clear finished"));
    expect(s.host.querySelector('[data-testid="subagent-d1"]')).toBeNull();
    expect(s.host.querySelector('[data-testid="subagent-w1"]')).not.toBeNull();

    s.fw.answers.set("stop_subagents", () => {
      throw new Error("Could not stop the subagents: No space left on device");
    });
    await click(s.button("Stop all"));
    await s.waitFor(() => chip.querySelector('[role="alert"]'));
    expect(chip.querySelector('[role="alert"]')?.textContent).toBe("Could not stop the subagents: No space left on device");
    s.fw.answers.set("stop_subagents", ({ ids }) => ids);
    await click(s.button("Stop all"));
    await s.waitFor(() => chip.querySelector('[data-testid="subagent-w1"]')?.getAttribute("data-state") === "stopped");
    expect(s.calls("stop_subagents").at(-1)).toEqual({ ipc: "/d/sessions/s-1/ipc", ids: ["w1"] });
    expect(chip.querySelector('[role="alert"]')).toBeNull();
    expect([...chip.querySelectorAll("button")].some((b) => b.textContent === "Stop all")).toBe(false);

    await click(s.button("Clear finished"));
    // Every row has finished, so the chip has nothing left to show.
    expect(s.host.querySelector('[data-testid="subagent-chip"]')).toBeNull();
  });
});
