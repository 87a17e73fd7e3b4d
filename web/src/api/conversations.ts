// The agent tools' past conversations of a project, and going on with one.
import { invokeCommand } from "./framework";

export function pastConversations(project: string, query: string): Promise<unknown> {
  return invokeCommand("past_conversations", { project, query });
}

/** Opens, wakes or starts the session that holds the conversation; answers its id. */
export function resumeConversation(project: string, engine: string, id: string): Promise<unknown> {
  return invokeCommand("resume_conversation", { project, engine, id });
}

/** The subagents a session's agent started, as its tool's own files show them. */
export function subagents(ipc: string, transcript: string | null): Promise<unknown> {
  return invokeCommand("subagents", { ipc, transcript: transcript ?? "" });
}

/** Marks the subagents stopped; answers the ids newly stopped. */
export function stopSubagents(ipc: string, ids: string[]): Promise<unknown> {
  return invokeCommand("stop_subagents", { ipc, ids });
}
