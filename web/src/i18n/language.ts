// Which of the page's languages a locale tag names.
export const LANGUAGES = [
  "ar", "ca", "cs", "da", "de", "el", "en", "en-AU", "en-GB", "es", "es-419", "fi", "fr", "fr-CA",
  "he", "hi", "hr", "hu", "id", "it", "ja", "ko", "ms", "nb", "nl", "pl", "pt-BR", "pt-PT", "ro",
  "ru", "sk", "sl", "sv", "th", "tr", "uk", "vi", "zh-Hans", "zh-Hant", "zh-HK",
] as const;

export type Language = (typeof LANGUAGES)[number];

const known = new Set<string>(LANGUAGES);
const americanEnglish = new Set(["us", "ca", "ph", "pr", "gu", "as", "vi", "um", "mh", "mp"]);

export function isRightToLeft(code: string): boolean {
  return code === "ar" || code === "he";
}

/** The page language a locale tag such as "ko_KR.UTF-8" or "zh-Hant-HK" names, or null. */
export function languageOf(tag: string): Language | null {
  const parts = tag
    .split(/[.@]/)[0]
    .split(/[-_]/)
    .map((part) => part.toLowerCase())
    .filter((part) => part.length > 0);
  const language = parts[0];
  if (!language) return null;
  const rest = parts.slice(1);
  const script = rest.find((part) => /^[a-z]{4}$/.test(part));
  const region = rest.find((part) => /^([a-z]{2}|[0-9]{3})$/.test(part));
  switch (language) {
    case "zh":
    case "cmn":
    case "yue": {
      const traditional =
        script !== undefined ? script === "hant" : language === "yue" || ["tw", "hk", "mo"].includes(region ?? "");
      if (!traditional) return "zh-Hans";
      return language === "yue" || region === "hk" || region === "mo" ? "zh-HK" : "zh-Hant";
    }
    case "en":
      if (region === undefined || americanEnglish.has(region)) return "en";
      return region === "au" || region === "nz" ? "en-AU" : "en-GB";
    case "es":
      return region === undefined || region === "es" ? "es" : "es-419";
    case "fr":
      return region === "ca" ? "fr-CA" : "fr";
    case "pt":
      return region === undefined || region === "br" ? "pt-BR" : "pt-PT";
    case "no":
    case "nn":
      return "nb";
    case "iw":
      return "he";
    case "in":
      return "id";
    default:
      return known.has(language) ? (language as Language) : null;
  }
}

/** The first tag that names a page language; English when none does. */
export function chooseLanguage(tags: readonly (string | null | undefined)[]): Language {
  for (const tag of tags) {
    if (!tag) continue;
    const code = languageOf(tag);
    if (code) return code;
  }
  return "en";
}

/** The browser's preferred languages, most preferred first. */
export function browserLanguages(): string[] {
  if (typeof navigator === "undefined") return [];
  return [...(navigator.languages ?? []), navigator.language];
}
