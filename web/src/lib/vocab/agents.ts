// Agent engines and how every screen names and marks an agent.

export interface Engine {
  id: string;
  name: string;
}

export const ENGINES: readonly Engine[] = [
  { id: "claude", name: "Claude" },
  { id: "codex", name: "Codex" },
  { id: "antigravity", name: "Antigravity" },
  { id: "grok", name: "Grok" },
  { id: "dadi", name: "Voru" },
  { id: "tav", name: "TAV" },
];

export const BOARD_STATUSES = ["todo", "waiting", "doing", "review", "done"] as const;
export const BOARD_FILTERS = ["all", "mine", "suggested"] as const;
export const EFFORT_LEVELS = ["default", "low", "medium", "high", "xhigh", "max"] as const;
export const HISTORY_STALE_DAYS = [30, 90, 180] as const;

// Tints are the page's colour tokens where the engine has one.
const MARKS: Record<string, { mark: string; tint: string }> = {
  claude: { mark: "Cl", tint: "var(--claude)" },
  codex: { mark: "Cx", tint: "var(--codex)" },
  antigravity: { mark: "An", tint: "var(--link)" },
  grok: { mark: "Gr", tint: "var(--text)" },
  dadi: { mark: "Mu", tint: "mediumslateblue" },
  tav: { mark: "Ta", tint: "seagreen" },
};

/** The engine whose id is the name, or begins it followed by a blank or "-". */
export function engineOf(name: string): Engine | null {
  const lower = name.trim().toLowerCase();
  return ENGINES.find((e) => lower === e.id || lower.startsWith(`${e.id} `) || lower.startsWith(`${e.id}-`)) ?? null;
}

export interface AgentMark {
  kind: string | null; // the engine id, or null for any other name
  mark: string;
  tint: string | null;
}

export function agentMark(name: string): AgentMark {
  const engine = engineOf(name);
  if (engine) return { kind: engine.id, ...MARKS[engine.id] };
  const letters = [...name.replace(/\s+/g, "")].slice(0, 2);
  if (letters.length === 0) return { kind: null, mark: "?", tint: null };
  return { kind: null, mark: letters[0].toUpperCase() + (letters[1] ?? ""), tint: null };
}

/** What follows the engine id in an engine-named agent, without leading blanks or dashes. */
export function agentSuffix(name: string): string {
  const trimmed = name.trim();
  const engine = engineOf(trimmed);
  if (!engine) return "";
  return trimmed.slice(engine.id.length).replace(/^[\s-]+/, "");
}

/** «claude-1a2b» reads «Claude 1A2B»; names of no engine stay as they are. */
export function agentDisplayName(name: string): string {
  const engine = engineOf(name);
  if (!engine) return name;
  const rest = agentSuffix(name);
  if (rest === "") return engine.name;
  return `${engine.name} ${/^[0-9a-f]{2,8}$/i.test(rest) ? rest.toUpperCase() : rest}`;
}

export function engineName(id: string): string {
  return ENGINES.find((e) => e.id === id)?.name ?? id;
}
