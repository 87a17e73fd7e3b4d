// The document commands of a project's hub: what the Documents screen and the right
// pane ask of them. Records arrive with camelCase keys; absent optional keys stay absent.
import { bytesUrl, imageType } from "./bytes";
import { invokeCommand } from "./framework";

export interface DocListEntry {
  name: string;
  modified: number;
  bytes: number;
  pinned: boolean;
  expiresAt?: number;
}

export interface DocOutlineEntry {
  name: string;
  depth: number;
  modified: number;
  hasChildren: boolean;
  pinned: boolean;
  expiresAt?: number;
}

export interface DocUse {
  kind: string;
  key: string;
  title: string;
  ticketKey?: string;
}

export interface DocMetaView {
  name: string;
  id?: string;
  modified: number;
  words: number;
  chars: number;
  path: string[];
  parent?: string;
  children: string[];
  links: { name: string; exists: boolean }[];
  backlinks: string[];
  uses: DocUse[];
  parentChoices: { name: string; depth: number }[];
  pinned: boolean;
  expiresAt?: number;
}

export interface DocPinState {
  pinned: boolean;
  expiresAt?: number;
}

export interface TrashedDoc {
  file: string;
  name: string;
  deletedAt: number;
  bytes: number;
}

export interface StartedMission {
  id: number;
  ticket?: string | null;
  [key: string]: unknown;
}

export const docs = (project: string) => invokeCommand("docs", { project }) as Promise<DocListEntry[]>;
export const readDoc = (project: string, name: string) => invokeCommand("read_doc", { project, name }) as Promise<string>;
export const writeDoc = (project: string, name: string, text: string) =>
  invokeCommand("write_doc", { project, name, text }) as Promise<null>;
export const renameDoc = (project: string, name: string, to: string) =>
  invokeCommand("rename_doc", { project, name, to }) as Promise<string>;
export const deleteDoc = (project: string, name: string) => invokeCommand("delete_doc", { project, name }) as Promise<null>;
export const docOutline = (project: string) => invokeCommand("doc_outline", { project }) as Promise<DocOutlineEntry[]>;
export const docMeta = (project: string, name: string) => invokeCommand("doc_meta", { project, name }) as Promise<DocMetaView>;
export const setDocParent = (project: string, name: string, parent: string | null) =>
  invokeCommand("set_doc_parent", { project, name, parent }) as Promise<null>;
export const setDocPinned = (project: string, name: string, pinned: boolean) =>
  invokeCommand("set_doc_pinned", { project, name, pinned }) as Promise<DocPinState>;
export const listDocTrash = (project: string) => invokeCommand("list_doc_trash", { project }) as Promise<TrashedDoc[]>;
export const restoreDoc = (project: string, file: string) => invokeCommand("restore_doc", { project, file }) as Promise<string>;
export const purgeDocTrash = (project: string, file: string | null) =>
  invokeCommand("purge_doc_trash", { project, file }) as Promise<number>;
export const startMissionFromDoc = (project: string, doc: string, prompt: string, agent: string) =>
  invokeCommand("start_mission_from_doc", { project, doc, prompt, agent }) as Promise<StartedMission>;

/** The picture's bytes as an object address the caller revokes, typed by the path's extension. */
export function projectImage(project: string, path: string): Promise<string> {
  return invokeCommand("project_image", { project, path }).then((bytes) => bytesUrl(bytes, imageType(path)));
}
