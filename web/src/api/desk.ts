// The desk's file commands: what the file tab and the file tree ask of a project's or a
// worktree's files. A refusal arrives as one code word ("outside", "changed", ...).
import { bytesUrl, imageType, svgOr } from "./bytes";
import { invokeCommand } from "./framework";

export type FileKind = "text" | "image" | "video" | "binary" | "large";

export interface OpenedFile {
  path: string;
  kind: FileKind;
  text: string;
  stamp: string;
  bytes: number;
}

export interface FileHit {
  path: string;
  line: number | null;
  text: string;
}

// An absent worktree travels as null: the command then acts in the project's folder.

export function fileOpen(project: string, worktree: string | null | undefined, path: string): Promise<OpenedFile> {
  return invokeCommand("file_open", { project, worktree: worktree ?? null, path }) as Promise<OpenedFile>;
}

/** The picture's or video's bytes as an object address the caller revokes. */
export function fileImage(project: string, worktree: string | null | undefined, path: string): Promise<string> {
  return invokeCommand("file_image", { project, worktree: worktree ?? null, path }).then((bytes) =>
    bytesUrl(bytes, svgOr(path, [".svg", ".svgz"], imageType(path))),
  );
}

/** Answers the stamp of the bytes written. */
export function fileSave(
  project: string,
  worktree: string | null | undefined,
  path: string,
  text: string,
  stamp: string,
): Promise<string> {
  return invokeCommand("file_save", { project, worktree: worktree ?? null, path, text, stamp }) as Promise<string>;
}

/** A clip an agent session names by path (relative ones against its folder), as an object address. */
export function videoClip(path: string, directory: string): Promise<string> {
  return invokeCommand("video_clip", { path, directory: directory || null }).then((bytes) => bytesUrl(bytes, imageType(path)));
}

export function fileSearch(project: string, worktree: string | null | undefined, words: string): Promise<FileHit[]> {
  return invokeCommand("file_search", { project, worktree: worktree ?? null, words }) as Promise<FileHit[]>;
}

export function folderName(project: string, worktree: string | null | undefined): Promise<string> {
  return invokeCommand("folder_name", { project, worktree: worktree ?? null }) as Promise<string>;
}

export function worktreeFiles(project: string, worktree: string | null | undefined): Promise<string[]> {
  return invokeCommand("worktree_files", { project, worktree: worktree ?? null }) as Promise<string[]>;
}

export function fileCreate(project: string, worktree: string | null | undefined, path: string): Promise<string> {
  return invokeCommand("file_create", { project, worktree: worktree ?? null, path }) as Promise<string>;
}

export function folderCreate(project: string, worktree: string | null | undefined, path: string): Promise<string> {
  return invokeCommand("folder_create", { project, worktree: worktree ?? null, path }) as Promise<string>;
}

export function fileRename(
  project: string,
  worktree: string | null | undefined,
  path: string,
  newName: string,
): Promise<string> {
  return invokeCommand("file_rename", { project, worktree: worktree ?? null, path, newName }) as Promise<string>;
}

export function fileDuplicate(project: string, worktree: string | null | undefined, path: string): Promise<string> {
  return invokeCommand("file_duplicate", { project, worktree: worktree ?? null, path }) as Promise<string>;
}

export function fileCopyIn(
  project: string,
  worktree: string | null | undefined,
  folder: string,
  sources: string[],
): Promise<string[]> {
  return invokeCommand("file_copy_in", { project, worktree: worktree ?? null, folder, sources }) as Promise<string[]>;
}

export function fileWriteIn(
  project: string,
  worktree: string | null | undefined,
  folder: string,
  name: string,
  bytes: Uint8Array,
): Promise<string> {
  const values = Array.from(bytes);
  return invokeCommand("file_write_in", { project, worktree: worktree ?? null, folder, name, bytes: values }) as Promise<string>;
}

export function fileTrash(project: string, worktree: string | null | undefined, path: string): Promise<null> {
  return invokeCommand("file_trash", { project, worktree: worktree ?? null, path }) as Promise<null>;
}
