// The session tabs of the tab bar against the command layer in memory: what `sessions`
// lists for the scope, ending a session from its tab, starting one from the new-tab
// menu and Mod+T, and the front session that the list does not name.
import { act, type ReactNode } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { wordsAtOnce } from "../i18n";
import { mountHost, renderInto, settle, unmountHost, waitFor } from "../testing/dom";
import type { FirstAnswers } from "./firstAnswers";
import { resetLookForTesting } from "./look";
import { Root } from "./Root";
import { HOLD_MS } from "./useCenterTabs";

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let lines: string[];
let listed: Record<string, unknown>[];

const render = (node: ReactNode) => renderInto(root, node);

function first(path = "/src/shop"): FirstAnswers {
  return {
    info: { platform: "linux" },
    projects: [{ key: "shop-1", name: "shop", path }],
    hidden: null,
    words: wordsAtOnce("en"),
    alerts: null,
  };
}

function row(id: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id, kind: "Claude", directory: "/src/shop", project: "/src/shop", ipc: `/d/sessions/${id}/ipc`, transcript: null,
    lastReply: null, lastActive: 1, asleep: false, canSleep: true, author: `Claude ${id.slice(-4)}`, own: true, alive: true,
    ...extra,
  };
}

const tabKeys = () => Array.from(host.querySelectorAll<HTMLElement>(".tab")).map((t) => t.dataset.tabKey);
const tab = (key: string) => host.querySelector<HTMLElement>(`.tab[data-tab-key="${key}"]`);
const selected = () => host.querySelector<HTMLElement>('.tab[aria-selected="true"]')?.dataset.tabKey ?? null;
const pageButton = (name: string) =>
  Array.from(host.querySelectorAll<HTMLButtonElement>(".sidebar-pages button")).find((b) => b.textContent === name)!;
const calls = (name: string) => fw.calls.filter((c) => c.name === name);
const click = async (el: Element | null) => {
  if (!el) throw new Error("nothing to click");
  await act(async () => void (el as HTMLElement).click());
  await settle();
};

beforeEach(() => {
  fw = new MemoryFramework();
  listed = [];
  fw.answers.set("deeplink_ready", () => null);
  fw.answers.set("set_window_theme", () => null);
  fw.answers.set("board", () => ({ columns: [] }));
  fw.answers.set("terminal_attach", () => ({ token: 1, screen: null }));
  fw.answers.set("sessions", () => listed);
  setFrameworkForTesting(fw);
  setUpApiForTesting(true);
  localStorage.clear();
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1440 });
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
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
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("session tabs", () => {
  it("lists the sessions of the scope's folder with their names, marks and sleep", async () => {
    listed = [
      row("s-aaa1", { author: "Claude 3f2a" }),
      row("s-bbb2", { kind: "shell", author: "Terminal 0a7c", canSleep: false }),
      row("s-ccc3", { asleep: true, alive: false, author: "Codex 1b2c", kind: "Codex" }),
      row("s-ddd4", { workflow: "nightly", workflowRunning: true }),
      row("s-eee5", { directory: "/src/other" }),
    ];
    await render(<Root first={first()} />);
    const sessions = tabKeys().filter((k) => k?.startsWith("session "));
    expect(sessions).toEqual(["session s-aaa1", "session s-bbb2", "session s-ccc3", "session s-ddd4"]);
    expect(tab("session s-aaa1")?.textContent).toContain("Claude 3F2A");
    expect(tab("session s-aaa1")?.querySelector(".tab-glyph")?.innerHTML).not.toBe(tab("session s-bbb2")?.querySelector(".tab-glyph")?.innerHTML);
    expect(tab("session s-bbb2")?.textContent).toContain("Terminal 0A7C");
    expect(tab("session s-ccc3")?.hasAttribute("data-asleep")).toBe(true);
    expect(tab("session s-ddd4")?.textContent).toContain("nightly");
  });

  it("asks before ending a running session, ends it, and keeps it out while the list still names it", async () => {
    listed = [row("s-aaa1"), row("s-bbb2")];
    localStorage.setItem("page", "tab");
    localStorage.setItem("barTab", "s-aaa1");
    fw.answers.set("end_session", () => null);
    await render(<Root first={first()} />);
    expect(selected()).toBe("session s-aaa1");
    let told = 0;
    const count = () => told++;
    window.addEventListener("bm-sessions-changed", count);

    await click(tab("session s-aaa1")!.querySelector(".tab-close"));
    const ask = host.querySelector('[role="alertdialog"]');
    expect(ask?.textContent).toContain("End the session 'Claude AAA1'?");
    expect(calls("end_session")).toHaveLength(0);
    await click(Array.from(ask!.querySelectorAll("button")).find((b) => b.textContent === "End session")!);
    window.removeEventListener("bm-sessions-changed", count);

    expect(calls("end_session").map((c) => c.args)).toEqual([{ id: "s-aaa1" }]);
    expect(told).toBe(1);
    expect(lines).toContain("[tabs] closing session s-aaa1");
    // The list was read again and still names it: the closed tab stays out.
    expect(tabKeys()).not.toContain("session s-aaa1");
    expect(selected()).toBe("session s-bbb2");
  });

  it("puts a tab whose session could not be ended back in front", async () => {
    listed = [row("s-aaa1"), row("s-bbb2")];
    localStorage.setItem("page", "tab");
    localStorage.setItem("barTab", "s-aaa1");
    fw.answers.set("end_session", () => {
      throw "This session has already ended.";
    });
    await render(<Root first={first()} />);
    await click(tab("session s-aaa1")!.querySelector(".tab-close"));
    await click(Array.from(host.querySelectorAll('[role="alertdialog"] button')).find((b) => b.textContent === "End session")!);
    expect(lines).toContain("[tabs] could not close session s-aaa1: This session has already ended.");
    expect(tabKeys()).toContain("session s-aaa1");
    expect(selected()).toBe("session s-aaa1");
  });

  it("ends an asleep or workflow session's tab without asking", async () => {
    listed = [row("s-aaa1", { asleep: true, alive: false }), row("s-ddd4", { workflow: "nightly" })];
    fw.answers.set("end_session", () => null);
    await render(<Root first={first()} />);
    await click(tab("session s-aaa1")!.querySelector(".tab-close"));
    await click(tab("session s-ddd4")!.querySelector(".tab-close"));
    expect(host.querySelector('[role="alertdialog"]')).toBeNull();
    expect(calls("end_session").map((c) => c.args)).toEqual([{ id: "s-aaa1" }, { id: "s-ddd4" }]);
    expect(tabKeys().filter((k) => k?.startsWith("session "))).toEqual([]);
  });

  it("starts an agent from the new-tab menu and opens its tab once it is listed", async () => {
    fw.answers.set("start_session", () => {
      listed = [row("s-new9", { kind: "Codex", author: "Codex 9abc" })];
      return "s-new9";
    });
    await render(<Root first={first()} />);
    await click(host.querySelector('[aria-label="New tab"]'));
    const items = Array.from(host.querySelectorAll<HTMLElement>('[role="menu"] [role="menuitem"]'));
    expect(items.map((i) => i.querySelector(".menu-name")?.textContent)).toEqual(["Terminal", "Claude", "Codex", "Antigravity", "Grok", "Voru", "TAV"]);
    await click(items.find((i) => i.dataset.engine === "codex")!);
    expect(host.querySelector('[role="menu"]')).toBeNull();
    expect(lines).toContain("[tabs] new codex session picked");
    expect(calls("start_session").map((c) => c.args)).toEqual([{ project: "shop-1", engine: "codex", directory: null }]);
    await waitFor(() => tab("session s-new9"));
    expect(selected()).toBe("session s-new9");
    expect(tab("session s-new9")?.textContent).toContain("Codex 9ABC");
  });

  it("starts a shell with Mod+T, but not in a project without a folder", async () => {
    fw.answers.set("start_session", () => "s-shell1");
    await render(<Root first={first()} />);
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "t", ctrlKey: true, cancelable: true })));
    await settle();
    expect(calls("start_session").map((c) => c.args)).toEqual([{ project: "shop-1", engine: "shell", directory: null }]);
    expect(lines).toContain("[tabs] starting shell session in shop-1");
    expect(lines).toContain("[center] session s-shell1 opened before the list of sessions names it; holding its place");
    expect(selected()).toBe("session s-shell1");

    await unmountHost({ host, root });
    ({ host, root } = mountHost());
    fw.calls = [];
    await render(<Root first={first("")} />);
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "t", ctrlKey: true, cancelable: true })));
    await settle();
    expect(calls("start_session")).toHaveLength(0);
    expect(host.querySelector<HTMLButtonElement>('[aria-label="New tab"]')?.disabled).toBe(true);
  });

  it("asks the list again for a held tab, and names it once the list does", async () => {
    await render(<Root first={first()} />);
    // An unfocused window defers the reads that changes ask for; the hold reads all the same.
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const reads = calls("sessions").length;
    listed = [row("s-fresh", { author: "Claude 9f1e" })];
    await act(async () => void window.dispatchEvent(new CustomEvent("brindlemor-open-live-session", { detail: "s-fresh" })));
    await settle();
    expect(calls("sessions").length).toBeGreaterThan(reads);
    await waitFor(() => tab("session s-fresh")?.textContent?.includes("Claude 9F1E"));
    expect(selected()).toBe("session s-fresh");
  });

  it("shows a busy place until the session list answers, and logs how soon a session showed", async () => {
    let answer: (rows: unknown) => void = () => undefined;
    fw.answers.set("sessions", () => new Promise((resolve) => (answer = resolve)));
    localStorage.setItem("page", "tab");
    await render(<Root first={first()} />);
    expect(host.querySelector('[data-testid="center-opening"]')).not.toBeNull();
    await act(async () => answer([]));
    await settle();
    expect(host.querySelector('[data-testid="center-opening"]')).toBeNull();
    expect(host.querySelector('[data-testid="center-page"][data-page="tab"]')).not.toBeNull();
    listed = [row("s-made")];
    fw.answers.set("sessions", () => listed);
    await act(async () => void window.dispatchEvent(new CustomEvent("brindlemor-open-live-session", { detail: "s-made" })));
    await waitFor(() => lines.some((l) => /^\[center\] session s-made shown \d+ ms after it was opened$/.test(l)));
    expect(host.querySelector(".kept-terminal:not([hidden])")).not.toBeNull();
  });

  it("lets go of a held tab the list never names, and replaces a front session that is gone", async () => {
    listed = [row("s-aaa1")];
    localStorage.setItem("page", "tab");
    localStorage.setItem("barTab", "s-gone");
    await render(<Root first={first()} />);
    expect(lines).toContain("[center] session s-gone is not open any more; session s-aaa1 takes its place");
    expect(selected()).toBe("session s-aaa1");

    vi.useFakeTimers({ toFake: ["setTimeout", "Date"] });
    await act(async () => void window.dispatchEvent(new CustomEvent("brindlemor-open-live-session", { detail: "s-late" })));
    expect(selected()).toBe("session s-late");
    await act(async () => void vi.advanceTimersByTime(HOLD_MS - 100));
    expect(selected()).toBe("session s-late");
    await act(async () => void vi.advanceTimersByTime(200));
    expect(lines).toContain(`[center] session s-late was not in the list of sessions ${HOLD_MS} ms after it was opened`);
    expect(selected()).toBe("session s-aaa1");
  });
});

function sidebarAnswers(trees: () => unknown[]) {
  fw.answers.set("worktrees", trees);
  fw.answers.set("worktree_states", () => []);
  fw.answers.set("sidebar_hidden_projects", () => []);
  fw.answers.set("sidebar_project_sequence", () => []);
  fw.answers.set("sidebar_sort", () => "project");
  fw.answers.set("project_tree", () => ({
    missions: [], openIssues: 0, review: 0, boardUpdated: 0, channels: [], docs: [], workflows: [], epoch: 1,
  }));
  fw.answers.set("sidebar_folders", () => ({ project: "/src/shop", groups: [], membership: {}, foldedWorkflowFolders: [], order: {} }));
}

describe("the tabs when a worktree row is clicked", () => {
  it("keeps the project's tabs on its main checkout's row and brings them back from another worktree", async () => {
    sidebarAnswers(() => [
      { path: "/src/shop", branch: "main", main: true },
      { path: "/src/shop-wt/feature", branch: "feature" },
    ]);
    fw.answers.set("board", () => ({ columns: [] }));
    fw.answers.set("docs", () => []);
    localStorage.setItem("project", "shop-1");
    await render(<Root first={first()} />);
    const keys = () => [...host.querySelectorAll<HTMLElement>(".top-bar .tab")].map((t) => t.dataset.tabKey);
    await click(pageButton("Board"));
    // A press in the center keeps the preview, so a second page adds a tab.
    await act(async () => void host.querySelector(".center-body")!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
    await click(pageButton("Documents"));
    const before = keys();
    expect(before).toEqual(["item board", "item docs"]);

    const main = await waitFor(() => host.querySelector<HTMLElement>('[data-key="t|/src/shop"] .side-row-name'));
    await click(main);
    expect(keys()).toEqual(before);
    expect(localStorage.getItem("worktree")).toBe("/src/shop");

    // Another worktree has a bar of its own; its project's tabs are back on the way home.
    await click(host.querySelector<HTMLElement>('[data-key="t|/src/shop-wt/feature"] .side-row-name')!);
    expect(localStorage.getItem("worktree")).toBe("/src/shop-wt/feature");
    await click(host.querySelector<HTMLElement>('[data-key="t|/src/shop"] .side-row-name')!);
    expect(keys()).toEqual(before);
    await waitFor(() => host.querySelector(".docs-page"));
  });
});

describe("a session opened from the sidebar", () => {
  it("folds the project and flips the right pane when the front session's tree is clicked again, and shows the tree otherwise", async () => {
    sidebarAnswers(() => [{ path: "/src/shop", branch: "main", main: true }]);
    listed = [row("s1")];
    localStorage.setItem("project", "shop-1");
    localStorage.setItem("worktree", "/src/shop");
    localStorage.setItem("page", "tab");
    localStorage.setItem("barTab", "s1");
    const changes: unknown[] = [];
    // The right pane tells of its own changes too; only the sidebar's are counted here.
    const heard = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      if (detail?.source === "sidebar") changes.push(detail);
    };
    window.addEventListener("brindlemor-worktree-changes", heard);
    try {
      await render(<Root first={first()} />);
      const tree = await waitFor(() => host.querySelector<HTMLElement>('[data-key="t|/src/shop"] .side-row-name'));
      expect(host.querySelector('[data-key="t|/src/shop"]')!.getAttribute("aria-current")).toBe("true");
      await click(tree);
      await click(tree);
      expect(lines.filter((l) => l.startsWith("[sidebar] worktree"))).toEqual([
        "[sidebar] worktree /src/shop clicked on active tab; toggling right pane to files",
        "[sidebar] worktree /src/shop clicked on active tab; toggling right pane to changes",
      ]);
      expect(localStorage.getItem("rightMode")).toBe("changes");
      expect(changes).toEqual([
        { project: "shop-1", worktree: "/src/shop", source: "sidebar" },
        { project: "shop-1", worktree: "/src/shop", source: "sidebar" },
      ]);
      expect(selected()).toBe("session s1");

      const head = host.querySelector<HTMLElement>('[data-project="shop-1"] .side-project')!;
      await click(head);
      expect(lines).toContain("[sidebar] project-row clicked on active expanded project shop-1; toggling fold");
      expect(JSON.parse(localStorage.getItem("collapsedProjects")!)).toEqual(["shop-1"]);
      // Folded, the head shows the tree again and unfolds; from a page, the way back is its session.
      await click(pageButton("Board"));
      await click(head);
      expect(JSON.parse(localStorage.getItem("collapsedProjects")!)).toEqual([]);
      expect(selected()).toBe("session s1");
      expect(localStorage.getItem("rightMode")).toBe("files");
    } finally {
      window.removeEventListener("brindlemor-worktree-changes", heard);
    }
  });

  it("reads its project's worktrees again when its folder is no listed checkout, and shows the one that then matches", async () => {
    let trees = [{ path: "/src/shop", branch: "main", main: true }];
    sidebarAnswers(() => trees);
    listed = [row("s-pool", { directory: "/src/shop/.pool/m9", author: "Claude m9" })];
    await render(<Root first={first()} />);
    const line = await waitFor(() => host.querySelector<HTMLElement>('.side-session[data-session="s-pool"] .side-row-name'));
    trees = [...trees, { path: "/src/shop/.pool/m9", branch: "m9", main: false }];
    await click(line);
    await waitFor(() => localStorage.getItem("worktree") === "/src/shop/.pool/m9");
    expect(lines).toContain("[tabs] session s-pool directory is not a listed checkout; keeping the open one");
    expect(selected()).toBe("session s-pool");
  });
});
