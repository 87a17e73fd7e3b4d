import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, renderInto, settle, unmountHost, waitFor } from "../testing/dom";
import { onDefaultsChanged, withAgent, withChoice, type AgentDefaults } from "./defaults";
import { ProjectDefaults } from "./ProjectDefaults";
import { ProjectMenu, projectMenuPlace } from "./ProjectMenu";

describe("agent default edits", () => {
  it.each([
    ["a model with the default effort", { agents: { claude: { effort: "high" } } }, "claude", { model: " opus ", effort: "default" }, { agents: { claude: { model: "opus" } } }],
    ["clearing the model of an agent on the default effort", { agent: "codex", agents: { codex: { model: "o4" } } }, "codex", { model: "", effort: "default" }, { agent: "codex" }],
    ["an effort alone", {}, "grok", { effort: "max" }, { agents: { grok: { effort: "max" } } }],
  ] as [string, AgentDefaults, string, { model?: string; effort?: string }, AgentDefaults][])(
    "%s", (_name, before, engine, choice, after) => {
      expect(withChoice(before, engine, choice)).toEqual(after);
    },
  );

  it("follows the priority when no agent is chosen", () => {
    expect(withAgent({ agent: "claude", agents: {} }, null)).toEqual({ agents: {} });
    expect(withAgent({}, "tav")).toEqual({ agent: "tav" });
  });

  it("places the project menu below its button and inside the window", () => {
    expect(projectMenuPlace({ left: 100, right: 120, bottom: 40 }, 1000, 800, false)).toEqual({ left: 96, top: 44 });
    expect(projectMenuPlace({ left: 900, right: 920, bottom: 700 }, 1000, 800, false)).toEqual({ left: 756, top: 272 });
    expect(projectMenuPlace({ left: 2, right: 20, bottom: 10 }, 1000, 800, true)).toEqual({ left: 8, top: 14 });
  });
});

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let lines: string[];

beforeEach(() => {
  fw = new MemoryFramework();
  setFrameworkForTesting(fw);
  setUpApiForTesting(true);
  lines = [];
  vi.spyOn(console, "info").mockImplementation((line: unknown) => void lines.push(String(line)));
  vi.spyOn(console, "warn").mockImplementation((line: unknown) => void lines.push(String(line)));
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
});

const field = (engine: string) => host.querySelector<HTMLInputElement>(`tr[data-engine="${engine}"] input`)!;
const effort = (engine: string) => host.querySelector<HTMLSelectElement>(`tr[data-engine="${engine}"] select`)!;

async function type(input: HTMLInputElement, text: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function blur(input: HTMLInputElement) {
  await act(async () => void input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
  await settle();
}

async function choose(select: HTMLSelectElement, value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(select, value);
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await settle();
}

describe("the project defaults card", () => {
  it("shows the stored defaults and saves only a changed model, announcing the project", async () => {
    fw.answers.set("project_agent_defaults", () => ({ agent: "codex", agents: { claude: { model: "opus", effort: "high" } } }));
    const saved: AgentDefaults[] = [];
    const heard: string[] = [];
    const off = onDefaultsChanged((p) => heard.push(p));
    const save = (_p: string, d: AgentDefaults) => {
      saved.push(d);
      return Promise.resolve(d);
    };
    await renderInto(root, <ProjectDefaults project="alpha-1" save={save} />);
    await waitFor(() => host.querySelector(".project-defaults"));
    expect(field("claude").value).toBe("opus");
    expect(effort("claude").value).toBe("high");
    expect(host.querySelector<HTMLSelectElement>("label select")!.value).toBe("codex");

    await blur(field("claude"));
    await type(field("claude"), " opus ");
    await blur(field("claude"));
    expect(saved).toEqual([]);

    await type(field("claude"), "");
    await blur(field("claude"));
    await choose(effort("claude"), "default");
    expect(saved).toEqual([
      { agent: "codex", agents: { claude: { effort: "high" } } },
      { agent: "codex" },
    ]);
    expect(heard).toEqual(["alpha-1", "alpha-1"]);
    off();
  });

  it("shows a failed save's sentence and then the defaults as stored", async () => {
    fw.answers.set("project_agent_defaults", () => ({ agents: { grok: { model: "g3" } } }));
    const save = () => Promise.reject("The defaults could not be saved.");
    await renderInto(root, <ProjectDefaults project="alpha-1" save={save} />);
    await waitFor(() => host.querySelector(".project-defaults"));
    await type(field("grok"), "g4");
    await blur(field("grok"));
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("The defaults could not be saved.");
    expect(field("grok").value).toBe("g3");
    expect(fw.calls.filter((c) => c.name === "project_agent_defaults").length).toBe(2);
  });

  it("shows no card when the defaults cannot be read, and only shows them without a way to save", async () => {
    await renderInto(root, <ProjectDefaults project="alpha-1" />);
    expect(host.querySelector(".project-defaults")).toBeNull();
    expect(lines).toContain("[project] agent defaults of alpha-1 could not be read: Command project_agent_defaults not found");
    fw.answers.set("project_agent_defaults", () => ({}));
    await renderInto(root, <ProjectDefaults project="beta-2" />);
    await waitFor(() => host.querySelector(".project-defaults"));
    expect(effort("claude").disabled).toBe(true);
  });
});

describe("the project menu", () => {
  it("starts a mission, a folder or hides the project, and closes on Escape", async () => {
    const done: string[] = [];
    await renderInto(
      root,
      <ProjectMenu
        project={{ key: "alpha-1", name: "alpha" }}
        onNewMission={() => done.push("mission")}
        onNewFolder={() => done.push("folder")}
        onHide={() => done.push("hide")}
      />,
    );
    const button = host.querySelector<HTMLButtonElement>('[aria-label="Manage alpha"]')!;
    const open = async () => {
      await act(async () => button.click());
      return [...host.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')];
    };
    expect((await open()).map((b) => b.textContent)).toEqual([
      "Start a new mission…", "System Template ›", "New folder", "Default agent ›", "Model and effort per agent ›", "Rename…", "Hide project", "Remove from list…", "Delete completely…",
    ]);
    await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(host.querySelector('[role="menu"]')).toBeNull();
    for (const n of [0, 2, 6]) await act(async () => (await open())[n].click());
    expect(done).toEqual(["mission", "folder", "hide"]);
    expect(host.querySelector('[role="menu"]')).toBeNull();
  });
});
