// Path rules shared by the screens: comparing, quoting for a shell, and reading file
// addresses.

const WINDOWS_ABSOLUTE = /^[A-Za-z]:[\\/]/;

function isWindowsPath(path: string): boolean {
  return WINDOWS_ABSOLUTE.test(path) || path.startsWith("\\\\");
}

/** A path as a shell reads it: bare when plain, else quoted the way its system quotes. */
export function shellQuote(path: string): string {
  const clean = path.replace(/[\x00-\x1f\x7f]/g, "");
  if (isWindowsPath(clean)) {
    const back = clean.replace(/\//g, "\\");
    if (/^[A-Za-z0-9._\\:@+-]+$/.test(back)) return back;
    const inner = back.replace(/"/g, '\\"').replace(/(\\+)$/, "$1$1");
    return `"${inner}"`;
  }
  if (/^[A-Za-z0-9._/@:+-]+$/.test(clean)) return clean;
  return `'${clean.replace(/'/g, "'\\''")}'`;
}

function comparable(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();
}

export function samePath(a: string, b: string): boolean {
  return comparable(a) === comparable(b);
}

/** The path is the root or lies below it; exact first, then without case. */
export function inside(path: string, root: string): boolean {
  const within = (p: string, r: string) => p === r || p.startsWith(r.endsWith("/") ? r : `${r}/`);
  return within(path, root) || within(path.toLowerCase(), root.toLowerCase());
}

export function isWorktreePath(path: string): boolean {
  const lower = path.toLowerCase();
  return lower.includes("/worktrees/") || lower.includes("/.pool/") || lower.includes("/.merge-stacks/");
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/** Names in the order people expect: numbers by value, case and accents alike. */
export function compareNames(a: string, b: string): number {
  return collator.compare(a, b);
}

/** The path a "file://" address names, or null. */
export function fileUrlToPath(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed.startsWith("#") || !trimmed.toLowerCase().startsWith("file://")) return null;
  const rest = trimmed.slice("file://".length);
  const slash = rest.indexOf("/");
  const hostPart = slash < 0 ? rest : rest.slice(0, slash);
  let path: string;
  try {
    path = decodeURIComponent(slash < 0 ? "" : rest.slice(slash));
  } catch {
    return null;
  }
  if (hostPart !== "" && hostPart.toLowerCase() !== "localhost") {
    return `\\\\${hostPart}${path.replace(/\//g, "\\")}`;
  }
  if (/^\/[A-Za-z]:/.test(path)) return path.slice(1);
  return path === "" ? null : path;
}

/** A project's name from its repository address: the last segment without ".git". */
export function projectNameFromUrl(url: string): string {
  const trimmed = url.trim().replace(/[/\s]+$/, "");
  const parts = trimmed.split(/[/:\\]/);
  return (parts[parts.length - 1] ?? "").replace(/\.git$/, "");
}
