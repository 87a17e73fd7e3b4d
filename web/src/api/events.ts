// Window events: one framework listener per event name however many screens
// subscribe, and "hub-changed" payloads made safe before any handler sees them.
import type { EventHandler, Json, Unlisten } from "../shell/bridge";
import { framework } from "./framework";
import { timed } from "../lib/timing/ring";

export interface HubChange {
  project: string;
  areas: string[];
  epoch: number;
  at: number;
}

export function normalizeHubChange(payload: unknown): HubChange {
  const isObject = typeof payload === "object" && payload !== null && !Array.isArray(payload);
  const body = (isObject ? payload : {}) as Record<string, unknown>;
  const areasOk = Array.isArray(body.areas);
  const projectOk = typeof body.project === "string";
  if (areasOk && projectOk) return body as unknown as HubChange;
  console.warn(`[hub] change without areas or project, normalized: ${JSON.stringify(payload)}`);
  return { ...body, project: projectOk ? body.project : "", areas: areasOk ? body.areas : [] } as HubChange;
}

function prepare(name: string, payload: Json): Json {
  return name === "hub-changed" ? (normalizeHubChange(payload) as unknown as Json) : payload;
}

interface RegistryEntry {
  handlers: Set<EventHandler>;
  off: Promise<Unlisten>;
}

const registry = new Map<string, RegistryEntry>();

/** Subscribes through the shared registry; resolves with the function that unsubscribes. */
export function subscribe(name: string, handler: EventHandler): Promise<() => void> {
  const wrapper: EventHandler = (payload) => handler(payload);
  let entry = registry.get(name);
  if (!entry) {
    const handlers = new Set<EventHandler>();
    const off = framework().then((f) =>
      f.listen(name, (payload) => {
        const prepared = prepare(name, payload);
        timed(`${handlers.size} handler(s) of event ${name}`, () => {
          for (const each of [...handlers]) {
            try {
              each(prepared);
            } catch (err) {
              console.error(`[events] a handler of ${name} failed:`, err);
            }
          }
        });
      }),
    );
    const created: RegistryEntry = { handlers, off };
    off.catch(() => {
      if (registry.get(name) === created) registry.delete(name);
    });
    registry.set(name, created);
    entry = created;
  }
  const mine = entry;
  mine.handlers.add(wrapper);
  return mine.off.then(
    () => () => {
      if (!mine.handlers.delete(wrapper)) return;
      if (mine.handlers.size > 0 || registry.get(name) !== mine) return;
      registry.delete(name);
      void mine.off.then((unlisten) => unlisten());
    },
    (err: unknown) => {
      mine.handlers.delete(wrapper);
      throw err;
    },
  );
}

/** A listener of its own (not shared), for the few screens that want one. */
export function listenOwn(name: string, handler: EventHandler): Promise<Unlisten> {
  return framework().then((f) =>
    f.listen(name, (payload) => timed(`handler of event ${name}`, () => handler(prepare(name, payload)))),
  );
}

export function resetEventsForTesting(): void {
  registry.clear();
}
