// What the permission sheet shows and allows, from the desktop program's
// permission status and the sheet's own state.

export interface PermissionRow {
  id: string;
  granted: boolean;
  refused: boolean;
}

export interface PermissionStatus {
  macos: boolean;
  reportingAccepted: boolean;
  show: boolean;
  reason: string | null;
  lost: string[];
  rows: PermissionRow[];
  downloadsFallback: string;
}

/** Display order; each id names its words as permission<Id> and permission<Id>Use. */
export const PERMISSION_ORDER = ["fulldisk", "notifications", "accessibility", "screen", "downloads"] as const;
export type PermissionId = (typeof PERMISSION_ORDER)[number];

/** Without these the app cannot finish the sheet. */
export const REQUIRED_PERMISSIONS: readonly PermissionId[] = ["fulldisk"];

/** A row id, "done" while consent is being saved, or null when nothing runs. */
export type Step = PermissionId | "done" | null;

export interface SheetState {
  status: PermissionStatus;
  checked: boolean;
  step: Step;
  saveFailed: boolean;
}

const isText = (value: unknown): value is string => typeof value === "string";

function isKnown(id: string): id is PermissionId {
  return (PERMISSION_ORDER as readonly string[]).includes(id);
}

/** Reads an answer defensively: a missing or mistyped field counts as its empty value. */
export function readStatus(answer: unknown): PermissionStatus {
  const body = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const rows = Array.isArray(body.rows) ? body.rows : [];
  return {
    macos: body.macos === true,
    reportingAccepted: body.reportingAccepted === true,
    show: body.show === true,
    reason: isText(body.reason) ? body.reason : null,
    lost: Array.isArray(body.lost) ? body.lost.filter(isText) : [],
    rows: rows
      .filter((row): row is Record<string, unknown> => typeof row === "object" && row !== null && isText(row.id))
      .map((row) => ({ id: row.id as string, granted: row.granted === true, refused: row.refused === true })),
    downloadsFallback: isText(body.downloadsFallback) ? body.downloadsFallback : "",
  };
}

export function initialSheet(status: PermissionStatus): SheetState {
  return { status, checked: status.reportingAccepted, step: null, saveFailed: false };
}

/** The rows the status lists, in display order; ids the sheet has no words for are left out. */
export function shownRows(status: PermissionStatus): (PermissionRow & { id: PermissionId })[] {
  const known = status.rows.filter((row): row is PermissionRow & { id: PermissionId } => isKnown(row.id));
  return known.sort((a, b) => PERMISSION_ORDER.indexOf(a.id) - PERMISSION_ORDER.indexOf(b.id));
}

export function requiredMissing(status: PermissionStatus): boolean {
  return shownRows(status).some((row) => REQUIRED_PERMISSIONS.includes(row.id) && !row.granted);
}

/** Consent is recorded or agreed to, and nothing required is missing. */
export function canFinish(state: SheetState): boolean {
  return (state.status.reportingAccepted || state.checked) && !requiredMissing(state.status);
}

/** Done, Escape or the backdrop act only when finishing is possible and nothing runs. */
export function finishAllowed(state: SheetState): boolean {
  return state.step === null && canFinish(state);
}

/** With no permissions to ask for and consent already recorded there is nothing to save. */
export function closesWithoutSaving(status: PermissionStatus): boolean {
  return status.rows.length === 0 && status.reportingAccepted;
}

/** The sheet closes once the desktop program has consent and wants the sheet no more. */
export function finishedBy(status: PermissionStatus): boolean {
  return status.reportingAccepted && !status.show;
}

/** Only a platform with permissions to ask for changes underneath the sheet. */
export function polls(state: SheetState): boolean {
  return state.status.rows.length > 0 && state.step === null;
}

export function permissionWordKey(id: PermissionId): string {
  return `permission${id[0].toUpperCase()}${id.slice(1)}`;
}
