import { describe, expect, it } from "vitest";
import { cacheSizesForTesting, contrast, DARK, dimColour, LIGHT, runStyle, shiftColour } from "./colours";
import { findLinks, trimAddress, videoPaths } from "./links";
import { makeLook } from "./lines";
import { ScreenModel } from "./screen";

function rowsOf(m: ScreenModel): string[][] {
  return m.lines.map((line) => line.cells.map((cell) => (cell.width === 0 ? "" : cell.ch)));
}

describe("web links", () => {
  it("drops trailing punctuation and unpartnered closers", () => {
    const cases: [string, string][] = [
      ["https://a.example/x.", "https://a.example/x"],
      ["https://a.example/x?!;:,'", "https://a.example/x"],
      ["https://a.example/wiki/Foo_(bar)", "https://a.example/wiki/Foo_(bar)"],
      ["https://a.example/x)", "https://a.example/x"],
      ["https://a.example/x]).", "https://a.example/x"],
      ["https://a.example/{y}}", "https://a.example/{y}"],
      ["https://a.example/”", "https://a.example/"],
    ];
    for (const [raw, address] of cases) expect(trimAddress(raw)).toBe(address);
  });

  it("stops at blanks, quotes, angle brackets, backquotes and box-drawing bars", () => {
    const m = new ScreenModel(80, 3);
    m.write('see <https://a.example/p> and "http://b.example/q" │https://c.example/r│ `https://d.example`');
    expect(findLinks(rowsOf(m)).map((link) => link.target)).toEqual([
      "https://a.example/p", "http://b.example/q", "https://c.example/r", "https://d.example",
    ]);
  });

  it("follows an address that reaches the end of a full line onto the next", () => {
    const m = new ScreenModel(20, 3);
    m.write("go https://example.org/a/long/path now\r\nhttps://x.example");
    const links = findLinks(rowsOf(m));
    expect(links[0]).toEqual({
      kind: "web", target: "https://example.org/a/long/path", from: { row: 0, col: 3 }, to: { row: 1, col: 14 },
    });
    expect(links[1]).toMatchObject({ target: "https://x.example", from: { row: 2, col: 0 } });
  });

  it("does not join a line that ends before the last column", () => {
    const m = new ScreenModel(20, 2);
    m.write("https://a.example/\r\nmore");
    expect(findLinks(rowsOf(m)).map((link) => link.target)).toEqual(["https://a.example/"]);
  });

  it("counts columns in cells around wide characters", () => {
    const m = new ScreenModel(30, 1);
    m.write("한글 https://a.example");
    expect(findLinks(rowsOf(m))[0]).toMatchObject({ from: { row: 0, col: 5 }, to: { row: 0, col: 22 } });
  });
});

describe("video links", () => {
  it("finds quoted and bare video paths outside web addresses", () => {
    const text =
      "saved 'out/My Clip.mp4' and \"b.MOV\" plus `c.webm`, also /tmp/d.m4v.\n" +
      "not https://x.example/e.mp4 nor f.mp4x nor g.mp3\n(h.mov)";
    expect(videoPaths(text)).toEqual(["out/My Clip.mp4", "b.MOV", "c.webm", "/tmp/d.m4v", "h.mov"]);
  });
});

describe("drawn colours", () => {
  const light = { dark: false, forced: false, adaptFrom: null };
  const dark = { dark: true, forced: false, adaptFrom: null };

  it("resolves defaults, palette numbers and inverse", () => {
    expect(runStyle(makeLook({}), light)).toEqual({ color: "#1D1D1F" });
    expect(runStyle(makeLook({ fg: "1", bg: "12" }), dark)).toEqual({ color: "#F07178", background: "#9CC7FF" });
    expect(runStyle(makeLook({ inverse: true }), dark)).toEqual({ color: "#151619", background: "#F5F5F7" });
    expect(runStyle(makeLook({ inverse: true, fg: "#102030" }), light)).toEqual({ color: "#FFFFFF", background: "#102030" });
    expect(runStyle(makeLook({}), { ...light, forced: true })).toEqual({ color: "CanvasText" });
    expect(LIGHT.palette).toHaveLength(16);
    expect(DARK.palette).toHaveLength(16);
  });

  it("draws dim text at 60 % while the mix is readable, else moves its colour until it is", () => {
    expect(dimColour("#000000", "#FFFFFF")).toEqual({ colour: "#000000", opacity: 0.6 });
    const moved = dimColour("#8E9199", "#151619");
    expect(moved.opacity).toBe(1);
    expect(contrast(moved.colour, "#151619")).toBeGreaterThanOrEqual(4.5);
    expect(runStyle(makeLook({ dim: true, fg: "#000000" }), light)).toEqual({ color: "#000000", opacity: 0.6 });
    const themeDim = runStyle(makeLook({ dim: true }), light);
    expect(themeDim.opacity).toBeUndefined();
    expect(contrast(themeDim.color, "#FFFFFF")).toBeGreaterThanOrEqual(4.5);
    expect(contrast(themeDim.color, "#FFFFFF")).toBeLessThan(contrast("#1D1D1F", "#FFFFFF"));
  });

  it("carries a true colour over to the other theme by its relative brightness", () => {
    // The dark background becomes the light one (each channel moved by the same luma, clamped), and back.
    expect(shiftColour("#151619", true, false)).toBe("#feffff");
    expect(shiftColour("#ffffff", false, true)).toBe("#161616");
    expect(shiftColour("#336699", true, true)).toBe("#336699");
    const adapted = runStyle(makeLook({ fg: "#e0e0e0" }), { ...light, adaptFrom: true });
    expect(contrast(adapted.color, "#FFFFFF")).toBeGreaterThan(contrast("#e0e0e0", "#FFFFFF"));
  });

  it("empties a cache once it holds 512 entries", () => {
    for (let i = 0; i < 600; i++) shiftColour(`#${i.toString(16).padStart(6, "0")}`, true, false);
    expect(cacheSizesForTesting().shift).toBeLessThanOrEqual(512);
    expect(cacheSizesForTesting().shift).toBeGreaterThan(0);
  });
});
