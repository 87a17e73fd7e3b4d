// One board read per project at a time, shared by the screens that ask together; an
// answer stays reusable for a second.
import { subscribe } from "../../api";
import type { HubChange } from "../../api";

const RECENT_MS = 1000;

const underWay = new Map<string, Promise<unknown>>();
const recent = new Map<string, { at: number; value: unknown }>();
let listening = false;

function listen(): void {
  if (listening) return;
  listening = true;
  subscribe("hub-changed", (payload) => forgetBoard((payload as unknown as HubChange).project)).catch(() => {
    listening = false;
  });
}

export function forgetBoard(project: string): void {
  underWay.delete(project);
  recent.delete(project);
}

export function resetSharedBoardForTesting(): void {
  underWay.clear();
  recent.clear();
}

function start<T>(project: string, read: (project: string) => Promise<T>, keep: boolean): Promise<T> {
  const request = read(project);
  underWay.set(project, request);
  request.then(
    (value) => {
      if (underWay.get(project) !== request) return;
      underWay.delete(project);
      if (keep) recent.set(project, { at: Date.now(), value });
    },
    () => {
      if (underWay.get(project) === request) underWay.delete(project);
    },
  );
  return request;
}

export function sharedBoard<T>(project: string, read: (project: string) => Promise<T>): Promise<T> {
  listen();
  const running = underWay.get(project);
  if (running) return running as Promise<T>;
  recent.delete(project);
  return start(project, read, true);
}

export function boardFor<T>(
  project: string,
  read: (project: string) => Promise<T>,
  who = "Board",
  reuseRecent = false,
): Promise<T> {
  listen();
  const running = underWay.get(project);
  if (running) {
    console.info(`[center] reused in-flight api.board(${project}) in ${who} (skipped duplicate read)`);
    return running as Promise<T>;
  }
  const kept = recent.get(project);
  if (reuseRecent && kept && Date.now() - kept.at <= RECENT_MS) {
    console.info(`[center] reused recent api.board(${project}) in ${who} (skipped duplicate read)`);
    return Promise.resolve(kept.value as T);
  }
  return start(project, read, false);
}
