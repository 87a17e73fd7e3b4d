// The architecture map's view as the screen filters, counts and links it.
import type { DiagramInput, DiagramNode } from "../lib/markdown/diagram";

export interface ArchSnapshot {
  commit: string;
  head?: string;
  branch: string;
  updatedAt?: number;
  totalFiles: number;
  totalLines: number;
  autoUpdated?: boolean;
  ir: { title: string; groups: { id: string; label: string }[]; nodes: ArchNode[]; edges: ArchEdge[] };
  files: Record<string, number>;
}

export interface ArchNode {
  id: string;
  label: string;
  group?: string;
  size: number;
  files?: number;
  lang?: string;
  role?: string;
  highlights?: string[];
}

export interface ArchEdge {
  from: string;
  to: string;
  weight: number;
}

export interface ArchMapView {
  enabled: boolean;
  hasRepo: boolean;
  autoRefreshIntervalSecs: number;
  snapshot: ArchSnapshot | null;
}

export interface ArchFilter {
  search: string;
  group: string;
  tests: boolean;
}

export type ArchModel = ArchSnapshot["ir"];

/** The parts a filter keeps, the links between them and the groups they belong to. */
export function filterModel(ir: ArchModel, filter: ArchFilter): ArchModel {
  const query = filter.search.trim().toLowerCase();
  const nodes = ir.nodes.filter((n) => {
    if (!filter.tests && n.role === "test") return false;
    if (filter.group !== "all" && (n.group ?? "") !== filter.group) return false;
    if (!query) return true;
    return [n.id, n.label, n.lang ?? "", n.role ?? ""].some((field) => field.toLowerCase().includes(query));
  });
  const kept = new Set(nodes.map((n) => n.id));
  const groups = new Set(nodes.map((n) => n.group ?? ""));
  return {
    title: ir.title,
    groups: ir.groups.filter((g) => groups.has(g.id)),
    nodes,
    edges: ir.edges.filter((e) => kept.has(e.from) && kept.has(e.to)),
  };
}

/** The model in the drawing's own form. */
export function diagramInput(ir: ArchModel): DiagramInput {
  return {
    title: ir.title,
    groups: ir.groups,
    nodes: ir.nodes.map((n): DiagramNode => ({ ...n, highlights: n.highlights ?? [] })),
    edges: ir.edges,
  };
}

/** A zoom step of 0.15 either way, between 0.6 and 1.8, to two decimals. */
export function zoomed(zoom: number, step: -1 | 1): number {
  const next = Math.round((zoom + step * 0.15) * 100) / 100;
  return Math.min(1.8, Math.max(0.6, next));
}

export function withSeparators(n: number): string {
  return n.toLocaleString("en-US");
}

/** The minutes between automatic redraws: the view's interval (300 s without one), at least 1. */
export function autoMinutes(view: ArchMapView | null): number {
  return Math.max(1, Math.round((view?.autoRefreshIntervalSecs ?? 300) / 60));
}

export function lastSegment(id: string): string {
  const parts = id.split(/[/\\]/).filter(Boolean);
  return parts[parts.length - 1] ?? id;
}

export function filesOf(node: ArchNode, snapshot: ArchSnapshot): number {
  return node.files ?? snapshot.files[node.id] ?? 0;
}

/** A part's links one way, over all links: heaviest first, then by the other part's id. */
export function linksOf(id: string, edges: readonly ArchEdge[], way: "uses" | "usedBy"): { other: string; weight: number }[] {
  return edges
    .filter((e) => (way === "uses" ? e.from === id : e.to === id))
    .map((e) => ({ other: way === "uses" ? e.to : e.from, weight: e.weight }))
    .sort((a, b) => b.weight - a.weight || a.other.localeCompare(b.other));
}
