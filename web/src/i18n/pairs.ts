// A text is written once as a Korean and an English wording; the English wording
// is also its key in every translation bundle.
export interface TextPair {
  korean: string;
  english: string;
}

export type Os = "mac" | "windows" | "linux";

/** A pair with the wordings other systems use (Finder, Recycle Bin, Keychain...). */
export interface OsTextPair extends TextPair {
  windows: TextPair;
  linux: TextPair;
}

export type TextTable = Record<string, TextPair>;

export function L(korean: string, english: string): TextPair {
  return { korean, english };
}

export function forOs(mac: TextPair, windows: TextPair, linux: TextPair): OsTextPair {
  return { ...mac, windows, linux };
}
