// One list of bots per project for every "Hand to a bot" picker: read while a picker of
// the project is open, dropped when a change to the project's bots is announced.
import { subscribe, type HubChange } from "../api";
import { listBots, type Bot } from "../api/bots";

interface Entry {
  bots: Bot[] | null;
  error: string;
  generation: number;
  users: number;
  open: number;
  listeners: Set<() => void>;
  reading: boolean;
}

const entries = new Map<string, Entry>();
let stopListening: (() => void) | null = null;
let listening = false;

function tell(entry: Entry) {
  for (const listener of entry.listeners) listener();
}

function invalidate(entry: Entry) {
  entry.generation += 1;
  entry.bots = null;
  entry.error = "";
  tell(entry);
}

function readIfNeeded(project: string, entry: Entry) {
  if (entry.open === 0 || entry.bots !== null || entry.error || entry.reading) return;
  entry.reading = true;
  const generation = entry.generation;
  listBots(project).then(
    (bots) => {
      entry.reading = false;
      if (entry.generation === generation) entry.bots = bots;
      tell(entry);
      readIfNeeded(project, entry);
    },
    (err: unknown) => {
      entry.reading = false;
      if (entry.generation === generation) entry.error = String(err);
      tell(entry);
    },
  );
}

function onChange(payload: unknown) {
  const change = payload as HubChange;
  const areas = change.areas ?? [];
  if (areas.length > 0 && !areas.includes("bots") && !areas.includes("")) return;
  for (const [project, entry] of entries)
    if (!change.project || change.project === project) {
      invalidate(entry);
      readIfNeeded(project, entry);
    }
}

/** A picker shown for the project; the returned function takes it away again. */
export function registerPicker(project: string, listener: () => void): () => void {
  let entry = entries.get(project);
  if (!entry) {
    entry = { bots: null, error: "", generation: 0, users: 0, open: 0, listeners: new Set(), reading: false };
    entries.set(project, entry);
    if (!listening) {
      listening = true;
      subscribe("hub-changed", (p) => onChange(p)).then(
        (off) => {
          if (listening) stopListening = off;
          else off();
        },
        () => undefined,
      );
    }
  }
  const mine = entry;
  mine.users += 1;
  mine.listeners.add(listener);
  return () => {
    mine.users -= 1;
    mine.listeners.delete(listener);
    if (mine.users === 0) entries.delete(project);
    if (entries.size === 0 && listening) {
      listening = false;
      stopListening?.();
      stopListening = null;
    }
  };
}

/** A picker of the project opened (true) or closed. */
export function pickerOpened(project: string, open: boolean) {
  const entry = entries.get(project);
  if (!entry) return;
  entry.open = Math.max(0, entry.open + (open ? 1 : -1));
  readIfNeeded(project, entry);
}

export function cachedBots(project: string): { bots: Bot[] | null; error: string } {
  const entry = entries.get(project);
  return entry ? { bots: entry.bots, error: entry.error } : { bots: null, error: "" };
}

/** When the front end drops its caches: lists of closed pickers go. */
export function dropPickerCaches() {
  for (const entry of entries.values())
    if (entry.open === 0 && (entry.bots !== null || entry.error)) invalidate(entry);
}
