// The Documents section's pure parts: matching names, a new document's first text and
// the label on the right of a row.

export interface OutlineEntry {
  name: string;
  depth: number;
  modified: number;
  pinned: boolean;
  hasChildren: boolean;
  expiresAt?: number;
}

/** The documents whose names hold the query, any case, and the one named exactly so. */
export function matchDocs(list: OutlineEntry[], query: string): { shown: OutlineEntry[]; exact: OutlineEntry | null } {
  const q = query.trim().toLowerCase();
  if (q === "") return { shown: list, exact: null };
  const shown = list.filter((d) => d.name.toLowerCase().includes(q));
  return { shown, exact: shown.find((d) => d.name.toLowerCase() === q) ?? null };
}

export function newDocText(name: string): string {
  return `# ${name}\n\n`;
}

const DAY = 86_400_000;

/** "kept" for a kept document, else its expiry (soon within two days), else its change time. */
export function docRowLabel(d: OutlineEntry, now: number): { kind: "kept" | "expiry" | "modified"; text: string; soon: boolean } {
  if (d.pinned) return { kind: "kept", text: "", soon: false };
  if (d.expiresAt !== undefined) {
    const days = Math.max(0, Math.ceil((d.expiresAt - now) / DAY));
    return { kind: "expiry", text: `${days}d`, soon: d.expiresAt - now <= 2 * DAY };
  }
  return { kind: "modified", text: new Date(d.modified).toLocaleDateString(), soon: false };
}
