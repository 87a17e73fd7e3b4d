// One bot on the Bots page: who it is, whether it acts on its own, the ask box, the
// delete button and the guests it is shared with.
import { useEffect, useRef, useState } from "react";
import { useDismiss, within } from "../lib/hooks";
import {
  askBot, checkBotWatch, removeBot, saveBot, setBotWatching, stopBotShare, triggerBotWatch,
  type Bot, type BotActivity, type BotGuest, type WatchRun,
} from "../api/bots";
import { copyText } from "../api/rightpane";
import { useWords, type Words } from "../i18n";
import { isAutonomous } from "../lib/vocab/bots";
import {
  MetaRow, RefusalPanel, ThoughtLine, TimingLine, checkText, deepLink, engineName, reachChips, reachLabel, watchFacts, WorkflowsItUses,
} from "./cardParts";
import { isComposing } from "../lib/keys";

export { engineName };

export const DELETE_ARMED_MS = 4000;

export interface BotCardProps {
  project: string;
  bot: Bot;
  allProjects: boolean;
  guests: BotGuest[];
  /** Brought into view and outlined. */
  focused?: boolean;
  /** Reload the page, showing the error text when one is given. */
  changed: (error?: string) => void;
  activity?: BotActivity;
  /** Whether the page has read activity at all. */
  activityRead?: boolean;
  editing?: boolean;
  onEdit?: (bot: Bot) => void;
  openMission?: (project: string, id: number) => void;
  openWorkflow?: (project: string, id: number) => void;
  /** The engine that takes the work over while this bot's engine is at its usage limit. */
  standIn?: string;
  /** The model this bot's engine last turned away ("" when it named none). */
  refusedModel?: string;
}

export const COPIED_MS = 1500;

/** The texts of the Access menu, in its order. The companion's `bot` command line is not
 * offered: this build's companion has no `bot` subcommand. */
export function accessTexts(project: string, name: string): string[] {
  const p = project ? encodeURIComponent(project) : "<project>";
  const n = encodeURIComponent(name);
  return [
    `@${name}`,
    `brindlemor://bot/ask?project=${p}&bot=${n}&text=...&token=<token>`,
    `curl -X POST http://127.0.0.1:7386/hook/v1/${p}/<token>/ask/${n} -H 'Content-Type: application/json' -d '{"request":"..."}'`,
    `curl -X POST http://127.0.0.1:7386/hook/v1/${p}/<token>/bots/${n}/check`,
  ];
}

function AccessMenu({ project, bot }: { project: string; bot: Bot }) {
  const words = useWords();
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState(-1);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useDismiss(open, (target) => within(target, box), () => setOpen(false), { onEscape: () => button.current?.focus() });
  const labels = [words.botCopyMention, words.botCopyDeepLink, words.botCopyWebhookAsk, words.botCopyWebhookCheck];
  const texts = accessTexts(project, bot.name);
  const copy = (i: number) => {
    void copyText(texts[i]).then(() => {
      setCopied(i);
      window.setTimeout(() => setCopied(-1), COPIED_MS);
    });
  };
  return (
    <div className="bot-access" ref={box}>
      <button ref={button} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        {words.botAccess}
      </button>
      {open && (
        <div role="menu" className="bot-access-menu">
          {labels.map((label, i) => (
            <button key={label} role="menuitem" title={texts[i]} onClick={() => copy(i)}>
              {copied === i ? words.botCopied : label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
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

function GuestRow({ project, bot, guest, changed, openMission }: {
  project: string; bot: Bot; guest: BotGuest; changed: BotCardProps["changed"]; openMission?: BotCardProps["openMission"];
}) {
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
                <button disabled={r.state === "gone"} onClick={() => openMission?.(project, r.mission)}>
                  {r.title || `#${r.mission}`}
                </button>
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

export function BotCard({
  project, bot, allProjects, guests, focused = false, changed, activity, activityRead = false, editing = false, onEdit,
  openMission, openWorkflow, standIn, refusedModel,
}: BotCardProps) {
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
  const own = isAutonomous(bot);
  const selfWatching = own && (bot.idle === undefined || bot.idle === null);
  const [ran, setRan] = useState("");
  const [running, setRunning] = useState(false);
  const [checked, setChecked] = useState<{ text: string; lines: string[] } | null>(null);
  const [checking, setChecking] = useState(false);
  const checkNow = () => {
    setChecking(true);
    checkBotWatch(project, bot.name).then(
      (check) => {
        setChecking(false);
        setChecked({ text: checkText(words, check), lines: check.lines });
      },
      (err: unknown) => {
        setChecking(false);
        setChecked({ text: String(err), lines: [] });
      },
    );
  };
  const [panelHidden, setPanelHidden] = useState(false);
  const switchEngine = (engine: string) =>
    saveBot(project, bot.name, bot.role, engine, bot.everywhere === true, null, null).then(
      () => {
        setPanelHidden(true);
        changed();
      },
      (err: unknown) => changed(String(err)),
    );
  const direct = own && bot.watch?.action === "mission";
  const comparison = own && activity?.speed_comparison && activity.speed_comparison.from_engine !== bot.engine
    ? activity.speed_comparison
    : undefined;
  const fasterOffer =
    own && !(comparison?.still_slow) && activity?.slow_runs !== undefined && activity.faster_engine &&
    activity.faster_engine !== bot.engine ? activity.faster_engine : undefined;
  const facts = watchFacts(words, bot, own);
  const [linkCopied, setLinkCopied] = useState(false);
  const copyLink = () =>
    void copyText(deepLink(bot.name, project)).then(() => {
      setLinkCopied(true);
      window.setTimeout(() => setLinkCopied(false), COPIED_MS);
    });
  const relative = (ms: number) => relativeTime(new Date(ms).toISOString());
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
    <article ref={card} className={focused || editing ? "bot-card focused" : "bot-card"} data-bot={bot.name} aria-label={`@${bot.name}`}>
      <div className="bot-card-head">
        <span className={`bot-avatar engine-${standIn ?? bot.engine}`}>{bot.name.slice(0, 1).toUpperCase()}</span>
        <div className="bot-card-who">
          <strong>@{bot.name}</strong>
          <span className="bot-chip" title={words.botRunsOnTip}>
            {words.botRunsOn(engineName(bot.engine))}
          </span>
          {standIn && (
            <span className="bot-chip warn" data-testid="takeover-chip">
              {words.botAtLimit(engineName(bot.engine), engineName(standIn))}
            </span>
          )}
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
      <MetaRow activity={activity} read={activityRead} direct={direct} shared={bot.everywhere === true} openMission={openMission} />
      <p className="bot-role">{bot.role}</p>
      <dl className="bot-facts">
        <dt>{words.botWatches}</dt>
        <dd data-testid="bot-watches">
          {facts.sources}
          {facts.chips.map((chip) => (
            <span key={chip} className="bot-chip">{chip}</span>
          ))}
        </dd>
        <dt>{words.botHowToReach}</dt>
        <dd>
          {reachChips(bot, project).map((chip) =>
            chip.label === "Copy link" ? (
              <button key={chip.label} className="bot-chip" title={chip.example} onClick={copyLink}>
                {linkCopied ? words.botCopied : reachLabel(chip.label, words.language === "ko")}
              </button>
            ) : (
              <span key={chip.label} className="bot-chip" title={chip.example}>{reachLabel(chip.label, words.language === "ko")}</span>
            ),
          )}
        </dd>
        <dt>{words.botWorkflowsItUses}</dt>
        <dd data-testid="bot-workflows">
          <WorkflowsItUses project={project} bot={bot} own={own} openWorkflow={openWorkflow} />
        </dd>
      </dl>
      <ThoughtLine bot={bot} activity={activity} own={own} relative={relative} />
      {selfWatching && <TimingLine activity={activity} />}
      {comparison && !panelHidden && (
        <div className="bot-panel" data-testid="speed-comparison">
          <span>
            {words.botSpeed(
              engineName(comparison.from_engine),
              `${comparison.before_avg_ms}ms`,
              engineName(bot.engine),
              `${comparison.after_avg_ms}ms`,
              comparison.after_runs,
            )}
          </span>
          <span>{comparison.still_slow ? words.botStillSlow : words.botFaster}</span>
          {comparison.still_slow && (
            <button title={words.botSwitchBackTip(engineName(comparison.from_engine))} onClick={() => switchEngine(comparison.from_engine)}>
              {words.botSwitchBack(engineName(comparison.from_engine))}
            </button>
          )}
        </div>
      )}
      {fasterOffer && !panelHidden && (
        <div className="bot-panel" data-testid="faster-offer">
          <span>{words.botSlowOffer(activity?.slow_runs, 5, engineName(fasterOffer))}</span>
          <button title={words.botSwitchFasterTip(engineName(fasterOffer))} onClick={() => switchEngine(fasterOffer)}>
            {words.botSwitchFaster}
          </button>
        </div>
      )}
      {refusedModel !== undefined && <RefusalPanel engine={bot.engine} model={refusedModel} onOpenEditor={() => onEdit?.(bot)} />}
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
            if (e.key === "Enter" && !isComposing(e)) submit();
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
            <button disabled={checking} onClick={checkNow}>
              {words.botCheckNow}
            </button>
            {checked && (
              <span className="bot-checked" role="status" data-testid="check-result">
                {checked.text}
                {checked.lines.length > 0 && (
                  <ul className="bot-check-lines">
                    {checked.lines.map((line, i) => (
                      <li key={i}>
                        <code>{line}</code>
                      </li>
                    ))}
                  </ul>
                )}
              </span>
            )}
            <button disabled={running} data-tutorial="bots.3" onClick={runNow}>
              {words.botRunNow}
            </button>
            {ran && (
              <span className="bot-ran" role="status">
                {ran}
              </span>
            )}
          </>
        )}
        <AccessMenu project={project} bot={bot} />
        <button onClick={() => onEdit?.(bot)}>{words.botEdit}</button>
        <button className={armed ? "bot-danger armed" : "bot-danger"} onClick={remove}>
          {armed ? words.botRemoveConfirm : words.botDelete}
        </button>
      </div>
      {guests.length > 0 && (
        <ul className="bot-guests" aria-label={words.botShared}>
          {guests.map((g) => (
            <GuestRow key={g.id} project={project} bot={bot} guest={g} changed={changed} openMission={openMission} />
          ))}
        </ul>
      )}
    </article>
  );
}
