// A failed agent launch either names a missing agent tool, which the shell offers
// to install, or is a plain failure to show.

import { sentence } from "../lib/vocab/sentence";

export interface AgentMissingDetail {
  engine: string;
  message: string;
  noInstall?: true;
}

export const AGENT_MISSING_EVENT = "brindlemor:agent-missing";

export function reportAgentLaunchFailure(engine: string, error: unknown): void {
  const text = sentence(error);
  const missing = /^\[agent-missing:([a-z0-9_-]+)\]/.exec(text);
  let detail: AgentMissingDetail;
  if (missing) {
    detail = { engine: missing[1], message: text.slice(missing[0].length).trim() };
    console.info(`[agent-cli] ${detail.engine} is not installed: offering its install`);
  } else {
    if (text.trim() === "") return;
    detail = { engine, message: text, noInstall: true };
    console.info(`[agent-cli] ${engine} launch failed: ${text}`);
  }
  window.dispatchEvent(new CustomEvent<AgentMissingDetail>(AGENT_MISSING_EVENT, { detail }));
}
