import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  columnsFor, gridColumns, readColumns, readFolded, readSideSort, resizedByKey, rightDrawerWidth, saveColumns,
  shortcutOf, shownColumns, tabIndexFor, tabShortcutText, toggleFolded, widthClass, type KeyLike,
} from "./layout";
import { applyLook, chooseLook, colourText, insertDesignTokens, isDark, readLook, resetLookForTesting, tokenSet, toggleLook } from "./look";
import { popoverPlace, tabWidth } from "./TopBar";

beforeEach(() => localStorage.clear());

describe("column widths", () => {
  it.each([
    // sidebar, right, window, right shown, sidebar shown → widths
    [520, 600, 1300, true, true, { sidebar: 520, right: 368 }],
    [328, 380, 1440, true, true, { sidebar: 328, right: 380 }],
    [100, 9000, 1440, true, true, { sidebar: 210, right: 600 }],
    [520, 380, 1200, true, true, { sidebar: 508, right: 280 }],
    [400.6, 380, 0, true, true, { sidebar: 401, right: 380 }],
    [520, 600, 1000, false, true, { sidebar: 520, right: 0 }],
    [520, 600, 700, true, true, { sidebar: 210, right: 280 }],
    [328, 380, 1440, false, false, { sidebar: 0, right: 0 }],
  ])("sidebar %d, right %d in a %dpx window", (s, r, w, rs, ss, want) => {
    expect(columnsFor(s, r, w, rs, ss)).toEqual(want);
  });

  it.each([
    [700, "veryNarrow"], [701, "narrow"], [1099, "narrow"], [1100, "wide"],
  ] as const)("a %dpx window is %s", (w, cls) => expect(widthClass(w)).toBe(cls));

  it("shows the right pane only as a drawer on a narrow window, and not while the mail page is in front", () => {
    const open = { sidebarOpen: true, rightOpen: true };
    const at = (w: number, mail = false) => shownColumns(widthClass(w), open, { mailInFront: mail, rightExists: true });
    expect(at(1000)).toEqual({ sidebar: true, right: false });
    expect(at(1300)).toEqual({ sidebar: true, right: true });
    expect(at(1300, true)).toEqual({ sidebar: true, right: false });
    expect(at(600)).toEqual({ sidebar: false, right: false });
    expect(shownColumns("wide", open, { mailInFront: false, rightExists: false }).right).toBe(false);
    expect(gridColumns({ sidebar: true, right: false }, { sidebar: 520, right: 0 })).toBe("520px minmax(0, 1fr)");
    expect(gridColumns({ sidebar: false, right: true }, { sidebar: 0, right: 300 })).toBe("minmax(0, 1fr) 300px");
    expect(rightDrawerWidth(400)).toBe(344);
    expect(rightDrawerWidth(1400)).toBe(380);
  });

  it("reads a stored field of the wrong type as its default, and saves rounded widths", () => {
    localStorage.setItem("columns", JSON.stringify({ sidebar: "wide" }));
    expect(readColumns()).toEqual({ sidebar: 328, right: 380, sidebarOpen: true, rightOpen: true });
    localStorage.setItem("columns", "{not json");
    expect(readColumns().sidebar).toBe(328);
    saveColumns({ sidebar: 300.4, right: 401.6, sidebarOpen: false, rightOpen: true });
    expect(JSON.parse(localStorage.getItem("columns")!)).toEqual({ sidebar: 300, right: 402, sidebarOpen: false, rightOpen: true });
    expect(readColumns()).toEqual({ sidebar: 300, right: 402, sidebarOpen: false, rightOpen: true });
  });

  it("counts a failing local storage as absent", () => {
    const get = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readColumns().right).toBe(380);
    expect(readLook()).toBe("system");
    get.mockRestore();
  });

  it.each([
    // column, key, shift, rtl, current, window → new width
    ["sidebar", "Home", false, false, { sidebar: 328, right: 380 }, 1200, 210],
    ["sidebar", "End", false, false, { sidebar: 328, right: 380 }, 1200, 508],
    ["sidebar", "ArrowRight", false, false, { sidebar: 328, right: 380 }, 1440, 338],
    ["sidebar", "ArrowRight", true, false, { sidebar: 328, right: 380 }, 1440, 368],
    ["sidebar", "ArrowRight", false, true, { sidebar: 328, right: 380 }, 1440, 318],
    ["right", "ArrowRight", false, false, { sidebar: 328, right: 380 }, 1440, 370],
    ["right", "ArrowLeft", true, false, { sidebar: 328, right: 380 }, 1440, 420],
    ["right", "End", false, false, { sidebar: 328, right: 380 }, 1440, 600],
    ["sidebar", "ArrowLeft", false, false, { sidebar: 210, right: 380 }, 1440, 210],
  ] as const)("%s resizer: %s (shift %s, rtl %s)", (column, key, shift, rtl, current, w, want) => {
    expect(resizedByKey(column, key, shift, rtl, current, w, { sidebar: true, right: true })).toBe(want);
  });

  it("folds a project row and drops the key when no row is folded", () => {
    expect(toggleFolded("alpha")).toEqual(["alpha"]);
    expect(toggleFolded("beta")).toEqual(["alpha", "beta"]);
    toggleFolded("alpha");
    expect(readFolded()).toEqual(["beta"]);
    toggleFolded("beta");
    expect(localStorage.getItem("collapsedProjects")).toBeNull();
  });
});

const press = (key: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods,
});

describe("shortcuts", () => {
  it.each([
    ["Escape", press("Escape"), false, { kind: "escape" }],
    ["Ctrl+B", press("b", { ctrlKey: true, code: "KeyB" }), false, { kind: "sidebar", label: "Ctrl+B" }],
    ["Cmd+B", press("b", { metaKey: true, code: "KeyB" }), true, { kind: "sidebar", label: "Cmd+B" }],
    ["Ctrl+Alt+B", press("b", { ctrlKey: true, altKey: true, code: "KeyB" }), false, { kind: "right", label: "Ctrl+Alt+B" }],
    // On a layout where the physical B key gives another letter, Ctrl+Alt is judged by the character.
    ["Ctrl+Alt+ß", press("ß", { ctrlKey: true, altKey: true, code: "KeyB" }), false, null],
    ["Cmd+Alt+∫ on a Mac", press("∫", { metaKey: true, altKey: true, code: "KeyB" }), true, { kind: "right", label: "Cmd+Alt+B" }],
    ["Ctrl+Shift+B", press("B", { ctrlKey: true, shiftKey: true, code: "KeyB" }), false, { kind: "sidebar", label: "Ctrl+Shift+B" }],
    ["Ctrl+Shift+B on a Mac", press("B", { ctrlKey: true, shiftKey: true, code: "KeyB" }), true, null],
    ["Ctrl+Shift+L", press("L", { ctrlKey: true, shiftKey: true, code: "KeyL" }), false, { kind: "look" }],
    ["Ctrl+Shift+A", press("A", { ctrlKey: true, shiftKey: true }), false, { kind: "askBot" }],
    ["Ctrl+T", press("t", { ctrlKey: true }), false, { kind: "terminal" }],
    ["Ctrl+3", press("3", { ctrlKey: true }), false, { kind: "tab", n: 3 }],
    ["Ctrl+! from the digit key", press("!", { ctrlKey: true, code: "Digit1" }), false, { kind: "tab", n: 1 }],
    ["Ctrl+0", press("0", { ctrlKey: true }), false, null],
    ["Cmd+K", press("k", { metaKey: true }), true, { kind: "search", label: "Cmd+K" }],
    ["Ctrl+Shift+K", press("K", { ctrlKey: true, shiftKey: true }), false, { kind: "search", label: "Ctrl+Shift+K" }],
    ["Ctrl+Shift+K on a Mac", press("K", { ctrlKey: true, shiftKey: true }), true, null],
    ["plain b", press("b"), false, null],
    ["while composing", press("b", { ctrlKey: true, isComposing: true }), false, null],
    ["already handled", press("b", { ctrlKey: true, defaultPrevented: true }), false, null],
  ])("%s", (_name, event, mac, want) => {
    expect(shortcutOf(event, mac)).toEqual(want);
  });

  it.each([
    [1, 3, 0], [3, 3, 2], [4, 3, null], [9, 3, 2], [9, 12, 11], [8, 12, 7], [1, 0, null],
  ])("Mod+%d with %d tabs opens index %s", (n, count, want) => expect(tabIndexFor(n, count)).toBe(want));

  it("names the first nine tabs' shortcuts for the system", () => {
    expect(tabShortcutText(0, true)).toBe("⌘1");
    expect(tabShortcutText(8, false)).toBe("Ctrl+9");
    expect(tabShortcutText(9, false)).toBeNull();
    expect(tabShortcutText(-1, false)).toBeNull();
  });
});

describe("the look", () => {
  afterEach(() => {
    document.head.innerHTML = "";
    document.documentElement.removeAttribute("data-look");
    resetLookForTesting();
  });

  it("writes every colour token in kebab case, alphas as rgba, with the scheme", () => {
    const light = tokenSet(false);
    const dark = tokenSet(true);
    expect(light).toContain("--on-accent: #FFFFFF;");
    expect(dark).toContain("--on-accent: #0C0F14;");
    expect(light).toContain("--field: rgba(0, 0, 0, 0.05);");
    expect(dark).toContain("--selected: rgba(255, 255, 255, 0.08);");
    expect(light).toContain("--radius-card: 12px;");
    expect(light).toContain("--space-wide: 28px;");
    expect(light).toContain("--font-display: 24px;");
    expect(dark).toContain("--helmet-tile-rim: rgba(255, 255, 255, 0.22);");
    expect(dark).toContain("color-scheme: dark;");
    expect(colourText(["#0B6BC4", 0.5])).toBe("rgba(11, 107, 196, 0.5)");
  });

  it("inserts the tokens once, and keeps, applies and toggles the chosen look", () => {
    const lines: string[] = [];
    vi.spyOn(console, "info").mockImplementation((l: unknown) => void lines.push(String(l)));
    insertDesignTokens();
    insertDesignTokens();
    expect(document.querySelectorAll("#design-tokens").length).toBe(1);
    applyLook(readLook());
    expect(document.documentElement.hasAttribute("data-look")).toBe(false);
    chooseLook("dark");
    expect(localStorage.getItem("look")).toBe("dark");
    expect(document.documentElement.getAttribute("data-look")).toBe("dark");
    expect(isDark()).toBe(true);
    expect(lines).toContain("[look] switched system -> dark");
    expect(toggleLook()).toBe("light");
    expect(document.documentElement.getAttribute("data-look")).toBe("light");
    chooseLook("system");
    expect(localStorage.getItem("look")).toBeNull();
    expect(document.documentElement.hasAttribute("data-look")).toBe(false);
    vi.restoreAllMocks();
  });
});

describe("the top bar's measures", () => {
  it.each([[0, 176], [94, 176], [95, 196], [111, 196], [250, 236], [1000, 236]])("a %dpx title gives tabs up to %dpx", (w, want) =>
    expect(tabWidth(w)).toBe(want),
  );

  it.each([
    ["no anchor", null, 260, 1000, false, null, { top: 44, left: 8 }],
    ["an anchor of no size", { left: 0, right: 0, bottom: 0, width: 0, height: 0 }, 260, 1000, false, null, { top: 44, left: 8 }],
    ["under the anchor", { left: 100.4, right: 140, bottom: 30.2, width: 40, height: 20 }, 260, 1000, false, null, { top: 36, left: 100 }],
    ["kept inside the window", { left: 900, right: 940, bottom: 30, width: 40, height: 20 }, 260, 1000, false, null, { top: 36, left: 732 }],
    ["right to left", { left: 300, right: 340, bottom: 30, width: 40, height: 20 }, 260, 1000, true, null, { top: 36, left: 80 }],
    ["inside the bar", { left: 900, right: 940, bottom: 30, width: 40, height: 20 }, 260, 1000, false, { left: 300, right: 900, width: 600 }, { top: 36, left: 640 }],
  ] as const)("%s", (_n, anchor, width, win, rtl, bar, want) => {
    expect(popoverPlace(anchor, width, win, rtl, bar)).toEqual(want);
  });
});

describe("the kept sidebar order", () => {
  afterEach(() => localStorage.clear());
  it.each([
    [null, "projectNewest"],
    ["recent", "recent"],
    ["project", "project"],
    ["alphabetical", "projectNewest"],
  ])("stored %s reads as %s", (stored, want) => {
    if (stored !== null) localStorage.setItem("sideSort", stored);
    expect(readSideSort()).toBe(want);
  });
});
