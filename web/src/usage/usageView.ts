// The usage-limits view the desktop program answers, read defensively: a field of the
// wrong type counts as absent.
export interface UsageWindowRow {
  label: string;
  leftPercent: number;
  spent: boolean;
  resetsAtMs?: number;
}

export interface UsageAccountRow {
  id: string;
  label: string;
  inUse: boolean;
  status: string;
  leftPercent?: number;
}

export interface UsageRow {
  engine: string;
  title: string;
  status: string;
  leftPercent: number | null;
  resetsAtMs: number | null;
  rank: number;
  subtitle?: string;
  inUse: boolean;
  accounts: UsageAccountRow[];
  windows: UsageWindowRow[];
}

export interface UsageView {
  shown: boolean;
  leadAgent: string | null;
  leadSubtitle?: string;
  status: string;
  leftPercent: number | null;
  resetsAtMs: number | null;
  standIn: string | null;
  rows: UsageRow[];
}

/** The engines that keep accounts of their own, in the order the panel offers them. */
export const ACCOUNT_ENGINES: [string, string][] = [
  ["claude", "Claude"],
  ["codex", "Codex"],
  ["antigravity", "Antigravity"],
  ["grok", "Grok"],
  ["dadi", "Voru"],
];

type Raw = Record<string, unknown>;
const text = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const list = (v: unknown): Raw[] => (Array.isArray(v) ? v.filter((x): x is Raw => typeof x === "object" && x !== null) : []);

export function readUsageView(answer: unknown): UsageView | null {
  if (typeof answer !== "object" || answer === null) return null;
  const raw = answer as Raw;
  return {
    shown: raw.shown === true,
    leadAgent: typeof raw.leadAgent === "string" ? raw.leadAgent : null,
    leadSubtitle: typeof raw.leadSubtitle === "string" ? raw.leadSubtitle : undefined,
    status: text(raw.status),
    leftPercent: num(raw.leftPercent),
    resetsAtMs: num(raw.resetsAtMs),
    standIn: typeof raw.standIn === "string" ? raw.standIn : null,
    rows: list(raw.rows).map((row, i) => ({
      engine: text(row.engine),
      title: text(row.title, text(row.engine)),
      status: text(row.status),
      leftPercent: num(row.leftPercent),
      resetsAtMs: num(row.resetsAtMs),
      rank: num(row.rank) || i + 1,
      subtitle: typeof row.subtitle === "string" ? row.subtitle : undefined,
      inUse: row.inUse === true,
      accounts: list(row.accounts).map((a) => ({
        id: text(a.id),
        label: text(a.label, text(a.id)),
        inUse: a.inUse === true,
        status: text(a.status),
        leftPercent: num(a.leftPercent) ?? undefined,
      })),
      windows: list(row.windows).map((w) => ({
        label: text(w.label),
        leftPercent: num(w.leftPercent) ?? 0,
        spent: w.spent === true,
        resetsAtMs: num(w.resetsAtMs) ?? undefined,
      })),
    })),
  };
}
