import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { choose, click, key, stage, type, type Stage } from "../board/pageTest";
import { wordsAtOnce } from "../i18n/pages";
import "../i18n/workTexts";
import { baseAgent, chosenAgent, priorityList, standInMap } from "./agents";
import * as store from "./draftStore";
import { addPaths, isNativeDuplicate, preferNative, rememberNative, wholeDropIsNative } from "./files";
import { laterLabel, routineLabel } from "./labels";
import { MissionStart, laterChoices, type LaunchAnswer, type ScheduleReach } from "./MissionStart";
import { readSchedule, readTimeOfDay, sameRoutine } from "./schedule";
import { api } from "../api";
import { planSend, withoutGoalWord, type SendInput } from "./send";

// A Wednesday morning.
const NOW = new Date(2026, 2, 4, 10, 15, 30);
const at = (days: number, hour: number, minute = 0) => new Date(2026, 2, 4 + days, hour, minute, 0, 0);

describe("reading a routine from the request", () => {
  it.each([
    ["every 2 hours", { kind: "every", minutes: 120 }],
    ["every 90 minutes", { kind: "every", minutes: 90 }],
    ["hourly", { kind: "every", minutes: 60 }],
    ["every half an hour check the queue", { kind: "every", minutes: 30 }],
    ["3시간마다 확인", { kind: "every", minutes: 180 }],
    ["every monday and friday at 9am", { kind: "weekly", weekdays: [2, 6], hour: 9, minute: 0 }],
    ["every monday", { kind: "weekly", weekdays: [2], hour: 9, minute: 0 }],
    ["weekdays at 8", { kind: "weekly", weekdays: [2, 3, 4, 5, 6], hour: 8, minute: 0 }],
    ["매주 월, 수요일 오후 3시", { kind: "weekly", weekdays: [2, 4], hour: 15, minute: 0 }],
    ["평일 아침 7시 반에 정리", { kind: "weekly", weekdays: [2, 3, 4, 5, 6], hour: 7, minute: 30 }],
    ["every day at 18:30", { kind: "daily", hour: 18, minute: 30 }],
    ["every day at 9am tomorrow", { kind: "daily", hour: 9, minute: 0 }],
    ["매일 밤 11시", { kind: "daily", hour: 23, minute: 0 }],
  ])("reads %j", (text, routine) => {
    expect(readSchedule(text, NOW)).toEqual({ routine, later: null });
  });

  it.each(["daily", "every 0 hours", "tidy up the readme", "x".repeat(121) + " every hour"])("reads nothing in %j", (text) => {
    expect(readSchedule(text, NOW)).toEqual({ routine: null, later: null });
  });

  it("reads only the first line that is not blank", () => {
    expect(readSchedule("\n  fix it\nevery hour", NOW).routine).toBeNull();
  });
});

describe("reading a later start from the request", () => {
  it.each([
    ["tomorrow", at(1, 9)],
    ["tonight", at(0, 21)],
    ["at 3pm", at(0, 15)],
    ["at 9am", at(1, 9)],
    ["tomorrow at 5", at(1, 17)],
    ["day after tomorrow at 10:30", at(2, 10, 30)],
    ["내일 오전 8시", at(1, 8)],
    ["모레", at(2, 9)],
    ["오후 3시에 배포", at(0, 15)],
    ["this evening at 7", at(0, 19)],
  ])("reads %j", (text, when) => {
    expect(readSchedule(text, NOW).later).toEqual(when);
  });

  it.each([
    ["in 2 hours", 2 * 3_600_000],
    ["in 15 minutes", 15 * 60_000],
    ["30분 후에", 30 * 60_000],
    ["in an hour", 3_600_000],
    ["in half an hour", 1_800_000],
  ])("reads %j relative to now", (text, ms) => {
    expect(readSchedule(text, NOW).later?.getTime()).toBe(NOW.getTime() + ms);
  });

  it.each(["today", "at 3", "in 0 minutes", "at 50% load"])("reads nothing in %j", (text) => {
    expect(readSchedule(text, NOW).later).toBeNull();
  });

  it("reads tonight only while nine in the evening is ahead", () => {
    expect(readSchedule("tonight", new Date(2026, 2, 4, 22, 0)).later).toBeNull();
  });

  it.each([
    ["at 7 pm", { hour: 19, minute: 0 }],
    ["12am", { hour: 0, minute: 0 }],
    ["at 25", null],
    ["9:75", null],
    ["오후 2시 15분", { hour: 14, minute: 15 }],
    ["낮 2시", { hour: 14, minute: 0 }],
  ])("reads the time of day in %j", (text, time) => expect(readTimeOfDay(text)).toEqual(time));
});

describe("labels", () => {
  const words = wordsAtOnce("en");
  it.each([
    [null, "Once"],
    [{ kind: "none" }, "Save as workflow"],
    [{ kind: "every", minutes: 60 }, "Every hour"],
    [{ kind: "every", minutes: 120 }, "Every 2h"],
    [{ kind: "every", minutes: 90 }, "Every 90m"],
    [{ kind: "daily", hour: 7, minute: 5 }, "Daily 07:05"],
    [{ kind: "weekly", weekdays: [2, 3, 4, 5, 6], hour: 9, minute: 0 }, "Weekdays 09:00"],
    [{ kind: "weekly", weekdays: [2, 6], hour: 9, minute: 0 }, "Weekly Mon,Fri 09:00"],
    [{ kind: "weekly", weekdays: [], hour: 9, minute: 0 }, "Weekly Mon 09:00"],
  ] as const)("names %j %s", (routine, label) => {
    expect(routineLabel(routine as never, words)).toBe(label);
  });

  it("names later starts by day", () => {
    expect(laterLabel(at(0, 18), NOW, words)).toBe("Today 18:00");
    expect(laterLabel(at(1, 9), NOW, words)).toBe("Tomorrow 09:00");
    expect(laterLabel(at(3, 9, 5), NOW, words)).toBe("3/7 (Sat) 09:05");
  });

  it("compares routines by every field and the weekday order", () => {
    expect(sameRoutine({ kind: "weekly", weekdays: [2, 6], hour: 9, minute: 0 }, { kind: "weekly", weekdays: [2, 6], hour: 9, minute: 0 })).toBe(true);
    expect(sameRoutine({ kind: "weekly", weekdays: [6, 2], hour: 9, minute: 0 }, { kind: "weekly", weekdays: [2, 6], hour: 9, minute: 0 })).toBe(false);
    expect(sameRoutine({ kind: "every", minutes: 60 }, null)).toBe(false);
  });

  it("offers later choices around the current one", () => {
    const ids = (current: number | null, now: Date) =>
      laterChoices(current === null ? null : { id: "mine", at: current, label: "" }, now).map((c) => c.id);
    expect(ids(null, NOW)).toEqual(["in-an-hour", "today-18", "tomorrow-9"]);
    expect(ids(at(0, 18).getTime() + 30_000, NOW)).toEqual(["in-an-hour", "today-18", "tomorrow-9"]);
    expect(ids(at(2, 12).getTime(), NOW)).toEqual(["mine", "in-an-hour", "today-18", "tomorrow-9"]);
    expect(ids(null, new Date(2026, 2, 4, 17, 0))).toEqual(["in-an-hour", "tomorrow-9"]);
  });
});

describe("sending", () => {
  const base: SendInput = {
    text: " fix the login /goal ", mode: "auto", effort: "high", agent: "codex", project: "shop",
    later: null, routine: null, attachments: ["/a.png"], newWorkflowName: "New Workflow",
  };

  it("starts at once with the text unchanged and the goal loop on for the goal word", () => {
    expect(planSend(base)).toEqual({
      kind: "launch", project: "shop", goal: "fix the login /goal", agent: "codex", effort: "high",
      autoMode: true, attachments: ["/a.png"], goalLoop: true,
    });
    expect(planSend({ ...base, text: "fix", mode: "ask" })).toMatchObject({ autoMode: false, goalLoop: undefined });
    expect(planSend({ ...base, text: "fix", mode: "goal" })).toMatchObject({ autoMode: true, goalLoop: true });
  });

  it("saves a routine as a one-step workflow without the goal word and without files", () => {
    expect(planSend({ ...base, routine: { kind: "every", minutes: 60 } })).toEqual({
      kind: "workflow", project: "shop", name: "fix the login",
      steps: [{ kind: "agent", engine: "codex", prompt: "fix the login", effort: "high", goalLoop: true }],
      routine: { kind: "every", minutes: 60 },
    });
    expect(planSend({ ...base, text: "/goal", routine: { kind: "none" } })).toMatchObject({ name: "/goal" });
    expect(planSend({ ...base, text: "x".repeat(100), routine: { kind: "none" } })).toMatchObject({ name: "x".repeat(80) });
  });

  it("schedules a later start with the trimmed text", () => {
    expect(planSend({ ...base, later: { at: 5 } })).toEqual({ kind: "schedule", at: 5, text: "fix the login /goal", project: "shop" });
  });

  it("sends nothing for blank text", () => expect(planSend({ ...base, text: "  " })).toBeNull());

  it("takes out only whole goal words", () => {
    expect(withoutGoalWord("a /goal  b /goals")).toBe("a b /goals");
  });
});

describe("agents, files and the stored draft", () => {
  it("starts with the default agent, the priority, or claude, and the stand-in", () => {
    expect(baseAgent("codex", ["grok"])).toBe("codex");
    expect(baseAgent(undefined, ["nope", "grok"])).toBe("grok");
    expect(baseAgent("nope", [])).toBe("claude");
    expect(chosenAgent(null, "claude", { claude: "codex" })).toBe("codex");
    expect(chosenAgent("tav", "claude", { claude: "codex" })).toBe("tav");
    expect(priorityList({ order: ["codex", { engine: "grok" }] })).toEqual(["codex", "grok"]);
    expect(standInMap([{ engine: "claude", standIn: "codex" }])).toEqual({ claude: "codex" });
  });

  it("attaches paths once in NFC form", () => {
    const decomposed = "/f/Cafe\u0301.txt";
    expect(addPaths(["/f/Café.txt"], [decomposed, "/f/b"])).toEqual(["/f/Café.txt", "/f/b"]);
  });

  it("knows the web copy of a native drop for a second and a half", () => {
    const drop = rememberNative(["/home/u/shot.png"], 1000);
    expect(isNativeDuplicate(drop, 2000, { name: "shot.png" })).toBe(true);
    expect(isNativeDuplicate(drop, 2600, { name: "shot.png" })).toBe(false);
    expect(isNativeDuplicate(drop, 2000, { name: "other.png" })).toBe(false);
    expect(wholeDropIsNative(drop, 2000, ["/home/u/shot.png"], [])).toBe(true);
    const copies = new Map([["shot.png", "/d/drops/shot.png"]]);
    expect(preferNative(["/x", "/d/drops/shot.png"], copies, ["/home/u/shot.png", "/home/u/more.txt"])).toEqual([
      "/x", "/home/u/shot.png", "/home/u/more.txt",
    ]);
  });

  it("reads stored choices leniently and raises the suggestion counter", () => {
    localStorage.setItem(store.FILES_KEY, JSON.stringify(["/a", 3, "", "/b"]));
    expect(store.readFiles()).toEqual(["/a", "/b"]);
    localStorage.setItem(store.FILES_KEY, "{broken");
    expect(store.readFiles()).toEqual([]);
    localStorage.setItem(store.MODE_KEY, "weird");
    expect(store.readMode()).toBe("auto");
    localStorage.setItem(store.TURN_KEY, "2.7");
    expect(store.takeSuggestionTurn()).toBe(2);
    expect(localStorage.getItem(store.TURN_KEY)).toBe("3");
    localStorage.setItem(store.TURN_KEY, "-4");
    expect(store.takeSuggestionTurn()).toBe(0);
  });
});

// What the tests give the screen for schedules: the commands the desktop program will serve.
const SCHEDULES: ScheduleReach = {
  addScheduledTask: (...args) => api.addScheduledTask(...args),
  createWorkflow: (project, name, steps, routine) =>
    api.createWorkflow(project, name, steps, routine, null, null, null, null, null),
};

describe("the new-mission screen", () => {
  let s: Stage;
  let launched: LaunchAnswer[];
  beforeEach(async () => {
    localStorage.clear();
    s = await stage();
    launched = [];
    s.fw.answers.set("launch_mission", (a) => ({ mission: { id: 7, goal: a.goal }, sessionId: "s-1", directory: "/w" }));
  });
  afterEach(() => s.done());

  const show = (offerSchedules = true) =>
    s.render(
      <MissionStart
        project="shop"
        projects={[{ key: "shop", name: "Shop", path: "/src/shop" }]}
        worktree={null}
        onProjectChange={() => undefined}
        onLaunched={(answer) => launched.push(answer)}
        onWorkflowCreated={() => undefined}
        schedules={offerSchedules ? SCHEDULES : undefined}
      />,
    );
  const box = () => s.host.querySelector<HTMLTextAreaElement>('textarea[aria-label="What you want done"]')!;
  const select = (label: string) => s.host.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`);

  it("asks in the project's name and starts a mission on Return", async () => {
    await show();
    expect(s.host.querySelector("h1")!.textContent).toBe("What should be done in Shop?");
    await type(box(), "  fix the login /goal ");
    expect(localStorage.getItem(store.DRAFT_KEY)).toBe("  fix the login /goal ");
    await key(box(), { key: "Enter" });
    await s.settle();
    expect(s.calls("launch_mission")).toEqual([
      { project: "shop", goal: "fix the login /goal", agent: "claude", effort: "default", autoMode: true, attachments: [], goalLoop: true },
    ]);
    expect(launched.map((a) => a.mission.id)).toEqual([7]);
    expect(box().value).toBe("");
    expect(localStorage.getItem(store.DRAFT_KEY)).toBeNull();
    expect(localStorage.getItem(store.MODE_KEY)).toBe("auto");
  });

  it("keeps the draft and shows the refusal", async () => {
    s.fw.answers.set("launch_mission", () => {
      throw "Enter what you want done.";
    });
    await show();
    await type(box(), "do it");
    await click(s.button("Start mission"));
    await s.settle();
    expect(s.host.querySelector('[role="alert"]')!.textContent).toBe("Enter what you want done.");
    expect(box().value).toBe("do it");
    expect(s.button("Start mission").disabled).toBe(false);
  });

  it("hides the mode menu for a later start and Ask and the effort for a routine", async () => {
    await show();
    await type(box(), "tomorrow update the deps");
    expect(select("How it starts")).toBeNull();
    expect(s.button(/^Tomorrow 09:00$/)).toBeTruthy();
    await type(box(), "every 2 hours update the deps");
    expect(select("Effort")).toBeNull();
    expect([...select("How it starts")!.options].map((o) => o.value)).toEqual(["auto", "goal"]);
    expect(s.button("Every 2h").getAttribute("title")).toBe("Sending makes this request a workflow that runs on this schedule.");
  });

  it("stops reading the text once a schedule is picked by hand", async () => {
    await show();
    await click(s.button("Once"));
    await click([...s.host.querySelectorAll('[role="menuitemradio"]')].find((b) => b.textContent === "Once")!);
    await type(box(), "every hour check the logs");
    expect(s.button("Once")).toBeTruthy();
  });

  it("fills the suggestion with Tab and turns to the next after a send", async () => {
    localStorage.setItem(store.TURN_KEY, "1");
    await show();
    expect(box().placeholder).toBe("Run the tests and fix the ones that fail.");
    await key(box(), { key: "Tab" });
    expect(box().value).toBe("Run the tests and fix the ones that fail.");
    await key(box(), { key: "Enter" });
    await s.settle();
    expect(box().placeholder).toBe("Collect the TODO comments in the code and add them to the issue board as tickets.");
  });

  it("offers no schedule while the desktop program cannot keep one: a timed request starts now", async () => {
    await show(false);
    expect(s.host.querySelector(".routine-menu")).toBeNull();
    await type(box(), "tomorrow at 5 tidy up");
    expect(select("How it starts")).toBeTruthy();
    await click(s.button("Start mission"));
    await s.settle();
    expect(s.calls("add_scheduled_task")).toEqual([]);
    expect(s.calls("create_workflow")).toEqual([]);
    expect(s.calls("launch_mission")).toEqual([expect.objectContaining({ goal: "tomorrow at 5 tidy up", project: "shop" })]);
  });

  it("schedules a later request and drops its files", async () => {
    s.fw.answers.set("add_scheduled_task", () => ({ id: "t1" }));
    localStorage.setItem(store.FILES_KEY, JSON.stringify(["/src/shop/a.txt"]));
    await show();
    await type(box(), "tomorrow at 5 tidy up");
    await click(s.button("Start mission"));
    await s.settle();
    const [call] = s.calls("add_scheduled_task");
    expect(call).toMatchObject({ kind: "mission", text: "tomorrow at 5 tidy up", project: "shop" });
    expect(new Date(call.at as number).getHours()).toBe(17);
    expect(s.host.querySelector('[role="status"]')!.textContent).toMatch(/^Scheduled to start Tomorrow 17:00\./);
    expect(localStorage.getItem(store.FILES_KEY)).toBeNull();
    expect(s.host.querySelector(".mission-files")).toBeNull();
  });

  it("saves a routine as a workflow and tells the host", async () => {
    const made: string[] = [];
    s.fw.answers.set("create_workflow", () => ({ id: "wf-3" }));
    await s.render(
      <MissionStart
        project="shop"
        projects={[{ key: "shop", name: "Shop", path: "/src/shop" }]}
        worktree={null}
        onProjectChange={() => undefined}
        onLaunched={() => undefined}
        onWorkflowCreated={(id, where) => made.push(`${where}:${id}`)}
        schedules={SCHEDULES}
      />,
    );
    await type(box(), "every day at 9am sum up the new issues");
    await key(box(), { key: "Enter" });
    await s.settle();
    expect(s.calls("create_workflow")).toEqual([
      {
        project: "shop", name: "every day at 9am sum up the new issues",
        steps: [{ kind: "agent", engine: "claude", prompt: "every day at 9am sum up the new issues", effort: "default", goalLoop: false }],
        routine: { kind: "daily", hour: 9, minute: 0 },
        trigger: null, triggerPaused: null, notify: null, onFail: null, pinTime: null,
      },
    ]);
    expect(made).toEqual(["shop:wf-3"]);
  });

  it("attaches a native drop once, even when the web view reports it too", async () => {
    s.fw.answers.set("save_terminal_drop", (a) => `/d/drops/${a.name as string}`);
    await show();
    const area = s.host.querySelector('[data-testid="mission-start"]')!.parentElement!;
    area.getBoundingClientRect = () => ({ left: 0, top: 0, right: 500, bottom: 500, width: 500, height: 500 }) as DOMRect;
    const native = (detail: unknown) => act(async () => void window.dispatchEvent(new CustomEvent("brindlemor:os-file-drag", { detail })));
    await native({ kind: "drop", x: 600, y: 10, paths: ["/home/u/outside.png"] });
    expect(s.host.querySelector(".mission-files")).toBeNull();
    await native({ kind: "drop", x: 10, y: 10, paths: ["/home/u/shot.png"] });
    const web = new Event("drop", { bubbles: true, cancelable: true });
    Object.assign(web, { dataTransfer: { files: [new File(["x"], "shot.png")], types: ["Files"], getData: () => "" } });
    await act(async () => void s.host.querySelector('[data-testid="mission-start"]')!.dispatchEvent(web));
    await s.settle();
    expect(s.calls("save_terminal_drop")).toHaveLength(0);
    expect([...s.host.querySelectorAll(".mission-files li")].map((li) => li.getAttribute("title"))).toEqual(["/home/u/shot.png"]);
    expect(JSON.parse(localStorage.getItem(store.FILES_KEY)!)).toEqual(["/home/u/shot.png"]);
  });

  it("takes a drop inside its area that reached only the window, and shows the overlay for file drags", async () => {
    await show();
    const screen = s.host.querySelector('[data-testid="mission-start"]')!;
    screen.parentElement!.getBoundingClientRect = () => ({ left: 0, top: 0, right: 500, bottom: 500, width: 500, height: 500 }) as DOMRect;
    const drag = (type: string, x: number, data: Record<string, string>) => {
      const event = new Event(type, { bubbles: true, cancelable: true });
      Object.assign(event, {
        clientX: x, clientY: 10, relatedTarget: null,
        dataTransfer: { files: [], types: Object.keys(data), items: [], getData: (t: string) => data[t] ?? "", dropEffect: "none" },
      });
      return act(async () => void document.body.dispatchEvent(event));
    };
    const file = { "application/x-brindlemor-file": "notes/todo.md" };
    await drag("dragover", 10, file);
    expect(s.host.textContent).toContain("Drop files to attach");
    await drag("dragover", 900, file);
    expect(s.host.textContent).not.toContain("Drop files to attach");
    await drag("drop", 900, file);
    expect(s.host.querySelector(".mission-files")).toBeNull();
    await drag("drop", 10, file);
    expect([...s.host.querySelectorAll(".mission-files li")].map((li) => li.getAttribute("title"))).toEqual(["/src/shop/notes/todo.md"]);
  });

  it("takes the desktop picker's files with the paperclip", async () => {
    s.fw.answers.set("pick_mission_files", () => ["/src/shop/a.txt", "/src/shop/a.txt", "/src/shop/b.txt"]);
    await show();
    await click(s.host.querySelector('[aria-label="Attach files"]')!);
    await s.settle();
    expect([...s.host.querySelectorAll(".mission-files li")].map((li) => li.getAttribute("title"))).toEqual([
      "/src/shop/a.txt", "/src/shop/b.txt",
    ]);
    await click(s.host.querySelector('[aria-label="Remove a.txt"]')!);
    expect(s.host.querySelectorAll(".mission-files li")).toHaveLength(1);
  });

  it("sends the effort picked for Codex and stores it", async () => {
    await show();
    await choose(select("Agent")!, "codex");
    await choose(select("Effort")!, "xhigh");
    await type(box(), "go");
    await act(async () => s.button("Start mission").click());
    await s.settle();
    expect(s.calls("launch_mission")[0]).toMatchObject({ agent: "codex", effort: "xhigh" });
    expect(localStorage.getItem(store.EFFORT_KEY)).toBe("xhigh");
  });
});
