// Files dragged within the page, from the desktop, or by the desktop program itself.
import { inMainWindow, subscribe } from "../../api";
import { fileUrlToPath } from "./paths";

/** The page's own drag type; it holds one path. */
export const FILE_DRAG_TYPE = "application/x-brindlemor-file";

const FILE_TYPES = [
  "Files", "public.file-url", "text/uri-list", "application/x-moz-file", "NSFilenamesPboardType",
  "com.apple.pasteboard.promised-file-url", FILE_DRAG_TYPE,
];

export interface OsFileDrag {
  kind: string;
  [key: string]: unknown;
}

const PAGE_EVENT = "brindlemor:os-file-drag";

function asDrag(payload: unknown): OsFileDrag | null {
  return payload && typeof payload === "object" && typeof (payload as OsFileDrag).kind === "string" ? (payload as OsFileDrag) : null;
}

/** The desktop program's file drags over the window; the answer removes the listener. */
export function onOsFileDrag(listener: (drag: OsFileDrag) => void): () => void {
  const onPage = (event: Event) => {
    const drag = asDrag((event as CustomEvent).detail);
    if (drag) listener(drag);
  };
  window.addEventListener(PAGE_EVENT, onPage);
  let stop: (() => void) | null = null;
  let gone = false;
  if (inMainWindow()) {
    subscribe("os-file-drag", (payload) => {
      const drag = asDrag(payload);
      if (drag) listener(drag);
    }).then(
      (off) => (gone ? off() : (stop = off)),
      () => undefined,
    );
  }
  return () => {
    gone = true;
    window.removeEventListener(PAGE_EVENT, onPage);
    stop?.();
  };
}

/** Marks a drag as carrying one of our files; plain-text targets get a line naming it. */
export function markFileDrag(data: DataTransfer, path: string): void {
  try {
    data.setData(FILE_DRAG_TYPE, path);
  } catch {
    // Some targets refuse custom types; the plain text still names the file.
  }
  data.setData("text/plain", `item file ${path}`);
}

export function hasFiles(data: DataTransfer | null | undefined): boolean {
  if (!data) return false;
  if (data.files && data.files.length > 0) return true;
  if ([...(data.types ?? [])].some((t) => FILE_TYPES.includes(t))) return true;
  return [...(data.items ?? [])].some((item) => item.kind === "file");
}

export function droppedFiles(data: DataTransfer): File[] {
  const files = Array.from(data.files ?? []);
  if (files.length > 0) return files;
  return [...(data.items ?? [])]
    .filter((item) => item.kind === "file")
    .map((item) => item.getAsFile())
    .filter((file): file is File => file !== null);
}

const WINDOWS_ABSOLUTE = /^[A-Za-z]:[\\/]/;
const isWindowsPath = (path: string) => WINDOWS_ABSOLUTE.test(path) || path.startsWith("\\\\");

function resolve(path: string, base: string | null): string {
  if (isWindowsPath(path)) return path.replace(/\//g, "\\");
  if (path.startsWith("/") || path.startsWith("~") || !base) return path;
  const separator = isWindowsPath(base) || base.includes("\\") ? "\\" : "/";
  return `${base.replace(/[\\/]+$/, "")}${separator}${path}`;
}

const linesOf = (data: DataTransfer, type: string) =>
  (data.getData(type) || "").split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== "");

/** The paths a drop names: our own type, then file addresses, and only without those the plain text. */
export function droppedPaths(data: DataTransfer, base: string | null): string[] {
  const found: string[] = [...linesOf(data, FILE_DRAG_TYPE)];
  const uris = linesOf(data, "text/uri-list");
  for (const uri of uris.length > 0 ? uris : linesOf(data, "public.file-url")) {
    const path = fileUrlToPath(uri);
    if (path !== null) found.push(path);
  }
  if (found.length === 0) {
    for (const line of linesOf(data, "text/plain")) {
      if (line.startsWith("item file ")) found.push(line.slice("item file ".length).trim());
      else {
        const path = fileUrlToPath(line);
        if (path !== null) found.push(path);
      }
    }
  }
  return [...new Set(found.filter((p) => p !== "").map((p) => resolve(p, base)))];
}
