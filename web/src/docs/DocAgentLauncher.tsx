// Hands an open document to an agent as a mission: pick an engine, say what to do; any
// unsaved edit is saved first.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { startMissionFromDoc } from "../api/docs";
import { useWords } from "../i18n";
import "../i18n/docsTexts";
import { useDismiss, useFocusTrap, within } from "../lib/hooks";
import { isComposing } from "../lib/keys";
import { sentence } from "../lib/vocab/sentence";
import { useAgentChoice } from "../missions/useAgentChoice";

export const DOC_AGENT_ENGINES: readonly [string, string][] = [
  ["claude", "Claude"],
  ["codex", "Codex"],
  ["antigravity", "Antigravity"],
  ["grok", "Grok"],
  ["muse", "Voru"],
  ["tav", "TAV"],
];

export interface DocAgentLauncherProps {
  project: string;
  doc: string;
  /** Given while the document is edited: resolves once the edit is saved. */
  flushDraft?: () => Promise<void>;
}

type Outcome = { text: string; failed: boolean } | null;

export function DocAgentLauncher({ project, doc, flushDraft }: DocAgentLauncherProps) {
  const words = useWords();
  const choice = useAgentChoice(project);
  const [engine, setEngine] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [prompt, setPrompt] = useState("");
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const form = useRef<HTMLFormElement | null>(null);
  const area = useRef<HTMLTextAreaElement | null>(null);
  const running = useRef(false);
  const chosen = engine ?? choice.agent;

  useFocusTrap(form, open, button.current);
  useEffect(() => {
    if (open) area.current?.focus();
  }, [open]);

  // Another document closes the popover and forgets the last outcome.
  useEffect(() => {
    setOpen(false);
    setOutcome(null);
  }, [project, doc]);

  useDismiss(open, (target) => within(target, box), () => setOpen(false), {
    capture: true,
    onEscape: () => {
      console.info(`[doc] agent picker closed by Escape for "${doc}"`);
      button.current?.focus();
    },
  });

  const submit = async () => {
    const asked = prompt.trim();
    if (!asked || running.current) {
      area.current?.focus();
      return;
    }
    running.current = true;
    setBusy(true);
    setOutcome(null);
    try {
      if (flushDraft) await flushDraft();
      const mission = await startMissionFromDoc(project, doc, asked, chosen);
      const ticket = mission.ticket ? String(mission.ticket) : `#${mission.id}`;
      console.info(`[doc] mission ${ticket} started from "${doc}" with ${chosen} (${asked.length} chars)`);
      setOutcome({ text: words.agentStarted(ticket), failed: false });
      setPrompt("");
      setOpen(false);
    } catch (err) {
      const text = sentence(err);
      console.warn(`[doc] mission from "${doc}" failed: ${text}`);
      setOutcome({ text, failed: true });
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void submit();
  };
  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || !(event.ctrlKey || event.metaKey) || event.altKey || isComposing(event)) return;
    event.preventDefault();
    void submit();
  };

  return (
    <div className="doc-agent" ref={box}>
      <button
        ref={button}
        type="button"
        className="doc-agent-button"
        data-testid={`doc-agent-${doc}`}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => {
          setOpen(!open);
          setOutcome(null);
        }}
      >
        {words.agentAsk}
      </button>
      {open && (
        <form
          ref={form}
          className={words.rightToLeft ? "doc-agent-pop rtl" : "doc-agent-pop"}
          role="dialog"
          aria-label={words.agentAsk}
          onSubmit={onSubmit}
        >
          <div className="doc-agent-head">
            <span className="doc-agent-chip" title={doc}>
              [[{doc}]]
            </span>
            <select
                aria-label={words.agentLabel}
                value={chosen}
                disabled={busy}
                onChange={(event) => setEngine(event.target.value)}
              >
                {DOC_AGENT_ENGINES.map(([value, name]) => (
                  <option key={value} value={value}>
                    {name}
                  </option>
                ))}
              </select>
          </div>
          <textarea
            ref={area}
            rows={3}
            placeholder={words.agentPrompt}
            aria-label={words.agentPrompt}
            value={prompt}
            disabled={busy}
            onChange={(event) => setPrompt(event.target.value)}
            onKeyDown={onKey}
          />
          <div className="doc-agent-actions">
            <button type="button" disabled={busy} onClick={() => setOpen(false)}>
              {words.agentCancel}
            </button>
            <button type="submit" className="primary" disabled={busy || !prompt.trim()}>
              {busy ? (
                <>
                  <span className="doc-spinner" aria-hidden="true" />
                  {words.agentStarting}
                </>
              ) : (
                words.agentStart
              )}
            </button>
          </div>
        </form>
      )}
      {outcome && (
        <span className={outcome.failed ? "doc-agent-outcome failed" : "doc-agent-outcome"} role={outcome.failed ? "alert" : "status"}>
          {outcome.text}
        </span>
      )}
    </div>
  );
}
