// How many cells a code point takes on the window's terminal screen. The table is the
// core screen model's own, generated from the system's Unicode data by scripts/char-widths.
import { WIDE, ZERO_WIDTH } from "./widthTable";

function inTable(table: readonly (readonly [number, number])[], cp: number): boolean {
  let low = 0;
  let high = table.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    const [from, to] = table[middle];
    if (cp < from) high = middle - 1;
    else if (cp > to) low = middle + 1;
    else return true;
  }
  return false;
}

/** 0 for marks that join the cell before, 2 for wide characters, else 1. */
export function charWidth(cp: number): 0 | 1 | 2 {
  if (cp < 0x300) return 1;
  if (inTable(ZERO_WIDTH, cp)) return 0;
  if (inTable(WIDE, cp)) return 2;
  return 1;
}
