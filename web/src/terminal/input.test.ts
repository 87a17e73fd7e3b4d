import { describe, expect, it } from "vitest";
import { shellQuote } from "../lib/vocab/paths";
import { keyAction, pasteBytes, pathPastes, wheelBytes, type KeyPress } from "./input";
import { ScreenModel } from "./screen";

const ESC = "\x1b";

function press(chord: string): KeyPress {
  // "C-A-S-key": Control, Alt and Shift before the key's name.
  const parts = chord.split("-");
  const key = parts.pop() || "-";
  return { key, ctrlKey: parts.includes("C"), altKey: parts.includes("A"), shiftKey: parts.includes("S") };
}

describe("keys to bytes", () => {
  const sent: [string, string, boolean?][] = [
    ["ArrowUp", `${ESC}[A`],
    ["ArrowUp", `${ESC}OA`, true],
    ["Home", `${ESC}OH`, true],
    ["End", `${ESC}[F`],
    ["S-ArrowLeft", `${ESC}[1;2D`],
    ["C-ArrowRight", `${ESC}[1;5C`, true],
    ["A-S-ArrowDown", `${ESC}[1;4B`],
    ["Delete", `${ESC}[3~`],
    ["C-Delete", `${ESC}[3;5~`],
    ["PageUp", `${ESC}[5~`],
    ["PageDown", `${ESC}[6~`],
    ["Insert", `${ESC}[2~`],
    ["F5", `${ESC}[15~`],
    ["F6", `${ESC}[17~`],
    ["F10", `${ESC}[21~`],
    ["F11", `${ESC}[23~`],
    ["S-F12", `${ESC}[24;2~`],
    ["F1", `${ESC}OP`],
    ["F4", `${ESC}OS`],
    ["C-F2", `${ESC}[1;5Q`],
    ["Enter", "\r"],
    ["S-Enter", `${ESC}\r`],
    ["A-Enter", `${ESC}\r`],
    ["Backspace", "\x7f"],
    ["C-Backspace", "\b"],
    ["A-Backspace", `${ESC}\x7f`],
    ["Tab", "\t"],
    ["S-Tab", `${ESC}[Z`],
    ["Escape", ESC],
    ["C-a", "\x01"],
    ["C-z", "\x1a"],
    ["C-k", "\x0b"],
    ["C-w", "\x17"],
    ["C-t", "\x14"],
    ["C-b", "\x02"],
    ["C-@", "\x00"],
    ["C-[", ESC],
    ["C-\\", "\x1c"],
    ["C-]", "\x1d"],
    ["C-^", "\x1e"],
    ["C-_", "\x1f"],
    ["C- ", "\x00"],
    ["C-?", "\x7f"],
    ["C-c", "\x03"],
    ["A-x", `${ESC}x`],
    ["A-C-a", `${ESC}\x01`],
    ["q", "q"],
    ["S-Q", "Q"],
    ["가", "가"],
  ];
  it.each(sent)("%s sends its bytes", (chord, bytes, appCursor = false) => {
    expect(keyAction(press(chord), appCursor, false)).toEqual({ send: bytes });
  });

  const kept: [string, string, boolean][] = [
    ["C-v", "paste", false],
    ["C-S-V", "paste", false],
    ["S-Insert", "paste", false],
    ["C-c", "copy", true],
    ["C-S-C", "copy", false],
    ["C-Insert", "copy", true],
    ["C-Tab", "window", false],
    ["C-S-Tab", "window", false],
    ["C-,", "window", false],
    ["C-1", "window", false],
    ["C-9", "window", false],
    ["C-S-A", "window", false],
    ["C-S-L", "window", false],
    ["C-S-K", "window", false],
    ["C-S-W", "window", false],
    ["C-S-{", "window", false],
    ["C-S-]", "window", false],
    ["C-A-b", "window", false],
    ["C-A-t", "window", false],
    ["C-A-S-T", "window", false],
    ["Shift", "none", false],
    ["C-0", "none", false],
  ];
  it.each(kept)("%s stays with the window as %s", (chord, action, selection) => {
    expect(keyAction(press(chord), false, selection)).toBe(action);
  });

  it("Control-Insert without a selection is the Insert key for the program", () => {
    expect(keyAction(press("C-Insert"), false, false)).toEqual({ send: `${ESC}[2;5~` });
  });
});

describe("pastes", () => {
  it("makes every line end a carriage return and removes escapes", () => {
    expect(pasteBytes("a\r\nb\rc\nd\x1b[31m", false)).toBe("a\rb\rc\rd[31m");
  });

  it("wraps two lines in bracketed-paste marks", () => {
    expect(pasteBytes("first\nsecond", true)).toBe(`${ESC}[200~first\rsecond${ESC}[201~`);
  });
});

describe("wheel turns", () => {
  function modelWith(sequences: string): ScreenModel {
    const m = new ScreenModel(300, 300);
    m.write(sequences);
    return m;
  }

  it("scrolls the view without a mouse mode on the main screen", () => {
    expect(wheelBytes(modelWith(""), -3, 0, 0)).toBeNull();
    expect(wheelBytes(modelWith("\x1b[?1049h\x1b[?1007l"), -3, 0, 0)).toBeNull();
  });

  const cases: [string, string, number, number, number, string][] = [
    ["SGR mouse up", "\x1b[?1000h\x1b[?1006h", -2, 4, 9, `${ESC}[<64;5;10M`.repeat(2)],
    ["SGR mouse down", "\x1b[?1002h\x1b[?1006h", 1, 0, 0, `${ESC}[<65;1;1M`],
    ["legacy mouse", "\x1b[?1000h", 1, 2, 3, `${ESC}[M${String.fromCharCode(32 + 65, 35, 36)}`],
    ["legacy mouse caps coordinates at 223", "\x1b[?1003h", -1, 250, 260, `${ESC}[M${String.fromCharCode(96, 255, 255)}`],
    ["at most 8 steps an event", "\x1b[?1000h\x1b[?1006h", -20, 0, 0, `${ESC}[<64;1;1M`.repeat(8)],
    ["alternate scroll sends cursor keys", "\x1b[?1049h", -2, 0, 0, `${ESC}[A${ESC}[A`],
    ["alternate scroll with application cursor keys", "\x1b[?1049h\x1b[?1h", 3, 0, 0, `${ESC}OB`.repeat(3)],
  ];
  it.each(cases)("%s", (_name, sequences, steps, col, row, bytes) => {
    expect(wheelBytes(modelWith(sequences), steps, col, row)).toBe(bytes);
  });
});

describe("attached paths", () => {
  it("quotes paths for the shell", () => {
    const cases: [string, string][] = [
      ["/tmp/a-b_c.d@e:f+g", "/tmp/a-b_c.d@e:f+g"],
      ["/tmp/with space.png", "'/tmp/with space.png'"],
      ["/tmp/it's.png", "'/tmp/it'\\''s.png'"],
      ["/tmp/bad\x1b\nname", "/tmp/badname"],
      ["/tmp/$(rm -rf ~)", "'/tmp/$(rm -rf ~)'"],
    ];
    for (const [path, quoted] of cases) expect(shellQuote(path)).toBe(quoted);
  });

  it("types two paths as two pastes when bracketed, else as one", () => {
    expect(pathPastes(["/a", "/b c"], true)).toEqual([`${ESC}[200~/a ${ESC}[201~`, `${ESC}[200~'/b c' ${ESC}[201~`]);
    expect(pathPastes(["/a", "/b c"], false)).toEqual(["/a '/b c' "]);
    expect(pathPastes(["/a"], true)).toEqual([`${ESC}[200~/a ${ESC}[201~`]);
    expect(pathPastes([], true)).toEqual([]);
  });
});
