// The Info tab's commands: the lock, the item list, one revealed value, saved documents,
// the auto sign-in switch and the add and edit form. A form refusal arrives as one code
// word ("taken", "changed", ...); every other refusal as one sentence.
import type { Json } from "../shell/bridge";
import { invokeCommand } from "./framework";

export type VaultKind = "env" | "login" | "ssh" | "file" | "document" | "card" | "bank" | "note";

export interface VaultItemView {
  id: string;
  name: string;
  kind: string;
  summary: string;
  secret: boolean;
  projects: number;
  projectNames?: string[];
  lastUsed?: string;
  lastUsedBy?: string;
  fileName?: string;
}

export interface VaultForm {
  id: string;
  kind: string;
  fields: Record<string, string>;
  kept: string[];
  projects: string[];
  allProjects: boolean;
  fileName: string;
  updated: string;
}

export interface VaultDraft {
  id?: string;
  kind: string;
  fields: Record<string, string>;
  projects: string[];
  allProjects: boolean;
  updated?: string;
  file?: { name: string; data: string };
}

export const vaultUnlock = () => invokeCommand("vault_unlock", {}) as Promise<VaultItemView[]>;
export const vaultLock = () => invokeCommand("vault_lock", {}) as Promise<null>;
export const vaultItems = () => invokeCommand("vault_items", {}) as Promise<VaultItemView[]>;
export const vaultReveal = (id: string) => invokeCommand("vault_reveal", { id }) as Promise<string>;
export const infoOpenDocument = (id: string) => invokeCommand("info_open_document", { id }) as Promise<null>;
export const infoAutoSignIn = () => invokeCommand("info_auto_sign_in", {}) as Promise<boolean>;
export const infoSetAutoSignIn = (on: boolean) => invokeCommand("info_set_auto_sign_in", { on }) as Promise<boolean>;
export const vaultForm = (id: string) => invokeCommand("vault_form", { id }) as Promise<VaultForm>;
export function vaultSave(draft: VaultDraft): Promise<string> {
  const sent = draft as unknown as Json;
  return invokeCommand("vault_save", { draft: sent }) as Promise<string>;
}
export const vaultDelete = (id: string) => invokeCommand("vault_delete", { id }) as Promise<null>;
export const copyText = (text: string) => invokeCommand("copy_text", { text }) as Promise<null>;

/** Where the master key is kept, as the key-store commands answer it. */
export interface KeyStoreState {
  place: string;
  inFile: boolean;
  needsFile: boolean;
  reason: string;
  canMove: boolean;
  locked: boolean;
}

/** A mail call that waits for the locked keyring. */
export interface KeyringWaiting {
  id: string;
  op: string;
  author: string;
  at: number;
}

export const mailKeyStore = () => invokeCommand("mail_key_store", {}) as Promise<KeyStoreState>;
export const mailUseKeyFile = () => invokeCommand("mail_use_key_file", {}) as Promise<KeyStoreState>;
export const mailMoveKeyToStore = () => invokeCommand("mail_move_key_to_store", {}) as Promise<KeyStoreState>;
export const mailUnlockKeyStore = () => invokeCommand("mail_unlock_key_store", {}) as Promise<KeyStoreState>;
export const mailKeyringWaiting = () => invokeCommand("mail_keyring_waiting", {}) as Promise<KeyringWaiting[]>;
export const mailKeyringDismiss = () => invokeCommand("mail_keyring_dismiss", {}) as Promise<number>;
