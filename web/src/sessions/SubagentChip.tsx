// The chip above a session that lists the subagents its agent started: a summary, and on
// hover or click their rows with state, run time and last steps.
import { useEffect, useRef, useState } from "react";
import { stopSubagents, subagents } from "../api/conversations";
import { copyToClipboard } from "../lib/clipboard";
import { sentence } from "../lib/vocab/sentence";
import { elapsedText, isRunning, subagentName, subagentRows, subagentSummary, type Subagent, type SubagentState } from "./model";

export const SUBAGENT_POLL_MS = 3000;

type Words = Record<string, string> & { subRunning(count: number): string };

const STATE_WORD: Record<SubagentState, string> = {
  working: "subWorking",
  asking: "subAsking",
  done: "subDone",
  stopped: "subStopped",
};

export function SubagentChip({ ipc, transcript, words }: { ipc: string; transcript: string | null; words: Words }) {
  const [rows, setRows] = useState<Subagent[]>([]);
  const [cleared, setCleared] = useState<ReadonlySet<string>>(new Set());
  const [open, setOpen] = useState(false);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [command, setCommand] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    const read = () => {
      if (document.visibilityState === "hidden") return;
      subagents(ipc, transcript).then(
        (answer) => live && setRows(subagentRows(answer)),
        (err: unknown) => console.info(`[sessions] subagents of ${ipc} not read: ${sentence(err)}`),
      );
    };
    read();
    const timer = setInterval(read, SUBAGENT_POLL_MS);
    window.addEventListener("focus", read);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener("focus", read);
    };
  }, [ipc, transcript]);

  useEffect(() => {
    if (!open) return;
    const key = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    const click = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("keydown", key);
    window.addEventListener("mousedown", click);
    return () => {
      window.removeEventListener("keydown", key);
      window.removeEventListener("mousedown", click);
    };
  }, [open]);

  // The stopped ones show as stopped at once; the next read confirms it.
  const stopAll = () => {
    const ids = rows.filter(isRunning).map((r) => r.id);
    setFailure(null);
    stopSubagents(ipc, ids).then(
      () => setRows((now) => subagentRows(now.map((r) => (ids.includes(r.id) ? { ...r, state: "stopped" } : r)))),
      (err: unknown) => setFailure(sentence(err)),
    );
  };

  const shown = rows.filter((r) => !(cleared.has(r.id) && !isRunning(r)));
  const summary = subagentSummary(shown);
  if (!summary) return null;
  const label = summary.running > 0 ? words.subRunning(summary.running) : `${words[STATE_WORD[summary.state]]} ${summary.total}`;

  return (
    <div className="subagent-chip" ref={box} data-testid="subagent-chip" onMouseEnter={() => setOpen(true)}>
      <button type="button" aria-expanded={open} onClick={() => setOpen(true)}>
        <span className="subagent-dot" data-state={summary.state} /> {label}
      </button>
      {open && (
        <div className="subagent-list" role="dialog" aria-label={words.subList}>
          <ul>
            {shown.map((row) => (
              <li key={row.id} data-testid={`subagent-${row.id}`} data-state={row.state}>
                <button
                  type="button"
                  className="subagent-row"
                  disabled={row.steps.length === 0}
                  aria-expanded={row.steps.length > 0 ? expanded === row.id : undefined}
                  onClick={() => setExpanded((e) => (e === row.id ? null : row.id))}
                >
                  <span className="subagent-dot" data-state={row.state} />
                  <span className="subagent-name" title={row.title || row.type}>
                    {subagentName(row)}
                  </span>
                  <span className="subagent-time">{elapsedText(row.elapsed)}</span>
                  <span className="subagent-state">{words[STATE_WORD[row.state]]}</span>
                </button>
                {expanded === row.id && (
                  <ol className="subagent-steps">
                    {row.steps.map((step, i) => {
                      const full = row.stepCommands?.[i] ?? null;
                      return (
                        <li key={i}>
                          {full ? (
                            <button type="button" className="subagent-step" onClick={() => setCommand(full)}>
                              {step}
                            </button>
                          ) : (
                            step
                          )}
                        </li>
                      );
                    })}
                  </ol>
                )}
              </li>
            ))}
          </ul>
          {failure && (
            <p className="notice error" role="alert">
              {failure}
            </p>
          )}
          {shown.some(isRunning) && (
            <button type="button" onClick={stopAll}>
              {words.subStopAll}
            </button>
          )}
          {shown.some((r) => !isRunning(r)) && (
            <button
              type="button"
              onClick={() => setCleared(new Set([...cleared, ...shown.filter((r) => !isRunning(r)).map((r) => r.id)]))}
            >
              {words.subClearFinished}
            </button>
          )}
        </div>
      )}
      {command !== null && (
        <div className="subagent-command" role="dialog" aria-label={words.subCommand}>
          <h3>{words.subCommand}</h3>
          <pre>{command}</pre>
          <button
            type="button"
            onClick={() => void copyToClipboard(command, "command").then((done) => setCopied(done))}
          >
            {copied ? words.subCopied : words.subCopy}
          </button>
          <button
            type="button"
            onClick={() => {
              setCommand(null);
              setCopied(false);
            }}
          >
            {words.subClose}
          </button>
        </div>
      )}
    </div>
  );
}
