// Where the frames marked on a video in a file tab go: the project's agent session in the
// worktree shown (else any of the project's agents), as a direct message with the
// pictures' paths and the notes.
import type { MarkupResult } from "../terminal/markup";
import { framePictureName } from "../terminal/markup";

export interface FrameSession {
  id: string;
  project: string;
  directory: string;
  kind: string;
  author: string;
}

const isShell = (s: FrameSession) => s.kind.toLowerCase() === "shell";

/** The first agent of the project working in the worktree, else the project's first agent. */
export function pickFrameSession(
  sessions: readonly FrameSession[],
  projectFolder: string,
  worktree: string | null,
  samePath: (a: string, b: string) => boolean,
): FrameSession | null {
  const agents = sessions.filter((s) => !isShell(s) && samePath(s.project, projectFolder));
  if (worktree) {
    const here = agents.find((s) => samePath(s.directory, worktree));
    if (here) return here;
  }
  return agents[0] ?? null;
}

/** The message a session gets: each picture's path on its line, then the notes. */
export function framesMessage(paths: readonly string[], notes: string): string {
  return [...paths, ...(notes.trim() ? ["", notes.trim()] : [])].join("\n");
}

/** Whether the message reached the session: a direct message no session took is not sent. */
export function reachedSession(answer: unknown): boolean {
  const delivery = (answer as { delivery?: unknown } | null)?.delivery;
  return delivery !== "ended" && delivery !== "failed";
}

/** Saves the pictures one by one and sends the message to the session's direct channel; the post's answer. */
export async function sendMarkedFrames(
  result: MarkupResult,
  videoName: string,
  session: FrameSession,
  save: (name: string, bytes: number[]) => Promise<string>,
  post: (channel: string, text: string) => Promise<unknown>,
): Promise<unknown> {
  const paths: string[] = [];
  for (const picture of result.pictures) {
    const bytes = new Uint8Array(await picture.png.arrayBuffer());
    paths.push(await save(framePictureName(videoName, picture.seconds), Array.from(bytes)));
  }
  return post(`@${session.author}`, framesMessage(paths, result.notes));
}
