// What the shell reads before its first screen: home information, projects,
// hidden pages, the words of the language, the active project's alerts, and the
// board when the board comes first.
import { api, inMainWindow, type HubChange } from "../api";
import { browserLanguages, chooseLanguage, platformToOs, setDeviceOs, wordsFor, type Words } from "../i18n";
import { readStored } from "./storage";

export interface HomeInfo {
  platform?: string;
  language?: string;
  measure?: boolean;
  measureProject?: string;
  measureReal?: boolean;
  measureDesk?: boolean;
  measureLong?: number;
  smoke?: string;
  openAlerts?: boolean;
  [key: string]: unknown;
}

export interface ProjectRow {
  key: string;
  name: string;
  path: string;
  keyPrefix?: string;
}

export interface FirstAnswers {
  info: HomeInfo;
  projects: ProjectRow[];
  hidden: string[] | null;
  words: Words;
  alerts: unknown;
}

export const FIRST_ANSWERS_WAIT_MS = 1500;

// The pages the user hid from the sidebar; none known (every page shows) when they cannot be read.
export function hiddenPages(): Promise<string[] | null> {
  return api.sidebarHiddenPages<string[]>().then(
    (pages) => (Array.isArray(pages) ? pages : null),
    (err: unknown) => {
      console.info(`[sidebar] hidden pages could not be read: ${String(err)}`);
      return null;
    },
  );
}

/** Home information, projects and hidden pages, read together. */
export function readHome(): Promise<{ info: HomeInfo; projects: ProjectRow[]; hidden: string[] | null }> {
  return Promise.all([api.homeInfo<HomeInfo>(), api.projects<ProjectRow[]>(), hiddenPages()]).then(
    ([info, projects, hidden]) => ({ info: info ?? {}, projects: Array.isArray(projects) ? projects : [], hidden }),
  );
}

/** Tells the words which computer to name. */
export function applyHome(info: HomeInfo): void {
  const os = platformToOs(info.platform);
  if (os) setDeviceOs(os);
}

export function chooseActiveProject(info: HomeInfo, projects: ProjectRow[]): string | null {
  const listed = (key: string | null | undefined) => !!key && projects.some((p) => p.key === key);
  const candidates = [info.measure ? info.measureProject : undefined, readStored("project")];
  return candidates.find(listed) ?? projects[0]?.key ?? null;
}

export function boardComesFirst(info: HomeInfo): boolean {
  const stored = readStored("page");
  return Boolean(info.measure) || stored === null || stored === "" || stored === "board";
}

export function languageWords(info: HomeInfo | null): Promise<Words> {
  return wordsFor(chooseLanguage([info?.language, ...browserLanguages()]));
}

interface BoardPreload {
  project: string;
  value: unknown;
  askedAt: number;
  changed: boolean;
}

let preload: BoardPreload | null = null;

export const BOARD_PRELOAD_WATCH_MS = 1500;

export function preloadBoard(project: string): Promise<void> {
  const mine: BoardPreload = { project, value: undefined, askedAt: performance.now(), changed: false };
  const watching = api.onHubChange((change: HubChange) => {
    const all = change.project === "" && (change.areas.length === 0 || change.areas.includes("settings"));
    if (change.project === project || all) mine.changed = true;
  });
  const stopWatching = () => void watching.then((off) => off(), () => undefined);
  return api.board(project).then(
    (value) => {
      mine.value = value;
      preload = mine;
      setTimeout(stopWatching, BOARD_PRELOAD_WATCH_MS);
    },
    (err: unknown) => {
      stopWatching();
      console.info(`[board] not read before the first screen: ${String(err)}`);
    },
  );
}

/** The board screen takes the preload of its project once. */
export function takePreloadedBoard(project: string): BoardPreload | null {
  if (!preload || preload.project !== project) return null;
  const taken = preload;
  preload = null;
  return taken;
}

/** Whether there was a preload to drop. */
export function dropBoardPreload(): boolean {
  const had = preload !== null;
  preload = null;
  return had;
}

export function readFirstAnswers(): Promise<FirstAnswers> {
  return readHome().then(({ info, projects, hidden }) => {
    applyHome(info);
    const project = chooseActiveProject(info, projects);
    const alerts: Promise<unknown> = project
      ? api.pageAlerts<unknown>(project).then(
          (value) => value,
          (err: unknown) => {
            console.info(`[sidebar] page alerts of ${project} not read before the first screen: ${String(err)}`);
            return null;
          },
        )
      : Promise.resolve(null);
    const board = project && boardComesFirst(info) ? preloadBoard(project) : Promise.resolve();
    return Promise.all([languageWords(info), alerts, board]).then(([words, alertsValue]) => ({
      info,
      projects,
      hidden,
      words,
      alerts: alertsValue,
    }));
  });
}

/** The first answers, or null when they fail or take longer than the start-up wait. */
export function firstAnswersInTime(wait = FIRST_ANSWERS_WAIT_MS): Promise<FirstAnswers | null> {
  // The demo outside the main window has nobody to ask.
  if (!inMainWindow()) return Promise.resolve(null);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), wait);
    Promise.resolve().then(readFirstAnswers).then(
      (answers) => {
        clearTimeout(timer);
        resolve(answers);
      },
      (err: unknown) => {
        clearTimeout(timer);
        console.info(`[app] first answers not read: ${String(err)}`);
        resolve(null);
      },
    );
  });
}
