// The page's two ways to reach the desktop program: invoke a window command and
// listen to a window event. Two carriers exist: the WebKit message handler inside
// the desktop window, and the loopback test transport used by end-to-end tests.
// Every screen imports this module; nothing else talks to a carrier directly.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type EventHandler = (payload: Json) => void;
export type Unlisten = () => void;

interface Carrier {
  send(id: number, name: string, args: Json): void;
  // Resolves once events of that name can reach the page.
  subscribe?(name: string): Promise<void> | void;
}

interface Pending {
  resolve: (value: Json) => void;
  reject: (reason: string) => void;
}

interface WebKitWindow {
  webkit?: { messageHandlers?: { bm?: { postMessage(message: string): void } } };
  __bmReply?: (id: number, ok: boolean, value: Json) => void;
  __bmEvent?: (name: string, payload: Json) => void;
}

const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<EventHandler>>();
// Each page load numbers its calls from its own random start: an answer the window still sends
// to the page before a reload must not resolve a new call that happens to reuse its number.
const firstId = () => Math.floor(Math.random() * 2 ** 31) * 2 ** 20 + 1;
let nextId = firstId();
let carrier: Carrier | null = null;

// Replies and events arrive through these two globals, whichever carrier is used.
function installGlobals(w: WebKitWindow): void {
  w.__bmReply = (id, ok, value) => {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (ok) entry.resolve(value);
    else entry.reject(typeof value === "string" ? value : JSON.stringify(value));
  };
  w.__bmEvent = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`handler of event ${name} failed`, err);
      }
    }
  };
}

function webkitCarrier(w: WebKitWindow): Carrier | null {
  const handler = w.webkit?.messageHandlers?.bm;
  if (!handler) return null;
  return {
    send: (id, name, args) => handler.postMessage(JSON.stringify({ id, name, args })),
    // The window holds some events (deep links given at start) until the page listens.
    subscribe: (name) => handler.postMessage(JSON.stringify({ listen: name })),
  };
}

// The test transport: the page was loaded from 127.0.0.1 with a token in its query.
function loopbackCarrier(w: WebKitWindow, token: string): Carrier {
  const headers = { "Content-Type": "application/json", "X-Brindlemor-Token": token };
  // Calls travel on several connections at once and may arrive out of turn; the page's own
  // number and each call's place let the program take them in the order they were made.
  const page = Math.random().toString(36).slice(2);
  let sent = 0;
  let source: EventSource | null = null;
  let opened: Promise<void> = Promise.resolve();
  // An event sent before the stream is open is lost, so listening waits for it (or its failure).
  const ensureEvents = () => {
    if (source) return opened;
    source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
    const stream = source;
    opened = new Promise<void>((resolve) => {
      stream.addEventListener("open", () => resolve(), { once: true });
      stream.addEventListener("error", () => resolve(), { once: true });
    });
    source.onmessage = (message) => {
      try {
        const { name, payload } = JSON.parse(message.data) as { name: string; payload: Json };
        w.__bmEvent?.(name, payload);
      } catch (err) {
        console.error("event could not be read", err);
      }
    };
    return opened;
  };
  return {
    send(id, name, args) {
      sent += 1;
      fetch("/invoke", { method: "POST", headers, body: JSON.stringify({ name, args, page, seq: sent }) })
        .then(async (response) => {
          if (!response.ok) {
            w.__bmReply?.(id, false, `The desktop program refused the call (${response.status}).`);
            return;
          }
          const body = (await response.json()) as { ok: boolean; value: Json };
          w.__bmReply?.(id, body.ok, body.value);
        })
        .catch((err: unknown) => w.__bmReply?.(id, false, String(err)));
    },
    subscribe: ensureEvents,
  };
}

function currentCarrier(): Carrier {
  if (carrier) return carrier;
  const w = window as unknown as WebKitWindow;
  installGlobals(w);
  const token = new URLSearchParams(window.location.search).get("bmToken");
  carrier = webkitCarrier(w) ?? (token ? loopbackCarrier(w, token) : null);
  if (!carrier) throw new Error("The desktop program cannot be reached from this page.");
  return carrier;
}

/** Invokes a window command; resolves with its JSON result, rejects with its one sentence. */
export function invoke<T = Json>(name: string, args: { [key: string]: Json | undefined } = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let c: Carrier;
    try {
      c = currentCarrier();
    } catch (err) {
      reject((err as Error).message);
      return;
    }
    const id = nextId++;
    pending.set(id, { resolve: resolve as (value: Json) => void, reject });
    // undefined members vanish in JSON, so an absent argument is an absent key.
    c.send(id, name, JSON.parse(JSON.stringify(args)) as Json);
  });
}

/** Listens to a window event; resolves with the function that stops listening. */
export function listen(name: string, handler: EventHandler): Promise<Unlisten> {
  let ready: Promise<void> | void;
  try {
    const c = currentCarrier();
    ready = c.subscribe?.(name);
  } catch (err) {
    return Promise.reject((err as Error).message);
  }
  const wrapper: EventHandler = (payload) => handler(payload);
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(wrapper);
  const stop = () => {
    const current = listeners.get(name);
    if (!current) return;
    current.delete(wrapper);
    if (current.size === 0) listeners.delete(name);
  };
  return Promise.resolve(ready).then(() => stop);
}

/** Forgets the chosen carrier; only tests call this between cases. */
export function resetBridgeForTesting(): void {
  carrier = null;
  nextId = firstId();
  pending.clear();
  listeners.clear();
}
