// The words object of a language: every text looked up once, texts with
// placeholders turned into formatters, and later screens' texts joined in.
import { createContext, useContext } from "react";
import { format, hasPlaceholder, singularNouns, takesSingular } from "./format";
import { LANGUAGES, isRightToLeft } from "./language";
import type { Os, TextPair, TextTable } from "./pairs";
import { deviceOs, keysFor, storeDeviceOs } from "./platform";
import { TEXTS } from "./texts";

// A counted pair looked up with its arguments gives the singular where the language has one.
export type Lookup = (pair: TextPair, args?: readonly unknown[]) => string;
export type Formatter = (...args: unknown[]) => string;
export type Bundle = Record<string, string>;
export type Builder = (language: string, look: Lookup) => Record<string, unknown>;

// Screens read their own keys; the core only knows the members every language has.
export type Words = { language: string; rightToLeft: boolean; [key: string]: any };

const built = new Map<string, Words>();
const lookups = new Map<Words, Lookup>();
const builders: Builder[] = [];

// One file per language in ./bundles, each loaded only when asked for; en-AU reads the en-GB table.
const bundleFiles = import.meta.glob<{ default: Bundle }>("./bundles/*.json");
const TRANSLATED = new Set<string>(LANGUAGES.filter((code) => code !== "ko" && code !== "en"));

/** The word table of a translated language; empty for any other code. */
export function tableOf(language: string): Promise<Bundle> {
  if (!TRANSLATED.has(language)) return Promise.resolve({});
  const load = bundleFiles[`./bundles/${language === "en-AU" ? "en-GB" : language}.json`];
  return load ? load().then((module) => module.default) : Promise.resolve({});
}
let bundleLoader = tableOf;

export function sayAll(table: TextTable, look: Lookup): Record<string, string | Formatter> {
  const out: Record<string, string | Formatter> = {};
  for (const [key, pair] of Object.entries(table)) {
    out[key] = hasPlaceholder(pair.english)
      ? (...args: unknown[]) => format(pair.one === undefined && pair.nouns === undefined ? look(pair) : look(pair, args), args)
      : look(pair);
  }
  return out;
}

function makeLookup(language: string, bundle: Bundle, os: Os): Lookup {
  return (pair, args) => {
    const variant = os !== "mac" ? (pair as Partial<Record<Os, TextPair>>)[os] : undefined;
    const chosen = variant ?? pair;
    // The English singular is looked up too (en-GB may word it), else it stands as written.
    const singular = chosen.one !== undefined && args !== undefined && takesSingular(language, args[chosen.countAt ?? 0]);
    let text =
      language === "ko"
        ? chosen.korean || chosen.english
        : singular
          ? (bundle[chosen.one!] ?? chosen.one!)
          : (bundle[chosen.english] ?? chosen.english);
    if (chosen.nouns && args && language.startsWith("en")) text = singularNouns(text, chosen.nouns, args, language);
    return keysFor(text, os);
  };
}

function build(language: string, bundle: Bundle): Words {
  const existing = built.get(language);
  if (existing) return existing;
  const look = makeLookup(language, bundle, deviceOs());
  const core = sayAll(TEXTS, look);
  const words: Words = {
    ...core,
    language,
    rightToLeft: isRightToLeft(language),
    status: { todo: core.todo, waiting: core.issueWaiting, doing: core.doing, review: core.review, done: core.done },
    emptyColumn: core.nothingYet,
    boardFilter: { all: core.allCards, mine: core.myTickets, suggested: core.suggested },
  };
  for (const builder of builders) Object.assign(words, builder(language, look));
  built.set(language, words);
  lookups.set(words, look);
  return words;
}

export function loadTable(code: string): Promise<Bundle> {
  if (code === "ko" || code === "en") return Promise.resolve({});
  return bundleLoader(code);
}

/** At once: the Korean words for ko, else the English ones. */
export function wordsAtOnce(code: string): Words {
  return build(code === "ko" ? "ko" : "en", {});
}

export function wordsFor(code: string): Promise<Words> {
  if (code === "ko" || code === "en") return Promise.resolve(wordsAtOnce(code));
  const cached = built.get(code);
  if (cached) return Promise.resolve(cached);
  return loadTable(code).then((bundle) => build(code, bundle));
}

export function addWords(builder: Builder): void {
  builders.push(builder);
  for (const words of built.values()) Object.assign(words, builder(words.language, lookups.get(words)!));
  console.info(`[i18n] more words joined ${built.size} language(s)`);
}

/** Sets the computer the words name; when it changes every words object is built anew. */
export function setDeviceOs(os: Os): void {
  if (!storeDeviceOs(os)) return;
  built.clear();
  lookups.clear();
  console.info(`[i18n] words now name the computer as ${os} does`);
}

export const WordsContext = createContext<Words>(wordsAtOnce("en"));

export function useWords(): Words {
  return useContext(WordsContext);
}

export function setBundleLoaderForTesting(loader: ((code: string) => Promise<Bundle>) | null): void {
  bundleLoader = loader ?? tableOf;
  built.clear();
  lookups.clear();
}
