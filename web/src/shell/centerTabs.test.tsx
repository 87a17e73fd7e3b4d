// The tab hook on its own: opening an item notes a file's asking and asks the right pane
// to follow, and bringing a listed page tab to the front does the same once.
import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { wordsAtOnce } from "../i18n";
import { fileAskedText } from "../lib/hooks";
import { mountHost, renderInto, unmountHost } from "../testing/dom";
import type { CurrentPage } from "./pages";
import { readBarTabs, readPreviews, storeBarTabs, storePreview } from "./tabs";
import { useCenterTabs } from "./useCenterTabs";
import type { SessionRow } from "./useSessionList";

let host: HTMLDivElement;
let root: DomRoot;
let tabs: ReturnType<typeof useCenterTabs>;

function Probe({ current, synced }: { current: CurrentPage; synced: string[] }) {
  tabs = useCenterTabs({
    scope: "shop-1", current, go: () => undefined, words: wordsAtOnce("en"), projectName: "shop", project: "shop-1",
    worktree: null, syncRight: (page, target, reason) => synced.push(`${page} ${target ?? "-"}: ${reason}`),
  });
  return null;
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  ({ host, root } = mountHost());
});
afterEach(async () => {
  await unmountHost({ host, root });
  vi.restoreAllMocks();
});

describe("the center's tabs", () => {
  it("notes when a file was asked from the sidebar and asks the right pane to follow opened items", async () => {
    const synced: string[] = [];
    await renderInto(root, <Probe current={{ page: "board", target: null, tab: null }} synced={synced} />);
    tabs.openItem("file", "src/cart.js");
    expect(fileAskedText("src/cart.js")).toMatch(/^\d+ ms after it was asked$/);
    expect(fileAskedText("src/cart.js")).toBe("not asked from the tree");
    tabs.openItem("docs", "Plan");
    tabs.openTab("item board");
    tabs.openTab("item channels general");
    expect(synced).toEqual([
      "file src/cart.js: item file src/cart.js opened",
      "docs Plan: item docs Plan opened",
      "channels general: tab item channels general selected",
    ]);
  });

  it("follows a renamed item in every scope's tabs and preview, and drops a removed one everywhere", async () => {
    storeBarTabs("shop-1", ["item board", "item docs Plan"]);
    storeBarTabs("/src/shop-wt", ["item docs Plan", "item docs Notes"]);
    storePreview("/src/shop-wt", "item docs Plan");
    await renderInto(root, <Probe current={{ page: "board", target: null, tab: null }} synced={[]} />);
    expect(tabs.tabs.map((t) => t.key)).toEqual(["item board", "item docs Plan"]);

    await act(async () => tabs.renameItem("item docs Plan", "item docs Roadmap"));
    expect(tabs.tabs.map((t) => t.key)).toEqual(["item board", "item docs Roadmap"]);
    expect(readBarTabs()["/src/shop-wt"]).toEqual(["item docs Roadmap", "item docs Notes"]);
    expect(readPreviews()["/src/shop-wt"]).toBe("item docs Roadmap");

    await act(async () => tabs.dropItem("item docs Roadmap"));
    expect(tabs.tabs.map((t) => t.key)).toEqual(["item board"]);
    expect(readBarTabs()["/src/shop-wt"]).toEqual(["item docs Notes"]);
    expect(readPreviews()["/src/shop-wt"]).toBeUndefined();
  });
});

function row(id: string, directory: string): SessionRow {
  return {
    id, kind: "claude", directory, project: "shop-1", ipc: "", transcript: null, lastReply: null, lastActive: 1, asleep: false,
    canSleep: true, author: "", own: true, alive: true,
  };
}

function ScopeProbe({ rows, scope }: { rows: SessionRow[]; scope: string }) {
  tabs = useCenterTabs({
    scope, current: { page: "board", target: null, tab: null }, go: () => undefined, words: wordsAtOnce("en"), projectName: "shop",
    project: "shop-1", worktree: "/w/shop",
    // Not ready: nothing is stored yet, so only the list itself names the session.
    sessionList: { ready: false, sessions: rows, read: () => Promise.resolve() },
  });
  return null;
}

describe("the front of a chosen scope", () => {
  it.each([
    ["the current scope returns to its listed session", "/w/shop", [row("s1", "/w/shop")], "/w/shop", { page: "tab", target: null, tab: "s1" }],
    ["the current scope without sessions shows the empty tab page", "/w/shop", [row("s1", "/w/other")], "/w/shop", { page: "tab", target: null, tab: null }],
    ["another scope with nothing stored shows the empty tab page", "/w/shop", [row("s1", "/w/shop")], "/w/other", { page: "tab", target: null, tab: null }],
  ])("%s", async (_name, scope, rows, next, expected) => {
    await renderInto(root, <ScopeProbe rows={rows} scope={scope} />);
    expect(tabs.frontOfScope(next)).toEqual(expected);
  });
});
