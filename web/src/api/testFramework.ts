// A framework in memory for the command layer's tests: records every call and
// every listener, answers from a table, and delivers events on demand.
import type { EventHandler, Json } from "../shell/bridge";
import type { Args, Framework } from "./framework";

export class MemoryFramework implements Framework {
  calls: { name: string; args: Args }[] = [];
  listeners: { name: string; handler: EventHandler; live: boolean }[] = [];
  answers = new Map<string, (args: Args) => unknown>();
  refuseListen = false;

  invoke(name: string, args: Args): Promise<unknown> {
    this.calls.push({ name, args });
    const answer = this.answers.get(name);
    if (!answer) return Promise.reject(`Command ${name} not found`);
    try {
      return Promise.resolve(answer(args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  listen(name: string, handler: EventHandler): Promise<() => void> {
    if (this.refuseListen) return Promise.reject("no events here");
    const entry = { name, handler, live: true };
    this.listeners.push(entry);
    return Promise.resolve(() => {
      entry.live = false;
    });
  }

  live(name: string): number {
    return this.listeners.filter((l) => l.name === name && l.live).length;
  }

  emit(name: string, payload: unknown): void {
    for (const l of this.listeners) if (l.name === name && l.live) l.handler(payload as Json);
  }
}
