// The fifteen settings the screen offers, with the values the desktop program accepts
// for each, in the order it lists them.
import { LANGUAGES } from "../i18n/language";
import { EFFORT_LEVELS } from "../lib/vocab/agents";
import type { Words } from "../i18n";

export interface SettingRow {
  name: string;
  label: string; // word key
  values: readonly string[];
}

export const SETTING_ROWS: readonly SettingRow[] = [
  { name: "appearance", label: "setAppearance", values: ["system", "light", "dark"] },
  { name: "language", label: "setLanguage", values: ["system", ...LANGUAGES] },
  { name: "alert_sound", label: "setAlertSound", values: ["off", "soft", "medium", "loud"] },
  { name: "alert_voice", label: "setAlertVoice", values: ["arms", "shield", "helmet", "bow"] },
  { name: "mission_effort", label: "setMissionEffort", values: EFFORT_LEVELS },
  { name: "approval", label: "setApproval", values: ["ask", "tools", "all"] },
  { name: "mission_grading", label: "setMissionGrading", values: ["on", "off"] },
  { name: "celebration", label: "setCelebration", values: ["full", "quiet", "off"] },
  { name: "reply_length", label: "setReplyLength", values: ["short", "standard", "detailed"] },
  { name: "mail_dock_badge", label: "setMailDockBadge", values: ["on", "off"] },
  { name: "commit_co_author", label: "setCommitCoAuthor", values: ["on", "off"] },
  { name: "architecture_map", label: "setArchitectureMap", values: ["on", "off"] },
  { name: "ontology_wendrel", label: "setOntologyWendrel", values: ["on", "off"] },
  { name: "retention_days", label: "setRetentionDays", values: ["7", "14", "30", "60", "90", "off"] },
  { name: "tour", label: "setTour", values: [] },
];

export interface SettingsView {
  values: Record<string, string>;
  pendingPermission: { setting: string; value: string; by: string } | null;
}

/** The desktop program's answer, with anything malformed left out. */
export function readView(answer: unknown): SettingsView | null {
  if (typeof answer !== "object" || answer === null) return null;
  const { values, pendingPermission } = answer as { values?: unknown; pendingPermission?: unknown };
  if (typeof values !== "object" || values === null) return null;
  const kept: Record<string, string> = {};
  for (const [name, value] of Object.entries(values)) if (typeof value === "string") kept[name] = value;
  let pending: SettingsView["pendingPermission"] = null;
  if (typeof pendingPermission === "object" && pendingPermission !== null) {
    const p = pendingPermission as Record<string, unknown>;
    if (typeof p.setting === "string" && typeof p.value === "string" && typeof p.by === "string")
      pending = { setting: p.setting, value: p.value, by: p.by };
  }
  return { values: kept, pendingPermission: pending };
}

const VALUE_WORDS: Record<string, string> = {
  system: "valSystem", light: "valLight", dark: "valDark", off: "valOff", on: "valOn", soft: "valSoft",
  medium: "valMedium", loud: "valLoud", arms: "valArms", shield: "valShield", helmet: "valHelmet", bow: "valBow",
  default: "valDefault", low: "valLow", high: "valHigh", xhigh: "valXhigh", max: "valMax", ask: "valAsk",
  tools: "valTools", all: "valAll", full: "valFull", quiet: "valQuiet", short: "valShort", standard: "valStandard",
  detailed: "valDetailed", "open now": "valOpenNow", seen: "valSeen", "not seen yet": "valNotSeen",
};

const languageNames = (() => {
  try {
    return new Intl.DisplayNames(undefined, { type: "language" });
  } catch {
    return null;
  }
})();

/** How a value reads in the screen. */
export function valueText(setting: string, value: string, words: Words): string {
  if (setting === "language" && value !== "system") {
    const own = (() => {
      try {
        return new Intl.DisplayNames([value], { type: "language" }).of(value);
      } catch {
        return undefined;
      }
    })();
    return own ?? languageNames?.of(value) ?? value;
  }
  if (setting === "retention_days") {
    if (value === "off") return words.valKeepAll;
    if (/^\d+$/.test(value)) return words.valDays(value);
  }
  const key = VALUE_WORDS[value];
  return key && typeof words[key] === "string" ? words[key] : value;
}

/** The choices of a row: its values, and the current one when the file holds another. */
export function choicesOf(row: SettingRow, current: string | undefined): string[] {
  const values = [...row.values];
  if (current !== undefined && !values.includes(current)) values.push(current);
  return values;
}
