// A text is written once as a Korean and an English wording; the English wording
// is also its key in every translation bundle.
export interface TextPair {
  korean: string;
  english: string;
  /** For a counted text: the English wording when the count is one ("%@ hidden project"). */
  one?: string;
  /** Which placeholder holds the count, from 0; the first when not given. */
  countAt?: number;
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

/** A counted text: the Korean wording, the English plural and the English singular. */
export function counted(korean: string, english: string, one: string, countAt = 0): TextPair {
  return { korean, english, one, countAt };
}

export function forOs(mac: TextPair, windows: TextPair, linux: TextPair): OsTextPair {
  return { ...mac, windows, linux };
}
