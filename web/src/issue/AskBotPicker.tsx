// "Hand to a bot": hands a board item to one of the project's bots, with an optional
// line of what to do.
import { useEffect, useState, type MouseEvent } from "react";
import { api } from "../api";
import { useWords } from "../i18n";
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

export const DEFAULT_BOT_REQUEST = "Look into this item and take care of what it needs.";

// One read of a project's bots for all the pickers of a page.
const reads = new Map<string, Promise<Bot[]>>();
// The changes some picker has already acted on (every picker gets the same object).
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

export function projectBots(reach: BotReach, project: string): Promise<Bot[]> {
  let read = reads.get(project);
  if (!read) {
    // A failed read counts as no bots until the project's bots change.
    read = reach.bots(project).then(botList, (err: unknown) => {
      console.info(`[bots] the bots of ${project} were not read: ${sentence(err)}`);
      return [];
    });
    reads.set(project, read);
  }
  return read;
}

export function forgetBotsForTesting(): void {
  reads.clear();
}

export function AskBotPicker({ project, reference, reach }: { project: string; reference: string | null; reach: BotReach }) {
  const words = useWords();
  const [bots, setBots] = useState<Bot[]>([]);
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);

  useEffect(() => {
    let live = true;
    const read = () => void projectBots(reach, project).then((list) => live && setBots(list));
    read();
    const off = api.onHubChange((change) => {
      if (change.project !== project || !change.areas.includes("bots")) return;
      // The first picker to hear of a change asks again; the others share its read.
      if (!heard.has(change)) {
        heard.add(change);
        reads.delete(project);
      }
      read();
    });
    return () => {
      live = false;
      void off.then((stop) => stop(), () => undefined);
    };
  }, [project, reach]);

  const stop = (event: MouseEvent) => event.stopPropagation();
  const none = bots.length === 0;

  const hand = (bot: Bot) => {
    setOpen(false);
    reach.askBot(project, bot.name, text.trim() || DEFAULT_BOT_REQUEST, reference, null).then(
      () => {
        setText("");
        setNote({ text: words.botHanded(bot.name), error: false });
      },
      (err: unknown) => setNote({ text: sentence(err), error: true }),
    );
  };

  return (
    <span className="ask-bot" onClick={stop} onKeyDown={(e) => e.stopPropagation()}>
      <button
        type="button"
        className="ask-bot-button"
        aria-label={words.botHand}
        title={none ? words.botNone : words.botHand}
        disabled={none}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        @
      </button>
      {open && (
        <span className="ask-bot-menu" role="menu">
          <input aria-label={words.botRequest} placeholder={words.botRequest} value={text} onChange={(e) => setText(e.target.value)} />
          {bots.map((bot) => (
            <button key={bot.name} type="button" role="menuitem" onClick={() => hand(bot)}>
              <strong>{bot.name}</strong>
              {bot.role && <span> · {bot.role}</span>}
            </button>
          ))}
        </span>
      )}
      {note && (
        <span role={note.error ? "alert" : "status"} className={note.error ? "tone-red" : "tone-green"}>
          {note.text}
        </span>
      )}
    </span>
  );
}
