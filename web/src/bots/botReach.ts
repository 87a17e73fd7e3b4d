// How the screens outside the Bots page reach a project's bots: the top bar's ask button
// and the global search list them through one shared read per project.
import { sentence } from "../lib/vocab/sentence";

export interface Bot {
  name: string;
  role?: string;
  engine?: string;
  /** The project that holds the bot, in the listing of every bot. */
  owner?: string;
}

/** How a picker reaches the project's bots; a screen given none leaves the picker out. */
export interface BotReach {
  bots(project: string): Promise<unknown>;
  askBot(project: string, name: string, text: string, reference: string | null, worktree: string | null): Promise<unknown>;
}

// One read of a project's bots for everything on the page that lists them; a failed read
// keeps its error so a screen can say why the list is empty.
export interface BotsRead {
  bots: Bot[];
  error: string | null;
}
const reads = new Map<string, Promise<BotsRead>>();
// The changes some reader has already acted on (every listener gets the same object).
const heard = new WeakSet<object>();

export function botList(answer: unknown): Bot[] {
  const list = Array.isArray(answer) ? answer : (answer as { bots?: unknown } | null)?.bots;
  if (!Array.isArray(list)) return [];
  return list
    .filter((b): b is Bot => typeof (b as Bot | null)?.name === "string")
    .map((b) => ({
      name: b.name,
      role: typeof b.role === "string" ? b.role : undefined,
      engine: typeof b.engine === "string" ? b.engine : undefined,
      owner: typeof b.owner === "string" ? b.owner : undefined,
    }));
}

export function projectBotsRead(reach: BotReach, project: string): Promise<BotsRead> {
  let read = reads.get(project);
  if (!read) {
    // A failed read counts as no bots until the project's bots change.
    read = reach.bots(project).then(
      (answer) => ({ bots: botList(answer), error: null }),
      (err: unknown) => {
        const error = sentence(err);
        console.info(`[bots] the bots of ${project} were not read: ${error}`);
        return { bots: [], error };
      },
    );
    reads.set(project, read);
  }
  return read;
}

export function projectBots(reach: BotReach, project: string): Promise<Bot[]> {
  return projectBotsRead(reach, project).then((read) => read.bots);
}

/** Reads again for a change of the project's bots, once however many readers heard it. */
export function projectBotsReadAfter(reach: BotReach, project: string, change: object): Promise<BotsRead> {
  if (!heard.has(change)) {
    heard.add(change);
    reads.delete(project);
  }
  return projectBotsRead(reach, project);
}

export function projectBotsAfter(reach: BotReach, project: string, change: object): Promise<Bot[]> {
  return projectBotsReadAfter(reach, project, change).then((read) => read.bots);
}

export function forgetBotsForTesting(): void {
  reads.clear();
}
