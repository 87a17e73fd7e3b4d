import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, renderInto, settle, unmountHost, waitFor } from "../testing/dom";
import { assumedState, boostToSend, otherTargets, startPoints, type MenuState } from "./menuModel";
import { ProjectMenu, submenuPlace, type ProjectMenuProps } from "./ProjectMenu";

const STATE: MenuState = {
  isRepository: true,
  defaults: {},
  modelChoices: {},
  finish: "merge",
  target: "work",
  workBranch: "work",
  branches: ["dev", "main", "work"],
  mergeChoices: ["main", "dev"],
  defaultBranch: "main",
  passWait: "10m",
  stackDepth: 8,
  boost: { target: 0, paused: 0, open: 2 },
  runningSessions: 0,
  outsideWorktrees: [],
};

describe("the project menu's rules", () => {
  it("keeps a boost count between 1 and 10", () => {
    expect([25, 0, -3, 3.6, 10].map((n) => boostToSend(String(n)))).toEqual([10, 1, 1, 4, 10]);
    expect(boostToSend("abc")).toBe(1);
    expect(boostToSend("")).toBe(1);
  });

  it("offers start points and targets once each, in order", () => {
    expect(startPoints({ ...STATE, target: "release" })).toEqual(["release", "main", "dev", "work"]);
    expect(startPoints({ ...STATE, branches: [] })).toEqual([]);
    expect(otherTargets({ ...STATE, target: "gone" })).toEqual(["dev", "main", "gone"]);
    expect(otherTargets(STATE)).toEqual(["dev", "main"]);
  });

  it("assumes the defaults until the state arrives", () => {
    const assumed = assumedState(true, { target: 3, paused: 0, open: 1 });
    expect(assumed).toMatchObject({ isRepository: true, finish: "merge", target: null, defaultBranch: "main", passWait: "10m", stackDepth: 8 });
    expect(assumed.boost.target).toBe(3);
    expect(assumedState(false, null).isRepository).toBe(false);
  });

  it("opens a submenu beside its item, on the side where it fits", () => {
    expect(submenuPlace({ left: 100, right: 300, top: 50 }, 1000, 800, { width: 236, height: 280 })).toEqual({ left: 300, top: 45 });
    expect(submenuPlace({ left: 700, right: 900, top: 50 }, 1000, 800, { width: 236, height: 280 })).toEqual({ left: 464, top: 45 });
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

const calls = (name: string) => fw.calls.filter((c) => c.name === name).map((c) => c.args);
const items = () => [...host.querySelectorAll<HTMLButtonElement>('.project-menu [role^="menuitem"]')].map((b) => b.textContent);
const button = (text: string) =>
  [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.replace(/^✓ /, "").replace(/ ›$/, "") === text)!;
async function press(text: string) {
  const found = button(text);
  expect(found, `a button "${text}"`).toBeTruthy();
  await act(async () => found.click());
  await settle();
}
async function type(input: HTMLInputElement, text: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function reopen() {
  await act(async () => host.querySelector<HTMLButtonElement>('[aria-label="Manage alpha"]')!.click());
  await settle();
}

async function openMenu(props: Partial<ProjectMenuProps> = {}, state: Partial<MenuState> = {}) {
  fw.answers.set("project_menu_state", () => ({ ...STATE, ...state }));
  const done: string[] = [];
  await renderInto(
    root,
    <ProjectMenu
      project={{ key: "alpha-1", name: "alpha", path: "/w/alpha" }}
      onNewMission={() => done.push("mission")}
      onNewFolder={() => done.push("folder")}
      {...props}
    />,
  );
  await act(async () => host.querySelector<HTMLButtonElement>('[aria-label="Manage alpha"]')!.click());
  await settle();
  return done;
}

describe("the project menu's agent defaults", () => {
  const submenu = (name: string) =>
    [...host.querySelectorAll<HTMLButtonElement>(`[data-submenu="${name}"] button`)].map((b) => b.textContent);

  it("saves the default agent, or none to follow the priority, and tells the screens that offer agents", async () => {
    const told: string[] = [];
    const { onDefaultsChanged } = await import("./defaults");
    const stop = onDefaultsChanged((project) => told.push(project));
    fw.answers.set("set_project_agent_defaults", ({ defaults }) => defaults);
    await openMenu({}, { defaults: { agent: "codex", agents: { claude: { effort: "high" } } } });
    await press("Default agent");
    expect(submenu("agent")).toEqual(["Follow the priority", "Claude", "✓ Codex", "Antigravity", "Grok", "Voru", "TAV"]);
    await press("Grok");
    await reopen();
    await press("Default agent");
    await press("Follow the priority");
    stop();
    expect(calls("set_project_agent_defaults")).toEqual([
      { project: "alpha-1", defaults: { agent: "grok", agents: { claude: { effort: "high" } } } },
      { project: "alpha-1", defaults: { agents: { claude: { effort: "high" } } } },
    ]);
    expect(told).toEqual(["alpha-1", "alpha-1"]);
  });

  it("names each agent's set model and effort, and drops an entry left with neither", async () => {
    fw.answers.set("set_project_agent_defaults", ({ defaults }) => defaults);
    await openMenu({}, {
      modelChoices: { claude: ["opus", "sonnet"], muse: ["voru-1"] },
      defaults: { agents: { claude: { model: "haiku", effort: "max" }, codex: { effort: "low" } } },
    });
    await press("Model and effort per agent");
    // Voru has model choices; TAV has none and takes no effort, so it is left out.
    expect(submenu("engines")).toEqual([
      "✓ Claude — haiku, Max ›", "✓ Codex — Low ›", "Antigravity ›", "Grok ›", "Voru ›",
    ]);
    await press("Claude — haiku, Max");
    // The set model is offered first when it is not among the choices.
    expect(submenu("engine-claude")).toEqual([
      "Agent's own setting", "✓ haiku", "opus", "sonnet",
      "Agent's own setting", "Low", "Medium", "High", "Extra high", "✓ Max",
    ]);
    await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    await reopen();
    await press("Model and effort per agent");
    await press("Codex — Low");
    const own = [...host.querySelectorAll<HTMLButtonElement>('[data-submenu="engine-codex"] button')].find(
      (b) => b.textContent === "Agent's own setting" && b.closest("[data-submenu]") && b.previousElementSibling?.textContent === "Effort",
    )!;
    await act(async () => own.click());
    await settle();
    expect(calls("set_project_agent_defaults")).toEqual([
      { project: "alpha-1", defaults: { agents: { claude: { model: "haiku", effort: "max" } } } },
    ]);
    await reopen();
    await press("Model and effort per agent");
    await press("Voru");
    expect(submenu("engine-muse")).toEqual(["✓ Agent's own setting", "voru-1"]);
  });
});

describe("the project menu's rename", () => {
  const dialog = () => host.querySelector<HTMLElement>('[aria-label="Rename project"]')!;
  const field = () => host.querySelector<HTMLInputElement>('input[placeholder="New project name"]')!;

  it("saves only a changed, non-blank name, closes after it, and keeps a refusal in the dialog", async () => {
    fw.answers.set("rename_project", ({ to }) => {
      if (to === "bad") throw new Error("A project name cannot contain line breaks or control characters.");
      return { name: to, path: "/w/alpha", note: null };
    });
    await openMenu();
    await press("Rename…");
    expect(field().value).toBe("alpha");
    expect(button("Save").disabled).toBe(true);
    await type(field(), "   ");
    expect(button("Save").disabled).toBe(true);
    await type(field(), "bad");
    await press("Save");
    expect(dialog().querySelector('[role="alert"]')!.textContent).toContain("control characters");
    await type(field(), "  Storefront ");
    await press("Save");
    expect(calls("rename_project")).toEqual([
      { project: "alpha-1", to: "bad" },
      { project: "alpha-1", to: "Storefront" },
    ]);
    await waitFor(() => !host.querySelector('input[placeholder="New project name"]'));
  });

  it("keeps the dialog open with the note when the folder stayed", async () => {
    const note = "Sessions or workflows are working in it, so the folder stays.";
    fw.answers.set("rename_project", ({ to }) => ({ name: to, path: "/w/alpha", note }));
    await openMenu();
    await press("Rename…");
    await type(field(), "Storefront");
    await press("Save");
    expect(dialog().textContent).toContain(note);
    expect(field()).toBeTruthy();
  });
});

describe("the project menu's tuning", () => {
  it("shows neither worktree, boost nor merge settings for a folder that is no repository", async () => {
    await openMenu({ onBoostOff: () => undefined, onBoost: () => undefined }, { isRepository: false });
    expect(calls("project_menu_state")).toEqual([{ project: "alpha-1" }]);
    expect(items()).toEqual(["Start a new mission…", "System Template ›", "New folder", "Default agent ›", "Model and effort per agent ›", "Rename…",
      "Remove from list…", "Delete completely…"]);
  });

  it("lists the repository's entries and stores a finish mode, a wait and a depth at once", async () => {
    await openMenu({ onBoostOff: () => undefined, onBoost: () => undefined });
    expect(items()).toEqual([
      "Start a new mission…", "System Template ›", "New folder", "Default agent ›", "Model and effort per agent ›", "New worktree", "Boost mode", "Merge settings ›",
      "Rename…", "Remove from list…", "Delete completely…",
    ]);
    fw.answers.set("set_project_finish", ({ finish }) => finish);
    await press("Merge settings");
    await press("When done: open a PR");
    expect(calls("set_project_finish")).toEqual([{ project: "alpha-1", finish: "pr" }]);
    expect(host.querySelector('[role="menu"]')).toBeNull();
    expect(lines).toContain("[project-menu] finish pr in alpha-1");

    fw.answers.set("project_menu_state", () => ({ ...STATE, finish: "pr" }));
    fw.answers.set("set_project_pass_wait", ({ wait }) => wait);
    fw.answers.set("set_project_stack_depth", ({ depth }) => depth);
    await act(async () => host.querySelector<HTMLButtonElement>('[aria-label="Manage alpha"]')!.click());
    await settle();
    await press("Merge settings");
    expect(button("When done: open a PR").getAttribute("aria-checked")).toBe("true");
    await press("Wait for the merge line's head");
    expect([...host.querySelectorAll('[data-submenu="wait"] button')].map((b) => b.textContent)).toEqual([
      "Until it is done", "5 minutes", "✓ 10 minutes", "30 minutes",
    ]);
    await press("30 minutes");
    await act(async () => host.querySelector<HTMLButtonElement>('[aria-label="Manage alpha"]')!.click());
    await settle();
    await press("Merge settings");
    await press("Prepared together");
    expect([...host.querySelectorAll('[data-submenu="stack"] button')].map((b) => b.textContent)).toEqual([
      "One at a time", "2 at once", "4 at once", "✓ 8 at once",
    ]);
    await press("One at a time");
    expect(calls("set_project_pass_wait")).toEqual([{ project: "alpha-1", wait: "30m" }]);
    expect(calls("set_project_stack_depth")).toEqual([{ project: "alpha-1", depth: 1 }]);
  });

  it("sets the target and tells the sidebar that worktrees changed; a failure shows in the notice", async () => {
    const changed: (string | undefined)[] = [];
    await openMenu({ onWorktreesChanged: (path) => changed.push(path) }, { target: "gone" });
    await press("Merge settings");
    await press("Target branch");
    expect([...host.querySelectorAll('[data-submenu="target"] button')].map((b) => b.textContent)).toEqual([
      "work (default)", "The checked-out branch", "dev", "main", "✓ gone",
    ]);
    fw.answers.set("set_project_target", () => null);
    await press("The checked-out branch");
    expect(calls("set_project_target")).toEqual([{ project: "alpha-1", branch: null }]);
    expect(changed).toEqual([undefined]);

    await act(async () => host.querySelector<HTMLButtonElement>('[aria-label="Manage alpha"]')!.click());
    await settle();
    fw.answers.set("set_project_target", () => {
      throw "The hub folder could not be written.";
    });
    await press("Merge settings");
    await press("Target branch");
    await press("dev");
    const notice = await waitFor(() => host.querySelector('[role="dialog"]'));
    expect(notice.getAttribute("aria-label")).toBe("alpha");
    expect(notice.textContent).toContain("The hub folder could not be written.");
    await press("Close");
    expect(host.querySelector('[role="dialog"]')).toBeNull();
  });

  it("merges the work branch into a chosen branch and shows the note", async () => {
    await openMenu();
    fw.answers.set("merge_project_work_branch", ({ branch }) => `The work on 'work' is now merged into '${branch}'.`);
    await press("Merge settings");
    await press("Merge the work branch");
    expect([...host.querySelectorAll('[data-submenu="mergeWork"] button')].map((b) => b.textContent)).toEqual(["main", "dev"]);
    await press("dev");
    expect(calls("merge_project_work_branch")).toEqual([{ project: "alpha-1", branch: "dev" }]);
    const notice = await waitFor(() => host.querySelector('[role="dialog"]'));
    expect(notice.textContent).toContain("The work on 'work' is now merged into 'dev'.");
  });

  it("says so when there is nothing to merge the work branch into", async () => {
    await openMenu({}, { mergeChoices: [] });
    await press("Merge settings");
    await press("Merge the work branch");
    expect(host.querySelector('[data-submenu="mergeWork"]')!.textContent).toBe("Nothing here yet.");
  });

  it("turns the boost on through its dialog with the count kept to ten, and off through the sidebar", async () => {
    const heard: unknown[] = [];
    let offs = 0;
    const layers: boolean[] = [];
    await openMenu({ onBoostOff: () => offs++, onBoost: (b) => heard.push(b), onLayer: (open) => layers.push(open) });
    await press("Boost mode");
    const dialog = await waitFor(() => host.querySelector('[role="dialog"]'));
    expect(dialog.getAttribute("aria-label")).toBe("Boost mode");
    const field = dialog.querySelector<HTMLInputElement>('input[type="number"]')!;
    expect(field.value).toBe("4");
    fw.answers.set("set_project_boost", ({ target }) => ({ target, paused: 0, open: 2 }));
    await type(field, "25");
    await press("Turn on");
    expect(calls("set_project_boost")).toEqual([{ project: "alpha-1", enabled: true, target: 10 }]);
    expect(heard).toEqual([{ target: 10, paused: 0, open: 2 }]);
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(layers.at(-1)).toBe(false);

    // Now boosted: the check item turns it off, and the merge settings offer the count.
    fw.answers.set("project_menu_state", () => ({ ...STATE, boost: { target: 10, paused: 0, open: 2 } }));
    await act(async () => host.querySelector<HTMLButtonElement>('[aria-label="Manage alpha"]')!.click());
    await settle();
    expect(button("Boost mode").getAttribute("aria-checked")).toBe("true");
    await press("Merge settings");
    await press("Missions to keep…");
    const change = await waitFor(() => host.querySelector('[role="dialog"]'));
    expect(change.getAttribute("aria-label")).toBe("Missions to keep");
    expect(change.querySelector<HTMLInputElement>("input")!.value).toBe("10");
    await press("Cancel");
    await act(async () => host.querySelector<HTMLButtonElement>('[aria-label="Manage alpha"]')!.click());
    await settle();
    await press("Boost mode");
    expect(offs).toBe(1);
  });

  it("makes a worktree from the chosen start point and passes its path on", async () => {
    const changed: (string | undefined)[] = [];
    await openMenu({ onWorktreesChanged: (path) => changed.push(path) });
    await press("New worktree");
    const dialog = await waitFor(() => host.querySelector('[role="dialog"]'));
    expect(dialog.getAttribute("aria-label")).toBe("New worktree in alpha");
    expect(button("Create").disabled).toBe(true);
    const select = dialog.querySelector("select")!;
    expect([...select.options].map((o) => o.value)).toEqual(["work", "main", "dev"]);
    expect(select.value).toBe("work");
    fw.answers.set("create_project_worktree", () => {
      throw "A worktree folder with that name already exists: /w/wt/login";
    });
    await type(dialog.querySelector<HTMLInputElement>("input")!, "  ");
    expect(button("Create").disabled).toBe(true);
    await type(dialog.querySelector<HTMLInputElement>("input")!, " login ");
    await press("Create");
    expect(dialog.querySelector('[role="alert"]')!.textContent).toBe("A worktree folder with that name already exists: /w/wt/login");
    fw.answers.set("create_project_worktree", () => "/w/wt/login-2");
    await type(dialog.querySelector<HTMLInputElement>("input")!, "login-2");
    await press("Create");
    expect(calls("create_project_worktree").at(-1)).toEqual({ project: "alpha-1", branch: "login-2", base: "work" });
    expect(changed).toEqual(["/w/wt/login-2"]);
    expect(host.querySelector('[role="dialog"]')).toBeNull();
  });

  it("keeps the assumed state and warns when the state cannot be read", async () => {
    await renderInto(root, <ProjectMenu project={{ key: "beta-2", name: "beta", path: "/w/beta" }} onNewMission={() => undefined} onNewFolder={() => undefined} />);
    await act(async () => host.querySelector<HTMLButtonElement>('[aria-label="Manage beta"]')!.click());
    await settle();
    expect(lines).toContain("[project-menu] state of beta-2 could not be read: Command project_menu_state not found");
    expect(items()).toEqual([
      "Start a new mission…", "System Template ›", "New folder", "Default agent ›", "Model and effort per agent ›", "New worktree", "Merge settings ›",
      "Rename…", "Remove from list…", "Delete completely…",
    ]);
  });
});

describe("the project menu's new document", () => {
  it("writes the document with its title and hands its name on; a blank name cannot be created", async () => {
    const made: string[] = [];
    fw.answers.set("write_doc", () => null);
    await openMenu({ onDocumentMade: (name) => made.push(name) });
    expect(items()).toContain("New document");
    await press("New document");
    const input = host.querySelector<HTMLInputElement>('input[aria-label="Name of the new document"]')!;
    expect(host.textContent).toContain("It is created in the project alpha.");
    await type(input, " .md ");
    expect(button("Create").disabled).toBe(true);
    await type(input, "Plan.md");
    await press("Create");
    expect(calls("write_doc")).toEqual([{ project: "alpha-1", name: "Plan", text: "# Plan\n\n" }]);
    expect(made).toEqual(["Plan"]);
    expect(host.querySelector('input[aria-label="Name of the new document"]')).toBeNull();
  });

  it("keeps the dialog open with the refusal when the document cannot be written", async () => {
    fw.answers.set("write_doc", () => {
      throw "The document needs a valid name.";
    });
    const made: string[] = [];
    await openMenu({ onDocumentMade: (name) => made.push(name) });
    await press("New document");
    await type(host.querySelector<HTMLInputElement>('input[aria-label="Name of the new document"]')!, "../x");
    await press("Create");
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("The document needs a valid name.");
    expect(made).toEqual([]);
  });
});

describe("the project menu's remove and delete", () => {
  const dialog = () => host.querySelector<HTMLElement>('[role="dialog"]');

  it("removes the project from the list, ending its running sessions, after reading the state again", async () => {
    fw.answers.set("remove_project_from_list", () => null);
    let changed = 0;
    await openMenu({ onProjectsChanged: () => void changed++ }, { runningSessions: 0 });
    // The dialog reads the state again: two sessions started since the menu opened.
    fw.answers.set("project_menu_state", () => ({ ...STATE, runningSessions: 2 }));
    await press("Remove from list…");
    await waitFor(() => !!button("End sessions and remove"));
    expect(dialog()!.getAttribute("aria-label")).toBe("Remove the project 'alpha' from Brindlemor?");
    expect([...dialog()!.querySelectorAll("p")].map((p) => p.textContent)).toEqual([
      "It only leaves the list on the left. The folder /w/alpha, its files and worktrees, and this project's issues, channels and documents are not deleted. ",
      "Add the same folder again and everything is back.",
      "2 sessions running in this project are ended.",
    ]);
    await press("End sessions and remove");
    expect(calls("remove_project_from_list")).toEqual([{ project: "alpha-1" }]);
    await waitFor(() => !dialog());
    expect(changed).toBe(1);
  });

  it("names the folder and the outside worktrees that go to the Trash, focuses Cancel, and keeps a refusal shown", async () => {
    let refuse = true;
    fw.answers.set("delete_project_completely", () => {
      if (refuse) throw new Error("the trash is full");
      return null;
    });
    let changed = 0;
    await openMenu({ onProjectsChanged: () => void changed++ }, { outsideWorktrees: ["/w/side", "/w/other"] });
    await press("Delete completely…");
    await waitFor(() => !!dialog());
    expect(dialog()!.getAttribute("aria-label")).toBe("Delete the project 'alpha' completely?");
    expect([...dialog()!.querySelectorAll("p")].map((p) => p.textContent)).toEqual([
      "The folder /w/alpha is moved to the Trash, where you can get it back.",
      "2 worktree folders of this project outside that folder are moved to the Trash too.",
      "This project's issues, channels, documents and workflows are deleted and cannot be recovered.",
    ]);
    expect(document.activeElement?.textContent).toBe("Cancel");
    await press("Delete completely");
    expect(dialog()!.querySelector('[role="alert"]')!.textContent).toContain("the trash is full");
    expect(changed).toBe(0);
    refuse = false;
    await press("Delete completely");
    await waitFor(() => !dialog());
    expect(calls("delete_project_completely")).toEqual([{ project: "alpha-1" }, { project: "alpha-1" }]);
    expect(changed).toBe(1);
  });

  it("leaves the folder line out for a project without a folder, and Cancel sends nothing", async () => {
    fw.answers.set("project_menu_state", () => STATE);
    await renderInto(root, <ProjectMenu project={{ key: "alpha-1", name: "alpha" }} onNewMission={() => undefined} onNewFolder={() => undefined} />);
    await reopen();
    await press("Delete completely…");
    await waitFor(() => !!dialog());
    expect([...dialog()!.querySelectorAll("p")].map((p) => p.textContent)).toEqual([
      "This project's issues, channels, documents and workflows are deleted and cannot be recovered.",
    ]);
    await press("Cancel");
    expect(dialog()).toBeNull();
    expect(calls("delete_project_completely")).toEqual([]);
  });
});

describe("the project menu's templates and new pages", () => {
  it("opens the template sheet on its export side or its import side, and new workflow and channel pages", async () => {
    fw.answers.set("list_system_templates", () => []);
    fw.answers.set("inspect_project_template", () => ({
      projectKey: "alpha-1", projectName: "alpha", hasFolder: true, hqName: null,
      counts: { workflows: 0, bots: 0, channels: 1, docs: 0, instructions: 0, prds: 0, issues: 0, settings: true, folders: 0, hq: false, crmDeals: 0, vaultKeys: 0 },
    }));
    const done = await openMenu({ onNewWorkflow: () => done.push("workflow"), onNewChannel: () => done.push("channel") });
    expect(items().slice(0, 4)).toEqual(["Start a new mission…", "New workflow", "System Template ›", "New channel"]);
    await press("New workflow");
    await reopen();
    await press("New channel");
    expect(done).toEqual(["workflow", "channel"]);
    await reopen();
    await press("System Template");
    expect([...host.querySelectorAll('[data-submenu="template"] button')].map((b) => b.textContent)).toEqual([
      "Export system template…", "Apply system template…",
    ]);
    await press("Export system template…");
    const sheet = await waitFor(() => document.body.querySelector(".template-sheet"));
    expect(sheet.querySelector('[role="tab"][aria-selected="true"]')!.textContent).toBe("Export & Share");
    expect(calls("inspect_project_template")).toEqual([{ project: "alpha-1" }]);
    await act(async () => [...sheet.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Close")!.click());
    await settle();
    await reopen();
    await press("System Template");
    await press("Apply system template…");
    const again = await waitFor(() => document.body.querySelector(".template-sheet"));
    expect(again.querySelector('[role="tab"][aria-selected="true"]')!.textContent).toBe("Import & Apply");
  });
});

describe("the project menu's import of a shared file", () => {
  it("imports what the chooser gave and tells the sidebar what came in; a refusal shows in the notice", async () => {
    const outcomes: unknown[] = [];
    const answers: Array<() => unknown> = [
      () => ({ workflowId: 4, workflowName: "Review", workflowAdded: true, botsAdded: ["critic"] }),
      () => ({ workflowAdded: false, botsAdded: ["helper"] }),
      () => null,
      () => {
        throw new Error("This is not a Brindlemor workflow or bot file.");
      },
    ];
    fw.answers.set("import_project_shared", () => answers.shift()!());
    await openMenu({ onNewChannel: () => {}, onSharedImported: (o) => outcomes.push(o) });
    expect(items().slice(1, 4)).toEqual(["System Template ›", "Import a workflow or bot…", "New channel"]);
    await press("Import a workflow or bot…");
    await reopen();
    await press("Import a workflow or bot…");
    // Cancelled in the chooser: nothing to tell.
    await reopen();
    await press("Import a workflow or bot…");
    expect(calls("import_project_shared")).toEqual([{ project: "alpha-1" }, { project: "alpha-1" }, { project: "alpha-1" }]);
    expect(outcomes).toEqual([{ workflowId: 4, botsAdded: ["critic"] }, { workflowId: null, botsAdded: ["helper"] }]);
    await reopen();
    await press("Import a workflow or bot…");
    const notice = await waitFor(() => host.querySelector('[role="dialog"]'));
    expect(notice.textContent).toContain("This is not a Brindlemor workflow or bot file.");
    expect(outcomes).toHaveLength(2);
  });

  it("is left out when the host takes no import", async () => {
    await openMenu();
    expect(items()).not.toContain("Import a workflow or bot…");
  });
});
