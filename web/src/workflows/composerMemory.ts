// What the user typed into the composer of a project, kept while the front end runs so
// an accidental close or a page switch loses nothing. Only the newest texts are kept.
export const REMEMBERED_TEXTS = 32;

export type ComposerField = "name" | "step" | "unless";

// A Map keeps insertion order, so its first key is always the oldest text.
const texts = new Map<string, string>();

const key = (project: string, field: ComposerField) => `${project}\u0000${field}`;

export function rememberedText(project: string, field: ComposerField): string {
  return texts.get(key(project, field)) ?? "";
}

export function rememberText(project: string, field: ComposerField, text: string): void {
  const at = key(project, field);
  texts.delete(at);
  if (text === "") return;
  texts.set(at, text);
  while (texts.size > REMEMBERED_TEXTS) texts.delete(texts.keys().next().value as string);
}

/** A workflow was made from them: the project's composer starts empty next time. */
export function forgetTexts(project: string): void {
  for (const field of ["name", "step", "unless"] as const) texts.delete(key(project, field));
}
