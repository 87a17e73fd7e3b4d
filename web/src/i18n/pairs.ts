// A text is written once as a Korean and an English wording; the English wording
// is also its key in every translation bundle.
export interface TextPair {
  korean: string;
  english: string;
  /** For a counted text: the English wording when the count is one ("%@ hidden project"). */
  one?: string;
  /** Which placeholder holds the count, from 0; the first when not given. */
  countAt?: number;
  /** For a text with several counts: per placeholder, the English plural word after it
   * and its singular, or null where the placeholder is no count. */
  nouns?: readonly ([string, string] | null)[];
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

/** A text with several counts: each count of one turns the plural word after it singular. */
export function countedEach(korean: string, english: string, nouns: readonly ([string, string] | null)[]): TextPair {
  return { korean, english, nouns };
}

export function forOs(mac: TextPair, windows: TextPair, linux: TextPair): OsTextPair {
  return { ...mac, windows, linux };
}
