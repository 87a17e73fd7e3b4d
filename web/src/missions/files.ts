// Attached files of a request: paths compared in NFC form, and the memory of the
// desktop shell's last native drop, so that the web view's copy of the same drop
// is not attached a second time.

export const NATIVE_DROP_MS = 1500;

export function nfc(text: string): string {
  return text.normalize("NFC");
}

export function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/** Appends each path whose NFC form is not attached yet, in order. */
export function addPaths(list: readonly string[], paths: readonly string[]): string[] {
  const out = [...list];
  const seen = new Set(out.map(nfc));
  for (const path of paths) {
    const key = nfc(path);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(path);
  }
  return out;
}

export interface NativeDrop {
  at: number;
  paths: Set<string>;
  names: Set<string>;
}

export function rememberNative(paths: readonly string[], at: number): NativeDrop {
  return { at, paths: new Set(paths.map(nfc)), names: new Set(paths.map((p) => nfc(baseName(p)))) };
}

function fresh(drop: NativeDrop | null, now: number): drop is NativeDrop {
  return drop !== null && now - drop.at < NATIVE_DROP_MS;
}

/** Whether a web-dropped file is the native drop's own: by its path, its path's name or its name. */
export function isNativeDuplicate(drop: NativeDrop | null, now: number, file: { name: string; path?: string }): boolean {
  if (!fresh(drop, now)) return false;
  if (file.path && (drop.paths.has(nfc(file.path)) || drop.names.has(nfc(baseName(file.path))))) return true;
  return file.name !== "" && drop.names.has(nfc(file.name));
}

/** A web drop whose paths, or whose files' names, all belong to the remembered native drop. */
export function wholeDropIsNative(drop: NativeDrop | null, now: number, paths: readonly string[], names: readonly string[]): boolean {
  if (!fresh(drop, now)) return false;
  if (paths.length > 0 && paths.every((p) => drop.paths.has(nfc(p)))) return true;
  return names.length > 0 && names.every((n) => drop.names.has(nfc(n)));
}

/** Saved copies of a web drop replaced in place by the native paths of the same names. */
export function preferNative(list: readonly string[], copies: ReadonlyMap<string, string>, native: readonly string[]): string[] {
  const byName = new Map(native.map((p) => [nfc(baseName(p)), p]));
  const copyPaths = new Set([...copies.values()].map(nfc));
  const replaced = list.map((path) => {
    if (!copyPaths.has(nfc(path))) return path;
    return byName.get(nameOfCopy(path, copies)) ?? path;
  });
  return addPaths(addPaths([], replaced), native);
}

function nameOfCopy(path: string, copies: ReadonlyMap<string, string>): string {
  for (const [name, saved] of copies) if (nfc(saved) === nfc(path)) return name;
  return "";
}
