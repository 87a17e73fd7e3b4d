import { act, type ReactNode } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, renderInto, settle, unmountHost, waitFor } from "../testing/dom";
import { resetLookForTesting } from "./look";
import { Root } from "./Root";
import type { FirstAnswers } from "./firstAnswers";
import { wordsAtOnce } from "../i18n";
import { CenterBoundary } from "./CenterBoundary";
import { getWorkflow, setWorkflow } from "../lib/hooks/savedStates";

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let lines: string[];

const render = (node: ReactNode) => renderInto(root, node);

function first(info: Record<string, unknown> = { platform: "linux" }): FirstAnswers {
  return {
    info,
    projects: [{ key: "shop-1", name: "shop", path: "/src/shop" }],
    hidden: null,
    words: wordsAtOnce("en"),
    alerts: null,
  };
}

function setWidth(width: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
}

async function resizeWindow(width: number) {
  setWidth(width);
  await act(async () => void window.dispatchEvent(new Event("resize")));
  await settle();
}

async function keydown(init: KeyboardEventInit, target: EventTarget = window) {
  await act(async () => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));
  await settle();
}

const frameEl = () => host.querySelector<HTMLElement>('[data-testid="frame"]')!;
const tabKeys = () => Array.from(host.querySelectorAll<HTMLElement>(".tab")).map((t) => t.dataset.tabKey);
const tab = (key: string) => host.querySelector<HTMLElement>(`.tab[data-tab-key="${key}"]`)!;
const click = async (el: Element) => {
  await act(async () => void (el as HTMLElement).click());
  await settle();
};

beforeEach(() => {
  fw = new MemoryFramework();
  fw.answers.set("deeplink_ready", () => null);
  fw.answers.set("set_window_theme", () => null);
  setFrameworkForTesting(fw);
  setUpApiForTesting(true);
  localStorage.clear();
  setWidth(1440);
  lines = [];
  vi.spyOn(console, "info").mockImplementation((line: unknown) => void lines.push(String(line)));
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  resetLookForTesting();
  document.head.innerHTML = "";
  document.documentElement.removeAttribute("data-look");
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("the columns", () => {
  it("folds the sidebar by its shortcut and unfolds it from the header, keeping the columns", async () => {
    localStorage.setItem("page", "tab");
    await render(<Root first={first()} />);
    expect(frameEl().dataset.sidebar).toBe("open");
    expect(frameEl().style.gridTemplateColumns).toBe("328px minmax(0, 1fr) 380px");
    await keydown({ key: "b", code: "KeyB", ctrlKey: true });
    expect(frameEl().dataset.sidebar).toBe("folded");
    expect(host.querySelector(".sidebar")).toBeNull();
    expect(lines).toContain("[layout] sidebar toggled by Ctrl+B");
    expect(JSON.parse(localStorage.getItem("columns")!).sidebarOpen).toBe(false);
    await click(host.querySelector('[data-testid="open-sidebar"]')!);
    expect(frameEl().dataset.sidebar).toBe("open");
    await keydown({ key: "b", code: "KeyB", ctrlKey: true, altKey: true });
    expect(frameEl().dataset.right).toBe("folded");
    expect(host.querySelector('[data-testid="open-right"]')).not.toBeNull();
  });

  it("turns the side columns into drawers on narrow windows, closed by the scrim, Escape and width changes", async () => {
    localStorage.setItem("page", "tab");
    setWidth(1000);
    await render(<Root first={first()} />);
    expect(frameEl().dataset.right).toBe("folded");
    expect(frameEl().style.gridTemplateColumns).toBe("328px minmax(0, 1fr)");
    await click(host.querySelector('[data-testid="open-right"]')!);
    expect(frameEl().dataset.drawer).toBe("right");
    expect(host.querySelector<HTMLElement>(".right-pane.drawer")!.style.width).toBe("380px");
    expect(lines).toContain("[layout] narrow right opened (button) at 1000px");
    await click(host.querySelector('[data-testid="drawer-scrim"]')!);
    expect(frameEl().dataset.drawer).toBeUndefined();
    expect(lines).toContain("[layout] narrow right closed (scrim) at 1000px");

    await resizeWindow(600);
    await keydown({ key: "b", code: "KeyB", ctrlKey: true });
    expect(frameEl().dataset.drawer).toBe("sidebar");
    // A dialog in front keeps the drawer open on Escape.
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    document.body.appendChild(dialog);
    await keydown({ key: "Escape" });
    expect(frameEl().dataset.drawer).toBe("sidebar");
    dialog.remove();
    await keydown({ key: "Escape" });
    expect(frameEl().dataset.drawer).toBeUndefined();
    expect(lines).toContain("[layout] narrow sidebar closed (Escape) at 600px");

    await keydown({ key: "b", code: "KeyB", ctrlKey: true });
    await resizeWindow(1200);
    expect(frameEl().dataset.drawer).toBeUndefined();
    expect(lines).toContain("[layout] narrow sidebar closed (width crossed 700px or 1100px) at 1200px");
    await resizeWindow(1050);
    expect(lines).toContain("[layout] right pane folds into a drawer at 1050px");
  });

  it("resizes the sidebar by keys within what the window allows, and resets it by a double click", async () => {
    setWidth(1200);
    localStorage.setItem("page", "tab");
    await render(<Root first={first()} />);
    const resizer = host.querySelector<HTMLElement>('[data-testid="sidebar-resizer"]')!;
    expect(resizer.getAttribute("aria-label")).toBe("Resize sidebar");
    expect(resizer.style.insetInlineStart).toBe("336px");
    await keydown({ key: "Home" }, resizer);
    expect(resizer.getAttribute("aria-valuenow")).toBe("210");
    expect(lines).toContain("[layout] sidebar resized by keyboard (Home) from 328px to 210px");
    await keydown({ key: "End" }, resizer);
    expect(resizer.getAttribute("aria-valuenow")).toBe("508");
    expect(frameEl().style.gridTemplateColumns).toBe("508px minmax(0, 1fr) 280px");
    expect(JSON.parse(localStorage.getItem("columns")!)).toMatchObject({ sidebar: 508 });
    await keydown({ key: "ArrowLeft", shiftKey: true }, resizer);
    expect(resizer.getAttribute("aria-valuenow")).toBe("468");
    await act(async () => void resizer.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await settle();
    expect(resizer.getAttribute("aria-valuenow")).toBe("328");
    expect(JSON.parse(localStorage.getItem("columns")!)).toMatchObject({ sidebar: 328 });
  });

  it("switches the look by its shortcut and tells the window", async () => {
    await render(<Root first={first()} />);
    expect(document.getElementById("design-tokens")).not.toBeNull();
    await keydown({ key: "L", code: "KeyL", ctrlKey: true, shiftKey: true });
    expect(document.documentElement.getAttribute("data-look")).toBe("dark");
    expect(localStorage.getItem("look")).toBe("dark");
    expect(fw.calls.filter((c) => c.name === "set_window_theme").map((c) => c.args)).toEqual([{ theme: null }, { theme: "dark" }]);
  });
});

describe("the tab bar", () => {
  it("keeps one preview for pages opened from the sidebar, kept by a double click, and closes to the right", async () => {
    fw.answers.set("board", () => ({ columns: [] }));
    await render(<Root first={first()} />);
    const pages = host.querySelector(".sidebar-pages")!;
    const button = (name: string) => Array.from(pages.querySelectorAll("button")).find((b) => b.textContent === name)!;
    await waitFor(() => tabKeys().length === 1);
    expect(tabKeys()).toEqual(["item board"]);
    expect(tab("item board").hasAttribute("data-preview")).toBe(true);
    await click(button("New mission"));
    // The new page took the preview's place.
    expect(tabKeys()).toEqual(["item newMission"]);
    expect(lines).toContain("[center] preview tab item newMission replaced item board");
    expect(lines).toContain("[center] dropped the saved state of replaced preview item board");
    await act(async () => void tab("item newMission").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await settle();
    expect(lines).toContain("[center] preview tab item newMission kept (double-clicked)");
    await click(button("Board"));
    expect(tabKeys()).toEqual(["item newMission", "item board"]);
    expect(tab("item board").getAttribute("aria-selected")).toBe("true");
    expect(JSON.parse(localStorage.getItem("barTabs")!)).toEqual({ "shop-1": ["item newMission", "item board"] });

    // Ctrl+1 opens the first tab; closing it hands the front to its right-hand neighbour.
    await keydown({ key: "1", code: "Digit1", ctrlKey: true });
    expect(host.querySelector('[data-testid="center-page"]')!.getAttribute("data-page")).toBe("newMission");
    expect(lines).toContain("[tabs] item newMission opened by its shortcut 1");
    expect(tab("item newMission").dataset.tip).toBe("New mission: shop, Ctrl+1");
    await click(tab("item newMission").querySelector(".tab-close")!);
    expect(tabKeys()).toEqual(["item board"]);
    expect(host.querySelector('[data-testid="center-page"]')!.getAttribute("data-page")).toBe("board");
    expect(lines).toContain("[tabs] closing item newMission");
    expect(lines).toContain("[center] dropped the saved state of closed tab item newMission");
  });

  it("gives each project its own bar, and returns to the tab last in front", async () => {
    fw.answers.set("board", () => ({ columns: [] }));
    const answers = first();
    answers.projects.push({ key: "cafe-2", name: "cafe", path: "/src/cafe" });
    await render(<Root first={answers} />);
    const projectButton = (name: string) =>
      Array.from(host.querySelectorAll<HTMLButtonElement>('[data-testid="project-list"] button')).find((b) => b.textContent === name)!;
    const pageButton = (name: string) =>
      Array.from(host.querySelectorAll<HTMLButtonElement>(".sidebar-pages button")).find((b) => b.textContent === name)!;
    // A project head opens the project's main checkout (its folder while no worktree list is read).
    await click(projectButton("shop"));
    await click(pageButton("New mission"));
    await click(projectButton("cafe"));
    // A scope without tabs shows the empty center.
    expect(host.querySelector('[data-testid="center-page"]')!.getAttribute("data-page")).toBe("tab");
    expect(host.querySelector(".center-empty p")?.textContent).toBe(wordsAtOnce("en").centerEmptyHint);
    expect(tabKeys()).toEqual([]);
    await click(pageButton("Board"));
    expect(tabKeys()).toEqual(["item board"]);
    await click(projectButton("shop"));
    expect(host.querySelector('[data-testid="center-page"]')!.getAttribute("data-page")).toBe("newMission");
    expect(tabKeys()).toEqual(["item newMission"]);
    // A project's own folder is its main checkout: its tabs are the project's.
    expect(JSON.parse(localStorage.getItem("barTabs")!)).toEqual({ "shop-1": ["item newMission"], "cafe-2": ["item board"] });
    expect(localStorage.getItem("worktree")).toBe("/src/shop");
  });

  it("moves a tab by Ctrl+Shift+Arrow and restores the bar of the scope at the next start", async () => {
    localStorage.setItem("barTabs", JSON.stringify({ "shop-1": ["item board", "item newMission"] }));
    localStorage.setItem("page", "newMission");
    fw.answers.set("board", () => ({ columns: [] }));
    await render(<Root first={first()} />);
    expect(tabKeys()).toEqual(["item board", "item newMission"]);
    await keydown({ key: "ArrowLeft", ctrlKey: true, shiftKey: true }, tab("item newMission"));
    expect(tabKeys()).toEqual(["item newMission", "item board"]);
    // Mod+9 opens the last tab.
    await keydown({ key: "9", ctrlKey: true });
    expect(tab("item board").getAttribute("aria-selected")).toBe("true");
  });

  it("shows a listed session tab in front with its name and its close", async () => {
    localStorage.setItem("page", "tab");
    localStorage.setItem("barTab", "s-7");
    fw.answers.set("terminal_attach", () => ({ token: 1, screen: null }));
    fw.answers.set("sessions", () => [
      { id: "s-7", kind: "shell", directory: "/src/shop", project: "/src/shop", author: "Terminal 0a7c", asleep: false, alive: true },
    ]);
    await render(<Root first={first()} />);
    expect(tabKeys()).toEqual(["session s-7"]);
    expect(tab("session s-7").querySelector(".tab-close")?.getAttribute("aria-label")).toBe("End session");
    expect(tab("session s-7").textContent).toContain("Terminal 0A7C");
  });
});

describe("window-local requests", () => {
  it("opens a live session's tab when a screen asks, and tells the session readers", async () => {
    fw.answers.set("terminal_attach", () => ({ token: 1, screen: null }));
    fw.answers.set("board", () => ({ columns: [] }));
    await render(<Root first={first()} />);
    let told = 0;
    const listener = () => told++;
    window.addEventListener("bm-sessions-changed", listener);
    await act(async () => void window.dispatchEvent(new CustomEvent("brindlemor-open-live-session", { detail: "s-9" })));
    await settle();
    window.removeEventListener("bm-sessions-changed", listener);
    expect(told).toBe(1);
    expect(localStorage.getItem("barTab")).toBe("s-9");
    expect(tabKeys()).toContain("session s-9");
  });

  it("opens web links from a terminal in the default browser, else in a new window, and nothing else", async () => {
    fw.answers.set("board", () => ({ columns: [] }));
    const opened = vi.spyOn(window, "open").mockImplementation(() => null);
    await render(<Root first={first()} />);
    const send = async (detail: unknown) => {
      await act(async () => void window.dispatchEvent(new CustomEvent("brindlemor-open-link", { detail })));
      await settle();
    };
    const outside = () => fw.calls.filter((c) => c.name === "browser_open_external").map((c) => c.args);
    fw.answers.set("browser_open_external", () => null);
    await send("https://example.com/a");
    expect(outside()).toEqual([{ url: "https://example.com/a" }]);
    expect(lines).toContain("[terminal] link opened in default browser");
    expect(opened).not.toHaveBeenCalled();
    await send("file:///etc/passwd");
    await send("javascript:alert(1)");
    expect(outside()).toHaveLength(1);
    fw.answers.set("browser_open_external", () => Promise.reject("no browser"));
    await send("http://example.com/b");
    expect(lines).toContain("[terminal] link could not open via browserOpenExternal, falling back to window.open: no browser");
    expect(opened).toHaveBeenCalledWith("http://example.com/b", "_blank", "noopener,noreferrer");
  });

  it("signals the tab bar's ask-a-bot box by Mod+Shift+A in a project", async () => {
    fw.answers.set("board", () => ({ columns: [] }));
    fw.answers.set("bots", () => []);
    localStorage.setItem("page", "channels");
    localStorage.setItem("target", "release");
    await render(<Root first={first()} />);
    await keydown({ key: "A", code: "KeyA", ctrlKey: true, shiftKey: true });
    expect(lines).toContain("[ask-bot] bar shortcut in shop-1");
    expect(lines).toContain("[ask-bot] bar popover opened by shortcut in shop-1");
    expect(lines).toContain("[ask-bot] bar popover attached the item in front (channel)");
    expect(host.querySelector(".ask-bot-attached")?.textContent).toContain("channel:#release");
  });
});

describe("the right pane following the center", () => {
  it("turns to the board's issues when the board is opened, and to changes when a diff tab is selected", async () => {
    fw.answers.set("board", () => ({
      issues: [
        { id: 4, title: "Tax", status: "review", unseen: true, updated: 20 },
        { id: 6, title: "Cart", status: "review", unseen: true, updated: 10 },
        { id: 7, title: "Old", status: "review", unseen: false, updated: 1 },
      ],
    }));
    localStorage.setItem("page", "tab");
    localStorage.setItem("rightMode", "files");
    localStorage.setItem("barTabs", JSON.stringify({ "shop-1": ["item diff src/a.ts"] }));
    await render(<Root first={first()} />);
    const mode = () => host.querySelector<HTMLElement>('[data-testid="right-pane-body"]')?.dataset.mode;
    expect(mode()).toBe("files");
    const boardButton = Array.from(host.querySelectorAll<HTMLElement>(".sidebar-pages button")).find((b) => b.textContent === "Board")!;
    await click(boardButton);
    expect(mode()).toBe("work");
    expect(lines).toContain("[sidebar] item board opened");
    await waitFor(() => lines.includes("[board] board of shop-1 opened with unseen review issue #6: opening on the right"));
    await click(tab("item diff src/a.ts"));
    expect(mode()).toBe("changes");
  });
});

describe("the header's right-pane button", () => {
  it("opens the board first while the mail page holds the pane's place, and never folds the pane", async () => {
    fw.answers.set("board", () => ({ columns: [] }));
    localStorage.setItem("page", "mail");
    await render(<Root first={first()} />);
    expect(frameEl().dataset.right).toBe("folded");
    await click(host.querySelector('[data-testid="open-right"]')!);
    expect(localStorage.getItem("page")).toBe("board");
    expect(frameEl().dataset.right).toBe("open");
    expect(JSON.parse(localStorage.getItem("columns") ?? '{"rightOpen": true}').rightOpen).toBe(true);
  });
});

describe("deep links", () => {
  it("says it listens once both link events are heard, and shows a bot link's outcome for five seconds", async () => {
    await render(<Root first={first()} />);
    await waitFor(() => fw.calls.some((c) => c.name === "deeplink_ready"));
    expect(fw.live("bot-link-result")).toBe(1);
    expect(fw.live("template-link-open")).toBe(1);
    vi.useFakeTimers();
    await act(async () => fw.emit("bot-link-result", { ok: false }));
    expect(host.querySelector('[data-testid="frame-notice"]')?.textContent).toBe("Deep link refused");
    await act(async () => fw.emit("bot-link-result", { ok: true, action: "run", outcome: { bot: "reviewer", project: "shop-1" } }));
    expect(host.querySelector('[role="status"]')?.textContent).toBe("brindlemor://bot/run OK");
    await act(async () => fw.emit("bot-link-result", { ok: false, error: "No bot named x." }));
    expect(host.querySelector('[role="status"]')?.textContent).toBe("No bot named x.");
    await act(async () => void vi.advanceTimersByTime(4999));
    expect(host.querySelector('[role="status"]')).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(host.querySelector('[role="status"]')).toBeNull();
  });
});

describe("template links", () => {
  it("opens the template sheet on a link the app was asked to open, previewing it", async () => {
    fw.answers.set("list_system_templates", () => []);
    fw.answers.set("inspect_project_template", () => ({ projectKey: "x", projectName: "x", hasFolder: false, hqName: null, counts: {} }));
    fw.answers.set("preview_system_template", (args) => ({
      meta: { id: "t", name: `From ${String(args.source)}`, description: "" },
      counts: { workflows: 1, bots: 0, channels: 0, docs: 0, instructions: 0, prds: 0, issues: 0, settings: false, folders: 0, hq: false, crmDeals: 0, vaultKeys: 0 },
      hqName: null, hqProjects: [], hasSchedules: false, hasTriggers: false, warnings: [],
    }));
    await render(<Root first={first()} />);
    await waitFor(() => fw.calls.some((c) => c.name === "deeplink_ready"));
    await act(async () => fw.emit("template-link-open", { url: "brindlemor://template/abcd1234" }));
    const preview = await waitFor(() => document.body.querySelector(".template-sheet .template-preview h3"));
    expect(preview.textContent).toBe("From brindlemor://template/abcd1234");
    expect(fw.calls.filter((c) => c.name === "preview_system_template")[0].args).toMatchObject({ sourceKind: "url" });
    await act(async () => [...document.body.querySelectorAll<HTMLButtonElement>(".template-sheet button")].find((b) => b.textContent === "Close")!.click());
    await settle();
    expect(document.body.querySelector(".template-sheet")).toBeNull();
  });
});

describe("window buttons", () => {
  it("draws them on Windows only, reading and toggling the maximized state", async () => {
    fw.answers.set("window_is_maximized", () => false);
    fw.answers.set("window_toggle_maximize", () => true);
    fw.answers.set("window_minimize", () => null);
    await render(<Root first={first({ platform: "windows" })} />);
    const controls = await waitFor(() => host.querySelector('[data-testid="window-controls"]'));
    // With the right pane as a column, the buttons sit inside it.
    expect(controls.closest(".right-pane")).not.toBeNull();
    await click(controls.querySelector('[aria-label="Maximize"]')!);
    expect(controls.querySelector('[aria-label="Restore down"]')).not.toBeNull();
    await click(controls.querySelector('[aria-label="Minimize"]')!);
    expect(fw.calls.map((c) => c.name)).toEqual(expect.arrayContaining(["window_is_maximized", "window_toggle_maximize", "window_minimize"]));
    await unmountHost({ host, root });
    ({ host, root } = mountHost());
    await render(<Root first={first()} />);
    expect(host.querySelector('[data-testid="window-controls"]')).toBeNull();
  });
});

describe("the center's error guard", () => {
  it("shows the failure with a way to mount the page afresh", async () => {
    let fail = true;
    function Page() {
      if (fail) throw new Error("page broke");
      return <p data-testid="page">fine</p>;
    }
    await render(
      <CenterBoundary resetKey="k" route="shop-1:docs::">
        <Page />
      </CenterBoundary>,
    );
    expect(host.querySelector('[data-testid="center-error"] p')?.textContent).toBe("page broke");
    expect(lines).toContain("[pages] center render failed on shop-1:docs::: page broke");
    fail = false;
    await click(host.querySelector('[data-testid="center-error"] button')!);
    expect(host.querySelector('[data-testid="page"]')).not.toBeNull();
  });
});

describe("documents renamed and deleted on their page", () => {
  it("moves the renamed document's tabs in every scope, and takes a deleted one's tabs away", async () => {
    const texts = new Map([["Plan", "plan"]]);
    fw.answers.set("board", () => ({ columns: [] }));
    fw.answers.set("docs", () => [...texts.keys()].map((name) => ({ name, modified: 1, bytes: 4, pinned: false })));
    fw.answers.set("read_doc", (a) => texts.get(String(a.name)) ?? "");
    fw.answers.set("doc_meta", (a) => ({
      name: a.name, modified: 0, words: 0, chars: 0, path: [a.name], children: [], links: [], backlinks: [], uses: [], parentChoices: [], pinned: false,
    }));
    fw.answers.set("list_doc_trash", () => []);
    fw.answers.set("rename_doc", (a) => {
      texts.set(String(a.to), texts.get(String(a.name))!);
      texts.delete(String(a.name));
      return a.to;
    });
    fw.answers.set("delete_doc", (a) => {
      texts.delete(String(a.name));
      return null;
    });
    localStorage.setItem("barTabs", JSON.stringify({ "shop-1": ["item docs Plan"], "/src/shop-wt": ["item docs Plan", "item board"] }));
    await render(<Root first={first()} />);
    const pages = host.querySelector(".sidebar-pages")!;
    await click(Array.from(pages.querySelectorAll("button")).find((b) => b.textContent === "Documents")!);
    const q = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
    await waitFor(() => host.querySelector(".doc-name"));
    await click(host.querySelector(".doc-name")!);
    const field = q("doc-rename-input") as HTMLInputElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, "Roadmap");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await keydown({ key: "Enter" }, field);
    await waitFor(() => tabKeys().includes("item docs Roadmap"));
    expect(tabKeys()).not.toContain("item docs Plan");
    const stored = () => JSON.parse(localStorage.getItem("barTabs")!) as Record<string, string[]>;
    expect(stored()["/src/shop-wt"]).toEqual(["item docs Roadmap", "item board"]);

    await click(q("doc-more")!);
    await click(q("doc-delete-btn")!);
    await click(q("doc-delete-btn")!);
    await waitFor(() => !tabKeys().includes("item docs Roadmap"));
    expect(stored()["/src/shop-wt"]).toEqual(["item board"]);
    // The documents page itself stays in front.
    expect(host.querySelector('[data-testid="center-page"]')!.getAttribute("data-page")).toBe("docs");
  });
});

describe("a workflow removed on its page", () => {
  it("drops the page's saved state and goes back to the list", async () => {
    let list = [{
      id: 1, name: "Flow 1", steps: [{ kind: "shell", command: "make test" }], routine: { kind: "none" }, created: 800000000,
      running: false, lastOutcome: null, lastStarted: null, triggerSummary: null,
    }];
    fw.answers.set("board", () => ({ columns: [] }));
    fw.answers.set("workflows", () => list);
    fw.answers.set("workflow_runs", () => []);
    fw.answers.set("bots", () => []);
    fw.answers.set("remove_workflow", () => {
      list = [];
      return null;
    });
    localStorage.setItem("barTabs", JSON.stringify({ "shop-1": ["item board", "item workflows 1"] }));
    setWorkflow("shop-1", "1", { scrollTop: 120 });
    await render(<Root first={first()} />);
    await waitFor(() => tabKeys().includes("item workflows 1"));
    await click(tab("item workflows 1"));
    await waitFor(() => host.querySelector(".wf-delete"));
    await click(host.querySelector(".wf-delete")!);
    await waitFor(() => lines.includes("[center] dropped the saved state of removed workflow 1"));
    expect(fw.calls.filter((c) => c.name === "remove_workflow").map((c) => c.args)).toEqual([{ project: "shop-1", id: 1 }]);
    expect(getWorkflow("shop-1", "1")).toBeUndefined();
    await waitFor(() => tabKeys().includes("item workflows"));
    expect(tab("item workflows").getAttribute("aria-selected")).toBe("true");
    expect(host.querySelector('[data-testid="center-page"]')!.getAttribute("data-page")).toBe("workflows");
  });
});
