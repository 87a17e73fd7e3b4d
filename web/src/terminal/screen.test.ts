import { describe, expect, it } from "vitest";
import { DEFAULT_LOOK, type Look } from "./lines";
import { indexedColour, ScreenModel } from "./screen";
import { charWidth } from "./widths";

const ESC = "\x1b";

function model(input: string | (string | Uint8Array)[], cols = 10, rows = 4): ScreenModel {
  const m = new ScreenModel(cols, rows);
  for (const chunk of Array.isArray(input) ? input : [input]) m.write(chunk);
  return m;
}

/** Each screen row as its cells' text, right halves shown as "|" and blanks as ".". */
function grid(m: ScreenModel): string[] {
  return m.lines.map((line) => line.cells.map((cell) => (cell.width === 0 ? "|" : cell.ch === " " ? "." : cell.ch)).join(""));
}

function withReplies(cols = 10, rows = 4): { m: ScreenModel; replies: string[] } {
  const m = new ScreenModel(cols, rows);
  const replies: string[] = [];
  m.onReply = (text) => replies.push(text);
  return { m, replies };
}

/** Everything a view could see of the model, for comparing two models. */
function snapshot(m: ScreenModel) {
  return {
    grid: grid(m),
    looks: m.lines.map((line) => line.cells.map((cell) => cell.look)),
    scrollback: m.scrollback.map((line) => line.text()),
    cursor: [m.x, m.y, m.pendingWrap],
    modes: [m.appCursor, m.bracketedPaste, m.mouseMode, m.sgrMouse, m.cursorShown, m.alternate, m.syncOutput],
    dropped: m.dropped,
  };
}

describe("printing and controls", () => {
  const cases: [string, string, string[], [number, number]][] = [
    ["plain text", "abc", ["abc.......", "..........", "..........", ".........."], [3, 0]],
    ["carriage return and line feed", "ab\r\ncd", ["ab........", "cd........", "..........", ".........."], [2, 1]],
    ["line feed keeps the column", "ab\ncd", ["ab........", "..cd......", "..........", ".........."], [4, 1]],
    ["vertical tab and form feed feed lines", "a\x0bb\x0cc", ["a.........", ".b........", "..c.......", ".........."], [3, 2]],
    ["backspace stops at column 0", "ab\b\b\bX", ["Xb........", "..........", "..........", ".........."], [1, 0]],
    ["tab to the next stop of 8", "a\tb", ["a.......b.", "..........", "..........", ".........."], [9, 0]],
    ["tab stops at the last column", "a\t\t\tb", ["a........b", "..........", "..........", ".........."], [9, 0]],
    ["other controls are ignored", "a\x07\x01\x7fb", ["ab........", "..........", "..........", ".........."], [2, 0]],
    ["text wraps after the last column", "0123456789ab", ["0123456789", "ab........", "..........", ".........."], [2, 1]],
  ];
  it.each(cases)("%s", (_name, input, rows, cursor) => {
    const m = model(input);
    expect(grid(m)).toEqual(rows);
    expect([m.x, m.y]).toEqual(cursor);
  });

  it("keeps the cursor on the last column with the wrap pending until the next character", () => {
    const m = model("0123456789");
    expect([m.x, m.y, m.pendingWrap]).toEqual([9, 0, true]);
    m.write("\r");
    expect([m.x, m.y, m.pendingWrap]).toEqual([0, 0, false]);
    m.write("\x1b[10G" + "Z");
    expect(grid(m)[0]).toBe("012345678Z");
    expect(m.pendingWrap).toBe(true);
    m.write("\x1b[1D!");
    expect(grid(m)[0]).toBe("01234567!Z");
  });

  it("overwrites the last column when auto-wrap is off", () => {
    const m = model(`${ESC}[?7l0123456789abc`);
    expect(grid(m)).toEqual(["012345678c", "..........", "..........", ".........."]);
    expect(m.pendingWrap).toBe(false);
  });

  it("draws line-drawing characters only while that charset is chosen", () => {
    const m = model(`${ESC}(0lqkx${ESC}(Bq`);
    expect(grid(m)[0]).toBe("┌─┐│q.....");
  });
});

describe("wide characters and marks", () => {
  it("measures widths by the generated table", () => {
    const cases: [number, number][] = [
      [0x41, 1], [0x2ff, 1], [0x301, 0], [0x200d, 0], [0xfe0f, 0], [0x1f3fb, 0], [0x1100, 2], [0xac00, 2],
      [0x4e2d, 2], [0xff01, 2], [0x1f600, 2], [0x1f923, 2], [0x2500, 1], [0xe0100, 0], [0x3042, 2],
      [0x94d, 0], [0x93f, 1], [0xe49, 0], [0x5b8, 0], [0x1160, 0], [0x1f1e6, 1], [0x17000, 2], [0x1b000, 2],
    ];
    for (const [cp, width] of cases) expect([cp.toString(16), charWidth(cp)]).toEqual([cp.toString(16), width]);
  });

  const cases: [string, string, string, string[]][] = [
    ["a wide character takes two cells", "", "가나", ["가|나|......", ".........."]],
    ["in the last column it wraps and leaves a blank", "\x1b[10G", "가", ["..........", "가|........"]],
    ["with auto-wrap off it is dropped in the last column", "\x1b[?7l\x1b[10G", "가", ["..........", ".........."]],
    ["writing over its left half blanks the right", "가", "\rx", ["x.........", ".........."]],
    ["writing over its right half blanks the left", "가", "\x1b[2Gx", [".x........", ".........."]],
    ["a mark joins the cell before", "", "e\u0301x", ["e\u0301x........", ".........."]],
    ["a mark after a wide character joins it", "", "가\u0301", ["가\u0301|........", ".........."]],
    ["U+FE0F widens a narrow character", "", "\u2764\ufe0fx", ["\u2764\ufe0f|x.......", ".........."]],
    ["U+FE0F in the last column leaves it narrow", "\x1b[10G", "\u2764\ufe0f", [".........\u2764\ufe0f", ".........."]],
    ["U+200D joins the next character into the cell", "", "\u{1f468}\u200d\u{1f469}x", ["\u{1f468}\u200d\u{1f469}|x.......", ".........."]],
    ["a mark at the start of the screen is dropped", "", "\u0301a", ["a.........", ".........."]],
  ];
  it.each(cases)("%s", (_name, setUp, input, rows) => {
    const m = model(setUp + input, 10, 2);
    expect(grid(m)).toEqual(rows);
  });

  it("a mark after the last column's character joins it while the wrap is pending", () => {
    const m = model("012345678e\u0301", 10, 2);
    expect(grid(m)).toEqual(["012345678e\u0301", ".........."]);
    expect([m.x, m.y, m.pendingWrap]).toEqual([9, 0, true]);
  });

  it("deleting or inserting characters never leaves half a wide character", () => {
    const m = model("a가b", 10, 2);
    m.write("\x1b[1;3H\x1b[P");
    expect(grid(m)[0]).toBe("a.b.......");
    m.write("\x1b[1;1H가\x1b[1;2H\x1b[@");
    expect(grid(m)[0]).toBe("...b......");
  });
});

describe("cursor control sequences", () => {
  const cases: [string, string, [number, number]][] = [
    ["up", "\x1b[3;5H\x1b[2A", [4, 0]],
    ["up with k, zero counts as one", "\x1b[3;5H\x1b[0k", [4, 1]],
    ["down stops at the bottom", "\x1b[9B", [0, 4]],
    ["down with e", "\x1b[2e", [0, 2]],
    ["right and a", "\x1b[3C\x1b[2a", [5, 0]],
    ["right stops at the last column", "\x1b[99C", [9, 0]],
    ["left and j", "\x1b[1;8H\x1b[2D\x1b[j", [4, 0]],
    ["next line", "\x1b[1;5H\x1b[2E", [0, 2]],
    ["previous line", "\x1b[4;5H\x1b[F", [0, 2]],
    ["column with G and `", "\x1b[7G", [6, 0]],
    ["column with backquote", "\x1b[3`", [2, 0]],
    ["row with d", "\x1b[5G\x1b[3d", [4, 2]],
    ["position with H", "\x1b[2;3H", [2, 1]],
    ["position with f and missing parts", "\x1b[;4f", [3, 0]],
    ["position clamps to the screen", "\x1b[99;99H", [9, 4]],
    ["forward tab stops", "\x1b[2I", [9, 0]],
    ["back tab stops", "\x1b[1;10H\x1b[Z", [8, 0]],
    ["back tab twice", "\x1b[1;10H\x1b[2Z", [0, 0]],
    ["save and restore with s and u", "\x1b[2;3H\x1b[s\x1b[H\x1b[u", [2, 1]],
    ["save and restore with 7 and 8", "\x1b[3;4H\x1b7\x1b[H\x1b8", [3, 2]],
    ["index and next line escapes", "ab\x1bDc\x1bEd", [1, 2]],
    ["region keeps up and down inside it", "\x1b[2;3r\x1b[3;1H\x1b[9B\x1b[9A", [0, 1]],
    ["origin mode counts rows from the region's top", "\x1b[2;4r\x1b[?6h\x1b[2;2H", [1, 2]],
    ["origin mode keeps positions inside the region", "\x1b[2;4r\x1b[?6h\x1b[9;2H", [1, 3]],
    ["a row with d counts from the region's top in origin mode", "\x1b[2;4r\x1b[?6h\x1b[2d", [0, 2]],
    ["a row with d stays inside the region in origin mode", "\x1b[2;4r\x1b[?6h\x1b[5d", [0, 3]],
  ];
  it.each(cases)("%s", (_name, input, cursor) => {
    const m = model(input, 10, 5);
    expect([m.x, m.y]).toEqual(cursor);
  });

  it("restores look, charset, origin and auto-wrap with the cursor", () => {
    const m = model("\x1b[31m\x1b(0\x1b[?7l\x1b7\x1b[0m\x1b(B\x1b[?7h\x1b8x");
    expect(m.lines[0].cells[0]).toMatchObject({ ch: "│", look: { fg: "1" } });
    expect(m.autoWrap).toBe(false);
  });
});

describe("erasing and editing", () => {
  const start = "abcdefghij\r\nklmnopqrst\r\nuvwxyz0123\x1b[2;4H";
  const cases: [string, string, string[]][] = [
    ["J 0 erases below", "\x1b[J", ["abcdefghij", "klm.......", ".........."]],
    ["J 1 erases above", "\x1b[1J", ["..........", "....opqrst", "uvwxyz0123"]],
    ["J 2 erases all", "\x1b[2J", ["..........", "..........", ".........."]],
    ["?J acts as J", "\x1b[?J", ["abcdefghij", "klm.......", ".........."]],
    ["K 0 erases right", "\x1b[K", ["abcdefghij", "klm.......", "uvwxyz0123"]],
    ["K 1 erases left", "\x1b[1K", ["abcdefghij", "....opqrst", "uvwxyz0123"]],
    ["K 2 erases the line", "\x1b[2K", ["abcdefghij", "..........", "uvwxyz0123"]],
    ["?K acts as K", "\x1b[?2K", ["abcdefghij", "..........", "uvwxyz0123"]],
    ["X erases characters", "\x1b[3X", ["abcdefghij", "klm...qrst", "uvwxyz0123"]],
    ["P deletes characters", "\x1b[2P", ["abcdefghij", "klmpqrst..", "uvwxyz0123"]],
    ["@ inserts blanks", "\x1b[2@", ["abcdefghij", "klm..nopqr", "uvwxyz0123"]],
    ["L inserts lines", "\x1b[L", ["abcdefghij", "..........", "klmnopqrst"]],
    ["M deletes lines", "\x1b[M", ["abcdefghij", "uvwxyz0123", ".........."]],
    ["S scrolls up", "\x1b[S", ["klmnopqrst", "uvwxyz0123", ".........."]],
    ["T scrolls down", "\x1b[2T", ["..........", "..........", "abcdefghij"]],
    ["b repeats the last printed character", "Q\x1b[3b", ["abcdefghij", "klmQQQQrst", "uvwxyz0123"]],
    ["reverse index at the top scrolls down", "\x1b[H\x1bM", ["..........", "abcdefghij", "klmnopqrst"]],
  ];
  it.each(cases)("%s", (_name, input, rows) => {
    const m = model(start + input, 10, 3);
    expect(grid(m)).toEqual(rows);
  });

  it("L and M move the cursor to column 0 and stay inside the region", () => {
    const m = model("1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2;5H\x1b[M", 10, 4);
    expect(grid(m)).toEqual(["1.........", "3.........", "..........", "4........."]);
    expect([m.x, m.y]).toEqual([0, 1]);
  });

  it("erases with the current background", () => {
    const m = model("\x1b[44m\x1b[2K", 4, 2);
    expect(m.lines[0].cells.map((cell) => cell.look.bg)).toEqual(["4", "4", "4", "4"]);
  });

  it("repeats at most a screenful", () => {
    const m = model("x\x1b[999999b", 4, 2);
    expect(grid(m)).toEqual(["xxxx", "x..."]);
    expect(m.scrollback.map((line) => line.text())).toEqual(["xxxx"]);
  });
});

describe("scrolling and the scrollback", () => {
  it("keeps lines that leave a full-screen region of the main screen", () => {
    const m = model("1\r\n2\r\n3\r\n4", 4, 2);
    expect(m.scrollback.map((line) => line.text())).toEqual(["1", "2"]);
    expect(grid(m)).toEqual(["3...", "4..."]);
    expect(m.scrollback.every((line) => line.compacted)).toBe(true);
  });

  it("keeps nothing from a partial region", () => {
    const m = model("1\r\n2\r\n3\x1b[1;2r\x1b[2;1H\n\n", 4, 3);
    expect(m.scrollback).toEqual([]);
    expect(grid(m)).toEqual(["....", "....", "3..."]);
  });

  it("keeps 1,000 lines and counts the rest as dropped", () => {
    const lines = Array.from({ length: 1003 }, (_, i) => `L${i}`);
    const m = model(lines.join("\r\n"), 8, 2);
    expect(m.scrollback.length).toBe(1000);
    expect(m.dropped).toBe(1);
    expect(m.scrollback[0].text()).toBe("L1");
    expect(m.scrollback[999].text()).toBe("L1000");
    m.write("\x1b[3J");
    expect(m.scrollback).toEqual([]);
    expect(m.dropped).toBe(1001);
    expect(grid(m)).toEqual(["L1001...", "L1002..."]);
  });

  it("keeps a line's look through the scrollback", () => {
    const m = model("\x1b[1;31mred\x1b[0m plain\r\n\n", 12, 2);
    expect(m.scrollback[0].runs).toEqual([
      { text: "red", look: { bold: true, fg: "1" }, cells: 3, wide: false },
      { text: " plain", look: DEFAULT_LOOK, cells: 6, wide: false },
    ]);
  });
});

describe("graphic rendition", () => {
  const lookAfter = (sgr: string): Look => model(`\x1b[${sgr}mx`).lines[0].cells[0].look;
  const cases: [string, Look][] = [
    ["1", { bold: true }],
    ["1;2;3;4;7", { bold: true, dim: true, italic: true, underline: true, inverse: true }],
    ["1;2;22", {}],
    ["3;23;4;24;7;27", {}],
    ["31;42", { fg: "1", bg: "2" }],
    ["97;107", { fg: "15", bg: "15" }],
    ["31;39;41;49", {}],
    ["1;0", {}],
    ["1;;31", { fg: "1" }],
    ["38;5;3", { fg: "3" }],
    ["38;5;196", { fg: "#ff0000" }],
    ["48;5;244", { bg: "#808080" }],
    ["38;5;16", { fg: "#000000" }],
    ["38;5;231", { fg: "#ffffff" }],
    ["38;5;232", { fg: "#080808" }],
    ["38;2;1;300;16", { fg: "#01ff10" }],
    ["38:2::10:20:30", { fg: "#0a141e" }],
    ["38:2:10:20:30", { fg: "#0a141e" }],
    ["48:5:1", { bg: "1" }],
    ["4:3", { underline: true }],
    ["4;4:0", {}],
    ["58;2;1;2;3;1", { bold: true }],
    ["58:5:3;3", { italic: true }],
    ["59;38;5;999;1", { bold: true }],
  ];
  it.each(cases)("SGR %s", (sgr, look) => {
    expect({ ...lookAfter(sgr) }).toEqual(look);
  });

  it("maps the 256-colour table", () => {
    expect([indexedColour(196), indexedColour(244), indexedColour(21), indexedColour(256)]).toEqual([
      "#ff0000", "#808080", "#0000ff", undefined,
    ]);
  });

  it("shares the default look and plain ASCII cells", () => {
    const m = model("ab\r\nab");
    expect(m.lines[0].cells[0]).toBe(m.lines[1].cells[0]);
    expect(m.lines[0].cells[5]).toBe(m.lines[1].cells[5]);
  });

  it("guesses the program's palette from a nearly grey true-colour background", () => {
    const guesses: [string[], boolean | null][] = [
      [["48;2;30;30;36"], true],
      [["48;2;250;250;245"], false],
      [["48;2;128;128;128"], null],
      [["48;2;0;0;90"], null],
      [["48;5;231"], null],
      [["48;2;20;20;20", "48;2;255;255;255"], true],
    ];
    for (const [sequences, dark] of guesses) {
      const m = model(sequences.map((s) => `\x1b[${s}m`).join(""));
      expect([sequences, m.programDark]).toEqual([sequences, dark]);
    }
  });
});

describe("modes and the alternate screen", () => {
  it("switches private modes on and off", () => {
    const m = model("\x1b[?1;2004;1006;1007;2026;2031h\x1b[?25l");
    expect([m.appCursor, m.bracketedPaste, m.sgrMouse, m.altScroll, m.syncOutput, m.colorSchemeUpdates, m.cursorShown]).toEqual([
      true, true, true, true, true, true, false,
    ]);
    m.write("\x1b[?1;2004;1006;1007;2026;2031l\x1b[?25h");
    expect([m.appCursor, m.bracketedPaste, m.sgrMouse, m.altScroll, m.syncOutput, m.colorSchemeUpdates, m.cursorShown]).toEqual([
      false, false, false, false, false, false, true,
    ]);
  });

  it("turns a mouse mode off only when it is the current one", () => {
    const m = model("\x1b[?1000h\x1b[?1002h");
    expect(m.mouseMode).toBe(1002);
    m.write("\x1b[?1000l");
    expect(m.mouseMode).toBe(1002);
    m.write("\x1b[?1002l");
    expect(m.mouseMode).toBe(0);
  });

  it.each([47, 1047, 1049])("mode %i shows a blank alternate screen and restores the main one exactly", (mode) => {
    const m = model("\x1b[1;32mhello\r\nwo", 10, 3);
    const before = snapshot(m);
    m.write(`\x1b[?${mode}h`);
    expect(m.alternate).toBe(true);
    expect(grid(m)).toEqual(["..........", "..........", ".........."]);
    m.write("\x1b[0m\x1b[Hfull screen app\r\n\n\n\n");
    expect(m.scrollback).toEqual([]);
    m.write(`\x1b[?${mode}l`);
    expect(snapshot(m)).toEqual(before);
    m.write("rld");
    expect(grid(m)[1]).toBe("world.....");
    expect(m.lines[1].cells[2].look).toEqual({ bold: true, fg: "2" });
  });

  it("1048 saves and restores the cursor", () => {
    const m = model("\x1b[2;3H\x1b[?1048h\x1b[H\x1b[?1048l");
    expect([m.x, m.y]).toEqual([2, 1]);
  });

  it("resets everything but the size", () => {
    const m = model("\x1b[?1049h\x1b[?2004h\x1b[31m\x1b[2;3rtext\x1bc", 10, 4);
    const fresh = new ScreenModel(10, 4);
    expect(snapshot(m)).toEqual(snapshot(fresh));
    expect([m.top, m.bottom, m.look]).toEqual([0, 3, DEFAULT_LOOK]);
  });
});

describe("replies", () => {
  const cases: [string, string, string[]][] = [
    ["device status", "", ["\x1b[5n", "\x1b[0n"]],
    ["cursor position from 1", "\x1b[3;7H", ["\x1b[6n", "\x1b[3;7R"]],
    ["device attributes", "", ["\x1b[c", "\x1b[?1;2c"]],
    ["device attributes with 0", "", ["\x1b[0c", "\x1b[?1;2c"]],
    ["secondary attributes", "", ["\x1b[>c", "\x1b[>0;0;0c"]],
    ["synchronized output while on", "\x1b[?2026h", ["\x1b[?2026$p", "\x1b[?2026;1$y"]],
    ["synchronized output while off", "", ["\x1b[?2026$p", "\x1b[?2026;2$y"]],
    ["bracketed paste", "\x1b[?2004h", ["\x1b[?2004$p", "\x1b[?2004;1$y"]],
    ["alternate scroll is on at first", "", ["\x1b[?1007$p", "\x1b[?1007;1$y"]],
    ["auto-wrap", "\x1b[?7l", ["\x1b[?7$p", "\x1b[?7;2$y"]],
    ["cursor shown", "", ["\x1b[?25$p", "\x1b[?25;1$y"]],
    ["colour scheme updates", "\x1b[?2031h", ["\x1b[?2031$p", "\x1b[?2031;1$y"]],
    ["focus events always reset", "\x1b[?1004h", ["\x1b[?1004$p", "\x1b[?1004;2$y"]],
    ["an unknown mode", "", ["\x1b[?9999$p", "\x1b[?9999;0$y"]],
    ["colour scheme request", "", ["\x1b[?996n", "\x1b[?997;2n"]],
  ];
  it.each(cases)("%s", (_name, setUp, [request, answer]) => {
    const { m, replies } = withReplies();
    m.write(setUp + request);
    expect(replies).toEqual([answer]);
  });

  it("answers colour queries with the theme's colours, ended as asked", () => {
    const { m, replies } = withReplies();
    m.colours = () => ({ fg: "#1D1D1F", bg: "#FFFFFF" });
    m.write("\x1b]10;?\x07\x1b]11;?\x1b\\");
    expect(replies).toEqual(["\x1b]10;rgb:1d1d/1d1d/1f1f\x07", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\"]);
    m.colours = () => ({ fg: "CanvasText", bg: "Canvas" });
    m.write("\x1b]10;?\x07");
    expect(replies).toHaveLength(2);
  });

  it("sends nothing before the hook is set", () => {
    const m = new ScreenModel();
    expect(() => m.write("\x1b[6n\x1b[c")).not.toThrow();
    const replies: string[] = [];
    m.onReply = (text) => replies.push(text);
    m.write("\x1b[5n");
    expect(replies).toEqual(["\x1b[0n"]);
  });

  it("tells a change of the shown scheme only to a program that asked for updates", () => {
    const { m, replies } = withReplies();
    m.setColourScheme(true, true);
    expect(replies).toEqual([]);
    m.write("\x1b[?2031h");
    m.setColourScheme(true, true);
    m.setColourScheme(false, false);
    m.setColourScheme(true, true);
    expect(replies).toEqual(["\x1b[?997;1n"]);
  });

  it("ignores sequences with intermediates, other private markers and strings", () => {
    const { m, replies } = withReplies();
    m.write("a\x1b[2 qb\x1b[=5uc\x1bPq#0;1\x1b\\d\x1b_app\x07e\x1b]0;a title that is much longer than thirty-two characters\x07f\x1b#8g");
    expect(grid(m)[0]).toBe("abcdefg...");
    expect(replies).toEqual([]);
  });
});

describe("output split across chunks", () => {
  const input =
    "ab\x1b[1;31mred\x1b[0m\r\n가나\u0301 e\u0301\x1b]11;?\x1b\\\x1b[?2004h\x1b[2;5H\x1b[38:2::1:2:3mT\x1b[6n" +
    "\u{1f600}\u2764\ufe0f\x1b(0q\x1b(B\x1b[3b\r\n\x1b[?1049hAlt\x1b[?1049l\x1b7\x1b[H\x1b8!";

  function fed(chunks: (string | Uint8Array)[]) {
    const m = new ScreenModel(12, 4);
    const replies: string[] = [];
    m.onReply = (text) => replies.push(text);
    m.colours = () => ({ fg: "#000000", bg: "#FFFFFF" });
    for (const chunk of chunks) m.write(chunk);
    return { ...snapshot(m), replies };
  }

  it("gives the same screen at every split of the text", () => {
    const whole = fed([input]);
    expect(whole.replies).toHaveLength(2);
    for (let at = 1; at < input.length; at++) {
      expect([at, fed([input.slice(0, at), input.slice(at)])]).toEqual([at, whole]);
    }
  });

  it("gives the same screen at every split of the UTF-8 bytes", () => {
    const whole = fed([input]);
    const bytes = new TextEncoder().encode(input);
    for (let at = 1; at < bytes.length; at++) {
      expect([at, fed([bytes.slice(0, at), bytes.slice(at)])]).toEqual([at, whole]);
    }
  });

  it("gives the same screen byte by byte", () => {
    const bytes = new TextEncoder().encode(input);
    expect(fed([...bytes].map((b) => Uint8Array.of(b)))).toEqual(fed([input]));
  });

  it("turns broken UTF-8 and lone surrogates into replacement characters", () => {
    const m = model([Uint8Array.of(0x61, 0xff, 0x62), "\udc00c"], 10, 2);
    expect(grid(m)[0]).toBe("a\ufffdb\ufffdc.....");
  });
});

describe("resizing", () => {
  it("drops blank lines below the cursor first, then keeps top lines in the scrollback", () => {
    const m = model("one\r\ntwo\r\nthree", 10, 6);
    m.resize(10, 4);
    expect(grid(m)).toEqual(["one.......", "two.......", "three.....", ".........."]);
    expect(m.scrollback).toEqual([]);
    m.resize(10, 2);
    expect(grid(m)).toEqual(["two.......", "three....."]);
    expect(m.scrollback.map((line) => line.text())).toEqual(["one"]);
    expect([m.x, m.y]).toEqual([5, 1]);
  });

  it("brings lines back from the scrollback when it grows", () => {
    const m = model("1\r\n2\r\n3\r\n4", 10, 2);
    m.resize(10, 5);
    expect(grid(m)).toEqual(["1.........", "2.........", "3.........", "4.........", ".........."]);
    expect(m.scrollback).toEqual([]);
    expect([m.x, m.y]).toEqual([1, 3]);
  });

  it("cuts or pads lines to the new width, blanking a wide character cut in half", () => {
    const m = model("abcd가", 8, 2);
    m.resize(5, 2);
    expect(grid(m)).toEqual(["abcd.", "....."]);
    expect(m.x).toBe(4);
    m.resize(7, 2);
    expect(grid(m)).toEqual(["abcd...", "......."]);
  });

  it("cuts scrollback lines that come back at a new width", () => {
    const m = model("abcd가\r\nx\r\ny", 6, 2);
    m.resize(5, 3);
    expect(grid(m)).toEqual(["abcd.", "x....", "y...."]);
  });

  it("makes the region the whole screen and keeps the cursor inside", () => {
    const m = model("\x1b[2;3r\x1b[4;9H", 10, 4);
    m.resize(5, 3);
    expect([m.top, m.bottom, m.x, m.y]).toEqual([0, 2, 4, 2]);
  });

  it("never goes below two cells either way", () => {
    const m = new ScreenModel(1, 0);
    expect([m.cols, m.rows]).toEqual([2, 2]);
    m.resize(0, 1);
    expect([m.cols, m.rows]).toEqual([2, 2]);
    expect([new ScreenModel().cols, new ScreenModel().rows]).toEqual([80, 24]);
  });

  it("resizes the main screen the same way while the alternate one is shown", () => {
    const m = model("1\r\n2\r\n3\r\n4\x1b[?1049h", 10, 4);
    m.resize(6, 2);
    expect(grid(m)).toEqual(["......", "......"]);
    m.write("\x1b[?1049l");
    expect(grid(m)).toEqual(["3.....", "4....."]);
    expect(m.scrollback.map((line) => line.text())).toEqual(["1", "2"]);
    expect([m.x, m.y]).toEqual([1, 1]);
  });
});

describe("reading the screen", () => {
  it("writes runs with their attributes and a reset, without trailing line feeds", () => {
    const m = model("x\r\n\x1b[1;31mred\x1b[0m \x1b[48;2;1;2;3mbg\x1b[0m \x1b[94;7m가\x1b[0m\r\n\n", 20, 3);
    expect(m.toAnsi()).toBe("x\n\x1b[1;31mred\x1b[0m \x1b[48;2;1;2;3mbg\x1b[0m \x1b[7;94m가\x1b[0m");
    expect(m.text(true)).toBe("x\nred bg 가\n\n");
  });

  it("writes at most the asked scrollback lines", () => {
    const m = model(Array.from({ length: 6 }, (_, i) => String(i)).join("\r\n"), 4, 2);
    expect(m.toAnsi(2)).toBe("2\n3\n4\n5");
    expect(m.toAnsi(0)).toBe("4\n5");
  });

  it("trims and compacts a left screen without changing what it shows", () => {
    const m = model(Array.from({ length: 60 }, (_, i) => `\x1b[3${i % 8}m${i}가`).join("\r\n"), 6, 3);
    const shown = m.text();
    const looks = snapshot(m).looks;
    m.compact(40);
    expect(m.scrollback).toHaveLength(40);
    expect(m.dropped).toBe(17);
    expect(m.lines.every((line) => line.compacted)).toBe(true);
    expect(m.text()).toBe(shown);
    expect(snapshot(m).looks).toEqual(looks);
    m.write("\r\nmore");
    expect(m.text()).toBe(shown.split("\n").slice(1).join("\n") + "\nmore");
  });

  it("keeps a line's runs until it changes", () => {
    const m = model("abc");
    const runs = m.lines[0].runs;
    m.write("\x1b[2;1Hx");
    expect(m.lines[0].runs).toBe(runs);
    m.write("\x1b[1;1Hz");
    expect(m.lines[0].runs).not.toBe(runs);
    expect(m.lines[0].text()).toBe("zbc");
  });
});
