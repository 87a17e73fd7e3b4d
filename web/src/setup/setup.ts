// The rules of bringing a project in: the add kinds, the sheet's state, the projects
// folder as the texts show it, where a new project lands, and the default project of
// the mail and calendar screens.
import type { ProjectRow } from "../shell/firstAnswers";

export type AddKind = "folder" | "clone" | "new" | "template";
export type SheetKind = "clone" | "new" | "path";

export interface SheetState {
  kind: SheetKind;
  value: string;
  error: string | null;
  busy: boolean;
}

export const PROJECTS_FOLDER_UNTIL_READ = "~/Brindlemor/projects";

export function openSheet(kind: SheetKind, value = "", error: string | null = null): SheetState {
  return { kind, value, error, busy: false };
}

/** Typing clears the error, except in the path kind, whose text is the error. */
export function typed(sheet: SheetState, value: string): SheetState {
  return { ...sheet, value, error: sheet.kind === "path" ? sheet.error : null };
}

export function canSubmit(sheet: SheetState): boolean {
  return !sheet.busy && sheet.value.trim() !== "";
}

/** "~/Brindlemor/projects//" → "~/Brindlemor/projects/". */
export function folderInTexts(shown: string): string {
  return `${shown.replace(/\/+$/, "")}/`;
}

/** A new project opens on its PRD, a chosen or cloned folder on its board. */
export function landingPage(kind: AddKind): "prd" | "board" {
  return kind === "new" ? "prd" : "board";
}

const ASSISTANT_TAIL = /(^|[\\/])Brindlemor[\\/]+projects[\\/]+assistant[\\/]*$/;

/** The project the mail and calendar screens start on. */
export function defaultProject(projects: readonly ProjectRow[], fallback: string | null): string | null {
  const assistants = projects.filter((p) => p.name === "assistant");
  const home = assistants.find((p) => typeof p.path === "string" && ASSISTANT_TAIL.test(p.path));
  if (home) return home.key;
  if (assistants.length > 0) return assistants[0].key;
  if (fallback && fallback.trim() !== "") return fallback;
  return projects[0]?.key ?? null;
}

export { sentence } from "../lib/vocab/sentence";
