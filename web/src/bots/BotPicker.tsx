// "Hand to a bot": a button with a menu that hands one item (by its reference) to one of
// the project's bots with a one-line request.
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";
import { useDismiss, within } from "../lib/hooks";
import { createPortal } from "react-dom";
import { askBotAbout } from "../api/bots";
import { useWords } from "../i18n";
import { cachedBots, pickerOpened, registerPicker } from "./botListCache";
import "../i18n/botsTexts";
import "./bots.css";
import { isComposing } from "../lib/keys";

export interface BotPickerProps {
  project: string | null;
  reference: string;
  worktree?: string | null;
  testId?: string;
  onOpenChange?: (open: boolean) => void;
}

export function BotPicker({ project, reference, worktree = null, testId, onOpenChange }: BotPickerProps) {
  const words = useWords();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [status, setStatus] = useState("");
  const [place, setPlace] = useState({ left: 0, top: 0 });
  const box = useRef<HTMLSpanElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => (project ? registerPicker(project, redraw) : undefined), [project]);
  // What the last draw showed, for the clean-up when the picker goes or changes its item.
  const shown = useRef({ open, onOpenChange });
  shown.current = { open, onOpenChange };
  const setOpenTold = (next: boolean) => {
    if (project && next !== open) pickerOpened(project, next);
    shown.current.open = next;
    setOpen(next);
    onOpenChange?.(next);
  };
  useEffect(() => {
    setOpen(false);
    setStatus("");
    // An open menu is counted closed once, when the picker goes or shows another item.
    return () => {
      if (!shown.current.open) return;
      shown.current.open = false;
      if (project) pickerOpened(project, false);
      shown.current.onOpenChange?.(false);
    };
  }, [project, reference]);
  useLayoutEffect(() => {
    if (!open) return;
    const placeMenu = () => {
      const r = button.current?.getBoundingClientRect();
      if (!r) return;
      const width = Math.min(280, window.innerWidth - 24);
      setPlace({
        left: Math.max(12, Math.min(r.left, window.innerWidth - width - 12)),
        top: Math.max(12, Math.min(r.bottom + 4, window.innerHeight - 320 - 12)),
      });
    };
    placeMenu();
    window.addEventListener("resize", placeMenu);
    window.addEventListener("scroll", placeMenu, true);
    return () => {
      window.removeEventListener("resize", placeMenu);
      window.removeEventListener("scroll", placeMenu, true);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  useDismiss(open, (target) => within(target, box, menu), () => setOpenTold(false), {
    onEscape: () => button.current?.focus(),
  });

  if (!project) return null;
  const { bots, error } = cachedBots(project);
  const empty = bots !== null && bots.length === 0;
  const hand = (name: string) => {
    if (sending) return;
    setSending(true);
    askBotAbout(project, name, text.trim() || words.pickerDefault, reference, worktree).then(
      () => {
        setSending(false);
        setText("");
        setStatus(words.pickerHanded(name));
        setOpenTold(false);
      },
      (err: unknown) => {
        setSending(false);
        setStatus(String(err));
      },
    );
  };
  const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();
  return (
    <span className="bot-picker" ref={box} data-testid={testId} onClick={stop} onMouseDown={stop} onDragStart={stop}>
      <button
        ref={button}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={empty}
        title={empty ? words.pickerNoBots : undefined}
        onClick={() => {
          setStatus("");
          setOpenTold(!open);
        }}
      >
        {words.pickerButton}
      </button>
      {status && <span className="bot-picker-status" role="status">{status}</span>}
      {open &&
        createPortal(
          <div ref={menu} role="menu" aria-label={words.pickerButton} className="bot-picker-menu" style={place} onMouseDown={stop}>
            {error && <p className="bots-error">{error}</p>}
            <input
              autoFocus
              aria-label={words.pickerText}
              placeholder={words.pickerText}
              value={text}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.altKey && !isComposing(e) && bots && bots.length === 1) hand(bots[0].name);
              }}
            />
            {(bots ?? []).map((b) => (
              <button key={b.name} role="menuitem" disabled={sending} title={b.role} onClick={() => hand(b.name)}>
                <span className="bot-avatar small">{b.name.slice(0, 1).toUpperCase()}</span> @{b.name}
                <span className="bot-picker-role">{b.role}</span>
              </button>
            ))}
          </div>,
          document.body,
        )}
    </span>
  );
}
