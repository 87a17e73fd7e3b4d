// Web addresses and video files named in drawn terminal lines.

export interface FoundLink {
  kind: "web" | "video";
  target: string;
  /** Where the link starts and ends (end exclusive), as row and column of the rows given. */
  from: { row: number; col: number };
  to: { row: number; col: number };
}

/** One drawn row: the text of each cell (empty for the right half of a wide one). */
export type RowCells = readonly string[];

const WEB = /https?:\/\/[^\s<>"`\u0000-\u001f\u007f\u2500-\u257f\u201c\u201d]+/g;
const TRAILING = new Set([".", ",", ";", ":", "!", "?", "'", '"', "\u2018", "\u2019", "\u201c", "\u201d"]);
const PARTNERS: Record<string, string> = { ")": "(", "]": "[", "}": "{" };
const VIDEO_QUOTED = /(['"`])([^'"`\n]*?\.(?:mp4|m4v|mov|webm))\1/gi;
const VIDEO_BARE = /(?<![^\s(\[{=])([^\s'"`()[\]{}<>]+\.(?:mp4|m4v|mov|webm))(?![A-Za-z0-9_/-])/gi;

function count(text: string, ch: string): number {
  let n = 0;
  for (const each of text) if (each === ch) n++;
  return n;
}

/** An address without the punctuation that only closes the sentence around it. */
export function trimAddress(address: string): string {
  let out = address;
  for (;;) {
    const last = out[out.length - 1];
    if (last === undefined) return out;
    if (TRAILING.has(last)) {
      out = out.slice(0, -1);
      continue;
    }
    const partner = PARTNERS[last];
    if (partner && count(out, partner) < count(out, last)) {
      out = out.slice(0, -1);
      continue;
    }
    return out;
  }
}

function filled(cells: RowCells): boolean {
  const last = cells[cells.length - 1];
  return last !== undefined && last !== "" && last !== " ";
}

/** Finds the links of some rows; an address reaching the end of a full row goes on in the next. */
export function findLinks(rows: readonly RowCells[], continues: (cells: RowCells) => boolean = filled): FoundLink[] {
  const links: FoundLink[] = [];
  let row = 0;
  while (row < rows.length) {
    // A logical line: rows joined while each one is filled to its last cell.
    const places: { row: number; col: number }[] = [];
    let text = "";
    let last = row;
    for (;;) {
      const cells = rows[last];
      cells.forEach((cell, col) => {
        for (let i = 0; i < cell.length; i++) places.push({ row: last, col });
        text += cell;
      });
      if (!continues(cells) || last + 1 >= rows.length) break;
      last++;
    }
    const endPlace = (index: number) => {
      const before = places[index - 1];
      return { row: before.row, col: before.col + 1 };
    };
    const webSpans: [number, number][] = [];
    for (const match of text.matchAll(WEB)) {
      const address = trimAddress(match[0]);
      if (!/^https?:\/\/./.test(address)) continue;
      const start = match.index;
      webSpans.push([start, start + address.length]);
      links.push({ kind: "web", target: address, from: places[start], to: endPlace(start + address.length) });
    }
    const insideWeb = (start: number, end: number) => webSpans.some(([a, b]) => start < b && end > a);
    const videoSpans: [number, number][] = [];
    const addVideo = (path: string, start: number) => {
      const end = start + path.length;
      if (insideWeb(start, end) || videoSpans.some(([a, b]) => start < b && end > a)) return;
      videoSpans.push([start, end]);
      links.push({ kind: "video", target: path, from: places[start], to: endPlace(end) });
    };
    for (const match of text.matchAll(VIDEO_QUOTED)) addVideo(match[2], match.index + 1);
    for (const match of text.matchAll(VIDEO_BARE)) addVideo(match[1], match.index);
    row = last + 1;
  }
  return links;
}

/** The video files a text names (quoted or bare), outside web addresses. */
export function videoPaths(text: string): string[] {
  const rows = text.split("\n").map((line) => [...line]);
  return findLinks(rows, () => false)
    .filter((link) => link.kind === "video")
    .map((link) => link.target);
}
