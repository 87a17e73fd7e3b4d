import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFrameworkForTesting } from "./framework";
import { api, imageType, joinPageCommands, setUpApiForTesting, subscribe } from "./index";
import { AGENT_MISSING_EVENT, reportAgentLaunchFailure } from "./launch";
import { commandName, parseTable } from "./table";
import { MemoryFramework } from "./testFramework";

let fw: MemoryFramework;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  fw = new MemoryFramework();
  setFrameworkForTesting(fw);
  setUpApiForTesting(true);
});
afterEach(() => {
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
});

describe("command tables", () => {
  it("names window commands by putting an underscore before each capital", () => {
    const cases: [string, string][] = [
      ["createIssue", "create_issue"],
      ["mcpServerOauthUrl", "mcp_server_oauth_url"],
      ["importIcs", "import_ics"],
      ["homeInfo", "home_info"],
    ];
    for (const [method, command] of cases) expect(commandName(method)).toBe(command);
  });

  it("reads explicit names and key lists from an entry", () => {
    expect(parseTable("a=other_name:x,y b c:k")).toEqual([
      { method: "a", command: "other_name", keys: ["x", "y"] },
      { method: "b", command: "b", keys: [] },
      { method: "c", command: "c", keys: ["k"] },
    ]);
  });

  it("holds every command name in one table only, each named by the rule", async () => {
    const { MAIN_TABLE } = await import("./index");
    const { PAGE_TABLE, pageCommands } = await import("./apiPages");
    const { MORE_TABLE } = await import("./apiMore");
    const names = [MAIN_TABLE, PAGE_TABLE, MORE_TABLE].flatMap((table) => parseTable(table).map((e) => e.method));
    expect(new Set(names).size).toBe(names.length);
    const pageTable = parseTable(PAGE_TABLE).map((e) => e.method);
    const handWritten = Object.keys(pageCommands()).filter((name) => !pageTable.includes(name));
    expect(handWritten).toContain("terminalAttach");
    for (const name of handWritten) expect(names).not.toContain(name);
    for (const entry of parseTable(`${MAIN_TABLE} ${PAGE_TABLE} ${MORE_TABLE}`)) {
      expect(entry.command).toMatch(/^[a-z][a-z0-9]*(_[a-z0-9]+)*$/);
    }
  });

  it("leaves a missing trailing argument out of the main table's object", async () => {
    fw.answers.set("create_issue", () => 7);
    await expect(api.createIssue("p", "t")).resolves.toBe(7);
    expect(fw.calls).toEqual([{ name: "create_issue", args: { project: "p", title: "t" } }]);
    expect(Object.keys(fw.calls[0].args)).toEqual(["project", "title"]);
  });

  it("sends the empty object for an entry without keys and passes a refusal on unchanged", async () => {
    await expect(api.homeInfo()).rejects.toBe("Command home_info not found");
    expect(fw.calls[0]).toEqual({ name: "home_info", args: {} });
  });

  it("sends a missing argument of the more table as null", async () => {
    const { more } = await import("./apiMore");
    fw.answers.set("file_save", () => null);
    fw.answers.set("sidebar_hidden_projects", () => []);
    await more.fileSave("p", "w", "f");
    await more.sidebarHiddenProjects();
    expect(fw.calls).toEqual([
      { name: "file_save", args: { project: "p", worktree: "w", path: "f", text: null, stamp: null } },
      { name: "sidebar_hidden_projects", args: {} },
    ]);
  });
});

describe("joining the pages' commands", () => {
  it("lets a page command wait for the join, logging the wait once per name", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    fw.answers.set("briefing", (args) => args);
    const first = api.briefing(false);
    const second = api.briefing(true);
    await expect(first).resolves.toEqual({ screens: false });
    await expect(second).resolves.toEqual({ screens: true });
    const waits = info.mock.calls.filter(([line]) => String(line).startsWith("[api] briefing asked before"));
    expect(waits).toEqual([["[api] briefing asked before the pages' commands were joined: it waits for them"]]);
    expect(typeof Object.getOwnPropertyDescriptor(api, "briefing")?.value).toBe("function");
  });

  it("fails a name that no table holds once the join is done", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    await expect(api.noSuchThing()).rejects.toThrow("the command noSuchThing is unknown");
  });

  it("does not pretend to be a promise", () => {
    expect((api as unknown as { then?: unknown }).then).toBeUndefined();
  });

  it("sends the hand-written commands' nulls and spreads", async () => {
    await joinPageCommands();
    fw.answers.set("save_bot", () => null);
    fw.answers.set("question_answer", () => null);
    await api.saveBot("p", "n", "r", "claude", false);
    await api.answerQuestion("q1", "yes", { note: "n" });
    expect(fw.calls.map((c) => c.args)).toEqual([
      { project: "p", name: "n", role: "r", engine: "claude", everywhere: false, watch: null, disableRoutine: null },
      { id: "q1", key: "yes", note: "n" },
    ]);
  });

  it("outside the main window has no commands and joins at once", async () => {
    setUpApiForTesting(false);
    await joinPageCommands();
    expect(api.homeInfo).toBeUndefined();
  });
});

describe("shared event registry", () => {
  it("shares one framework listener between subscriptions and unlistens after the last", async () => {
    const seen: string[] = [];
    const offA = await api.onHubChange(() => seen.push("a"));
    const offB = await api.onHubChange(() => seen.push("b"));
    expect(fw.live("hub-changed")).toBe(1);
    fw.emit("hub-changed", { project: "p", areas: [], epoch: 1, at: 2 });
    offA();
    expect(fw.live("hub-changed")).toBe(1);
    fw.emit("hub-changed", { project: "p", areas: [], epoch: 2, at: 3 });
    offB();
    await flush();
    expect(fw.live("hub-changed")).toBe(0);
    expect(seen).toEqual(["a", "b", "b"]);
    await api.onHubChange(() => seen.push("c"));
    expect(fw.listeners.length).toBe(2);
  });

  it("counts one handler subscribed twice as two subscriptions", async () => {
    let count = 0;
    const handler = () => count++;
    const off = await subscribe("clone-progress", handler);
    await subscribe("clone-progress", handler);
    fw.emit("clone-progress", {});
    off();
    fw.emit("clone-progress", {});
    expect(count).toBe(3);
  });

  it("normalises a hub change without project or areas and logs it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const seen: unknown[] = [];
    await api.onHubChange((change) => seen.push(change));
    fw.emit("hub-changed", { project: 3 });
    fw.emit("hub-changed", "nonsense");
    const good = { project: "p", areas: ["issues"], epoch: 1, at: 2 };
    fw.emit("hub-changed", good);
    expect(seen).toEqual([{ project: "", areas: [] }, { project: "", areas: [] }, good]);
    expect(seen[2]).toBe(good);
    expect(warn).toHaveBeenCalledWith('[hub] change without areas or project, normalized: {"project":3}');
  });

  it("passes a failed registration to the subscriber and forgets the entry", async () => {
    fw.refuseListen = true;
    await expect(api.onHubChange(() => undefined)).rejects.toBe("no events here");
    fw.refuseListen = false;
    await api.onHubChange(() => undefined);
    expect(fw.live("hub-changed")).toBe(1);
  });
});

describe("terminal attach", () => {
  it("hands on only its own chunks and detaches", async () => {
    await joinPageCommands();
    fw.answers.set("terminal_attach", () => null);
    fw.answers.set("terminal_detach", () => null);
    const chunks: unknown[] = [];
    const detach = await api.terminalAttach("s1", (chunk: unknown) => chunks.push(chunk));
    const { token } = fw.calls[0].args as { token: string };
    expect(token).toMatch(/^[0-9a-z]+-[0-9a-z]+$/);
    fw.emit("terminal", { token: "other", data: "x" });
    fw.emit("terminal", { token, data: "y" });
    detach();
    fw.emit("terminal", { token, data: "z" });
    await flush();
    expect(chunks).toEqual([{ token, data: "y" }]);
    expect(fw.calls.map((c) => c.name)).toEqual(["terminal_attach", "terminal_detach"]);
  });

  it("unsubscribes and fails with the attach error", async () => {
    await joinPageCommands();
    await expect(api.terminalAttach("s1", () => undefined)).rejects.toBe("Command terminal_attach not found");
    expect(fw.live("terminal")).toBe(0);
  });
});

describe("more object listeners", () => {
  it("hands the settings view only to the newest request", async () => {
    const { more } = await import("./apiMore");
    const pending: ((v: unknown) => void)[] = [];
    fw.answers.set("app_settings_view", () => new Promise((resolve) => pending.push(resolve)));
    const seen: unknown[] = [];
    await more.onSettingsChange((v: unknown) => seen.push(v));
    fw.emit("hub-changed", { project: "", areas: ["settings"], epoch: 1, at: 1 });
    fw.emit("hub-changed", { project: "", areas: ["settings"], epoch: 2, at: 2 });
    await flush();
    pending[1]("new");
    pending[0]("old");
    await flush();
    expect(seen).toEqual(["new"]);
  });
});

describe("byte results", () => {
  it("turns answered bytes into an object address typed by the file name", async () => {
    await joinPageCommands();
    const blobs: Blob[] = [];
    URL.createObjectURL = (blob: Blob) => {
      blobs.push(blob);
      return `blob:${blobs.length}`;
    };
    fw.answers.set("project_image", () => [137, 80, 78, 71]);
    fw.answers.set("mail_preview_attachment", () => [1, 2]);
    await expect(api.projectImage("p", "icons/logo.WEBP")).resolves.toBe("blob:1");
    await api.mailPreviewAttachment(5, 0, "Report.PDF");
    await api.mailPreviewAttachment(5, 1, "chart.SVG");
    await api.mailPreviewAttachment(5, 2, "photo.jpg");
    expect(blobs.map((b) => [b.type, b.size])).toEqual([
      ["image/webp", 4],
      ["application/pdf", 2],
      ["image/svg+xml", 2],
      ["image/jpeg", 2],
    ]);
    expect(fw.calls[1].args).toEqual({ id: 5, index: 0 });
    fw.answers.set("project_image", () => "not bytes");
    await expect(api.projectImage("p", "a.png")).rejects.toThrow("the answer holds no file bytes");
  });
});

describe("imageType", () => {
  it("types a file by its extension", () => {
    const cases: [string, string][] = [
      ["a/B.JPEG?x=1", "image/jpeg"],
      ["notes.txt", "image/png"],
      ["clip.M4V", "video/mp4"],
      ["x.mov#t=1", "video/quicktime"],
      ["no-extension", "image/png"],
      ["dir.v2/pic.webp", "image/webp"],
    ];
    for (const [path, type] of cases) expect(imageType(path)).toBe(type);
  });
});

describe("agent launch failures", () => {
  it("offers the install for a missing agent and shows other failures", () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const seen: unknown[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener(AGENT_MISSING_EVENT, listener);
    reportAgentLaunchFailure("claude", new Error("[agent-missing:codex] Codex is not installed. "));
    reportAgentLaunchFailure("grok", "Error: the account is locked");
    reportAgentLaunchFailure("grok", "");
    window.removeEventListener(AGENT_MISSING_EVENT, listener);
    expect(seen).toEqual([
      { engine: "codex", message: "Codex is not installed." },
      { engine: "grok", message: "the account is locked", noInstall: true },
    ]);
  });
});
