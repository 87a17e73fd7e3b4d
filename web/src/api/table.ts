// A command table is one string of entries "name[=command][:key,key...]"; each
// entry becomes a method that sends its positional arguments under those keys.
import { invokeCommand, type Args } from "./framework";
import type { Json } from "../shell/bridge";

// Callers name the answer's type they expect: api.homeInfo<HomeInfo>().
export type Method = <T = any>(...args: any[]) => Promise<T>;

export interface Entry {
  method: string;
  command: string;
  keys: string[];
}

/** "createIssue" → "create_issue". */
export function commandName(method: string): string {
  return method.replace(/[A-Z]/g, (capital) => `_${capital.toLowerCase()}`);
}

export function parseTable(table: string): Entry[] {
  return table
    .split(" ")
    .filter((entry) => entry.length > 0)
    .map((entry) => {
      const [head, keyList] = entry.split(":");
      const [method, explicit] = head.split("=");
      return { method, command: explicit ?? commandName(method), keys: keyList ? keyList.split(",") : [] };
    });
}

/** How a missing positional argument travels: left out ("absent") or as JSON null ("null"). */
export type Missing = "absent" | "null";

export function argumentObject(keys: string[], args: unknown[], missing: Missing): Args {
  const out: Args = {};
  keys.forEach((key, i) => {
    const value = args[i];
    if (value === undefined) {
      if (missing === "null") out[key] = null;
    } else {
      out[key] = value as Json;
    }
  });
  return out;
}

export function buildMethods(table: string, missing: Missing): Record<string, Method> {
  const methods: Record<string, Method> = {};
  for (const { method, command, keys } of parseTable(table)) {
    methods[method] = ((...args: unknown[]) => invokeCommand(command, argumentObject(keys, args, missing))) as Method;
  }
  return methods;
}
