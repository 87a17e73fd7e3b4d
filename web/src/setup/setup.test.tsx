import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { wordsAtOnce, type Words } from "../i18n/pages";
import { mountHost, settle, unmountHost, waitFor } from "../testing/dom";
import { AddProject, resetProjectsFolderForTesting, type AddedProject } from "./AddProject";
import { canSubmit, defaultProject, folderInTexts, landingPage, openSheet, typed } from "./setup";

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let lines: string[];
let added: AddedProject[];
let en: Words;

// The sheet is drawn at the body, outside the mount host.
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector(selector) as T | null;
const calls = (name: string) => fw.calls.filter((c) => c.name === name).map((c) => c.args);
const LISTED = [{ key: "garden-0a1b2c3d", name: "garden", path: "/home/me/Brindlemor/projects/garden" }];

async function mount(words: Words = en) {
  await act(async () => root.render(<AddProject words={words} onAdded={(a) => added.push(a)} />));
  await settle();
}

async function click(element: Element | null) {
  expect(element).not.toBeNull();
  await act(async () => (element as HTMLElement).click());
  await settle();
}

async function type(value: string) {
  const field = $<HTMLInputElement>(".sheet-field")!;
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await settle();
}

async function press(key: string, target: Element = document.body) {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  });
  await settle();
}

async function openMenuItem(kind: string) {
  await click($(".add-project-button"));
  await click($(`[role="menu"] [data-kind="${kind}"]`));
}

const submitButton = () => $<HTMLButtonElement>(".sheet-foot button.primary")!;

beforeAll(() => {
  setUpApiForTesting(true);
  en = wordsAtOnce("en");
});

beforeEach(() => {
  fw = new MemoryFramework();
  fw.answers.set("projects_home", () => "~/Brindlemor/projects//");
  fw.answers.set("projects", () => LISTED);
  setFrameworkForTesting(fw);
  resetProjectsFolderForTesting();
  lines = [];
  added = [];
  vi.spyOn(console, "info").mockImplementation((line: unknown) => void lines.push(String(line)));
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
});

describe("the sheet's rules", () => {
  it("submits only a value that is not blank while not busy, and typing keeps the path kind's error", () => {
    expect(canSubmit(openSheet("new", "  "))).toBe(false);
    expect(canSubmit({ ...openSheet("new", "x"), busy: true })).toBe(false);
    expect(canSubmit(openSheet("path", " ~/code "))).toBe(true);
    expect(typed({ ...openSheet("new"), error: "bad" }, "a").error).toBeNull();
    expect(typed(openSheet("path", "", "No file picker could open."), "/x").error).toBe("No file picker could open.");
    expect(folderInTexts("~/Brindlemor/projects//")).toBe("~/Brindlemor/projects/");
    expect(folderInTexts("/srv/code")).toBe("/srv/code/");
    expect([landingPage("new"), landingPage("folder"), landingPage("clone")]).toEqual(["prd", "board", "board"]);
  });

  it("picks the assistant project in the projects folder first for mail and calendar", () => {
    const other = { key: "a-1", name: "assistant", path: "/elsewhere/assistant" };
    const home = { key: "a-2", name: "assistant", path: "C:\\Users\\me\\Brindlemor\\projects\\assistant\\" };
    const plain = { key: "p-3", name: "plain", path: "/p" };
    expect(defaultProject([plain, other, home], "p-3")).toBe("a-2");
    expect(defaultProject([plain, other], "p-3")).toBe("a-1");
    expect(defaultProject([plain], " ")).toBe("p-3");
    expect(defaultProject([plain, { ...plain, key: "p-4" }], "p-4")).toBe("p-4");
    expect(defaultProject([], null)).toBeNull();
  });
});

describe("the add-project menu and sheet", () => {
  it("offers the folder, clone and new ways", async () => {
    await mount();
    await click($('button[aria-label="Add project"]'));
    const items = [...host.querySelectorAll('[role="menu"] [role="menuitem"]')].map((b) => b.textContent);
    expect(items).toEqual(["Choose Folder…", "Clone from URL…", "New Project…", "New Project from Template…"]);
    expect($('[role="menu"]')!.getAttribute("aria-label")).toBe("Add project");
    await click($('button[aria-label="Add project"]'));
    expect($('[role="menu"]')).toBeNull();
  });

  it("clones from the trimmed address, closes the sheet and opens the new project", async () => {
    fw.answers.set("clone_project", (args) => {
      expect(args.url).toBe("file:///srv/tool.git");
      return "tool-0a1b2c3d";
    });
    fw.answers.set("projects", () => [{ key: "tool-0a1b2c3d", name: "tool", path: "/p/tool" }]);
    await mount();
    await openMenuItem("clone");
    expect($('[role="dialog"]')!.getAttribute("aria-label")).toBe("Clone from URL");
    await type("  file:///srv/tool.git ");
    expect(submitButton().textContent).toBe("Clone");
    await click(submitButton());
    expect($('[role="dialog"]')).toBeNull();
    await waitFor(() => added.length > 0);
    expect(added[0]).toMatchObject({ key: "tool-0a1b2c3d", kind: "clone" });
  });

  it("creates a new project from the trimmed name and lands on its PRD", async () => {
    fw.answers.set("create_project", () => "garden-0a1b2c3d");
    await mount();
    await openMenuItem("new");
    expect($('[role="dialog"]')!.getAttribute("aria-label")).toBe("New Project");
    expect($(".add-project-sheet p")!.textContent).toBe(
      "Enter a project name. A folder and a git repository are made under ~/Brindlemor/projects/.",
    );
    expect(document.activeElement).toBe($(".sheet-field"));
    expect($(".sheet-field")!.getAttribute("spellcheck")).toBe("false");
    expect(submitButton().disabled).toBe(true);
    await type("   ");
    expect(submitButton().disabled).toBe(true);
    await type("  garden ");
    await press("Enter", $(".sheet-field")!);
    await waitFor(() => added.length > 0);
    expect(calls("create_project")).toEqual([{ name: "garden" }]);
    expect(added).toEqual([{ key: "garden-0a1b2c3d", kind: "new", page: "prd", projects: LISTED }]);
    expect($('[role="dialog"]')).toBeNull();
    expect(lines).toContain("[project] added project garden-0a1b2c3d (new): opening prd");
  });

  it("shows a refused name below the field, and typing clears it", async () => {
    fw.answers.set("create_project", () => {
      throw "A project name can hold only letters, digits, spaces, '-', '_' and '.'.";
    });
    await mount();
    await openMenuItem("new");
    await type(".hidden");
    await click(submitButton());
    const alert = await waitFor(() => $('[role="alert"]'));
    expect(alert.textContent).toBe("A project name can hold only letters, digits, spaces, '-', '_' and '.'.");
    expect(submitButton().disabled).toBe(false);
    expect(added).toEqual([]);
    await type("ok");
    expect($('[role="alert"]')).toBeNull();
  });

  it("adds the chosen folder and lands on its board", async () => {
    fw.answers.set("pick_folder", () => "/home/me/code/site");
    fw.answers.set("add_project_folder", () => "site-12345678");
    await mount();
    await openMenuItem("folder");
    await waitFor(() => added.length > 0);
    expect(calls("pick_folder")).toEqual([{ title: "Add project", accept: "Add as Project" }]);
    expect(calls("add_project_folder")).toEqual([{ path: "/home/me/code/site" }]);
    expect(added[0]).toMatchObject({ key: "site-12345678", kind: "folder", page: "board" });
  });

  it("opens nothing when the chooser is cancelled", async () => {
    fw.answers.set("pick_folder", () => null);
    await mount();
    await openMenuItem("folder");
    expect($('[role="dialog"]')).toBeNull();
    expect(calls("add_project_folder")).toEqual([]);
  });

  it("without a chooser lets the user type the path, keeping the error as the sheet's text", async () => {
    fw.answers.set("pick_folder", () => {
      throw "No file picker could open.";
    });
    fw.answers.set("add_project_folder", (args) => {
      if (args.path === "~/nope") throw "The folder could not be found.";
      return "typed-87654321";
    });
    await mount();
    await openMenuItem("folder");
    const dialog = await waitFor(() => $('[role="dialog"]'));
    expect(dialog.getAttribute("aria-label")).toBe("Add project");
    expect($(".add-project-sheet h2")!.textContent).toBe("Choose Folder…");
    expect($('[role="alert"]')!.textContent).toBe("No file picker could open.");
    expect($<HTMLInputElement>(".sheet-field")!.placeholder).toBe("~/project");
    await type("~/nope");
    expect($('[role="alert"]')!.textContent).toBe("No file picker could open.");
    await click(submitButton());
    await waitFor(() => $('[role="alert"]')?.textContent === "The folder could not be found.");
    await type(" /home/me/typed ");
    await click(submitButton());
    await waitFor(() => added.length > 0);
    expect(calls("add_project_folder").at(-1)).toEqual({ path: "/home/me/typed" });
    expect(added[0]).toMatchObject({ key: "typed-87654321", kind: "folder", page: "board" });
  });

  it("reopens a chosen folder that could not be added in the path kind", async () => {
    fw.answers.set("pick_folder", () => "/root/locked");
    fw.answers.set("add_project_folder", () => {
      throw "The folder could not be found.";
    });
    await mount();
    await openMenuItem("folder");
    await waitFor(() => $('[role="dialog"]'));
    expect($<HTMLInputElement>(".sheet-field")!.value).toBe("/root/locked");
    expect($('[role="alert"]')!.textContent).toBe("The folder could not be found.");
    expect(lines).toContain("[project] folder could not be added: The folder could not be found.");
  });

  it("closes on Escape, on the backdrop and on Cancel", async () => {
    await mount();
    for (const close of [
      () => press("Escape"),
      () => click($('[data-testid="add-project-backdrop"]')),
      () => click($(".sheet-foot button:not(.primary)")),
    ]) {
      await openMenuItem("new");
      expect($('[role="dialog"]')).not.toBeNull();
      await close();
      expect($('[role="dialog"]')).toBeNull();
    }
  });

  it("still opens the project when the list cannot be read again", async () => {
    fw.answers.set("create_project", () => "x-1");
    fw.answers.set("projects", () => {
      throw "disk gone";
    });
    await mount();
    await openMenuItem("new");
    await type("x");
    await click(submitButton());
    await waitFor(() => added.length > 0);
    expect(added[0]).toEqual({ key: "x-1", kind: "new", page: "prd", projects: null });
    expect(lines).toContain("[project] added project x-1 but the project list was not read: disk gone");
  });

  it("speaks Korean when the interface does", async () => {
    await mount(wordsAtOnce("ko"));
    await openMenuItem("new");
    expect($(".add-project-sheet h2")!.textContent).toBe("새 프로젝트");
    expect($(".add-project-sheet p")!.textContent).toBe(
      "프로젝트 이름을 입력하세요. ~/Brindlemor/projects/ 아래에 폴더와 git 저장소가 만들어집니다.",
    );
  });
});
