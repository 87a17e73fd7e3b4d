// The page's command surface. `api` holds the commands every page needs from the
// start; the pages' commands join it on first need, and `more` (apiMore) holds
// what only a few screens use. Screens never call a command by its window name.
import type { EventHandler } from "../shell/bridge";
import { detectMainWindow } from "./framework";
import { subscribe, resetEventsForTesting, type HubChange } from "./events";
import { buildMethods, type Method } from "./table";

export { imageType } from "./bytes";
export { normalizeHubChange, subscribe, type HubChange } from "./events";
export { AGENT_MISSING_EVENT, reportAgentLaunchFailure, type AgentMissingDetail } from "./launch";
export type { Method } from "./table";

export const MAIN_TABLE =
  "homeInfo collectUiGarbage:clearUndo projects addProjectFolder:path pickFolder:title,accept board:project archivedIssues:project,limit,assignee dismissIssues:project,ids restoreIssues:project,ids setIssueStatus:project,id,status createIssue:project,title,body,files setBoardFilter:filter,assignee worktrees:project reportingEvent:name mailUnreadCount sidebarHiddenPages setSidebarHiddenPages:pages pageAlerts:project setAppBadge:count calendarEvents:from,to sleepingSessions:path sessions startSession:project,engine,directory installAgent:project,engine endSession:id";

export type Api = Record<string, Method> & {
  onHubChange(handler: (change: HubChange) => void): Promise<() => void>;
};

function onHubChange(handler: (change: HubChange) => void): Promise<() => void> {
  return subscribe("hub-changed", handler as unknown as EventHandler);
}

let mainWindow = false;
let target: Record<string, unknown> = {};
let join: Promise<void> | null = null;
let joinCompleted = false;
let waitingLogged = new Set<string>();

export let api: Api = {} as Api;

export function inMainWindow(): boolean {
  return mainWindow;
}

/** Merges the pages' commands into `api` once; later calls share the first promise. */
export function joinPageCommands(): Promise<void> {
  if (!mainWindow) return Promise.resolve();
  join ??= import("./apiPages").then((chunk) => {
    Object.assign(target, chunk.pageCommands());
  });
  return join;
}

function waitingMethod(name: string): Method {
  return (...args: unknown[]) => {
    if (!waitingLogged.has(name)) {
      waitingLogged.add(name);
      console.info(`[api] ${name} asked before the pages' commands were joined: it waits for them`);
    }
    return joinPageCommands().then(() => {
      joinCompleted = true;
      const method = target[name];
      if (typeof method !== "function") throw new Error(`the command ${name} is unknown`);
      return (method as Method)(...args);
    });
  };
}

function setUp(main: boolean): void {
  mainWindow = main;
  join = null;
  joinCompleted = false;
  waitingLogged = new Set();
  resetEventsForTesting();
  if (!main) {
    target = {};
    api = target as Api;
    return;
  }
  target = { ...buildMethods(MAIN_TABLE, "absent"), onHubChange };
  api = new Proxy(target, {
    get(object, property, receiver) {
      if (
        Object.prototype.hasOwnProperty.call(object, property) ||
        typeof property !== "string" ||
        property === "then" ||
        property === "toJSON" ||
        !/^[a-z][A-Za-z0-9]*$/.test(property) ||
        joinCompleted
      ) {
        return Reflect.get(object, property, receiver);
      }
      return waitingMethod(property);
    },
  }) as Api;
}

/** Called once when the main chunk starts. */
export function setUpApi(): void {
  setUp(detectMainWindow());
}

export function setUpApiForTesting(main: boolean): void {
  setUp(main);
}
