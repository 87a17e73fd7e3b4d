// A project's agent defaults and the edits of its defaults card.

export interface AgentChoice {
  model?: string;
  effort?: string;
}

export interface AgentDefaults {
  agent?: string;
  agents?: Record<string, AgentChoice>;
}

export const ENGINES: [string, string][] = [
  ["claude", "Claude"], ["codex", "Codex"], ["antigravity", "Antigravity"], ["grok", "Grok"], ["muse", "Voru"], ["tav", "TAV"],
];

/** Sets one agent's entry; an entry with neither model nor effort leaves `agents`. */
export function withChoice(defaults: AgentDefaults, engine: string, choice: AgentChoice): AgentDefaults {
  const model = choice.model?.trim();
  const entry: AgentChoice = {};
  if (model) entry.model = model;
  if (choice.effort && choice.effort !== "default") entry.effort = choice.effort;
  const agents = { ...(defaults.agents ?? {}) };
  if (Object.keys(entry).length === 0) delete agents[engine];
  else agents[engine] = entry;
  const out: AgentDefaults = { ...defaults, agents };
  if (Object.keys(agents).length === 0) delete out.agents;
  return out;
}

/** The agent to start with; none follows the priority. */
export function withAgent(defaults: AgentDefaults, agent: string | null): AgentDefaults {
  const out = { ...defaults };
  if (agent) out.agent = agent;
  else delete out.agent;
  return out;
}

/** Whether a model typed in the field differs from the stored one. */
export function modelChanged(defaults: AgentDefaults, engine: string, typed: string): boolean {
  return typed.trim() !== (defaults.agents?.[engine]?.model ?? "");
}

// Screens that offer agents listen, so a saved default shows everywhere at once.
const listeners = new Set<(project: string) => void>();

export function onDefaultsChanged(listener: (project: string) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export function announceDefaults(project: string): void {
  for (const listener of [...listeners]) listener(project);
}
