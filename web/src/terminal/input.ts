// What the user does, turned into bytes for the program: keys, pastes, wheel turns
// and the paths of attached files.
import { shellQuote } from "../lib/vocab/paths";
import type { ScreenModel } from "./screen";

export interface KeyPress {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
}

/** Bytes for the program, a copy or paste for the window, or a key the view leaves alone. */
export type KeyAction = { send: string } | "copy" | "paste" | "window" | "none";

const ESC = "\x1b";

const CURSOR_LETTERS: Record<string, string> = {
  ArrowUp: "A", ArrowDown: "B", ArrowRight: "C", ArrowLeft: "D", Home: "H", End: "F",
};

const TILDE_NUMBERS: Record<string, number> = {
  Insert: 2, Delete: 3, PageUp: 5, PageDown: 6, F5: 15, F6: 17, F7: 18, F8: 19, F9: 20, F10: 21, F11: 23, F12: 24,
};

const F_LETTERS: Record<string, string> = { F1: "P", F2: "Q", F3: "R", F4: "S" };

const CONTROL_SIGNS: Record<string, string> = { "@": "\x00", "[": "\x1b", "\\": "\x1c", "]": "\x1d", "^": "\x1e", "_": "\x1f", " ": "\x00", "?": "\x7f" };

function isWindowShortcut(press: KeyPress, lower: string): boolean {
  const { ctrlKey: ctrl, altKey: alt, shiftKey: shift } = press;
  if (!ctrl) return false;
  if (press.key === "Tab") return true;
  if (alt && shift && lower === "t") return true;
  if (alt && !shift) return lower === "b" || lower === "t";
  if (shift && !alt) return ["a", "l", "b", "k", "t", "w", "[", "]", "{", "}"].includes(lower);
  if (!shift && !alt) return lower === "," || /^[1-9]$/.test(lower);
  return false;
}

/** The action for a key press, by the terminal's key rules. */
export function keyAction(press: KeyPress, appCursor: boolean, hasSelection: boolean): KeyAction {
  const { key } = press;
  const ctrl = Boolean(press.ctrlKey);
  const alt = Boolean(press.altKey);
  const shift = Boolean(press.shiftKey);
  const lower = key.length === 1 ? key.toLowerCase() : key;
  if (press.metaKey) return "window";
  if (isWindowShortcut(press, lower)) return "window";
  if ((ctrl && lower === "v") || (shift && !ctrl && key === "Insert")) return "paste";
  if (ctrl && shift && lower === "c") return "copy";
  if (ctrl && !shift && key === "Insert" && hasSelection) return "copy";
  if (ctrl && !shift && !alt && lower === "c" && hasSelection) return "copy";

  const code = 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
  const modified = code > 1;
  const letter = CURSOR_LETTERS[key];
  if (letter) {
    if (modified) return { send: `${ESC}[1;${code}${letter}` };
    return { send: `${ESC}${appCursor ? "O" : "["}${letter}` };
  }
  const tilde = TILDE_NUMBERS[key];
  if (tilde !== undefined) return { send: modified ? `${ESC}[${tilde};${code}~` : `${ESC}[${tilde}~` };
  const f = F_LETTERS[key];
  if (f) return { send: modified ? `${ESC}[1;${code}${f}` : `${ESC}O${f}` };

  const withAlt = (text: string) => ({ send: alt ? ESC + text : text });
  switch (key) {
    case "Enter":
      return withAlt(shift ? `${ESC}\r` : "\r");
    case "Backspace":
      return withAlt(ctrl ? "\b" : "\x7f");
    case "Tab":
      return { send: shift ? `${ESC}[Z` : "\t" };
    case "Escape":
      return { send: ESC };
  }
  if (key.length === 0 || [...key].length !== 1) return "none";
  if (ctrl) {
    if (/^[a-z]$/.test(lower)) return withAlt(String.fromCharCode(lower.charCodeAt(0) - 96));
    const sign = CONTROL_SIGNS[key];
    if (sign !== undefined) return withAlt(sign);
    return "none";
  }
  return withAlt(key);
}

/** A pasted text as the program gets it: line ends as carriage returns, no escapes, bracketed when asked. */
export function pasteBytes(text: string, bracketed: boolean): string {
  const clean = text.replace(/\r\n|\r|\n/g, "\r").replace(/\x1b/g, "");
  return bracketed ? `${ESC}[200~${clean}${ESC}[201~` : clean;
}

/**
 * A wheel turn for the program, or null when it scrolls the view. `steps` is in rows,
 * negative upwards; `col` and `row` are the pointer's cell counted from 0.
 */
export function wheelBytes(model: ScreenModel, steps: number, col: number, row: number): string | null {
  const toProgram = model.mouseMode !== 0 || (model.alternate && model.altScroll);
  if (!toProgram) return null;
  const count = Math.min(8, Math.abs(Math.trunc(steps)));
  if (count === 0) return "";
  const up = steps < 0;
  let one: string;
  if (model.mouseMode !== 0) {
    const button = up ? 64 : 65;
    if (model.sgrMouse) one = `${ESC}[<${button};${col + 1};${row + 1}M`;
    else {
      const byte = (value: number) => String.fromCharCode(32 + value);
      one = `${ESC}[M${byte(button)}${byte(Math.min(col + 1, 223))}${byte(Math.min(row + 1, 223))}`;
    }
  } else {
    one = `${ESC}${model.appCursor ? "O" : "["}${up ? "A" : "B"}`;
  }
  return one.repeat(count);
}

/** The pastes that type attached paths: one per path when bracketed and several, else one. */
export function pathPastes(paths: string[], bracketed: boolean): string[] {
  const typed = paths.map((path) => `${shellQuote(path)} `);
  if (typed.length === 0) return [];
  if (bracketed && typed.length > 1) return typed.map((one) => pasteBytes(one, true));
  return [pasteBytes(typed.join(""), bracketed)];
}
