// The file tree's pure parts: the tree built from the flat list, hidden files, fold
// defaults, git marks rolled up into folders, visible rows and nested selections.
import type { WorktreeChange } from "../api/rightpane";
import { compareNames } from "../lib/vocab/paths";

export interface FolderNode {
  kind: "folder";
  name: string;
  path: string;
  children: TreeNode[];
  submodule: boolean;
}
export interface FileNode {
  kind: "file";
  name: string;
  path: string;
}
export type TreeNode = FolderNode | FileNode;

export const FOLD_ALL_ABOVE = 80;


export function hiddenEntry(entry: string): boolean {
  return entry.split(/[\\/]/).some((part) => part.startsWith("."));
}

export function visibleEntries(list: string[], hideDotfiles: boolean): string[] {
  return hideDotfiles ? list.filter((e) => !hiddenEntry(e)) : list;
}

export function buildTree(list: string[]): FolderNode {
  const root: FolderNode = { kind: "folder", name: "", path: "", children: [], submodule: false };
  const folders = new Map<string, FolderNode>([["", root]]);
  const folderAt = (path: string): FolderNode => {
    const known = folders.get(path);
    if (known) return known;
    const cut = path.lastIndexOf("/");
    const parent = folderAt(cut < 0 ? "" : path.slice(0, cut));
    const node: FolderNode = { kind: "folder", name: path.slice(cut + 1), path, children: [], submodule: false };
    parent.children.push(node);
    folders.set(path, node);
    return node;
  };
  for (const raw of list) {
    const submodule = raw.endsWith("//");
    const isFolder = submodule || raw.endsWith("/") || raw.endsWith("\\");
    const path = raw.replace(/\\/g, "/").replace(/\/+$/, "");
    if (path === "") continue;
    if (isFolder) {
      const node = folderAt(path);
      if (submodule) node.submodule = true;
      continue;
    }
    const cut = path.lastIndexOf("/");
    const parent = folderAt(cut < 0 ? "" : path.slice(0, cut));
    if (!parent.children.some((c) => c.kind === "file" && c.path === path))
      parent.children.push({ kind: "file", name: path.slice(cut + 1), path });
  }
  const sort = (node: FolderNode) => {
    node.children.sort((a, b) => (a.kind !== b.kind ? (a.kind === "folder" ? -1 : 1) : compareNames(a.name, b.name)));
    for (const c of node.children) if (c.kind === "folder") sort(c);
  };
  sort(root);
  return root;
}

/** Folded unless the user said otherwise: below the top always, at the top too in a long list. */
export function isFolded(path: string, folds: Record<string, boolean>, entries: number): boolean {
  if (path in folds) return folds[path];
  return path.includes("/") || entries > FOLD_ALL_ABOVE;
}

export type Tone = "untracked" | "a" | "d" | "conflict" | "m";

export interface Mark {
  badge: string;
  tone: Tone;
  priority: number;
  label: "untracked" | "added" | "deleted" | "Conflict" | "modified";
}

export function markOf(status: string): Mark {
  const s = status.trim().toUpperCase();
  if (s === "?" || s === "??") return { badge: "U", tone: "untracked", priority: 1, label: "untracked" };
  if (s === "A") return { badge: "A", tone: "a", priority: 1, label: "added" };
  if (s === "D") return { badge: "D", tone: "d", priority: 3, label: "deleted" };
  if (s === "U" || s === "!") return { badge: "!", tone: "conflict", priority: 4, label: "Conflict" };
  if (s === "R") return { badge: "R", tone: "m", priority: 2, label: "modified" };
  return { badge: "M", tone: "m", priority: 2, label: "modified" };
}

export interface FolderMark {
  count: number;
  tone: Tone;
  priority: number;
}

export interface Marks {
  files: Map<string, Mark>;
  folders: Map<string, FolderMark>;
}

export function gitMarks(changes: WorktreeChange[]): Marks {
  const files = new Map<string, Mark>();
  const folders = new Map<string, FolderMark>();
  for (const change of changes) {
    const path = change.path.replace(/\\/g, "/").replace(/\/+$/, "");
    if (files.has(path)) continue;
    const mark = markOf(change.status);
    files.set(path, mark);
    const parts = path.split("/");
    for (let i = 1; i < parts.length; i++) {
      const folder = parts.slice(0, i).join("/");
      const old = folders.get(folder);
      if (!old) folders.set(folder, { count: 1, tone: mark.tone, priority: mark.priority });
      else {
        old.count += 1;
        if (mark.priority > old.priority) {
          old.priority = mark.priority;
          old.tone = mark.tone;
        }
      }
    }
  }
  return { files, folders };
}

export interface Row {
  node: TreeNode;
  depth: number;
}

export function visibleRows(root: FolderNode, folds: Record<string, boolean>, entries: number): Row[] {
  const out: Row[] = [];
  const walk = (node: FolderNode, depth: number) => {
    for (const child of node.children) {
      out.push({ node: child, depth });
      if (child.kind === "folder" && !isFolded(child.path, folds, entries)) walk(child, depth + 1);
    }
  };
  walk(root, 0);
  return out;
}

/** The selection without items that lie inside another selected folder. */
export function withoutNested(paths: string[]): string[] {
  return paths.filter((p) => !paths.some((other) => other !== p && p.startsWith(`${other}/`)));
}

/** Unfolds every folder above the path. */
export function unfoldAbove(path: string, folds: Record<string, boolean>): Record<string, boolean> {
  const parts = path.split("/");
  const next = { ...folds };
  for (let i = 1; i < parts.length; i++) next[parts.slice(0, i).join("/")] = false;
  return next;
}

/** Moves the fold state of a renamed folder and the folders inside it. */
export function moveFolds(folds: Record<string, boolean>, from: string, to: string): Record<string, boolean> {
  const next: Record<string, boolean> = {};
  for (const [k, v] of Object.entries(folds)) {
    if (k === from) next[to] = v;
    else if (k.startsWith(`${from}/`)) next[to + k.slice(from.length)] = v;
    else next[k] = v;
  }
  return next;
}

export function absolutePath(folder: string, relative: string): string {
  const windows = /^[A-Za-z]:\\/.test(folder) || folder.includes("\\");
  const base = folder.replace(/[\\/]+$/, "");
  if (!windows) return `${base}/${relative}`;
  return `${base}\\${relative.replace(/\//g, "\\")}`;
}

export function refusalSentence(text: string, words: Record<string, unknown>): string {
  if (text === "exists") return String(words.treeExists);
  if (text === "outside") return String(words.treeOutside);
  if (text === "missing") return String(words.treeMissing);
  return text;
}
