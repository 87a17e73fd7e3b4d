import { beforeEach, describe, expect, it } from "vitest";
import { wordsAtOnce } from "../i18n";
import "../i18n/frameTexts";
import {
  barKeys, listedElsewhere, moveKey, nextFront, pageTabKey, pageTitle, parseTabKey, readBarTabs, readPreviews,
  sameScope, storeBarTabs, storedKeys, storedPreview, storePreview, tabSymbol, MAX_SCOPES, RECENTLY_CLOSED, scopeSessionKeys,
  rowsNames, sessionRowTitle, withClosed, renamedInScopes, removedFromScopes, previewsRenamed, storeAllScopes,
} from "./tabs";
import { frontKeyFor, pageOfKey } from "./useCenterTabs";

beforeEach(() => localStorage.clear());

describe("tab keys", () => {
  it.each([
    ["item board", { kind: "item", page: "board", target: null }],
    ["item docs Read me", { kind: "item", page: "docs", target: "Read me" }],
    ["session s-7", { kind: "session", id: "s-7" }],
    ["session ", null],
    ["item ", null],
    ["board", null],
  ])("%j", (key, want) => expect(parseTabKey(key)).toEqual(want));

  it("gives the front's key: the session tab, or the page with its target; an issue is the board's tab", () => {
    expect(frontKeyFor({ page: "tab", target: null, tab: "s-1" })).toBe("session s-1");
    expect(frontKeyFor({ page: "tab", target: null, tab: null })).toBeNull();
    expect(frontKeyFor({ page: "board", target: "issue:5", tab: null })).toBe("item board");
    expect(frontKeyFor({ page: "newMission", target: null, tab: null })).toBe("item newMission");
    expect(pageTabKey("missions", "12")).toBe("item missions 12");
  });

  it("opens only pages this build has", () => {
    expect(pageOfKey("item newMission")).toEqual({ page: "newMission", target: null, tab: null });
    expect(pageOfKey("session s-2")).toEqual({ page: "tab", target: null, tab: "s-2" });
    expect(pageOfKey("item calendar")).toBeNull();
    expect(pageOfKey("item nonsense")).toBeNull();
    // One mission's page, and the list of all missions (any other target).
    expect(pageOfKey("item missions 12")).toEqual({ page: "missions", target: "12", tab: null });
    expect(pageOfKey("item missions")).toEqual({ page: "missions", target: null, tab: null });
    expect(pageOfKey("item missions x")).toEqual({ page: "missions", target: "x", tab: null });
    expect(pageOfKey("item sessions")).toEqual({ page: "sessions", target: null, tab: null });
  });

  it.each([
    ["file", "docs"], ["diff", "changed"], ["mcp", "server"], ["stats", "flame"], ["newMission", "missions"],
    ["archmap", "stack"], ["board", "board"],
  ])("the %s tab draws the %s symbol", (page, symbol) => expect(tabSymbol(page)).toBe(symbol));
});

describe("scopes", () => {
  it.each([
    ["C:\\Work\\Repo\\", "c:/work/repo", true],
    ["/src/alpha/", "/src/alpha", true],
    ["/src/alpha", "/src/alphabet", false],
    ["", "", true],
  ])("%s and %s are the same scope: %s", (a, b, same) => expect(sameScope(a, b)).toBe(same));

  it("shares the tabs of scopes that differ only in case and slashes, the exact one first", () => {
    storeBarTabs("C:\\Work\\Repo\\", ["item board", "item docs a"]);
    storeBarTabs("c:/work/repo", ["item docs b", "item board"]);
    storePreview("C:\\Work\\Repo\\", "item docs a");
    const bars = readBarTabs();
    expect(storedKeys(bars, "c:/work/repo")).toEqual(["item docs b", "item board", "item docs a"]);
    expect(storedPreview(readPreviews(), "c:/work/repo")).toBe("item docs a");
    expect(listedElsewhere(bars, "/other", "item docs a")).toBe(true);
    expect(listedElsewhere(bars, "c:/work/repo", "item docs a")).toBe(false);
  });

  it("ignores stored entries that are not lists of texts, and keeps at most 40 scopes", () => {
    localStorage.setItem("barTabs", JSON.stringify({ a: ["item board"], b: "item board", c: [1, 2] }));
    expect(readBarTabs()).toEqual({ a: ["item board"] });
    localStorage.setItem("barTabs", "[1]");
    expect(readBarTabs()).toEqual({});
    for (let i = 0; i < 45; i++) storeBarTabs(`/p${i}`, ["item board"]);
    const scopes = Object.keys(readBarTabs());
    expect(scopes.length).toBe(MAX_SCOPES);
    expect(scopes).not.toContain("/p0");
    expect(scopes).toContain("/p44");
    storePreview("/p1", "item board");
    storePreview("/p1", null);
    expect(readPreviews()).toEqual({});
  });
});

describe("an item renamed or removed in every scope", () => {
  const bars = {
    "/p": ["item board", "item docs old", "session s1"],
    "/p/wt": ["item docs new", "item docs old"],
    "/q": ["item docs other"],
  };
  const previews = { "/p": "item docs old", "/q": "item docs other" };

  it.each([
    ["renamed", renamedInScopes(bars, "item docs old", "item docs new"), {
      "/p": ["item board", "item docs new", "session s1"],
      // A scope that already had the new name keeps it once, where it was.
      "/p/wt": ["item docs new"],
      "/q": ["item docs other"],
    }],
    ["removed", removedFromScopes(bars, "item docs old"), {
      "/p": ["item board", "session s1"],
      "/p/wt": ["item docs new"],
      "/q": ["item docs other"],
    }],
    ["nothing matched", renamedInScopes(bars, "item docs none", "item docs x"), bars],
  ])("the kept tabs when %s", (_, got, want) => expect(got).toEqual(want));

  it.each([
    ["renamed", "item docs new", { "/p": "item docs new", "/q": "item docs other" }],
    ["removed", null, { "/q": "item docs other" }],
  ])("the previews when %s", (_, to, want) => expect(previewsRenamed(previews, "item docs old", to)).toEqual(want));

  it("stores every scope at once, read back as stored", () => {
    storeBarTabs("/gone", ["item board"]);
    storeAllScopes(removedFromScopes(bars, "item docs old"), previewsRenamed(previews, "item docs old", null));
    expect(readBarTabs()).toEqual({ "/p": ["item board", "session s1"], "/p/wt": ["item docs new"], "/q": ["item docs other"] });
    expect(readPreviews()).toEqual({ "/q": "item docs other" });
  });
});

describe("the bar", () => {
  it.each([
    ["a new page takes the preview's place", { stored: ["item board", "item docs a"], preview: "item docs a", front: "item docs b", sessions: [] },
      { keys: ["item board", "item docs b"], preview: "item docs b" }],
    ["without a preview the new page becomes the preview at the end", { stored: ["item board"], preview: null, front: "item docs b", sessions: [] },
      { keys: ["item board", "item docs b"], preview: "item docs b" }],
    ["a listed front changes nothing", { stored: ["item board", "item docs a"], preview: "item docs a", front: "item board", sessions: [] },
      { keys: ["item board", "item docs a"], preview: "item docs a" }],
    ["a stored preview that is not listed counts for nothing", { stored: ["item board"], preview: "item docs z", front: "item board", sessions: [] },
      { keys: ["item board"], preview: null }],
    ["session tabs keep their places and new ones go at the end", {
      stored: ["session s-1", "item board", "session gone"], preview: null, front: "session s-2", sessions: ["session s-1", "session s-2"] },
      { keys: ["session s-1", "item board", "session s-2"], preview: null }],
    ["unknown pages are dropped", { stored: ["item nonsense", "item board", "junk"], preview: null, front: null, sessions: [] },
      { keys: ["item board"], preview: null }],
  ])("%s", (_name, input, want) => expect(barKeys(input)).toEqual(want));

  it.each([
    [["a", "b", "c"], "a", "b"], [["a", "b", "c"], "b", "c"], [["a", "b", "c"], "c", "b"], [["a"], "a", null], [["a"], "z", null],
  ])("closing in %j: %s gives the front to %s", (keys, key, want) => expect(nextFront(keys, key)).toBe(want));

  it.each([
    [["a", "b", "c"], "a", "c", ["b", "c", "a"]],
    [["a", "b", "c"], "c", "a", ["c", "a", "b"]],
    [["a", "b", "c"], "b", "b", ["a", "b", "c"]],
    [["a", "b", "c"], "x", "b", ["a", "b", "c"]],
  ])("moving in %j: %s onto %s", (keys, key, onto, want) => expect(moveKey(keys, key, onto)).toEqual(want));
});

describe("titles", () => {
  const words = wordsAtOnce("en");
  const ctx = { words, projectName: "shop", missionTitle: (id: string) => (id === "3" ? "Fix the cart" : null) };
  it.each([
    ["board", null, "Issue Board"],
    ["sessions", null, "History"],
    ["db", null, "DB"],
    ["missions", "3", "Fix the cart"],
    ["missions", "4", "#4"],
    ["missions", null, "Missions"],
    ["missions", "/src/shop/.worktrees/m-4", "Missions"],
    ["newMission", null, "New mission: shop"],
    ["workflows", "9", "#9"],
    ["file", "/src/shop/lib/cart.ts", "cart.ts"],
    ["diff", "C:\\shop\\a.txt", "a.txt"],
    ["channels", "@ana", "ana"],
    ["calendar", null, "Calendar"],
  ])("%s %s is titled %s", (page, target, want) => expect(pageTitle(page, target, ctx)).toBe(want));
});

describe("the session tabs of a scope", () => {
  const rows = [
    { id: "a", kind: "Claude", directory: "/Work/Shop", author: "Claude 3f2a", asleep: false },
    { id: "b", kind: "shell", directory: "/work/shop/", author: "Agent", asleep: false },
    { id: "c", kind: "Codex", directory: "/work/other", author: "Codex", asleep: false },
    { id: "d", kind: "Codex", directory: "/work/other", author: "Codex 1", asleep: false },
  ];
  const same = (x: string, y: string) => x.replace(/\/+$/, "").toLowerCase() === y.replace(/\/+$/, "").toLowerCase();

  it("takes the folder's sessions and the kept ones, in the bar's order, less the closed, with the front", () => {
    const keys = scopeSessionKeys({
      rows, folder: "/work/shop", stored: ["session c", "item board", "session b"], closed: [], front: null, samePath: same,
    });
    expect(keys).toEqual(["session c", "session b", "session a"]);
    expect(
      scopeSessionKeys({ rows, folder: "/work/shop", stored: [], closed: ["session a"], front: "session z", samePath: same }),
    ).toEqual(["session b", "session z"]);
    expect(
      scopeSessionKeys({ rows, folder: null, stored: [], closed: ["session z"], front: "session z", samePath: same }),
    ).toEqual([]);
  });

  it("names a session by its workflow, else by its engine or Terminal with the author's suffix", () => {
    const w = wordsAtOnce("en");
    const name = (kind: string) => ({ claude: "Claude", codex: "Codex" })[kind] ?? kind;
    expect(sessionRowTitle(rows[0], w, name)).toBe("Claude 3F2A");
    expect(sessionRowTitle({ ...rows[1], author: "Terminal" }, w, name)).toBe("Terminal B");
    expect(sessionRowTitle(rows[2], w, name)).toBe("Codex");
    expect(sessionRowTitle({ ...rows[3], author: "Codex helper" }, w, name)).toBe("Codex helper");
    expect(sessionRowTitle({ ...rows[0], workflow: "nightly" }, w, name)).toBe("nightly");
    expect(sessionRowTitle(rows[0], w, name, "Fix the cart")).toBe("Fix the cart");
    expect(sessionRowTitle({ ...rows[0], workflow: "nightly" }, w, name, "Fix the cart")).toBe("nightly");
  });

  it("takes mission titles, workflow names and an agent's mission from the project's rows", () => {
    const names = rowsNames({
      missions: [
        { id: 3, title: "Fix the cart", agent: "Claude 3f2a", directory: "/work/other" },
        { id: 4, title: "Tax rules", agent: "Claude 3f2a", directory: "/Work/Shop/" },
        { id: 5, title: "", agent: "Codex 1" },
      ],
      workflows: [{ id: 9, name: "Nightly build" }],
    });
    expect(names.missionTitle("3")).toBe("Fix the cart");
    expect(names.missionTitle("8")).toBeNull();
    expect(names.workflowName("9")).toBe("Nightly build");
    expect(names.missionOfAgent("Claude 3f2a", "/work/shop", same)).toBe("Tax rules");
    expect(names.missionOfAgent("Claude 3f2a", "/elsewhere", same)).toBe("Fix the cart");
    expect(names.missionOfAgent("Codex 1", "/work/other", same)).toBeNull();
    expect(rowsNames(undefined).missionTitle("3")).toBeNull();
    const ctx = { words: wordsAtOnce("en"), projectName: "shop", ...names };
    expect(pageTitle("workflows", "9", ctx)).toBe("Nightly build");
    expect(pageTitle("missions", "4", ctx)).toBe("Tax rules");
  });

  it("keeps the last 32 closed sessions", () => {
    let closed: string[] = [];
    for (let i = 0; i < 40; i++) closed = withClosed(closed, `session s${i}`);
    expect(closed).toHaveLength(RECENTLY_CLOSED);
    expect(closed[0]).toBe("session s8");
    expect(withClosed(["session a", "session b"], "session a")).toEqual(["session b", "session a"]);
  });
});
