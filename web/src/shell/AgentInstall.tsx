// A start that failed because the agent tool is not installed: the screen where the user
// started the work says so and offers the tool's one-click install. The install opens
// its terminal tab (or the vendor's page, when it has no command).
import { useEffect, useState } from "react";
import { AGENT_MISSING_EVENT, api, type AgentMissingDetail } from "../api";
import { useWords } from "../i18n";
import { sentence } from "../lib/vocab/sentence";
import { OPEN_LIVE_SESSION_EVENT } from "../issue/events";

export interface AgentMissing {
  engine: string;
  message: string;
}

const MARK = /^\[agent-missing:([a-z0-9_-]+)\]\s*/;

/** The missing engine and the sentence of a launch failure; null for any other failure. */
export function agentMissingOf(error: unknown): AgentMissing | null {
  const text = sentence(error);
  const found = MARK.exec(text);
  return found ? { engine: found[1], message: text.slice(found[0].length).trim() } : null;
}

/** The failure as the user reads it: the sentence without its mark. */
export function failureText(error: unknown): string {
  return agentMissingOf(error)?.message ?? sentence(error);
}

const NAMES: Record<string, string> = {
  claude: "Claude",
  codex: "Codex",
  antigravity: "Antigravity",
  grok: "Grok",
  dadi: "Voru",
  tav: "TAV",
};
export const engineTitle = (engine: string) => NAMES[engine] ?? engine;

/** Starts the install; its terminal tab opens when it runs in one. */
export function installAgent(project: string, engine: string): Promise<void> {
  console.info(`[agent-cli] installing ${engine}`);
  return api.installAgent<unknown>(project, engine).then((session) => {
    if (typeof session === "string" && session !== "")
      window.dispatchEvent(new CustomEvent(OPEN_LIVE_SESSION_EVENT, { detail: session }));
  });
}

/** The button that installs the engine, with the install's own failure below it. */
export function InstallAgentButton({ project, engine }: { project: string; engine: string }) {
  const words = useWords();
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const press = () => {
    setBusy(true);
    setFailed(null);
    installAgent(project, engine).then(
      () => setBusy(false),
      (err: unknown) => {
        setBusy(false);
        setFailed(sentence(err));
      },
    );
  };
  return (
    <>
      <button type="button" className="install-agent" disabled={busy} onClick={press} data-engine={engine}>
        {busy ? words.installingAgent : words.installAgentNamed(engineTitle(engine))}
      </button>
      {failed && <span role="alert"> {failed}</span>}
    </>
  );
}

/** A start's failure where the user pressed start: its sentence, and the install when the tool is missing. */
export function LaunchFailure({ project, error, className }: { project: string; error: unknown; className?: string }) {
  const missing = agentMissingOf(error);
  if (!missing)
    return (
      <p className={className ?? "notice error"} role="alert" data-testid="launch-failure">
        {sentence(error)}
      </p>
    );
  // The button stands apart from the failure's text, in the look of every button.
  return (
    <div className="launch-failure" role="alert" data-testid="launch-failure">
      <p className={className ?? "notice error"}>{missing.message}</p>
      <InstallAgentButton project={project} engine={missing.engine} />
    </div>
  );
}

/** The window's answer to a missing tool reported by any start (the new tab menu among them). */
export function AgentMissingNotice({ project }: { project: string }) {
  const words = useWords();
  const [shown, setShown] = useState<AgentMissingDetail | null>(null);
  useEffect(() => {
    const seen = (e: Event) => setShown((e as CustomEvent<AgentMissingDetail>).detail);
    window.addEventListener(AGENT_MISSING_EVENT, seen);
    return () => window.removeEventListener(AGENT_MISSING_EVENT, seen);
  }, []);
  if (!shown) return null;
  return (
    <div className="frame-notice agent-missing" role="alert" data-testid="agent-missing">
      {shown.message}{" "}
      {!shown.noInstall && <InstallAgentButton project={project} engine={shown.engine} />}{" "}
      <button type="button" aria-label={words.close} onClick={() => setShown(null)}>
        ×
      </button>
    </div>
  );
}
