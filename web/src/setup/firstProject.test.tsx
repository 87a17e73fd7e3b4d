import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { wordsAtOnce, type Words } from "../i18n/pages";
import { mountHost, settle, unmountHost, waitFor } from "../testing/dom";
import { AddProject, requestAddProject, resetProjectsFolderForTesting } from "./AddProject";
import { FirstProject, showsFirstProject } from "./FirstProject";

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let lines: string[];
let en: Words;

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector(selector) as T | null;

async function mount(withButton: boolean, words: Words = en) {
  await act(async () =>
    root.render(
      <>
        {withButton && <AddProject words={words} onAdded={() => undefined} />}
        <FirstProject words={words} />
      </>,
    ),
  );
  await settle();
}

async function click(element: Element | null) {
  expect(element).not.toBeNull();
  await act(async () => (element as HTMLElement).click());
  await settle();
}

beforeAll(() => {
  setUpApiForTesting(true);
  en = wordsAtOnce("en");
});

beforeEach(() => {
  fw = new MemoryFramework();
  fw.answers.set("projects_home", () => "~/Brindlemor/projects");
  setFrameworkForTesting(fw);
  resetProjectsFolderForTesting();
  lines = [];
  vi.spyOn(console, "info").mockImplementation((line: unknown) => void lines.push(String(line)));
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
});

describe("the first-project page", () => {
  it("stands in for every page that needs a project while there is none", () => {
    const cases: [number, string, boolean][] = [
      [0, "board", true], [0, "newMission", true], [0, "tab", true], [0, "file", true],
      [0, "alerts", false], [0, "mcp", false], [0, "stats", false], [0, "info", false], [0, "mail", false],
      [1, "board", false], [2, "newMission", false],
    ];
    for (const [count, page, shown] of cases) expect([count, page, showsFirstProject(count, page)]).toEqual([count, page, shown]);
  });

  it("says what a project is for and offers every way, the new one first in weight", async () => {
    await mount(true);
    expect($(".first-project h1")!.textContent).toBe("Add a project");
    expect($(".first-project p")!.textContent).toBe(
      "First add a folder to work in as a project. Then hand over your first mission.",
    );
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".first-project-kinds button")];
    expect(buttons.map((b) => b.textContent)).toEqual(["Choose Folder…", "Clone from URL…", "New Project…", "New Project from Template…"]);
    expect(buttons.map((b) => b.classList.contains("primary"))).toEqual([false, false, true, false]);
    expect(buttons.every((b) => b.querySelector("svg.add-kind-icon"))).toBe(true);
  });

  it("is in Korean when the interface is", async () => {
    await mount(true, wordsAtOnce("ko"));
    expect($(".first-project h1")!.textContent).toBe("프로젝트 추가");
    expect($(".first-project p")!.textContent).toBe("먼저 작업할 폴더를 프로젝트로 추가하세요. 그다음 첫 작업을 맡기세요.");
  });

  it("starts the add-project button's flow for the kind chosen", async () => {
    await mount(true);
    await click($('.first-project [data-kind="new"]'));
    expect($('[role="dialog"]')!.getAttribute("aria-label")).toBe("New Project");
    await click($(".sheet-foot button:not(.primary)"));
    expect($('[role="dialog"]')).toBeNull();

    await click($('.first-project [data-kind="clone"]'));
    expect($('[role="dialog"]')!.getAttribute("aria-label")).toBe("Clone from URL");
    await click($(".sheet-foot button:not(.primary)"));

    await click($('.first-project [data-kind="template"]'));
    // The sheet's module loads on first opening.
    const sheet = await waitFor(() => $(".template-sheet"), 30_000);
    expect(sheet.getAttribute("aria-label")).toBe("New Project from Template");
    await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await settle();

    fw.answers.set("pick_folder", () => null);
    await click($('.first-project [data-kind="folder"]'));
    expect(fw.calls.filter((c) => c.name === "pick_folder").length).toBe(1);
    expect($('[role="dialog"]')).toBeNull();
    expect($('[role="menu"]')).toBeNull();
  });

  it("opens the button's menu when asked without a kind, and says so when no button is there", async () => {
    await mount(true);
    let taken = false;
    await act(async () => void (taken = requestAddProject()));
    expect(taken).toBe(true);
    expect($('[role="menu"]')!.getAttribute("aria-label")).toBe("Add project");

    await mount(false);
    await act(async () => void (taken = requestAddProject("new")));
    expect(taken).toBe(false);
    await click($('.first-project [data-kind="new"]'));
    expect($('[role="dialog"]')).toBeNull();
    expect(lines).toContain("[project] no add-project button took the new request");
  });
});
