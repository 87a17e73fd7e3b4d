// The page's named diagnostics events: uncaught errors, the areas opened each day and
// clicks. The program counts them only with the user's consent; none of it may ever
// disturb a screen, so every failure here is at most a console line.
import { api } from "../api";
import type { PageName } from "./pages";

const REPEAT_WINDOW_MS = 600_000;
const REPEAT_KEYS = 256;

/** Sends one event; a failure warns, unless the caller reports errors and must stay quiet. */
export function reportEvent(name: string, quiet = false): Promise<void> {
  return api.reportingEvent(name).then(
    () => undefined,
    (error: unknown) => {
      if (!quiet) console.warn(`[report] ${name} not recorded: ${String(error)}`);
    },
  );
}

// A text key let through at most once in ten minutes.
class RepeatFilter {
  private seen = new Map<string, number>();
  pass(text: string, now: number): boolean {
    const key = text.slice(0, 200);
    const last = this.seen.get(key);
    if (last !== undefined && now - last < REPEAT_WINDOW_MS) return false;
    if (!this.seen.has(key) && this.seen.size >= REPEAT_KEYS) {
      for (const [k, at] of this.seen) if (now - at >= REPEAT_WINDOW_MS) this.seen.delete(k);
      for (const k of this.seen.keys()) {
        if (this.seen.size < REPEAT_KEYS) break;
        this.seen.delete(k);
      }
    }
    this.seen.delete(key);
    this.seen.set(key, now);
    return true;
  }
}

const ERROR_KINDS = ["typeerror", "referenceerror", "rangeerror", "syntaxerror", "aborterror", "networkerror", "error"];

function errorKind(value: unknown): string {
  if (typeof value === "string") return "string";
  if (value instanceof Error || (typeof value === "object" && value !== null && "name" in value)) {
    const name = String((value as { name: unknown }).name).toLowerCase();
    if (ERROR_KINDS.includes(name)) return name;
  }
  return "other";
}

function errorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

const RESIZE_NOTICE = /^(Uncaught )?ResizeObserver loop (completed with undelivered notifications|limit exceeded)/;
const SCRIPT_ERROR = /^(Uncaught )?Script error\.?$/;

let reported = new RepeatFilter();
let notices = new RepeatFilter();

function report(where: "uncaught error" | "unhandled rejection", text: string, kind: string, now: number): void {
  const line = `${where}: ${text.replace(/[\r\n]+/g, " ")}`;
  if (reported.pass(line, now)) {
    const how = where === "uncaught error" ? "uncaught" : "rejection";
    void reportEvent("error.javascript", true);
    void reportEvent(`error.javascript.${how}.${kind}`, true);
  }
  console.error(`[ui] ${line}`);
}

/** One uncaught error or unhandled rejection: reported once in ten minutes, always logged. */
export function reportFailure(where: "uncaught error" | "unhandled rejection", value: unknown, now = Date.now()): void {
  report(where, errorText(value), errorKind(value), now);
}

/** The window's error event: one without an error object is judged by its message. */
export function onWindowError(event: { error?: unknown; message?: string }, now = Date.now()): void {
  if (event.error !== undefined && event.error !== null) {
    reportFailure("uncaught error", event.error, now);
    return;
  }
  const message = event.message ?? "";
  if (RESIZE_NOTICE.test(message)) {
    const text = message.replace(/[\r\n]+/g, " ").slice(0, 200);
    if (notices.pass(text, now)) console.info(`[ui] browser notice, not reported: ${text}`);
    return;
  }
  report("uncaught error", message || "(no message)", SCRIPT_ERROR.test(message) ? "script" : "message", now);
}

// Pages and the area each counts as; pages without one are not reported.
const AREAS: Partial<Record<string, string>> = {
  board: "board",
  workflows: "workflow",
  channels: "channel",
  docs: "doc",
  prd: "doc",
  calendar: "calendar",
  mail: "mail",
  bots: "bots",
  crm: "crm",
  alerts: "hq",
  file: "files",
};

let lastAreaKey = "";

/** "open.<area>" when the page's area differs from the one reported last today. */
export function areaOpened(page: PageName | string, now = new Date()): void {
  const area = AREAS[page];
  if (!area) return;
  const key = `${now.toISOString().slice(0, 10)} ${area}`;
  if (key === lastAreaKey) return;
  lastAreaKey = key;
  console.info(`[report] area opened: open.${area}`);
  void reportEvent(`open.${area}`);
}

const CLICKABLE =
  'button, a, input[type="checkbox"], input[type="radio"], [role="button"], [role="tab"], [role="menuitem"], ' +
  '[role="menuitemcheckbox"], [role="menuitemradio"], [role="option"], [role="switch"], [data-click]';

function clickable(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null;
  const found = target.closest(CLICKABLE);
  if (!found) return null;
  if (found.matches(":disabled") || found.getAttribute("aria-disabled") === "true") return null;
  return found;
}

function inTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLInputElement) return target.type !== "checkbox" && target.type !== "radio";
  return target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;
}

/** Counts "ui.click" for pointer and keyboard clicks on anything clickable. */
export function startClickCounting(root: Document = document): () => void {
  let first = true;
  let skipSynthetic = false;
  const count = (how: "pointer" | "keyboard") => {
    if (first) {
      first = false;
      console.info(`[report] first ui.click of this window counted (${how})`);
    }
    void api.reportingEvent("ui.click").catch(() => undefined);
  };
  const onClick = (event: MouseEvent) => {
    // The click a keyboard press sets off was counted with the key.
    if (skipSynthetic && event.detail === 0) {
      skipSynthetic = false;
      return;
    }
    if (clickable(event.target)) count("pointer");
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    if (event.repeat || event.defaultPrevented || event.isComposing) return;
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if (inTextField(event.target) || !clickable(event.target)) return;
    skipSynthetic = true;
    count("keyboard");
  };
  root.addEventListener("click", onClick, true);
  root.addEventListener("keydown", onKey, true);
  return () => {
    root.removeEventListener("click", onClick, true);
    root.removeEventListener("keydown", onKey, true);
  };
}

/** The window's error listeners and the click counter, started once in the main window. */
export function startDiagnostics(): void {
  window.addEventListener("error", (event) => onWindowError(event));
  window.addEventListener("unhandledrejection", (event) => reportFailure("unhandled rejection", event.reason));
  startClickCounting();
}

export function resetDiagnosticsForTesting(): void {
  lastAreaKey = "";
  reported = new RepeatFilter();
  notices = new RepeatFilter();
}
