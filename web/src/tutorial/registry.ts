// Which quick guides exist, which the user closed (kept in local storage), which page
// shows which guide, and which of the guides asking for the screen may show.

export const FEATURE_TUTORIAL_IDS = [
  "board", "missions", "newMission", "sessions", "channels", "docs", "prd", "workflows", "bots", "crm", "calendar",
  "mail", "data", "vault", "hq", "mcp", "stats", "files", "archmap", "browser", "rightFiles", "rightScreens",
  "rightChanges", "rightWork", "settings", "templates", "search", "chatSearch", "thread", "issue", "missionCard",
] as const;

export type TutorialId = (typeof FEATURE_TUTORIAL_IDS)[number];
export type TutorialPane = "center" | "right" | "side";

export const FEATURE_TUTORIAL_STORAGE_KEY = "brindlemor.featureTutorials.v1";

const IDS = new Set<string>(FEATURE_TUTORIAL_IDS);
const listeners = new Set<() => void>();
// Dismissal lives in storage, so readers see a change through a counter bumped on every notice.
let version = 0;
const notify = () => {
  version++;
  for (const listener of [...listeners]) listener();
};

/** Changes on every registry notice; a snapshot for `useSyncExternalStore`. */
export const tutorialRegistryVersion = () => version;

/** The closed guides; unreadable storage or content counts as none. */
export function readDismissedTutorials(): Set<TutorialId> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(FEATURE_TUTORIAL_STORAGE_KEY) ?? "[]");
    if (!Array.isArray(value)) return new Set();
    return new Set(value.filter((v): v is TutorialId => typeof v === "string" && IDS.has(v)));
  } catch {
    return new Set();
  }
}

function save(set: Set<TutorialId>): void {
  try {
    if (set.size === 0) localStorage.removeItem(FEATURE_TUTORIAL_STORAGE_KEY);
    else localStorage.setItem(FEATURE_TUTORIAL_STORAGE_KEY, JSON.stringify([...set]));
  } catch {
    // A full or disabled storage only forgets the choice.
  }
}

export function isTutorialDismissed(id: TutorialId): boolean {
  return readDismissedTutorials().has(id);
}

export function dismissTutorial(id: TutorialId): Set<TutorialId> {
  const set = readDismissedTutorials();
  set.add(id);
  save(set);
  console.info(`[tutorial] dismissed ${id}`);
  notify();
  return set;
}

export function reopenTutorial(id: TutorialId): void {
  const set = readDismissedTutorials();
  set.delete(id);
  save(set);
  console.info(`[tutorial] replayed ${id}`);
  notify();
}

export function resetAllTutorials(): void {
  save(new Set());
  console.info("[tutorial] reset all");
  notify();
}

export function subscribeFeatureTutorials(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const SAME_NAME = new Set(["board", "missions", "newMission", "sessions", "channels", "docs", "prd", "workflows", "bots", "crm", "calendar", "mail", "mcp", "stats", "archmap"]);

/** The guide of a center page; `tab` is the open bar tab and whether it is a session's. */
export function resolveFeatureTutorialId(page: string, tab: { session: boolean } | null): TutorialId | null {
  if (SAME_NAME.has(page)) return page as TutorialId;
  if (page === "db" || page === "data") return "data";
  if (page === "info" || page === "vault") return "vault";
  if (page === "alerts") return "hq";
  if (page === "file" || page === "diff") return "files";
  if (page === "tab") return tab ? (tab.session ? "sessions" : "browser") : null;
  return null;
}

const RIGHT_MODE_GUIDES: Record<string, TutorialId> = {
  files: "rightFiles", screens: "rightScreens", changes: "rightChanges", work: "rightWork", info: "vault",
};

/** The guide of the right pane in a mode. */
export function rightPaneTutorialId(mode: string): TutorialId | null {
  return RIGHT_MODE_GUIDES[mode] ?? null;
}

/** The anchor of step `n` (1 to 3) of a guide. */
export const stepAnchor = (id: TutorialId, n: number) => `${id}.${n}`;

const NBSP = "\u00a0";

/** Keeps "+ New issue" and "a · b" from breaking inside a step's text. */
export function keepControlsWhole(text: string): string {
  return text
    .replace(/(^|\s)\+ (\S+) (\S+)/g, (_m, lead: string, a: string, b: string) => `${lead}+${NBSP}${a}${NBSP}${b}`)
    .replaceAll(" · ", `${NBSP}·${NBSP}`);
}

// Claims: every card that wants to show holds one; per pane the newest wins, and the
// pane the user last acted in goes first.
const claims = new Map<number, { pane: TutorialPane; id: TutorialId }>();
let nextClaim = 1;
let acted: TutorialPane = "center";
let listening = false;
let heldBack = true;
let spotlights = 0;

function paneOf(target: EventTarget | null): TutorialPane {
  const el = target instanceof Element ? target : null;
  if (el?.closest('[data-testid="right-pane"]')) return "right";
  if (el?.closest(".sidebar-menu, .sidebar-pages")) return "side";
  return "center";
}

export function markActedPane(pane: TutorialPane): void {
  if (pane === acted) return;
  acted = pane;
  if (claims.size > 1) console.info(`[tutorial] acted in ${pane}: its guide comes first`);
  notify();
}

function listen(): void {
  if (listening || typeof document === "undefined") return;
  listening = true;
  // A press takes effect when it ends: a card appearing on pointer-down would move the
  // pane's content under the pointer, and the press would land on something else.
  document.addEventListener(
    "pointerdown",
    (e) => {
      const pane = paneOf(e.target);
      const done = () => {
        document.removeEventListener("pointerup", done, true);
        document.removeEventListener("pointercancel", done, true);
        setTimeout(() => markActedPane(pane), 0);
      };
      document.addEventListener("pointerup", done, true);
      document.addEventListener("pointercancel", done, true);
    },
    true,
  );
  document.addEventListener("click", (e) => markActedPane(paneOf(e.target)), true);
}
// From the start, not from the first claim: a press that lands before any card has
// claimed its turn still says which pane the user is in.
listen();

function paneOrder(): TutorialPane[] {
  return [acted, ...(["center", "right", "side"] as TutorialPane[]).filter((p) => p !== acted)];
}

export function claimTutorial(pane: TutorialPane, id: TutorialId): { claim: number; release(): void } {
  listen();
  const claim = nextClaim++;
  claims.set(claim, { pane, id });
  notify();
  return {
    claim,
    release: () => {
      if (claims.delete(claim)) notify();
    },
  };
}

/** The claim that shows now, or none. */
export function winningClaim(): number | null {
  for (const pane of paneOrder()) {
    let newest: number | null = null;
    for (const [n, c] of claims) if (c.pane === pane && (newest === null || n > newest)) newest = n;
    if (newest !== null) return newest;
  }
  return null;
}

/** Whether a card of `pane` may show before its claim is known. */
export function mayShowBeforeClaim(pane: TutorialPane): boolean {
  const order = paneOrder();
  const ahead = order.slice(0, order.indexOf(pane));
  return ![...claims.values()].some((c) => ahead.includes(c.pane));
}

export function tutorialsHeldBack(): boolean {
  return heldBack;
}

export function holdBackTutorials(value: boolean): void {
  if (value === heldBack) return;
  heldBack = value;
  console.info(value ? "[tutorial] guides held back" : "[tutorial] guides allowed");
  notify();
}

/** Counts an open spotlight; returns the function that ends it. */
export function enterSpotlight(): () => void {
  spotlights++;
  if (spotlights === 1) console.info("[tutorial] spotlight overlay entered");
  notify();
  let left = false;
  return () => {
    if (left) return;
    left = true;
    spotlights--;
    if (spotlights === 0) console.info("[tutorial] spotlight overlay left");
    notify();
  };
}

export function spotlightOpen(): boolean {
  return spotlights > 0;
}
