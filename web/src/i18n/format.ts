// Placeholder filling, the singular of counted English texts and the Korean particles
// that depend on the filled value.
const PLACEHOLDER = /%(?:(\d+)\$)?[@d]/g;

export function hasPlaceholder(text: string): boolean {
  return /%(?:\d+\$)?[@d]/.test(text);
}

/** Whether a count takes the singular in the language: English says "1 file", "2 files";
 * Korean and the translated languages keep their one form. */
export function takesSingular(language: string, count: unknown): boolean {
  return language.startsWith("en") && (count === 1 || count === "1");
}

/** An English text with several counts: the plural word after each placeholder whose
 * count is one becomes its singular ("%@ projects, %@ missions" with 1 and 3). */
export function singularNouns(
  text: string,
  nouns: readonly ([string, string] | null)[],
  args: readonly unknown[],
  language: string,
): string {
  const parts = text.split(/(%(?:\d+\$)?[@d])/);
  let at = 0;
  for (let i = 1; i < parts.length; i += 2) {
    const position = /^%(\d+)\$/.exec(parts[i]);
    const index = position ? Number(position[1]) - 1 : at++;
    const noun = nouns[index];
    if (!noun || !takesSingular(language, args[index])) continue;
    const [plural, singular] = noun;
    const after = parts[i + 1] ?? "";
    const rest = after.trimStart();
    const lead = after.slice(0, after.length - rest.length);
    if (rest.startsWith(plural) && !/^\w/.test(rest.slice(plural.length)))
      parts[i + 1] = lead + singular + rest.slice(plural.length);
  }
  return parts.join("");
}

/** "a" or "an" before an English word, by its first sound as letters show it. */
export function englishArticle(word: string): "a" | "an" {
  const start = word.trimStart();
  if (/^(uni|use|eu|one|once)/i.test(start)) return "a";
  if (/^(hour|honest|honou?r)/i.test(start)) return "an";
  return /^[aeiou]/i.test(start) ? "an" : "a";
}

export function format(text: string, args: readonly unknown[]): string {
  let next = 0;
  const filled = text.replace(PLACEHOLDER, (_match, position: string | undefined) => {
    const value = position !== undefined ? args[Number(position) - 1] : args[next++];
    return value === undefined || value === null ? "" : String(value);
  });
  return resolveParticles(filled);
}

// Marker, consonant form, vowel form; tried in this order at each position.
const MARKERS: [string, string, string][] = [
  ["을(를)", "을", "를"],
  ["를(을)", "을", "를"],
  ["이(가)", "이", "가"],
  ["가(이)", "이", "가"],
  ["은(는)", "은", "는"],
  ["는(은)", "은", "는"],
  ["과(와)", "과", "와"],
  ["와(과)", "과", "와"],
  ["아(야)", "아", "야"],
  ["(으)로", "으로", "로"],
  ["(이)", "이", ""],
];

type FinalSound = "vowel" | "consonant" | "rieul";

export function resolveParticles(text: string): string {
  if (!MARKERS.some(([marker]) => text.includes(marker))) return text;
  let out = "";
  let i = 0;
  while (i < text.length) {
    const hit = MARKERS.find(([marker]) => text.startsWith(marker, i));
    if (!hit) {
      out += text[i++];
      continue;
    }
    const [marker, consonant, vowel] = hit;
    const sound = finalSound(out);
    out += sound === "vowel" || (sound === "rieul" && marker === "(으)로") ? vowel : consonant;
    i += marker.length;
  }
  return out;
}

const CLOSERS = new Set(["'", '"', "`", ")", "]", "}", "’", "”", "»", "*", ">"]);

export function finalSound(text: string): FinalSound {
  const chars = [...text];
  while (chars.length > 0 && CLOSERS.has(chars[chars.length - 1])) chars.pop();
  const last = chars[chars.length - 1];
  if (last === undefined) return "vowel";
  const code = last.codePointAt(0)!;
  if (code >= 0xac00 && code <= 0xd7a3) {
    const final = (code - 0xac00) % 28;
    return final === 0 ? "vowel" : final === 8 ? "rieul" : "consonant";
  }
  if (/[0-9]/.test(last)) {
    if ("178".includes(last)) return "rieul";
    return "036".includes(last) ? "consonant" : "vowel";
  }
  const word = /[A-Za-z]+$/.exec(chars.join(""))?.[0];
  if (!word) return "vowel";
  if (word.length === 1 || (word.length <= 4 && word === word.toUpperCase())) {
    const letter = word[word.length - 1].toUpperCase();
    if (letter === "L" || letter === "R") return "rieul";
    return letter === "M" || letter === "N" ? "consonant" : "vowel";
  }
  const lower = word.toLowerCase();
  const end = lower[lower.length - 1];
  if (lower.endsWith("hub")) return "vowel";
  if (end === "m" || end === "n") return "consonant";
  if (end === "l" || lower.endsWith("le")) return "rieul";
  if (lower.endsWith("me") || lower.endsWith("ne")) return "consonant";
  if ("kptcb".includes(end) && "aeiou".includes(lower[lower.length - 2])) return "consonant";
  return "vowel";
}
