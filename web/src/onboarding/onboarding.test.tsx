import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { click, mountHost, settle, unmountHost, waitFor } from "../testing/dom";
import { wordsAtOnce, WordsContext } from "../i18n/pages";
import type { Onboarding as Flow } from "./Onboarding";
import { primaryLabel, readStatus, shownDialog } from "./status";

const ZOR = { ready: true, path: "/opt/brindlemor-zor", version: "brindlemor-zor 1.2.3", error: null };
const AGENTS = [
  { engine: "claude", name: "Claude", installed: true },
  { engine: "codex", name: "Codex", installed: false },
  { engine: "grok", name: "Grok", installed: false },
  { engine: "antigravity", name: "Antigravity", installed: false },
];
const FOUND = [
  { path: "/home/me/Brindlemor/projects/shop", name: "shop", alreadyAdded: false },
  { path: "/home/me/Brindlemor/projects/blog", name: "blog", alreadyAdded: false },
  { path: "/home/me/Brindlemor/projects/old", name: "old", alreadyAdded: true },
];
const status = (over: Record<string, unknown> = {}) => ({
  firstRunDone: false, toured: false, tourOpen: false, zor: ZOR, agents: AGENTS, discoveredProjects: FOUND, ...over,
});

let Onboarding: typeof Flow;
let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let current: Record<string, unknown>;
let opened: string[];

const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector(selector) as T | null;
const buttons = () => [...host.querySelectorAll<HTMLButtonElement>(".ob-foot button")];
const button = (name: string) => buttons().find((b) => b.textContent === name)!;
const calls = (name: string) => fw.calls.filter((c) => c.name === name);

async function open(hasProject = false) {
  await act(async () =>
    root.render(
      <WordsContext.Provider value={wordsAtOnce("en")}>
        <Onboarding hasProject={hasProject} onNewMission={() => opened.push("mission")} onAddProject={() => opened.push("add")} />
      </WordsContext.Provider>,
    ),
  );
  await settle();
}

async function press(key: string, target: EventTarget = document.body) {
  await act(async () => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
  await settle();
}

beforeAll(async () => {
  setUpApiForTesting(true);
  ({ Onboarding } = await import("./Onboarding"));
});

beforeEach(() => {
  fw = new MemoryFramework();
  setFrameworkForTesting(fw);
  current = status();
  opened = [];
  fw.answers.set("onboarding_status", () => current);
  fw.answers.set("complete_onboarding", () => {
    current = { ...current, firstRunDone: true, tourOpen: true };
    return current;
  });
  fw.answers.set("complete_tour", () => {
    current = { ...current, tourOpen: false, toured: true };
    return null;
  });
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
});

describe("the onboarding status", () => {
  it("reads a partial answer and picks the dialog it calls for", () => {
    expect(readStatus(null)).toBeNull();
    expect(readStatus({ firstRunDone: "no" })).toBeNull();
    const partial = readStatus({ firstRunDone: true, tourOpen: true, zor: null, agents: [null, { engine: "codex" }] })!;
    expect(partial.zor).toEqual({ ready: false, version: null, error: null });
    expect(partial.agents).toEqual([{ engine: "codex", name: "codex", installed: false }]);
    expect(shownDialog(partial)).toBe("tour");
    expect(shownDialog(readStatus(status()))).toBe("firstRun");
    expect(shownDialog(readStatus(status({ firstRunDone: true })))).toBeNull();
  });

  it("names the primary button by how many are chosen", () => {
    const en = wordsAtOnce("en");
    expect([0, 1, 3].map((n) => primaryLabel(n, en))).toEqual([
      "Start without importing", "Import 1 project", "Import 3 projects",
    ]);
    expect(primaryLabel(1, wordsAtOnce("ko"))).toBe("프로젝트 1개 가져오기");
  });
});

describe("the first-run dialog", () => {
  it("shows the companion, the agents and the found projects with the new ones chosen", async () => {
    await open();
    await waitFor(() => $('[data-testid="first-run"]'));
    expect($("#ob-title")!.textContent).toBe("Get started with Brindlemor");
    expect(host.textContent).toContain("Choose the projects to import.");
    expect($('[data-testid="companion-row"]')!.textContent).toBe("Bundled tools (brindlemor-zor)brindlemor-zor 1.2.3");
    const agentRows = [...host.querySelectorAll(".ob-list")[0].querySelectorAll("li")].map((li) => li.textContent);
    expect(agentRows).toEqual([
      "Cl ClaudeAvailable",
      "Cx CodexNot installed Install Codex",
      "Gr GrokNot installed Install Grok",
      "An AntigravityNot installed Install Antigravity",
    ]);
    const boxes = [...host.querySelectorAll<HTMLInputElement>('[data-testid="found-projects"] input')];
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([[true, false], [true, false], [false, true]]);
    expect(host.textContent).toContain("Already added");
    expect(buttons().map((b) => b.textContent)).toEqual(["Skip", "Import 2 projects"]);
    expect(host.querySelector<HTMLInputElement>(".ob-all input")!.checked).toBe(true);
  });

  it("installs an agent that is not installed, opening the install's terminal tab", async () => {
    fw.answers.set("install_agent", () => "sess-codex");
    const tabs: unknown[] = [];
    const seen = (e: Event) => tabs.push((e as CustomEvent).detail);
    window.addEventListener("brindlemor-open-live-session", seen);
    await open();
    await waitFor(() => $('[data-testid="first-run"]'));
    await click($('button.install-agent[data-engine="codex"]')!);
    await settle();
    window.removeEventListener("brindlemor-open-live-session", seen);
    expect(calls("install_agent").map((c) => c.args)).toEqual([{ project: "", engine: "codex" }]);
    expect(tabs).toEqual(["sess-codex"]);
    expect($('button.install-agent[data-engine="claude"]')).toBeNull();
  });

  it("imports the chosen paths, then opens the tour from the answer", async () => {
    await open();
    await waitFor(() => $('[data-testid="first-run"]'));
    await click(host.querySelectorAll('[data-testid="found-projects"] input')[1]);
    expect(button("Import 1 project")).toBeTruthy();
    expect(host.querySelector<HTMLInputElement>(".ob-all input")!.checked).toBe(false);
    await click(button("Import 1 project"));
    expect(calls("complete_onboarding").map((c) => c.args)).toEqual([{ importPaths: [FOUND[0].path] }]);
    await waitFor(() => $('[data-testid="tour"]'));
    expect($('[data-testid="first-run"]')).toBeNull();
  });

  it("turns into Start without importing when nothing is chosen, and imports nothing", async () => {
    await open();
    await waitFor(() => $('[data-testid="first-run"]'));
    await click(host.querySelector(".ob-all input")!);
    await click(button("Start without importing"));
    expect(calls("complete_onboarding").map((c) => c.args)).toEqual([{ importPaths: [] }]);
  });

  it("with nothing found shows no list and reads Close and Start without importing", async () => {
    current = status({ discoveredProjects: [], zor: { ready: false, version: null, error: null } });
    await open();
    await waitFor(() => $('[data-testid="first-run"]'));
    expect(host.textContent).toContain("No existing project folders were found on this computer.");
    expect($('[data-testid="found-projects"]')).toBeNull();
    expect($(".ob-all")).toBeNull();
    expect(buttons().map((b) => b.textContent)).toEqual(["Close", "Start without importing"]);
    expect($('[data-testid="companion-row"]')!.textContent).toContain("Not installed");
  });

  it("skips on Escape, but not from a text field nor while a call runs", async () => {
    let settleCall: (v: unknown) => void = () => undefined;
    fw.answers.set("complete_onboarding", () => new Promise((resolve) => (settleCall = resolve)));
    await open();
    await waitFor(() => $('[data-testid="first-run"]'));
    const field = document.createElement("input");
    host.appendChild(field);
    await press("Escape", field);
    expect(calls("complete_onboarding")).toHaveLength(0);
    await press("Escape");
    expect(calls("complete_onboarding").map((c) => c.args)).toEqual([{ importPaths: [] }]);
    expect(buttons().every((b) => b.disabled)).toBe(true);
    await press("Escape");
    expect(calls("complete_onboarding")).toHaveLength(1);
    await act(async () => settleCall(status({ firstRunDone: true })));
    await settle();
    expect($('[data-testid="first-run"]')).toBeNull();
  });

  it("runs the demo without calling any command", async () => {
    await open();
    await waitFor(() => $('[data-testid="first-run"]'));
    const before = fw.calls.length;
    const demo = $(".ob-demo")!;
    const scenario = [...demo.querySelectorAll<HTMLButtonElement>(".ob-scenarios button")];
    expect(scenario.map((b) => b.getAttribute("aria-pressed"))).toEqual(["true", "false"]);
    await click([...demo.querySelectorAll("button")].find((b) => b.textContent === "Run isolated demo")!);
    expect($('[data-testid="demo-result"]')!.textContent).toContain("First result ready (42s · No real send)");
    expect($('[data-testid="demo-result"]')!.textContent).toContain("Issue SANDBOX-101 · Mission MISSION-SANDBOX-1");
    await click(scenario[1]);
    await click([...demo.querySelectorAll("button")].find((b) => b.textContent === "Run isolated demo")!);
    expect($('[data-testid="demo-result"]')!.textContent).toContain("First result ready (35s · No real send)");
    expect($('[data-testid="demo-result"]')!.textContent).toContain("Re: Session Expiry Bug Report");
    expect(fw.calls.length).toBe(before);
  });
});

describe("the tour", () => {
  beforeEach(() => {
    current = status({ firstRunDone: true, tourOpen: true });
  });
  const title = () => $(".ob-step h3")!.textContent;

  it("steps with the buttons and keys and finishes into the first mission", async () => {
    await open(true);
    await waitFor(() => $('[data-testid="tour"]'));
    expect(title()).toBe("Hand it over in one sentence");
    expect(buttons().map((b) => b.textContent)).toEqual(["Skip", "Next"]);
    await press("ArrowRight");
    expect(title()).toBe("The app checks the work");
    await press("ArrowLeft");
    await press("Enter");
    expect(title()).toBe("The app checks the work");
    await click(host.querySelectorAll('[role="tab"]')[5]);
    expect(title()).toBe("Ready to conquer");
    expect(host.textContent).toContain("A suggested first mission goes into the New mission tab.");
    expect(buttons().map((b) => b.textContent)).toEqual(["Back", "Start my first mission"]);
    expect(host.querySelectorAll('[role="tab"]')[5].getAttribute("aria-label")).toBe("6 / 6");
    await click(button("Start my first mission"));
    expect(calls("complete_tour")).toHaveLength(1);
    expect(opened).toEqual(["mission"]);
    expect($('[data-testid="tour"]')).toBeNull();
  });

  it("without a project ends in adding one", async () => {
    await open(false);
    await waitFor(() => $('[data-testid="tour"]'));
    for (let i = 0; i < 5; i++) await press("ArrowRight");
    expect(host.textContent).toContain("First add a folder to work in as a project.");
    await press("ArrowRight");
    expect(opened).toEqual(["add"]);
  });

  it("skips on Escape, even on the last step", async () => {
    await open(true);
    await waitFor(() => $('[data-testid="tour"]'));
    for (let i = 0; i < 5; i++) await press("ArrowRight");
    expect(title()).toBe("Ready to conquer");
    await press("Escape");
    expect(calls("complete_tour")).toHaveLength(1);
    expect(opened).toEqual([]);
    expect($('[data-testid="tour"]')).toBeNull();
  });

  it("comes back when a settings change opens it again", async () => {
    current = status({ firstRunDone: true, tourOpen: false });
    await open(true);
    expect($('[data-testid="tour"]')).toBeNull();
    current = status({ firstRunDone: true, tourOpen: true });
    fw.answers.set("app_settings_view", () => ({ values: { tour: "open now" }, pendingPermission: null }));
    await act(async () => fw.emit("hub-changed", { project: "", areas: ["settings"], paths: [] }));
    await settle();
    await waitFor(() => $('[data-testid="tour"]'));
  });
});
