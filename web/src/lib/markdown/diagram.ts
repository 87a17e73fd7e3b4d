// Layered box-and-arrow diagrams drawn as SVG text: documents' "diagram" blocks and
// the architecture map share this drawing.
import { escapeHtml } from "./escape";
import { shortCount } from "../vocab/schedule";
import "./diagram.css";

export interface DiagramNode {
  id: string;
  label: string;
  group?: string;
  size?: number;
  files?: number;
  lang?: string;
  role?: string;
  highlights: string[];
}

export interface DiagramEdge {
  from: string;
  to: string;
  weight?: number;
  label?: string;
}

export interface DiagramGroup {
  id: string;
  label: string;
}

export interface DiagramInput {
  title: string;
  groups: DiagramGroup[];
  nodes: DiagramNode[];
  edges: DiagramEdge[];
}

export interface DrawOptions {
  selectedId?: string | null;
  hoveredId?: string | null;
  idPrefix?: string;
}

const MAX_NODES = 60;
const MAX_EDGES = 160;
const MAX_HIGHLIGHTS = 5;
const ROW_SIZE = 5;
const COLOURS = 8;
const BOX_H = 52;
const ROW_GAP = 76;
const ROW_PITCH = BOX_H + ROW_GAP;
const MIN_W = 108;
const MAX_W = 228;
const GAP_IN_GROUP = 24;
const GAP_BETWEEN_GROUPS = 50;
const MARGIN = 24;
const FRAME_SIDE = 12;
const FRAME_TOP = 24;
const FRAME_BOTTOM = 12;
const LEGEND = 30;

const text = (v: unknown): v is string => typeof v === "string" && v !== "";
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// Drops what cannot be drawn; the caps keep a runaway document from hanging the page.
export function cleanDiagram(raw: Record<string, unknown>): DiagramInput {
  const nodes: DiagramNode[] = [];
  const seen = new Set<string>();
  for (const entry of (raw.nodes as unknown[]).slice(0, MAX_NODES)) {
    if (!entry || typeof entry !== "object") continue;
    const n = entry as Record<string, unknown>;
    if (!text(n.id) || seen.has(n.id)) continue;
    seen.add(n.id);
    nodes.push({
      id: n.id,
      label: typeof n.label === "string" ? n.label : n.id,
      group: text(n.group) ? n.group : undefined,
      lang: text(n.lang) ? n.lang : undefined,
      role: text(n.role) ? n.role : undefined,
      size: finite(n.size) ? n.size : undefined,
      files: finite(n.files) && n.files > 0 ? n.files : undefined,
      highlights: Array.isArray(n.highlights)
        ? (n.highlights.filter((h) => typeof h === "string") as string[]).slice(0, MAX_HIGHLIGHTS)
        : [],
    });
  }
  const edges: DiagramEdge[] = [];
  for (const entry of Array.isArray(raw.edges) ? raw.edges : []) {
    if (edges.length >= MAX_EDGES) break;
    if (!entry || typeof entry !== "object") continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.from !== "string" || typeof e.to !== "string") continue;
    if (!seen.has(e.from) || !seen.has(e.to) || e.from === e.to) continue;
    edges.push({
      from: e.from,
      to: e.to,
      weight: finite(e.weight) ? e.weight : undefined,
      label: typeof e.label === "string" ? e.label : undefined,
    });
  }
  const groups: DiagramGroup[] = [];
  for (const entry of Array.isArray(raw.groups) ? raw.groups : []) {
    if (!entry || typeof entry !== "object") continue;
    const g = entry as Record<string, unknown>;
    if (!text(g.id)) continue;
    groups.push({ id: g.id, label: typeof g.label === "string" ? g.label : g.id });
  }
  return { title: typeof raw.title === "string" ? raw.title : "", groups, nodes, edges };
}

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function langTag(lang: string): string {
  const short: Record<string, string> = { TypeScript: "TS", JavaScript: "JS", Python: "Py", Kotlin: "Kt" };
  if (short[lang]) return short[lang];
  return lang.length > 6 ? lang.slice(0, 5) : lang;
}

export function subtitle(node: DiagramNode): string {
  const { size, files } = node;
  if (size !== undefined && files !== undefined) {
    return `${shortCount(size)} LOC · ${files}f`;
  }
  if (size !== undefined) return `${Math.round(size).toLocaleString("en-US")} LOC`;
  if (files !== undefined) return `${files}f`;
  return "";
}

export function boxWidth(node: DiagramNode): number {
  const tag = node.lang ? langTag(node.lang) : "";
  const label = node.label.length * 7.6 + (tag ? tag.length * 6.5 + 22 : 0) + 28;
  const sub = subtitle(node).length * 6.4 + 28;
  return Math.min(MAX_W, Math.max(MIN_W, Math.ceil(Math.max(label, sub))));
}

export interface PlacedNode {
  node: DiagramNode;
  layer: number;
  row: number;
  x: number;
  y: number;
  w: number;
  colour: number;
}

export interface Layout {
  width: number;
  height: number;
  placed: Map<string, PlacedNode>;
  rows: PlacedNode[][];
  kept: DiagramEdge[];
  edges: DiagramEdge[];
  groupNames: string[];
  groupsShown: boolean;
  frames: { group: string; x: number; y: number; w: number; h: number; colour: number }[];
}

// Depth-first in id order; an edge to a node still on the walk's path closes a cycle.
function acyclicEdges(ids: string[], edges: DiagramEdge[]): Set<DiagramEdge> {
  const out = new Map<string, DiagramEdge[]>();
  for (const e of edges) (out.get(e.from) ?? out.set(e.from, []).get(e.from)!).push(e);
  const state = new Map<string, 1 | 2>();
  const kept = new Set<DiagramEdge>();
  const visit = (id: string) => {
    state.set(id, 1);
    for (const e of out.get(id) ?? []) {
      const s = state.get(e.to);
      if (s === 1) continue;
      kept.add(e);
      if (s === undefined) visit(e.to);
    }
    state.set(id, 2);
  };
  for (const id of ids) if (!state.has(id)) visit(id);
  return kept;
}

export function layoutDiagram(input: DiagramInput): Layout {
  const nodes = [...input.nodes].sort((a, b) => byText(a.id, b.id));
  const edges = [...input.edges].sort((a, b) => byText(a.from, b.from) || byText(a.to, b.to));
  const ids = nodes.map((n) => n.id);
  const keptSet = acyclicEdges(ids, edges);
  const kept = edges.filter((e) => keptSet.has(e));

  const layer = new Map<string, number>(ids.map((id) => [id, 0]));
  for (let round = 0; round < nodes.length; round++) {
    let changed = false;
    for (const e of kept) {
      const want = layer.get(e.from)! + 1;
      if (layer.get(e.to)! < want) {
        layer.set(e.to, want);
        changed = true;
      }
    }
    if (!changed) break;
  }
  const connected = new Set<string>();
  for (const e of edges) connected.add(e.from).add(e.to);
  if (connected.size > 0 && connected.size < nodes.length) {
    let deepest = 0;
    for (const id of connected) deepest = Math.max(deepest, layer.get(id)!);
    for (const id of ids) if (!connected.has(id)) layer.set(id, deepest + 1);
  }

  const groupNames = [...new Set(nodes.map((n) => n.group ?? ""))].sort(byText);
  const groupIndex = new Map(groupNames.map((g, i) => [g, i]));
  const colourOf = (n: DiagramNode) => groupIndex.get(n.group ?? "")! % COLOURS;
  const groupOrder = (n: DiagramNode) => groupIndex.get(n.group ?? "")!;

  const depth = Math.max(0, ...ids.map((id) => layer.get(id)!));
  const layers: DiagramNode[][] = Array.from({ length: depth + 1 }, () => []);
  for (const n of nodes) layers[layer.get(n.id)!].push(n);
  for (const l of layers) l.sort((a, b) => groupOrder(a) - groupOrder(b) || byText(a.id, b.id));

  const position = new Map<string, number>();
  const remember = () => layers.forEach((l) => l.forEach((n, i) => position.set(n.id, i)));
  remember();
  const sources = new Map<string, string[]>();
  const targets = new Map<string, string[]>();
  for (const e of kept) {
    (sources.get(e.to) ?? sources.set(e.to, []).get(e.to)!).push(e.from);
    (targets.get(e.from) ?? targets.set(e.from, []).get(e.from)!).push(e.to);
  }
  const reorder = (l: number, neighbours: Map<string, string[]>, upper: boolean) => {
    const value = new Map<string, number>();
    for (const n of layers[l]) {
      const near = (neighbours.get(n.id) ?? []).filter((id) =>
        upper ? layer.get(id)! < l : layer.get(id)! > l,
      );
      value.set(
        n.id,
        near.length ? near.reduce((sum, id) => sum + position.get(id)!, 0) / near.length : position.get(n.id)!,
      );
    }
    const groupMean = new Map<string, number>();
    for (const g of new Set(layers[l].map((n) => n.group ?? ""))) {
      const members = layers[l].filter((n) => (n.group ?? "") === g);
      groupMean.set(g, members.reduce((sum, n) => sum + value.get(n.id)!, 0) / members.length);
    }
    layers[l].sort((a, b) => {
      const ga = groupMean.get(a.group ?? "")!;
      const gb = groupMean.get(b.group ?? "")!;
      if (Math.abs(ga - gb) > 0.01) return ga - gb;
      if (groupOrder(a) !== groupOrder(b)) return groupOrder(a) - groupOrder(b);
      const va = value.get(a.id)!;
      const vb = value.get(b.id)!;
      if (Math.abs(va - vb) > 0.01) return va - vb;
      return byText(a.id, b.id);
    });
    layers[l].forEach((n, i) => position.set(n.id, i));
  };
  for (let round = 0; round < 3; round++) {
    for (let l = 1; l <= depth; l++) reorder(l, sources, true);
    for (let l = depth - 1; l >= 0; l--) reorder(l, targets, false);
  }

  const rowsOfNodes: DiagramNode[][] = [];
  const layerOfRow: number[] = [];
  for (let l = 0; l <= depth; l++) {
    const count = layers[l].length;
    if (count === 0) continue;
    const split = Math.ceil(count / ROW_SIZE);
    const size = Math.ceil(count / split);
    for (let r = 0; r < split; r++) {
      rowsOfNodes.push(layers[l].slice(r * size, (r + 1) * size));
      layerOfRow.push(l);
    }
  }

  const groupsShown = nodes.some((n) => n.group !== undefined);
  const top = MARGIN + (groupsShown ? FRAME_TOP : 0);
  const rowWidth = (row: DiagramNode[]) =>
    row.reduce(
      (sum, n, i) =>
        sum + boxWidth(n) + (i === 0 ? 0 : (row[i - 1].group ?? "") === (n.group ?? "") ? GAP_IN_GROUP : GAP_BETWEEN_GROUPS),
      0,
    );
  const widest = Math.max(0, ...rowsOfNodes.map(rowWidth));
  const width = Math.max(widest, 280) + 72;
  const placed = new Map<string, PlacedNode>();
  const rows: PlacedNode[][] = rowsOfNodes.map((row, r) => {
    let x = (width - rowWidth(row)) / 2;
    return row.map((n, i) => {
      if (i > 0) x += (row[i - 1].group ?? "") === (n.group ?? "") ? GAP_IN_GROUP : GAP_BETWEEN_GROUPS;
      const w = boxWidth(n);
      const p: PlacedNode = { node: n, layer: layerOfRow[r], row: r, x, y: top + r * ROW_PITCH, w, colour: colourOf(n) };
      x += w;
      placed.set(n.id, p);
      return p;
    });
  });

  const frames: Layout["frames"] = [];
  if (groupsShown) {
    const boxes = [...placed.values()];
    const frameOf = (members: PlacedNode[]) => {
      const x0 = Math.min(...members.map((p) => p.x)) - FRAME_SIDE;
      const x1 = Math.max(...members.map((p) => p.x + p.w)) + FRAME_SIDE;
      const y0 = Math.min(...members.map((p) => p.y)) - FRAME_TOP;
      const y1 = Math.max(...members.map((p) => p.y + BOX_H)) + FRAME_BOTTOM;
      return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
    };
    for (const g of groupNames) {
      if (g === "") continue;
      const members = boxes.filter((p) => (p.node.group ?? "") === g);
      if (members.length === 0) continue;
      const whole = frameOf(members);
      const overlaps = boxes.some(
        (p) =>
          (p.node.group ?? "") !== g &&
          p.x < whole.x + whole.w &&
          p.x + p.w > whole.x &&
          p.y < whole.y + whole.h &&
          p.y + BOX_H > whole.y,
      );
      const colour = groupIndex.get(g)! % COLOURS;
      if (!overlaps) frames.push({ group: g, colour, ...whole });
      else
        for (const r of [...new Set(members.map((p) => p.row))])
          frames.push({ group: g, colour, ...frameOf(members.filter((p) => p.row === r)) });
    }
  }
  const rowCount = rows.length;
  const height =
    top +
    rowCount * BOX_H +
    Math.max(0, rowCount - 1) * ROW_GAP +
    (groupsShown ? FRAME_BOTTOM : 0) +
    MARGIN +
    (groupNames.length > 1 ? LEGEND : 0);
  return { width, height, placed, rows, kept, edges, groupNames, groupsShown, frames };
}

const one = (v: number) => String(Math.round(v * 10) / 10);

export function drawDiagram(input: DiagramInput, options: DrawOptions = {}): string {
  const prefix = options.idPrefix ?? "dg";
  const layout = layoutDiagram(input);
  const { placed, width, height } = layout;
  // A selection this diagram does not hold (the map filtered it out) leaves the hover to show.
  const focused = [options.selectedId, options.hoveredId].find((id): id is string => !!id && placed.has(id)) ?? null;
  const outgoing = new Set<string>();
  const incoming = new Set<string>();
  if (focused)
    for (const e of layout.edges) {
      if (e.from === focused) outgoing.add(e.to);
      if (e.to === focused) incoming.add(e.from);
    }
  const nodeMark = (id: string) =>
    !focused ? "" : id === focused ? " dg-hl" : outgoing.has(id) ? " dg-out" : incoming.has(id) ? " dg-in" : " dg-dim";

  // An edge without a weight weighs 1; the heaviest edge draws at full width.
  const maxWeight = Math.max(0, ...layout.edges.map((e) => e.weight ?? 1));
  const share = (e: DiagramEdge) => (maxWeight > 0 ? Math.max(0, e.weight ?? 1) / maxWeight : 1);
  const downOut = new Map<string, DiagramEdge[]>();
  const downIn = new Map<string, DiagramEdge[]>();
  for (const e of layout.edges) {
    if (placed.get(e.to)!.row > placed.get(e.from)!.row) {
      (downOut.get(e.from) ?? downOut.set(e.from, []).get(e.from)!).push(e);
      (downIn.get(e.to) ?? downIn.set(e.to, []).get(e.to)!).push(e);
    }
  }
  const centre = (id: string) => placed.get(id)!.x + placed.get(id)!.w / 2;
  const port = (box: PlacedNode, list: DiagramEdge[], edge: DiagramEdge, other: (e: DiagramEdge) => string) => {
    const ordered = [...list].sort((a, b) => centre(other(a)) - centre(other(b)));
    if (ordered.length === 1) return box.x + box.w / 2;
    const i = ordered.indexOf(edge);
    return box.x + box.w * 0.18 + (box.w * 0.64 * i) / (ordered.length - 1);
  };

  const parts: string[] = [];
  parts.push(
    `<svg xmlns="http://www.w3.org/2000/svg" class="md-diagram-svg" viewBox="0 0 ${one(width)} ${one(height)}" ` +
      `width="${one(width)}" height="${one(height)}" role="img" aria-label="${escapeHtml(input.title || "diagram")}">`,
  );
  parts.push("<defs>");
  for (const suffix of ["", "-out", "-in"])
    parts.push(
      `<marker id="${escapeHtml(prefix)}-arrow${suffix}" class="dg-arrow${suffix}" viewBox="0 0 10 10" refX="9" refY="5" ` +
        `markerWidth="7" markerHeight="7" orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 z"/></marker>`,
    );
  parts.push("</defs>");

  for (const f of layout.frames) {
    const label = input.groups.find((g) => g.id === f.group)?.label ?? f.group;
    const lit = !focused || [...placed.values()].some((p) => (p.node.group ?? "") === f.group && nodeMark(p.node.id) !== " dg-dim");
    parts.push(
      `<g class="dg-group dg-c${f.colour}${lit ? "" : " dg-dim"}"><rect x="${one(f.x)}" y="${one(f.y)}" width="${one(f.w)}" ` +
        `height="${one(f.h)}" rx="12"/><text x="${one(f.x + FRAME_SIDE)}" y="${one(f.y + 16)}">${escapeHtml(label)}</text></g>`,
    );
  }

  layout.edges.forEach((e, index) => {
    const a = placed.get(e.from)!;
    const b = placed.get(e.to)!;
    let d: string;
    let back = false;
    if (b.row > a.row) {
      const x1 = port(a, downOut.get(e.from)!, e, (x) => x.to);
      const x2 = port(b, downIn.get(e.to)!, e, (x) => x.from);
      const y1 = a.y + BOX_H;
      const y2 = b.y;
      if (b.row === a.row + 1) {
        const ym = (y1 + y2) / 2;
        d = `M${one(x1)},${one(y1)} C${one(x1)},${one(ym)} ${one(x2)},${one(ym)} ${one(x2)},${one(y2)}`;
      } else {
        const swing = [22, 32, 42][index % 3] * (x2 >= x1 ? 1 : -1);
        const h = y2 - y1;
        d = `M${one(x1)},${one(y1)} C${one(x1 + swing)},${one(y1 + 0.42 * h)} ${one(x2 + swing)},${one(y2 - 0.42 * h)} ${one(x2)},${one(y2)}`;
      }
    } else if (b.row === a.row) {
      const x1 = centre(e.from);
      const x2 = centre(e.to);
      const y = a.y + BOX_H;
      const dip = Math.min(44, Math.max(24, Math.abs(x2 - x1) * 0.18));
      d = `M${one(x1)},${one(y)} C${one(x1)},${one(y + dip)} ${one(x2)},${one(y + dip)} ${one(x2)},${one(y)}`;
    } else {
      back = true;
      const right = centre(e.from) > width / 2;
      const x1 = right ? a.x + a.w : a.x;
      const x2 = right ? b.x + b.w : b.x;
      const y1 = a.y + BOX_H / 2;
      const y2 = b.y + BOX_H / 2;
      const bulge = Math.min(54, Math.max(30, Math.abs(y1 - y2) * 0.22)) * (right ? 1 : -1);
      d = `M${one(x1)},${one(y1)} C${one(x1 + bulge)},${one(y1)} ${one(x2 + bulge)},${one(y2)} ${one(x2)},${one(y2)}`;
    }
    const stroke = (1.2 + 1.8 * Math.sqrt(share(e))).toFixed(1);
    const mark = !focused ? "" : e.from === focused ? " dg-out" : e.to === focused ? " dg-in" : " dg-dim";
    const marker = mark === " dg-out" ? "-arrow-out" : mark === " dg-in" ? "-arrow-in" : "-arrow";
    const tip =
      `${e.from} → ${e.to}` + (e.weight !== undefined ? ` (${e.weight})` : "") + (e.label !== undefined ? `: ${e.label}` : "");
    parts.push(
      `<path class="dg-edge${back ? " dg-back" : ""}${mark}" d="${d}" fill="none" stroke-width="${stroke}" ` +
        `marker-end="url(#${escapeHtml(prefix)}${marker})"><title>${escapeHtml(tip)}</title></path>`,
    );
  });

  for (const p of placed.values()) {
    const n = p.node;
    const tag = n.lang ? langTag(n.lang) : "";
    const tagWidth = tag ? tag.length * 6.5 + 22 : 0;
    const fit = Math.max(8, Math.floor((p.w - 28 - tagWidth) / 7.6));
    const label = n.label.length > fit ? `${n.label.slice(0, fit - 1)}…` : n.label;
    const tip = [
      n.id,
      n.lang ? `(${n.lang})` : "",
      n.size !== undefined ? `${n.size} lines` : "",
      n.files !== undefined ? `${n.files} files` : "",
    ]
      .filter(Boolean)
      .join(", ");
    const classes = `dg-node dg-c${p.colour}${n.role === "test" ? " dg-role-test" : ""}${nodeMark(n.id)}`;
    const sub = subtitle(n);
    parts.push(
      `<g class="${classes}" data-id="${escapeHtml(n.id)}" data-group="${escapeHtml(n.group ?? "")}" ` +
        `data-role="${escapeHtml(n.role ?? "")}" transform="translate(${one(p.x)},${one(p.y)})">` +
        `<title>${escapeHtml(tip)}</title>` +
        `<rect class="dg-card" width="${one(p.w)}" height="${BOX_H}" rx="10"/>` +
        `<rect class="dg-accent" width="4" height="${BOX_H - 16}" x="6" y="8" rx="2"/>` +
        `<text class="dg-label" x="16" y="${sub ? 22 : 31}">${escapeHtml(label)}</text>` +
        (tag ? `<text class="dg-lang" x="${one(p.w - 10)}" y="22" text-anchor="end">${escapeHtml(tag)}</text>` : "") +
        (sub ? `<text class="dg-sub" x="16" y="40">${escapeHtml(sub)}</text>` : "") +
        `</g>`,
    );
  }

  if (layout.groupNames.length > 1) {
    let x = MARGIN;
    const y = height - LEGEND / 2 - 6;
    for (const [i, g] of layout.groupNames.entries()) {
      const label = g === "" ? "—" : (input.groups.find((entry) => entry.id === g)?.label ?? g);
      parts.push(
        `<g class="dg-legend dg-c${i % COLOURS}"><rect x="${one(x)}" y="${one(y - 9)}" width="10" height="10" rx="2"/>` +
          `<text x="${one(x + 14)}" y="${one(y)}">${escapeHtml(label)}</text></g>`,
      );
      x += 14 + label.length * 6.4 + 18;
    }
  }
  parts.push("</svg>");
  return parts.join("");
}
