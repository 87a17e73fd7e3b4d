// The top bar's "Ask a bot": a sparkle button whose popover hands a one-line request to
// one of the project's bots.
import { useEffect, useRef, useState } from "react";
import { useDismiss, within } from "../lib/hooks";
import { api } from "../api";
import { useWords } from "../i18n";
import { projectBotsRead, projectBotsReadAfter, type Bot, type BotReach, type BotsRead } from "../bots/botReach";
import { BotAvatar } from "../issue/BotAvatar";
import { sentence } from "../lib/vocab/sentence";
import { firstReferenceIn } from "./routing";
import { popoverPlace } from "./TopBar";
import { isComposing } from "../lib/keys";

export interface AskBotButtonProps {
  project: string;
  reach: BotReach;
  /** Raised by the shell's shortcut: each new value opens the popover. */
  signal: number;
  onOpenChange(open: boolean): void;
  /** The reference of the item in front, attached when the popover opens. */
  reference?: string | null;
  /** The reference as the user knows it, shown on its chip. */
  referenceLabel?: string | null;
}

export function AskBotButton({ project, reach, signal, onOpenChange, reference = null, referenceLabel = null }: AskBotButtonProps) {
  const words = useWords();
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [at, setAt] = useState({ top: 44, left: 8 });
  const [text, setText] = useState("");
  const [bots, setBots] = useState<Bot[] | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [status, setStatus] = useState<{ ok: boolean; text: string } | null>(null);
  const [attached, setAttached] = useState<string | null>(null);
  const [attachedShown, setAttachedShown] = useState<string | null>(null);
  const inFront = useRef(reference);
  inFront.current = reference;
  const inFrontShown = useRef(referenceLabel);
  inFrontShown.current = referenceLabel;

  const show = (next: boolean) => {
    if (next && button.current) {
      const bar = button.current.closest(".top-bar")?.getBoundingClientRect() ?? null;
      setAt(popoverPlace(button.current.getBoundingClientRect(), 280, window.innerWidth, document.dir === "rtl", bar));
    }
    if (next) {
      const ref = inFront.current;
      setAttached(ref);
      setAttachedShown(ref ? (inFrontShown.current ?? ref) : null);
      if (ref) console.info(`[ask-bot] bar popover attached the item in front (${ref.split(":")[0]})`);
    }
    setOpen(next);
  };

  useEffect(() => {
    onOpenChange(open);
  }, [open, onOpenChange]);
  useEffect(() => () => onOpenChange(false), [onOpenChange]);

  // A change of project closes the popover and clears the status.
  useEffect(() => {
    setOpen(false);
    setStatus(null);
    setBots(null);
    setReadError(null);
  }, [project]);

  const first = useRef(signal);
  useEffect(() => {
    if (signal === first.current) return;
    console.info(`[ask-bot] bar popover opened by shortcut in ${project}`);
    show(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signal]);

  // The bots are read when the popover first opens, and again when the project's bots change.
  useEffect(() => {
    if (!open) return;
    let live = true;
    const take = (read: BotsRead) => {
      if (!live) return;
      setBots(read.bots);
      setReadError(read.error);
    };
    void projectBotsRead(reach, project).then(take);
    const off = api.onHubChange((change) => {
      if (change.project === project && change.areas.includes("bots")) void projectBotsReadAfter(reach, project, change).then(take);
    });
    return () => {
      live = false;
      void off.then((stop) => stop(), () => undefined);
    };
  }, [open, project, reach]);

  // Escape closes it and gives the focus back; a press outside closes it.
  useDismiss(open, (target) => within(target, popover, button), () => setOpen(false), {
    onEscape: () => {
      console.info("[ask-bot] bar popover closed by Escape");
      button.current?.focus();
    },
  });

  const send = (bot: Bot) => {
    const line = text.trim();
    const ref = attached ?? firstReferenceIn(line);
    if ((!line && !ref) || sending) return;
    const message = line || words.barAskBotLookInto;
    setSending(true);
    reach.askBot(project, bot.name, message, ref, null).then(
      () => {
        setStatus({ ok: true, text: words.barAskBotHanded(bot.name) });
        setText("");
        setOpen(false);
        console.info(`[ask-bot] bar request handed to ${bot.name} in ${project}${ref ? " with a reference" : ""}`);
        setSending(false);
      },
      (err: unknown) => {
        setStatus({ ok: false, text: sentence(err) });
        console.info(`[ask-bot] bar request not handed to ${bot.name}: ${sentence(err)}`);
        setSending(false);
      },
    );
  };

  const title = status ? status.text : words.barAskBotTitle;
  return (
    <>
      <button
        ref={button}
        type="button"
        className={status ? `bar-button ask-bot-bar ${status.ok ? "tone-green" : "tone-red"}` : "bar-button ask-bot-bar"}
        aria-label={words.barAskBotTitle}
        title={title}
        aria-haspopup="dialog"
        aria-expanded={open}
        data-testid="bar-ask-bot"
        onClick={() => {
          setStatus(null);
          show(!open);
        }}
      >
        ✦
      </button>
      <span className="visually-hidden" aria-live="polite">
        {status?.text ?? ""}
      </span>
      {open && (
        <div
          ref={popover}
          className="bar-popover ask-bot-popover"
          role="dialog"
          aria-label={words.barAskBotLabel}
          style={{ top: at.top, left: at.left }}
        >
          <input
            autoFocus
            type="text"
            value={text}
            placeholder={words.barAskBotPlaceholder}
            aria-label={words.barAskBotLabel}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || e.altKey || isComposing(e)) return;
              e.preventDefault();
              if (bots && bots.length === 1) send(bots[0]);
            }}
          />
          {attached && (
            <div className="ask-bot-attached">
              <span title={attached}>{words.barAskBotAttached(attachedShown ?? attached)}</span>
              <button type="button" aria-label={words.barAskBotDetach} title={words.barAskBotDetach} onClick={() => setAttached(null)}>
                ×
              </button>
            </div>
          )}
          {readError !== null && <div className="ask-bot-error" role="alert">{readError}</div>}
          {/* A list that could not be read does not say the project has no bots. */}
          {bots !== null && bots.length === 0 && readError === null && <div className="ask-bot-none">{words.barAskBotNone}</div>}
          {(bots ?? []).map((bot) => (
            <button
              key={bot.name}
              type="button"
              className="ask-bot-row"
              disabled={sending || (text.trim() === "" && !attached)}
              title={bot.role}
              onClick={() => send(bot)}
            >
              <BotAvatar name={bot.name} engine={bot.engine} />
              <span className="ask-bot-name">@{bot.name}</span>
              {bot.role && <span className="ask-bot-role">{bot.role}</span>}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
