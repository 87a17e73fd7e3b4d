// The file tab's logic without the screen: paths, refusal sentences, the pane layout
// tree and the in-file search, so the screen only draws what these decide.
import type { Words } from "../i18n";

/** The part after the last "/" or backslash. */
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(cut + 1);
}

/** A link in a file resolved against the file's own path; never above the top. */
export function resolveRelativeFilePath(base: string, link: string): string {
  const trimmed = link.trim();
  if (trimmed === "" || trimmed.startsWith("/") || /^[A-Za-z]:[\\/]/.test(trimmed) || trimmed.startsWith("file:"))
    return trimmed;
  const cut = trimmed.search(/[?#]/);
  const target = cut < 0 ? trimmed : trimmed.slice(0, cut);
  const folder = base.split(/[\\/]/).slice(0, -1);
  const parts: string[] = [];
  for (const part of [...folder, ...target.split(/[\\/]/)]) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return parts.join("/");
}

const REFUSAL_KEYS: Record<string, string> = {
  outside: "refusalOutside",
  missing: "refusalMissing",
  changed: "refusalChanged",
  locked: "refusalLocked",
  large: "refusalLarge",
  binary: "refusalBinary",
};

/** The sentence for a refusal word; any other answer reads as a failed read or write. */
export function refusalText(words: Words, code: unknown): string {
  const key = REFUSAL_KEYS[String(code)];
  return String(words[key ?? "refusalFailed"] ?? words.refusalFailed);
}

export function isMarkdown(path: string): boolean {
  return /\.(md|markdown|mdx)$/i.test(path);
}

// ---- pane layout ----

export type Direction = "horizontal" | "vertical";
export type Edge = "left" | "right" | "top" | "bottom";

export interface PaneNode {
  kind: "pane";
  id: string;
  path: string;
}

export interface SplitNode {
  kind: "split";
  id: string;
  direction: Direction;
  children: LayoutNode[];
  sizes: number[];
}

export type LayoutNode = PaneNode | SplitNode;

let counter = 0;

export function pane(path: string): PaneNode {
  counter += 1;
  return { kind: "pane", id: `pane-${counter}`, path };
}

function split(direction: Direction, children: LayoutNode[], sizes: number[]): SplitNode {
  counter += 1;
  return { kind: "split", id: `split-${counter}`, direction, children, sizes };
}

/** "a.ts" for a pane, "H[a.ts, V[b.ts, c.ts]]" for splits. */
export function describeLayout(node: LayoutNode): string {
  if (node.kind === "pane") return baseName(node.path);
  return `${node.direction === "horizontal" ? "H" : "V"}[${node.children.map(describeLayout).join(", ")}]`;
}

export function layoutPanes(node: LayoutNode | null): PaneNode[] {
  if (!node) return [];
  return node.kind === "pane" ? [node] : node.children.flatMap(layoutPanes);
}

/** The edge nearest to the pointer; a pane without size counts as 400 by 300. */
export function nearestEdge(x: number, y: number, width: number, height: number): Edge {
  const w = width > 0 && height > 0 ? width : 400;
  const h = width > 0 && height > 0 ? height : 300;
  const fx = x / w;
  const fy = y / h;
  const distances: [Edge, number][] = [
    ["left", fx],
    ["right", 1 - fx],
    ["top", fy],
    ["bottom", 1 - fy],
  ];
  let best = distances[0];
  for (const entry of distances) if (entry[1] < best[1]) best = entry;
  return best[0];
}

/** The paths a drag carries: the file data's lines, else the plain text's path lines. */
export function tabDropPaths(fileData: string, plainText: string): string[] {
  const fileLines = fileData
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
  if (fileLines.length > 0) return fileLines;
  const out: string[] = [];
  for (const raw of plainText.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "") continue;
    if (line.startsWith("item file ")) out.push(line.slice("item file ".length).trim());
    else if (/^(item |session |page |\{)/.test(line)) continue;
    else out.push(line);
  }
  return out;
}

/** The layout with new panes for the paths at the target pane's edge; paths already open are skipped. */
export function placeFiles(layout: LayoutNode, targetId: string, edge: Edge, paths: string[]): LayoutNode {
  const open = new Set(layoutPanes(layout).map((p) => p.path));
  const fresh: string[] = [];
  for (const path of paths) {
    if (open.has(path)) continue;
    open.add(path);
    fresh.push(path);
  }
  if (fresh.length === 0) return layout;
  const direction: Direction = edge === "left" || edge === "right" ? "horizontal" : "vertical";
  const before = edge === "left" || edge === "top";
  const panes = fresh.map(pane);

  const place = (node: LayoutNode, parent: SplitNode | null): LayoutNode => {
    if (node.kind === "pane") {
      if (node.id !== targetId) return node;
      if (parent && parent.direction === direction) return node; // the parent inserts beside it
      const children = before ? [...panes, node] : [node, ...panes];
      return split(direction, children, children.map(() => 100 / children.length));
    }
    const index = node.children.findIndex((child) => child.kind === "pane" && child.id === targetId);
    if (index >= 0 && node.direction === direction) {
      const share = node.sizes[index] / (panes.length + 1);
      const children = [...node.children];
      const sizes = [...node.sizes];
      const at = before ? index : index + 1;
      children.splice(at, 0, ...panes);
      sizes.splice(index, 1, ...(before ? [...panes.map(() => share), share] : [share, ...panes.map(() => share)]));
      return { ...node, children, sizes };
    }
    return { ...node, children: node.children.map((child) => place(child, node)) };
  };
  return place(layout, null);
}

/** The layout without the pane; a split left with one child becomes that child. */
export function closePane(layout: LayoutNode, id: string): LayoutNode | null {
  if (layout.kind === "pane") return layout.id === id ? null : layout;
  const children: LayoutNode[] = [];
  const sizes: number[] = [];
  layout.children.forEach((child, i) => {
    const kept = closePane(child, id);
    if (kept) {
      children.push(kept);
      sizes.push(layout.sizes[i]);
    }
  });
  if (children.length === 0) return null;
  if (children.length === 1) return children[0];
  const total = sizes.reduce((a, b) => a + b, 0);
  return { ...layout, children, sizes: sizes.map((s) => (s * 100) / total) };
}

/** The split's sizes with the boundary after child `index` moved so the first of the pair has `first`. */
export function moveBoundary(sizes: number[], index: number, first: number): number[] {
  const pair = sizes[index] + sizes[index + 1];
  const clamped = Math.min(Math.max(first, 10), pair - 10);
  const out = [...sizes];
  out[index] = clamped;
  out[index + 1] = pair - clamped;
  return out;
}

/** The new size of the first child of a pair for a key on a divider, or null for a key that does nothing. */
export function keyedBoundary(
  sizes: number[],
  index: number,
  direction: Direction,
  key: string,
  shift: boolean,
  rightToLeft: boolean,
): number | null {
  const pair = sizes[index] + sizes[index + 1];
  const step = shift ? 8 : 2;
  if (key === "Home") return 10;
  if (key === "End") return pair - 10;
  let grow: string[] = direction === "horizontal" ? ["ArrowRight"] : ["ArrowDown"];
  let shrink: string[] = direction === "horizontal" ? ["ArrowLeft"] : ["ArrowUp"];
  if (rightToLeft && direction === "horizontal") [grow, shrink] = [shrink, grow];
  if (grow.includes(key)) return sizes[index] + step;
  if (shrink.includes(key)) return sizes[index] - step;
  return null;
}

export function replaceSplitSizes(layout: LayoutNode, splitId: string, sizes: number[]): LayoutNode {
  if (layout.kind === "pane") return layout;
  if (layout.id === splitId) return { ...layout, sizes };
  return { ...layout, children: layout.children.map((child) => replaceSplitSizes(child, splitId, sizes)) };
}

// ---- find in file ----

/** Where the trimmed, lower-cased query occurs in the text, without overlaps. */
export function findMatches(text: string, query: string): number[] {
  const needle = query.trim().toLowerCase();
  if (needle === "") return [];
  const haystack = text.toLowerCase();
  const out: number[] = [];
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) out.push(at);
  return out;
}

/** The 1-based line and column of an offset in the text. */
export function cursorAt(text: string, offset: number): { line: number; column: number } {
  const before = text.slice(0, offset);
  const line = before.split("\n").length;
  return { line, column: offset - (before.lastIndexOf("\n") + 1) + 1 };
}

/** The offset where a line starts, with the line limited to 1 and the text's line count. */
export function lineStart(text: string, wanted: number): { line: number; offset: number } {
  const lines = text.split("\n");
  const line = Math.min(Math.max(Number.isFinite(wanted) ? Math.trunc(wanted) : 1, 1), lines.length);
  let offset = 0;
  for (let i = 0; i < line - 1; i++) offset += lines[i].length + 1;
  return { line, offset };
}
