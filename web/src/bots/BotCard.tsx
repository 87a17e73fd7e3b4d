// One bot on the Bots page: who it is, whether it acts on its own, the ask box, the
// delete button and the guests it is shared with.
import { useEffect, useRef, useState } from "react";
import { askBot, removeBot, setBotWatching, stopBotShare, triggerBotWatch, type Bot, type BotGuest, type WatchRun } from "../api/bots";
import { useWords, type Words } from "../i18n";
import { actsOnItsOwn } from "./botModel";

export const DELETE_ARMED_MS = 4000;

const ENGINE_NAMES: Record<string, string> = {
  claude: "Claude", codex: "Codex", antigravity: "Antigravity", grok: "Grok", muse: "Voru", tav: "TAV",
};

export function engineName(engine: string): string {
  return ENGINE_NAMES[engine] ?? engine;
}

export interface BotCardProps {
  project: string;
  bot: Bot;
  allProjects: boolean;
  guests: BotGuest[];
  /** Brought into view and outlined. */
  focused?: boolean;
  /** Reload the page, showing the error text when one is given. */
  changed: (error?: string) => void;
}

function stateText(words: Words, state: string): string {
  const known: Record<string, string> = {
    working: words.botStateWorking, merged: words.botStateMerged, blocked: words.botStateBlocked,
    stuck: words.botStateStuck, gone: words.botStateGone,
  };
  return known[state] ?? state;
}

/** The locale's relative wording of a time text; the text itself when it does not read as a time. */
export function relativeTime(text: string, now = Date.now()): string {
  const at = Date.parse(text);
  if (Number.isNaN(at)) return text;
  const seconds = Math.round((at - now) / 1000);
  const wording = new Intl.RelativeTimeFormat(undefined, { numeric: "auto" });
  const steps: [Intl.RelativeTimeFormatUnit, number][] = [
    ["minute", 60], ["hour", 3600], ["day", 86400], ["month", 2592000], ["year", 31536000],
  ];
  if (Math.abs(seconds) < 60) return wording.format(0, "second");
  let unit: Intl.RelativeTimeFormatUnit = "minute";
  let size = 60;
  for (const [name, span] of steps) if (Math.abs(seconds) >= span) [unit, size] = [name, span];
  return wording.format(Math.round(seconds / size), unit);
}

function GuestRow({ project, bot, guest, changed }: { project: string; bot: Bot; guest: BotGuest; changed: BotCardProps["changed"] }) {
  const words = useWords();
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const stop = () =>
    stopBotShare(project, bot.name, guest.id).then(
      () => changed(),
      (err: unknown) => changed(String(err)),
    );
  return (
    <li className="bot-guest" data-guest={guest.id}>
      <span className="bot-avatar small">{guest.name.slice(0, 1).toUpperCase()}</span>
      <button className="bot-guest-name" aria-expanded={open} onClick={() => setOpen(!open)}>
        {guest.name}
      </button>
      <span className="bot-guest-seen">{words.botLastRequest(relativeTime(guest.seen))}</span>
      {confirming ? (
        <>
          <button className="bot-danger" onClick={stop}>
            {words.botYesStopSharing}
          </button>
          <button onClick={() => setConfirming(false)}>{words.botCancel}</button>
        </>
      ) : (
        <button onClick={() => setConfirming(true)}>{words.botStopSharing(guest.name)}</button>
      )}
      {open && (
        <ul className="bot-guest-requests">
          {guest.requests.length === 0 ? (
            <li>{words.botNoRequests}</li>
          ) : (
            guest.requests.map((r) => (
              <li key={`${r.mission}-${r.asked}`}>
                <button disabled={r.state === "gone"}>{r.title || `#${r.mission}`}</button>
                <span className={`bot-state ${r.state}`}>{stateText(words, r.state)}</span>
                <span>{relativeTime(r.asked)}</span>
              </li>
            ))
          )}
        </ul>
      )}
    </li>
  );
}

/** What "Run now" says about a pass: held, or the outcome of this bot's entry. */
export function runText(words: Words, name: string, run: WatchRun): string {
  if (run.held) return words.botHeld;
  const mine = run.outcomes.find((o) => o.name.toLowerCase() === name.toLowerCase()) ?? run.outcomes[0];
  return words.botRan(mine ? mine.outcome : words.botQuiet);
}

export function BotCard({ project, bot, allProjects, guests, focused = false, changed }: BotCardProps) {
  const words = useWords();
  const [ask, setAsk] = useState("");
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [armed, setArmed] = useState(false);
  const disarm = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(disarm.current), []);
  const card = useRef<HTMLElement>(null);
  useEffect(() => {
    if (focused) card.current?.scrollIntoView?.({ block: "nearest" });
  }, [focused]);
  const own = actsOnItsOwn(bot);
  const selfWatching = own && (bot.idle === undefined || bot.idle === null);
  const [ran, setRan] = useState("");
  const [running, setRunning] = useState(false);
  const runNow = () => {
    setRunning(true);
    triggerBotWatch(project, bot.name).then(
      (run) => {
        setRunning(false);
        setRan(runText(words, bot.name, run));
        changed();
      },
      (err: unknown) => {
        setRunning(false);
        setRan(String(err));
      },
    );
  };

  const submit = () => {
    const text = ask.trim();
    if (!text || sending) return;
    setSending(true);
    askBot(project, bot.name, text).then(
      () => {
        setSending(false);
        setAsk("");
        setSent(true);
        changed();
      },
      (err: unknown) => {
        setSending(false);
        changed(String(err));
      },
    );
  };

  const remove = () => {
    if (!armed) {
      setArmed(true);
      disarm.current = window.setTimeout(() => setArmed(false), DELETE_ARMED_MS);
      return;
    }
    window.clearTimeout(disarm.current);
    setArmed(false);
    removeBot(project, bot.name).then(
      () => changed(),
      (err: unknown) => changed(String(err)),
    );
  };

  return (
    <article ref={card} className={focused ? "bot-card focused" : "bot-card"} data-bot={bot.name} aria-label={`@${bot.name}`}>
      <div className="bot-card-head">
        <span className={`bot-avatar engine-${bot.engine}`}>{bot.name.slice(0, 1).toUpperCase()}</span>
        <div className="bot-card-who">
          <strong>@{bot.name}</strong>
          <span className="bot-chip" title={words.botRunsOnTip}>
            {words.botRunsOn(engineName(bot.engine))}
          </span>
          {bot.everywhere ? (
            <span className="bot-chip">{words.botShared}</span>
          ) : (
            allProjects && bot.owner_name && <span className="bot-chip">{bot.owner_name}</span>
          )}
          {bot.muted && <span className="bot-chip">{words.botMuted}</span>}
        </div>
        <label className="bot-switch" title={words.botAutonomousTip}>
          <input
            type="checkbox"
            role="switch"
            aria-label={words.botActsOnItsOwn(`@${bot.name}`)}
            checked={own}
            onChange={(e) =>
              setBotWatching(project, bot.name, e.target.checked).then(
                () => changed(),
                (err: unknown) => changed(String(err)),
              )
            }
          />
          <span>{words.botsAutonomousWatch}</span>
        </label>
      </div>
      <p className="bot-role">{bot.role}</p>
      <div className="bot-ask">
        <input
          value={ask}
          placeholder={words.botAskPlaceholder(bot.name)}
          aria-label={words.botAskPlaceholder(bot.name)}
          onChange={(e) => {
            setAsk(e.target.value);
            setSent(false);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) submit();
          }}
        />
        <button disabled={!ask.trim() || sending} onClick={submit}>
          {sending ? words.botSending : words.botAsk}
        </button>
      </div>
      {sent && <p className="bot-sent">{words.botSentTo(bot.name)}</p>}
      <div className="bot-actions">
        {selfWatching && (
          <>
            <button disabled={running} onClick={runNow}>
              {words.botRunNow}
            </button>
            {ran && (
              <span className="bot-ran" role="status">
                {ran}
              </span>
            )}
          </>
        )}
        <button className={armed ? "bot-danger armed" : "bot-danger"} onClick={remove}>
          {armed ? words.botRemoveConfirm : words.botDelete}
        </button>
      </div>
      {guests.length > 0 && (
        <ul className="bot-guests" aria-label={words.botShared}>
          {guests.map((g) => (
            <GuestRow key={g.id} project={project} bot={bot} guest={g} changed={changed} />
          ))}
        </ul>
      )}
    </article>
  );
}
