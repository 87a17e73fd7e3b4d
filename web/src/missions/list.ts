// The rows of a project's missions page: each mission with the places it links to.
import type { MissionRow } from "../board/layout";

export interface MissionListEntry extends MissionRow {
  title: string;
  goal?: string;
  status: string;
  ticket?: string | null;
  issueId?: number;
  branch?: string | null;
  directory?: string | null;
  agent?: string | null;
  summary?: string | null;
  criteria?: number;
  passed?: number;
  docs?: string[];
}

export interface LiveSession {
  id: string;
  directory: string;
  alive: boolean;
  asleep: boolean;
}

export interface MissionListRow {
  mission: MissionListEntry;
  /** The live session working in the mission's folder, when there is one. */
  session: string | null;
}

const norm = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();

/** The page's number target: a positive mission number, else null (the whole list). */
export function onlyMission(target: string | null): number | null {
  if (!target || !/^\d{1,9}$/.test(target)) return null;
  const id = Number(target);
  return id > 0 ? id : null;
}

/**
 * The rows in the list's own order, without entries that are not missions. A mission's
 * session is an awake session whose folder is the mission's worktree.
 */
export function missionListRows(list: unknown, sessions: readonly LiveSession[]): MissionListRow[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((m): m is MissionListEntry => !!m && typeof m === "object" && Number.isInteger(m.id) && typeof m.title === "string")
    .map((mission) => {
      const folder = mission.directory ? norm(mission.directory) : null;
      const session = folder ? sessions.find((s) => s.alive && !s.asleep && norm(s.directory) === folder) : undefined;
      return { mission, session: session?.id ?? null };
    });
}
