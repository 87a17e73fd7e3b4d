// What the Info tab's screen knows of the vault's kinds: their order and labels, the
// form's fields per kind, the form's codes as sentences, and the draft a form sends.
import type { Words } from "../i18n";
import type { VaultDraft, VaultForm, VaultItemView } from "../api/vault";

export const VAULT_KINDS = ["env", "login", "ssh", "file", "document", "card", "bank", "note"] as const;
export type FormKind = (typeof VAULT_KINDS)[number];

export function isFormKind(kind: string): kind is FormKind {
  return (VAULT_KINDS as readonly string[]).includes(kind);
}

export const DOCUMENT_LIMIT = 26_214_400;

export interface FieldSpec {
  key: string;
  label: string;
  hint?: string;
  secret?: boolean;
  lines?: boolean;
}

export function kindLabel(words: Words, kind: string): string {
  const labels: Record<FormKind, string> = {
    env: words.vaultKindEnv, login: words.vaultKindLogin, ssh: words.vaultKindSsh, file: words.vaultKindFile,
    document: words.vaultKindDocument, card: words.vaultKindCard, bank: words.vaultKindBank, note: words.vaultKindNote,
  };
  return isFormKind(kind) ? labels[kind] : kind;
}

export function kindFields(words: Words, kind: FormKind): FieldSpec[] {
  switch (kind) {
    case "env":
      return [{ key: "password", label: words.vaultFieldValue, secret: true }];
    case "login":
      return [
        { key: "url", label: words.vaultFieldAddress, hint: "https://" },
        { key: "username", label: words.vaultFieldUserName },
        { key: "password", label: words.vaultFieldPassword, secret: true },
      ];
    case "ssh":
      return [
        { key: "host", label: words.vaultFieldHost },
        { key: "port", label: words.vaultFieldPort, hint: "22" },
        { key: "username", label: words.vaultFieldUserName },
        { key: "password", label: words.vaultFieldPassword, secret: true },
      ];
    case "file":
      return [];
    case "document":
      return [{ key: "note", label: words.vaultFieldAbout, lines: true }];
    case "card":
      return [
        { key: "password", label: words.vaultFieldCardNumber, secret: true, hint: "0000 0000 0000 0000" },
        { key: "expiry", label: words.vaultFieldExpiry, hint: "MM/YY" },
        { key: "cvc", label: words.vaultFieldCvc, secret: true, hint: "123" },
        { key: "username", label: words.vaultFieldCardName },
      ];
    case "bank":
      return [
        { key: "bank", label: words.vaultFieldBank, hint: words.vaultFieldBankHint },
        { key: "password", label: words.vaultFieldAccount, secret: true },
        { key: "username", label: words.vaultFieldHolder },
      ];
    case "note":
      return [{ key: "note", label: words.vaultFieldNote, lines: true }];
  }
}

export function kindHint(words: Words, kind: FormKind): string | null {
  if (kind === "env") return words.vaultHintEnv;
  if (kind === "document") return words.vaultHintDocument;
  if (kind === "card") return words.vaultHintCard;
  if (kind === "bank") return words.vaultHintBank;
  return null;
}

export function takesFile(kind: FormKind): boolean {
  return kind === "ssh" || kind === "file" || kind === "document";
}

/** A form refusal as the sentence the user reads; any other text as it came. */
export function codeText(words: Words, text: string): string {
  const table: Record<string, string> = {
    name: words.vaultCodeName, taken: words.vaultCodeTaken, gone: words.vaultCodeGone, changed: words.vaultCodeChanged,
    variable: words.vaultCodeVariable, reserved: words.vaultCodeReserved, value: words.vaultCodeValue,
    number: words.vaultCodeNumber, luhn: words.vaultCodeNumber, expiry: words.vaultCodeExpiry, cvc: words.vaultCodeCvc,
    account: words.vaultCodeAccount, file: words.vaultCodeFile, large: words.vaultCodeLarge,
  };
  return table[text] ?? text;
}

/** The unlock's refusal as shown on the locked face. */
/** The key's store refused because it is locked: the user can open it from here. */
export function keyringLocked(text: string): boolean {
  return text.startsWith("The Keychain is locked");
}

export function unlockText(words: Words, text: string): string {
  return text.includes("Authentication was cancelled") ? words.vaultCancelled : text;
}

export function projectTag(words: Words, item: VaultItemView): string {
  if (item.projectNames && item.projectNames.length > 0) return item.projectNames.join(", ");
  if (item.projects > 0) return words.vaultProjectsCount(item.projects);
  return words.vaultAllProjects;
}

export function saysLocked(text: string): boolean {
  return text.toLowerCase().includes("locked");
}

export interface DraftInput {
  kind: FormKind;
  form: VaultForm | null;
  typed: Record<string, string>;
  projects: string[];
  allProjects: boolean;
  file: { name: string; data: string } | null;
}

/** Only the typed fields travel; a file only for the kinds that keep one. */
export function buildDraft({ kind, form, typed, projects, allProjects, file }: DraftInput): VaultDraft {
  const draft: VaultDraft = { kind, fields: { ...typed }, projects: allProjects ? [] : projects, allProjects };
  if (form) {
    draft.id = form.id;
    draft.updated = form.updated;
  }
  if (file && takesFile(kind)) draft.file = file;
  return draft;
}

export function sameFields(a: Record<string, string>, b: Record<string, string>): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) if (a[key] !== b[key]) return false;
  return true;
}

/** Standard Base64 of the bytes. */
export function base64Of(bytes: Uint8Array): string {
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}
