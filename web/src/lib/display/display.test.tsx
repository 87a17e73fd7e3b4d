import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chatFontChoices, chatFontFloor, forgetChatFontFloorForTesting, setChatFontSize, storedChatFont } from "./chatFont";
import { cellColours, contrastRatio, ensureContrast, paletteClass, paletteFor, parseColour } from "./forcedColors";
import { clampMenuPosition, menuBelowAnchor } from "./menuPosition";

describe("menus stay in the window", () => {
  it.each([
    ["a 200 × 300 menu at (1200, 700)", [1200, 700, 200, 300, 1280, 800], { left: 1072, top: 492 }],
    ["a menu left of the margin", [-20, 3.6, 100, 100, 1280, 800], { left: 8, top: 8 }],
    ["a menu wider than the window", [50, 50, 2000, 100, 1280, 800], { left: 8, top: 50 }],
  ] as const)("%s", (_, args, expected) => {
    expect(clampMenuPosition(...(args as unknown as [number, number, number, number, number, number]))).toEqual(expected);
  });

  it("opens below its anchor, or above it near the bottom edge", () => {
    expect(menuBelowAnchor({ top: 100, right: 400, bottom: 120 }, 150, 200, 1280, 800)).toEqual({ left: 250, top: 124 });
    expect(menuBelowAnchor({ top: 700, right: 400, bottom: 720 }, 150, 200, 1280, 800)).toEqual({ left: 250, top: 496 });
    expect(menuBelowAnchor({ top: 10, right: 60, bottom: 30 }, 150, 900, 1280, 800)).toEqual({ left: 8, top: 8 });
  });
});

describe("chat text size", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["15px", 15],
    ["14.6px", 15],
    ["", 13],
    ["var(--font-body)", 13],
  ])("measures a body font of %j as a floor of %i", (measured, floor) => {
    forgetChatFontFloorForTesting();
    const real = window.getComputedStyle;
    const probed: string[] = [];
    vi.spyOn(window, "getComputedStyle").mockImplementation((el: Element) => {
      probed.push((el as HTMLElement).style.cssText);
      return { ...real(el), fontSize: measured } as CSSStyleDeclaration;
    });
    expect(chatFontFloor()).toBe(floor);
    expect(probed).toHaveLength(1);
    expect(document.body.children.length).toBe(0);
    forgetChatFontFloorForTesting();
  });

  it("offers sizes from the floor and stores only a larger one", () => {
    expect(chatFontChoices(15)).toEqual([15, 16, 18, 20, 24, 28]);
    expect(chatFontChoices(16)).toEqual([16, 18, 20, 24, 28]);
    const seen: (number | null)[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent<number | null>).detail);
    window.addEventListener("brindlemor-chat-font", listener);
    vi.spyOn(console, "info").mockImplementation(() => {});
    expect(setChatFontSize(40, 15)).toBe(28);
    expect(localStorage.getItem("chatFontSize")).toBe("28");
    expect(setChatFontSize(15, 15)).toBe(15);
    expect(localStorage.getItem("chatFontSize")).toBeNull();
    expect(setChatFontSize(Number.NaN, 15)).toBe(15);
    window.removeEventListener("brindlemor-chat-font", listener);
    expect(seen).toEqual([28, null, null]);
  });

  it("reads a stored size clamped, and ignores one that is not a number", () => {
    localStorage.setItem("chatFontSize", "19.6");
    expect(storedChatFont(15)).toBe(20);
    localStorage.setItem("chatFontSize", "9");
    expect(storedChatFont(15)).toBe(15);
    localStorage.setItem("chatFontSize", "big");
    expect(storedChatFont(15)).toBeNull();
  });
});

describe("forced colours", () => {
  it("parses the colour forms the system gives", () => {
    expect(parseColour("#fff")).toEqual([255, 255, 255]);
    expect(parseColour("rgb(10, 20.6, 30)")).toEqual([10, 21, 30]);
    expect(parseColour("rgba(1 2 3 / 0.5)")).toEqual([1, 2, 3]);
    expect(parseColour("Canvas")).toBeNull();
    expect(contrastRatio("#000", "#fff")).toBeCloseTo(21, 5);
    expect(contrastRatio("nope", "#fff")).toBe(1);
  });

  it("gives a white canvas the light palette, every colour at 7:1 or more", () => {
    const palette = paletteFor("rgb(255, 255, 255)", "#000000", "#0066cc", "#ffffff")!;
    expect(palette.dark).toBe(false);
    expect(paletteClass(palette)).toBe("hc-light");
    for (const colour of palette.ansi) expect(contrastRatio(colour, "#ffffff")).toBeGreaterThanOrEqual(7);
    // The amber is too light on white and is darkened, as little as it takes.
    const amber = palette.ansi[11];
    expect(amber).not.toBe("#C98A00");
    expect(contrastRatio(amber, "#ffffff")).toBeLessThan(7.3);
    expect(palette.ansi[0]).toBe("#1D1D1F");
  });

  it("gives a black canvas the dark palette and no palette when a colour is unreadable", () => {
    expect(paletteFor("#000", "#fff", "#1aebff", "#000")!.dark).toBe(true);
    expect(paletteClass(paletteFor("#000", "#fff", "#1aebff", "#000"))).toBe("hc-black");
    expect(paletteFor("Canvas", "#fff", "#fff", "#000")).toBeNull();
    expect(ensureContrast("#777777", "#787878", 30)).toBe("#000000");
  });

  it("holds the system colours as six-digit hashes, whatever form they came in", () => {
    const palette = paletteFor("rgb(255, 255, 255)", "rgb(0, 0, 0)", "rgba(0, 102, 204, 1)", "#fff")!;
    expect([palette.canvas, palette.canvasText, palette.highlight, palette.highlightText]).toEqual([
      "#FFFFFF",
      "#000000",
      "#0066CC",
      "#FFFFFF",
    ]);
  });

  it.each([
    [
      "readable system colours",
      ["rgb(0, 0, 0)", "rgb(255, 255, 255)", "rgb(26, 235, 255)", "rgb(0, 0, 0)"],
      "hc-black",
      "[forced-colors] active: canvas #000000, text #FFFFFF, highlight #1AEBFF (dark)",
    ],
    [
      "unreadable system colours",
      ["canvas", "canvastext", "highlight", "highlighttext"],
      "",
      "[forced-colors] active, but the OS system colors could not be read; keeping the app's own colors",
    ],
  ])("reads %s from a probe when forced colours are on", async (_, [bg, fg, left, right], className, line) => {
    vi.resetModules();
    const { forcedPalette, paletteClass: classOf } = await import("./forcedColors");
    vi.stubGlobal("matchMedia", (query: string) => ({
      matches: query === "(forced-colors: active)",
      media: query,
      addEventListener: () => {},
    }));
    const real = window.getComputedStyle;
    vi.spyOn(window, "getComputedStyle").mockImplementation((el: Element) => {
      const style = real(el);
      return { ...style, backgroundColor: bg, color: fg, borderLeftColor: left, borderRightColor: right } as CSSStyleDeclaration;
    });
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const palette = forcedPalette();
    expect(classOf(palette)).toBe(className);
    expect([...info.mock.calls, ...warn.mock.calls].map((c) => c[0])).toContain(line);
    expect(document.body.children.length).toBe(0);
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("resolves terminal cell colours against the palette", () => {
    const palette = paletteFor("#000000", "#ffffff", "#1aebff", "#000000")!;
    expect(cellColours(null, null, palette)).toBeNull();
    expect(cellColours("fg", "bg", palette)).toEqual({ color: "#FFFFFF", background: "#000000" });
    expect(cellColours(1, null, palette)).toEqual({ color: palette.ansi[1] });
    expect(cellColours(99, null, palette)).toEqual({ color: "#FFFFFF" });
    const onWhite = cellColours("#ffff00", "#ffffff", palette)!;
    expect(onWhite.background).toBe("#ffffff");
    expect(contrastRatio(onWhite.color, "#ffffff")).toBeGreaterThanOrEqual(7);
  });
});
