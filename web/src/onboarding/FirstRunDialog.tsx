// The first-run dialog: the companion and the agent tools found on this computer, the
// project folders offered for import, and the sandbox demo.
import { useEffect, useRef, useState } from "react";
import { more } from "../api/apiMore";
import type { Words } from "../i18n";
import { agentMark } from "../lib/vocab/agents";
import { Demo } from "./Demo";
import { companionText, importable, primaryLabel, readStatus, type OnboardingStatus } from "./status";
import { isComposing } from "../lib/keys";
import { useFocusTrap } from "../lib/hooks/focusTrap";
import { isEditable } from "../lib/vocab/elements";
import { InstallAgentButton } from "../shell/AgentInstall";

export type FirstRunDialogProps = {
  status: OnboardingStatus;
  words: Words;
  onStatus: (status: OnboardingStatus) => void;
};


export function FirstRunDialog({ status, words, onStatus }: FirstRunDialogProps) {
  const offered = importable(status);
  const offeredKey = status.discoveredProjects.map((p) => `${p.path}|${p.alreadyAdded}`).join("\n");
  const [selected, setSelected] = useState<string[]>(offered);
  const [calling, setCalling] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const callingRef = useRef(false);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, true);

  // A new list of found projects starts again with all of them chosen.
  useEffect(() => setSelected(importable(status)), [offeredKey]); // eslint-disable-line react-hooks/exhaustive-deps

  const complete = (paths: string[]) => {
    if (callingRef.current) return;
    callingRef.current = true;
    setCalling(true);
    setFailure(null);
    more.completeOnboarding(paths).then(
      (answer) => {
        callingRef.current = false;
        setCalling(false);
        const next = readStatus(answer);
        if (next) onStatus(next);
      },
      (err: unknown) => {
        callingRef.current = false;
        setCalling(false);
        setFailure(String(err));
        console.info(`[onboarding] completion failed: ${String(err)}`);
      },
    );
  };

  const completeRef = useRef(complete);
  completeRef.current = complete;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || isComposing(event) || isEditable(event.target) || callingRef.current) return;
      event.preventDefault();
      completeRef.current([]);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const allChosen = offered.length > 0 && offered.every((p) => selected.includes(p));
  const toggle = (path: string) =>
    setSelected((now) => (now.includes(path) ? now.filter((p) => p !== path) : [...now, path]));
  const found = status.discoveredProjects.length > 0;

  return (
    <div className="ob-backdrop">
      <div className="ob-dialog" role="dialog" aria-modal="true" aria-labelledby="ob-title" data-testid="first-run" ref={box}>
        <h2 id="ob-title">{words.obTitle}</h2>
        <p>{offered.length > 0 ? words.obLeadFound : words.obLeadNone}</p>
        <div className="ob-row" data-testid="companion-row">
          <span>{words.obBundled}</span>
          <span className={status.zor.ready ? "ob-ok" : "ob-missing"}>{companionText(status, words)}</span>
        </div>
        <h3>{words.obAgents}</h3>
        <ul className="ob-list">
          {status.agents.map((a) => {
            const mark = agentMark(a.engine);
            return (
              <li key={a.engine} className="ob-row">
                <span>
                  <span className="ob-mark" aria-hidden="true" style={mark.tint ? { color: mark.tint } : undefined}>
                    {mark.mark}
                  </span>{" "}
                  {a.name}
                </span>
                <span className={a.installed ? "ob-ok" : "ob-missing"}>
                  {a.installed ? words.obAvailable : words.obNotInstalled}
                  {!a.installed && (
                    <>
                      {" "}
                      <InstallAgentButton project="" engine={a.engine} />
                    </>
                  )}
                </span>
              </li>
            );
          })}
        </ul>
        {found && (
          <>
            <h3>{words.obProjects}</h3>
            <ul className="ob-list" data-testid="found-projects">
              {status.discoveredProjects.map((p) => (
                <li key={p.path} className="ob-row">
                  <label>
                    <input
                      type="checkbox"
                      disabled={p.alreadyAdded}
                      checked={!p.alreadyAdded && selected.includes(p.path)}
                      onChange={() => toggle(p.path)}
                    />{" "}
                    <span className="ob-name">{p.name}</span> <span className="ob-path">{p.path}</span>
                  </label>
                  {p.alreadyAdded && <span className="ob-missing">{words.obAlreadyAdded}</span>}
                </li>
              ))}
            </ul>
          </>
        )}
        <Demo words={words} />
        {failure !== null && <p role="alert">{words.obFailed(failure)}</p>}
        <div className="ob-foot">
          {offered.length > 0 && (
            <label className="ob-all">
              <input
                type="checkbox"
                checked={allChosen}
                onChange={() => setSelected(allChosen ? [] : offered)}
              />{" "}
              {words.obSelectAll}
            </label>
          )}
          <button type="button" disabled={calling} onClick={() => complete([])}>
            {offered.length > 0 ? words.obSkip : words.obClose}
          </button>
          <button
            type="button"
            className="primary"
            disabled={calling}
            onClick={() => complete(offered.filter((p) => selected.includes(p)))}
          >
            {primaryLabel(offered.filter((p) => selected.includes(p)).length, words)}
          </button>
        </div>
      </div>
    </div>
  );
}
