// A workflow that polls on a short clock: the trigger that would run it only on a
// change, and the button that hands it over.
import { useEffect, useState } from "react";
import { invokeCommand } from "../api/framework";
import type { Words } from "../i18n";
import type { Json } from "../shell/bridge";

export interface WatchHintRecord {
  workflow: number;
  source: string;
  refs?: string[];
  minutes: number;
  watch: Json;
}

export function hintSource(words: Words, hint: WatchHintRecord): string {
  if (hint.source === "refs") return words.wfHintBranch((hint.refs ?? []).join(", "));
  if (hint.source === "github") return words.wfHintGithub;
  if (hint.source === "probe") return words.wfHintProbe;
  return words.wfHintFiles;
}

export function WatchHint({ words, project, workflowId, onMoved }: {
  words: Words; project: string; workflowId: number; onMoved(name: string): void;
}) {
  const [hint, setHint] = useState<WatchHintRecord | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    (invokeCommand("workflow_watch_hints", { project }) as Promise<WatchHintRecord[]>).then(
      (hints) => !gone && setHint(hints.find((h) => h.workflow === workflowId) ?? null),
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [project, workflowId]);
  if (!hint) return null;
  const switchOver = () =>
    (invokeCommand("workflow_to_bot", { project, workflowId, name: null, watch: hint.watch }) as Promise<{ name: string }>).then(
      (bot) => onMoved(bot.name),
      (err: unknown) => setError(String(err)),
    );
  return (
    <div className="wf-hint">
      <span>{words.wfHint(hint.minutes, hintSource(words, hint))}</span>
      <button onClick={switchOver}>{words.wfSwitchToTrigger}</button>
      {error && <span role="alert">{error}</span>}
    </div>
  );
}
