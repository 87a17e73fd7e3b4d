// Cloning a repository into the projects folder: the running clones as rows with
// their progress, stopped with "×", and failed ones kept with their error until closed.
// The rows live as long as the window, whichever screen shows them.
import { sentence } from "../lib/vocab/sentence";
import { useSyncExternalStore } from "react";
import { api, subscribe } from "../api";
import type { Json } from "../shell/bridge";
import { useWords, type Words } from "../i18n";
import "../i18n/cloneTexts";
import "./clone.css";
import { projectNameFromUrl } from "../lib/vocab/paths";

export type CloneStage = "connecting" | "preparing" | "packing" | "receiving" | "resolving" | "checkingOut";

/** One "clone-progress" event as the window gets it. */
export interface CloneStep {
  id: string;
  stage: CloneStage;
  percent: number | null;
  fraction: number;
}

export interface CloneRow {
  id: string;
  url: string;
  name: string;
  step: CloneStep | null;
  error: string | null;
}

/** The name a row shows: the address's last segment without ".git", else the address. */
export function cloneName(url: string): string {
  return projectNameFromUrl(url) || url;
}

let counter = 0;
/** "clone-" with the time in milliseconds and a counter of this page load. */
export function newCloneId(now = Date.now()): string {
  counter += 1;
  return `clone-${now}-${counter}`;
}

export function cloneStageLabel(words: Words, stage: CloneStage | undefined): string {
  switch (stage) {
    case "preparing":
    case "packing":
      return words.cloneServerPreparing;
    case "receiving":
      return words.cloneReceiving;
    case "resolving":
      return words.cloneResolving;
    case "checkingOut":
      return words.cloneWritingFiles;
    default:
      return words.cloneConnecting;
  }
}

/** The row's status line: the stage and, past connecting, the percent. */
export function cloneStatus(words: Words, step: CloneStep | null): string {
  const label = cloneStageLabel(words, step?.stage);
  return step && step.percent !== null && step.stage !== "connecting" ? `${label} ${step.percent}%` : label;
}

// The store of rows, shared by every mounted list.
let rows: CloneRow[] = [];
const watchers = new Set<() => void>();
let progressOff: Promise<() => void> | null = null;

function setRows(next: CloneRow[]): void {
  rows = next;
  for (const watch of [...watchers]) watch();
  listenWhileRunning();
}

function updateRow(id: string, change: Partial<CloneRow>): void {
  if (!rows.some((row) => row.id === id)) return;
  setRows(rows.map((row) => (row.id === id ? { ...row, ...change } : row)));
}

function readStep(payload: Json): CloneStep | null {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return null;
  const body = payload as Record<string, unknown>;
  if (typeof body.id !== "string" || typeof body.stage !== "string") return null;
  return {
    id: body.id,
    stage: body.stage as CloneStage,
    percent: typeof body.percent === "number" ? body.percent : null,
    fraction: typeof body.fraction === "number" ? body.fraction : 0,
  };
}

// The window listens to "clone-progress" only while a clone is running.
function listenWhileRunning(): void {
  const running = rows.some((row) => row.error === null);
  if (running && !progressOff) {
    progressOff = subscribe("clone-progress", (payload) => {
      const step = readStep(payload);
      if (step) updateRow(step.id, { step });
    });
    progressOff.catch((err: unknown) => {
      console.info(`[project] clone progress is not shown: ${String(err)}`);
      progressOff = null;
    });
  } else if (!running && progressOff) {
    const off = progressOff;
    progressOff = null;
    void off.then((unsubscribe) => unsubscribe(), () => undefined);
  }
}


/**
 * Starts a clone of the trimmed address. Resolves with the new project's key, or null
 * when the clone was stopped (its row is gone) or failed (its row shows the error).
 */
export function startClone(address: string): Promise<string | null> {
  const url = address.trim();
  const id = newCloneId();
  setRows([...rows.filter((row) => row.url !== url), { id, url, name: cloneName(url), step: null, error: null }]);
  return api.cloneProject<string>(id, url).then(
    (key) => {
      setRows(rows.filter((row) => row.id !== id));
      return key;
    },
    (err: unknown) => {
      const text = sentence(err);
      if (text === "") setRows(rows.filter((row) => row.id !== id));
      else updateRow(id, { error: text });
      return null;
    },
  );
}

export function stopClone(id: string): void {
  console.info(`[project] stopping clone ${id}`);
  api.stopClone(id).catch((err: unknown) => console.info(`[project] clone ${id} could not be stopped: ${sentence(err)}`));
}

export function closeCloneRow(id: string): void {
  setRows(rows.filter((row) => row.id !== id));
}

export function useCloneRows(): CloneRow[] {
  return useSyncExternalStore(
    (watch) => {
      watchers.add(watch);
      return () => watchers.delete(watch);
    },
    () => rows,
  );
}

export function resetClonesForTesting(): void {
  rows = [];
  counter = 0;
  const off = progressOff;
  progressOff = null;
  if (off) void off.then((unsubscribe) => unsubscribe(), () => undefined);
}

interface Props {
  /** Opens the add sheet in its clone kind with this address. */
  onFixAddress(url: string): void;
}

/** The clone rows: running ones with their progress, failed ones with their error. */
export function CloneProject({ onFixAddress }: Props) {
  const words = useWords();
  const list = useCloneRows();
  if (list.length === 0) return null;
  return (
    <ul className="clone-rows">
      {list.map((row) =>
        row.error === null ? (
          <li key={row.id} className="clone-row" title={words.cloneRunning}>
            <span className="clone-spinner" aria-hidden="true" />
            <span className="clone-name">{row.name}</span>
            <span className="clone-status">{cloneStatus(words, row.step)}</span>
            <progress max={100} value={row.step ? Math.round(row.step.fraction * 100) : 0} />
            <button type="button" aria-label={words.cloneStop} onClick={() => stopClone(row.id)}>
              ×
            </button>
          </li>
        ) : (
          <li key={row.id} className="clone-row clone-failed" title={row.error}>
            <span className="clone-name">{row.name}</span>
            <span role="alert" className="clone-error">
              {row.error}{" "}
              <a
                href="#"
                onClick={(event) => {
                  event.preventDefault();
                  onFixAddress(row.url);
                }}
              >
                {words.cloneFixAddress}
              </a>
            </span>
            <button type="button" aria-label={words.cloneClose} onClick={() => closeCloneRow(row.id)}>
              ×
            </button>
          </li>
        ),
      )}
    </ul>
  );
}
