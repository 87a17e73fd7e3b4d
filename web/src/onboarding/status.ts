// The onboarding status as the desktop program answers it, which dialog it calls for,
// and the fixed content of the tour and the sandbox demo.
import type { Words } from "../i18n";

export interface FoundProject {
  name: string;
  path: string;
  alreadyAdded: boolean;
}

export interface AgentTool {
  engine: string;
  name: string;
  installed: boolean;
}

export interface OnboardingStatus {
  firstRunDone: boolean;
  tourOpen: boolean;
  discoveredProjects: FoundProject[];
  zor: { ready: boolean; version: string | null; error: string | null };
  agents: AgentTool[];
}

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** The answer with every field in its type; null when it is no status at all. */
export function readStatus(answer: unknown): OnboardingStatus | null {
  if (typeof answer !== "object" || answer === null) return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.firstRunDone !== "boolean") return null;
  const zor = (typeof a.zor === "object" && a.zor !== null ? a.zor : {}) as Record<string, unknown>;
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((e) => typeof e === "object" && e !== null) : []);
  return {
    firstRunDone: a.firstRunDone,
    tourOpen: a.tourOpen === true,
    zor: { ready: zor.ready === true, version: text(zor.version), error: text(zor.error) },
    agents: list(a.agents).map((e) => ({
      engine: text(e.engine) ?? "",
      name: text(e.name) ?? text(e.engine) ?? "",
      installed: e.installed === true,
    })),
    discoveredProjects: list(a.discoveredProjects)
      .filter((e) => typeof e.path === "string")
      .map((e) => ({ name: text(e.name) ?? String(e.path), path: String(e.path), alreadyAdded: e.alreadyAdded === true })),
  };
}

export type Shown = "firstRun" | "tour" | null;

export function shownDialog(status: OnboardingStatus | null): Shown {
  if (!status) return null;
  if (!status.firstRunDone) return "firstRun";
  return status.tourOpen ? "tour" : null;
}

/** The projects that start checked: every one not yet added. */
export function importable(status: OnboardingStatus): string[] {
  return status.discoveredProjects.filter((p) => !p.alreadyAdded).map((p) => p.path);
}

export function primaryLabel(selected: number, words: Words): string {
  if (selected === 0) return words.obStartWithout;
  if (selected === 1 && words.language !== "ko") return words.obImportOne;
  return words.obImportMany(selected);
}

export function companionText(status: OnboardingStatus, words: Words): string {
  if (status.zor.ready) return status.zor.version ?? words.obAvailable;
  return status.zor.error ?? words.obNotInstalled;
}

export interface TourStep {
  id: "mission" | "grading" | "screens" | "hub" | "settings" | "start";
  icon: string;
  title: string;
  body: (words: Words, hasProject: boolean) => string;
}

const plain = (key: string) => (words: Words) => words[key] as string;

export const TOUR_STEPS: readonly TourStep[] = [
  { id: "mission", icon: "missions", title: "tourMissionTitle", body: plain("tourMissionBody") },
  { id: "grading", icon: "prd", title: "tourGradingTitle", body: plain("tourGradingBody") },
  { id: "screens", icon: "screens", title: "tourScreensTitle", body: plain("tourScreensBody") },
  { id: "hub", icon: "channels", title: "tourHubTitle", body: plain("tourHubBody") },
  { id: "settings", icon: "sort", title: "tourSettingsTitle", body: plain("tourSettingsBody") },
  {
    id: "start",
    icon: "app",
    title: "tourStartTitle",
    body: (words, hasProject) => (hasProject ? words.tourStartWithProject : words.tourStartWithout),
  },
];

export type ScenarioId = "customer_inquiry" | "dev_bug";

export interface Scenario {
  id: ScenarioId;
  button: string;
  flow: string;
  seconds: number;
  issue: string;
  mission: string;
  lines: string[]; // word keys
}

export const SCENARIOS: readonly Scenario[] = [
  {
    id: "customer_inquiry",
    button: "obScenarioInquiry",
    flow: "obFlowInquiry",
    seconds: 42,
    issue: "SANDBOX-101",
    mission: "MISSION-SANDBOX-1",
    lines: ["obInquiryNote", "obInquiryDeal", "obInquiryDraft", "obInquiryDone"],
  },
  {
    id: "dev_bug",
    button: "obScenarioBug",
    flow: "obFlowBug",
    seconds: 35,
    issue: "SANDBOX-202",
    mission: "MISSION-SANDBOX-2",
    lines: ["obBugNote", "obBugDraft", "obBugDone"],
  },
];
