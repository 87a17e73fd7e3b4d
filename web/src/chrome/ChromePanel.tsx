// The agent browser inside the window: a tab per agent window, a live picture of the
// active one, what its agent is doing, the banner of a hand-off and the notices of a
// machine where the agent browser cannot work.
import { Fragment, useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { invokeCommand } from "../api/framework";
import { subscribe } from "../api";
import { useWords } from "../i18n";
import "../i18n/chromeTexts";
import type { BotReach } from "../bots/botReach";
import { BotPicker } from "../bots/BotPicker";
import { openClickOutside } from "../lib/openOutside";
import { sentence } from "../lib/vocab/sentence";
import "./chrome.css";
import { isComposing } from "../lib/keys";

export const FRAME_INTERVAL_MS = 67;
export const FRAME_INTERVAL_IDLE_1_MS = 250;
export const FRAME_INTERVAL_IDLE_2_MS = 500;
export const FRAME_INTERVAL_UNFOCUSED_MS = 1000;

/** The wait before the next picture, after this many unchanged ones in a row. */
export function nextFrameIntervalMs(unchanged: number): number {
  if (unchanged >= 12) return FRAME_INTERVAL_IDLE_2_MS;
  if (unchanged >= 5) return FRAME_INTERVAL_IDLE_1_MS;
  return FRAME_INTERVAL_MS;
}

export interface WindowHandoff {
  reason: string;
  started_at_ms: number;
}

export interface AgentWindow {
  id: number;
  pid: number;
  title: string;
  url: string;
  agent: string;
  action: string;
  width: number;
  height: number;
  handoff: WindowHandoff | null;
  user_priority_active: boolean;
}

export interface BrowserStatus {
  platform_supported: boolean;
  app_store_disabled: boolean;
  app_store_notice?: string | null;
  wayland_unsupported: boolean;
  wayland_notice?: string | null;
  chrome: { installed: boolean; version: string | null; supported: boolean; bundle_id: string };
  screen_recording: boolean;
  accessibility: boolean;
  virtual_display_active: boolean;
  window_count: number;
  screen_share_isolation?: { mode: string; isolated: boolean; configured: boolean; port_open: boolean; detail: string };
}

interface PanelFrame {
  window_id: number;
  unchanged: boolean;
  hash: string;
  width: number;
  height: number;
  jpeg_base64?: string;
  title: string;
  url: string;
  handoff: WindowHandoff | null;
}

const hidden = () => document.visibilityState === "hidden";

const NAMED_KEYS = new Set([
  "Enter", "Tab", "Backspace", "Delete", "Escape", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown",
]);
// The physical punctuation keys by the character they give without Shift.
const PUNCTUATION: Record<string, string> = {
  Minus: "-", Equal: "=", BracketLeft: "[", BracketRight: "]", Backslash: "\\", Semicolon: ";", Quote: "'", Comma: ",",
  Period: ".", Slash: "/", Backquote: "`",
};

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const letterOf = (e: KeyLike) => (/^Key[A-Z]$/.test(e.code) ? e.code.slice(3) : e.key.length === 1 ? e.key.toUpperCase() : "");

/** The window's own shortcuts, which stay with the application (as in the terminal view). */
export function isAppShortcut(e: KeyLike, mac = false): boolean {
  if (!e.ctrlKey || e.metaKey) return false;
  const letter = letterOf(e);
  if (e.key === "Tab" && !e.altKey) return true;
  if (mac) return false;
  if (!e.shiftKey && !e.altKey && (["K", "W", "T", "B"].includes(letter) || e.key === "," || /^[1-9]$/.test(e.key))) return true;
  if (e.shiftKey && !e.altKey && (["A", "L", "B", "K", "T", "W"].includes(letter) || ["[", "]", "{", "}"].includes(e.key))) return true;
  if (e.altKey && !e.shiftKey && ["B", "T"].includes(letter)) return true;
  return e.altKey && e.shiftKey && letter === "T";
}

const modifiers = (e: KeyLike) =>
  [e.metaKey && "Cmd", e.ctrlKey && "Ctrl", e.shiftKey && "Shift", e.altKey && "Alt"].filter(Boolean) as string[];

/** What a key press in the picture sends: a typed character, a named combination, or nothing. */
export function keyInput(e: KeyLike, mac = false): { kind: "type"; text: string } | { kind: "key"; key: string } | null {
  if (isAppShortcut(e, mac)) return null;
  if (e.ctrlKey && e.altKey && !e.metaKey && e.key.length === 1) return { kind: "type", text: e.key };
  if (NAMED_KEYS.has(e.key)) return { kind: "key", key: [...modifiers(e), e.key].join("+") };
  if (e.metaKey || e.ctrlKey || (e.altKey && !mac)) {
    let name = "";
    if (e.key.length === 1 && e.key.charCodeAt(0) < 128) name = e.key.toUpperCase();
    else if (!(e.ctrlKey && e.altKey)) {
      if (/^Key[A-Z]$/.test(e.code)) name = e.code.slice(3);
      else if (/^Digit[0-9]$/.test(e.code)) name = e.code.slice(5);
      else if (PUNCTUATION[e.code]) name = PUNCTUATION[e.code];
    }
    return name ? { kind: "key", key: [...modifiers(e), name].join("+") } : null;
  }
  if (e.key.length === 1 || [...e.key].length === 1) return { kind: "type", text: e.key };
  return null;
}

const DOWNLOAD_CHROME = "https://www.google.com/chrome/";

/** The selection kept when its window is still listed, else the first window, else none. */
export function keptSelection(selected: number | null, list: AgentWindow[]): number | null {
  if (selected !== null && list.some((w) => w.id === selected)) return selected;
  return list[0]?.id ?? null;
}

export function tabLabel(w: AgentWindow): string {
  return w.title || w.url || `Chrome #${w.id}`;
}

export interface ChromePanelProps {
  /** No pictures are fetched while the panel is covered. */
  obscured?: boolean;
  initialWindowId?: number | null;
  /** The project whose bots may be asked about the page shown. */
  project?: string | null;
  bots?: BotReach;
  /** Told the active window's web address, or null. */
  onActiveUrlChange?(url: string | null): void;
}

/** The address when it is a web page's. */
export function webAddress(url: string | undefined): string | null {
  return url && /^https?:\/\//i.test(url) ? url : null;
}

export function ChromePanel({ obscured = false, initialWindowId = null, project = null, bots, onActiveUrlChange }: ChromePanelProps) {
  const words = useWords();
  const [status, setStatus] = useState<BrowserStatus | null>(null);
  const [list, setList] = useState<AgentWindow[]>([]);
  const [selected, setSelected] = useState<number | null>(initialWindowId);
  const [picture, setPicture] = useState<string | null>(null);
  const [size, setSize] = useState({ width: 1280, height: 800 });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const refresh = useRef<() => void>(() => undefined);
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  const field = useRef<HTMLTextAreaElement | null>(null);
  const img = useRef<HTMLImageElement | null>(null);
  const composing = useRef(false);
  const lastTyped = useRef<{ text: string; at: number } | null>(null);
  const tabs = useRef(new Map<number, HTMLButtonElement>());

  const reload = useCallback(async () => {
    try {
      const [s, w] = await Promise.all([
        invokeCommand("chrome_status", {}) as Promise<BrowserStatus>,
        invokeCommand("chrome_windows", {}) as Promise<AgentWindow[]>,
      ]);
      setStatus(s);
      setList(Array.isArray(w) ? w : []);
      setSelected((old) => keptSelection(old, Array.isArray(w) ? w : []));
    } catch {
      // A failed reload leaves what the panel showed.
    }
  }, []);

  useEffect(() => {
    let live = true;
    const stops: (() => void)[] = [];
    void reload();
    const keep = (stop: () => void) => (live ? stops.push(stop) : stop());
    subscribe("chrome-windows", (payload) => {
      const next = Array.isArray(payload) ? (payload as unknown as AgentWindow[]) : [];
      setList(next);
      setSelected((old) => keptSelection(old, next));
      refresh.current();
    }).then(keep, () => undefined);
    subscribe("chrome-handoff", (payload) => {
      const p = payload as unknown as { windowId?: number; handoff?: WindowHandoff | null };
      if (p?.handoff && typeof p.windowId === "number") setSelected(p.windowId);
      refresh.current();
      void reload();
    }).then(keep, () => undefined);
    return () => {
      live = false;
      stops.forEach((stop) => stop());
    };
  }, [reload]);

  const active = list.find((w) => w.id === selected) ?? list[0] ?? null;
  const activeId = active?.id ?? null;
  const handoff = active?.handoff ?? null;

  const address = webAddress(active?.url);
  const tell = useRef(onActiveUrlChange);
  tell.current = onActiveUrlChange;
  useEffect(() => {
    tell.current?.(address);
  }, [address]);
  useEffect(
    () => () => {
      tell.current?.(null);
    },
    [],
  );

  // The console notes when the shared picture starts, changes hands or ends.
  const shared = useRef<string | null>(null);
  useEffect(() => {
    const now = activeId === null ? null : `${activeId}|${handoff !== null}`;
    if (now === shared.current) return;
    if (now !== null)
      console.info(`[chrome-panel] virtual display screen-share frame active (window=${activeId}, handoff=${handoff !== null})`);
    else if (shared.current !== null) console.info("[chrome-panel] virtual display screen-share frame cleared");
    shared.current = now;
  }, [activeId, handoff]);

  // The picture loop: fast while the picture changes, slower while it does not.
  useEffect(() => {
    if (obscured || activeId === null) return;
    let stopped = false;
    let hash: string | null = null;
    let unchanged = 0;
    let inFlight = false;
    let again = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const plan = (ms: number) => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(fetchOne, ms);
    };
    const fetchOne = async () => {
      timer = null;
      if (stopped || hidden() || inFlight) return;
      inFlight = true;
      try {
        const frame = (await invokeCommand("chrome_frame", { windowId: activeId, prevHash: hash })) as PanelFrame;
        if (stopped) return;
        hash = frame.hash;
        if (!frame.unchanged && frame.jpeg_base64) {
          setPicture(`data:image/jpeg;base64,${frame.jpeg_base64}`);
          setSize({ width: frame.width, height: frame.height });
          unchanged = 0;
        } else if (frame.unchanged) unchanged += 1;
        else unchanged = 0;
        setError(null);
      } catch (err) {
        if (stopped) return;
        setError(sentence(err));
        unchanged += 1;
      } finally {
        inFlight = false;
      }
      if (stopped || hidden()) return;
      let delay = again ? FRAME_INTERVAL_MS : nextFrameIntervalMs(unchanged);
      if (again) unchanged = 0;
      again = false;
      if (!document.hasFocus()) delay = Math.max(delay, FRAME_INTERVAL_UNFOCUSED_MS);
      plan(delay);
    };
    refresh.current = () => {
      unchanged = 0;
      if (inFlight) again = true;
      else plan(FRAME_INTERVAL_MS);
    };
    const wake = () => refresh.current();
    document.addEventListener("visibilitychange", wake);
    window.addEventListener("focus", wake);
    void fetchOne();
    return () => {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      refresh.current = () => undefined;
      document.removeEventListener("visibilitychange", wake);
      window.removeEventListener("focus", wake);
    };
  }, [obscured, activeId]);
  useEffect(() => setPicture(null), [activeId]);

  // "Done" and "Open in Chrome": a failure is not shown and skips the reload.
  // Closing does not select the tab: the window goes and the list is read again.
  const closeWindow = async (windowId: number) => {
    try {
      await invokeCommand("chrome_close_window", { windowId });
    } catch {
      // The list event or the next reload shows how things stand.
    }
    await reload();
  };

  const act = async (command: "chrome_handoff_done" | "chrome_open_in_chrome") => {
    if (activeId === null) return;
    setBusy(true);
    try {
      await invokeCommand(command, { windowId: activeId });
      await reload();
    } catch {
      // The list event or the next reload shows how things stand.
    } finally {
      setBusy(false);
    }
  };

  // Inputs go one after another, in the user's order, to the window active when they acted.
  const send = (input: Record<string, unknown>) => {
    if (activeId === null) return;
    const windowId = activeId;
    refresh.current();
    chain.current = chain.current.then(() =>
      (invokeCommand("chrome_user_input", { windowId, input } as never) as Promise<unknown>).then(
        () => refresh.current(),
        (err: unknown) => setError(sentence(err)),
      ),
    );
  };
  const point = (e: { clientX: number; clientY: number }) => {
    const r = img.current?.getBoundingClientRect();
    if (!r || r.width === 0 || r.height === 0) return null;
    const clamp = (v: number, max: number) => Math.min(Math.max(v, 0), max);
    return {
      x: clamp(((e.clientX - r.left) / r.width) * size.width, size.width),
      y: clamp(((e.clientY - r.top) / r.height) * size.height, size.height),
    };
  };
  const typeText = (text: string, fromKey: boolean) => {
    if (text === "") return;
    if (fromKey) lastTyped.current = { text, at: Date.now() };
    send({ kind: "type", text });
  };
  const mac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);
  const onKey = (e: ReactKeyboardEvent) => {
    if (e.defaultPrevented || activeId === null) return;
    if (composing.current || isComposing(e)) return;
    // The paste shortcut is left to the paste event.
    if ((mac ? e.metaKey : e.ctrlKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "v") return;
    const input = keyInput(e, mac);
    if (!input) return;
    e.preventDefault();
    if (input.kind === "type") typeText(input.text, true);
    else send(input);
  };

  const choose = (id: number, focus: boolean) => {
    setSelected(id);
    if (focus) tabs.current.get(id)?.focus();
  };

  const notices = (
    <>
      {status?.app_store_disabled && status.app_store_notice && <p className="chrome-notice">{status.app_store_notice}</p>}
      {status?.wayland_unsupported && <p className="chrome-notice">{words.chromeWayland}</p>}
      {status && !status.app_store_disabled && !status.wayland_unsupported && !status.chrome.installed && (
        <p className="chrome-notice">
          {words.chromeNeeded}{" "}
          <a href={DOWNLOAD_CHROME} target="_blank" rel="noreferrer noopener" onClick={(e) => openClickOutside(e, DOWNLOAD_CHROME)}>
            {words.chromeDownload}
          </a>
        </p>
      )}
    </>
  );

  if (!active) {
    return (
      <section className="chrome-panel idle" aria-label={words.chromeScreen} data-tutorial="rightScreens.2" data-testid="chrome-panel">
        {notices}
        <p className="chrome-idle">{words.chromeIdle}</p>
      </section>
    );
  }

  return (
    <section
      className={`chrome-panel live${handoff ? " handoff" : ""}`}
      aria-label={words.chromeScreen}
      data-tutorial="rightScreens.2"
      data-testid="chrome-panel"
      data-share={status?.screen_share_isolation?.isolated ? "screen-share" : "virtual-display"}
    >
      <div
        className="chrome-share"
        title={status?.screen_share_isolation?.detail}
        data-isolation={status?.screen_share_isolation?.mode ?? "virtual_display_guarded"}
      >
        <span aria-hidden="true" className="chrome-share-dot" /> {words.chromeShare}
      </div>
      <div className="chrome-tabs" role="tablist">
        {list.map((w, i) => (
          <Fragment key={w.id}>
          <button
            ref={(el) => {
              if (el) tabs.current.set(w.id, el);
              else tabs.current.delete(w.id);
            }}
            type="button"
            role="tab"
            aria-selected={w.id === active.id}
            tabIndex={w.id === active.id ? 0 : -1}
            className="chrome-tab"
            onClick={() => choose(w.id, false)}
            onKeyDown={(e) => {
              if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || list.length < 2) return;
              if (e.key === "ArrowRight") choose(list[(i + 1) % list.length].id, true);
              else if (e.key === "ArrowLeft") choose(list[(i - 1 + list.length) % list.length].id, true);
              else return;
              e.preventDefault();
            }}
          >
            {tabLabel(w)}
          </button>
          <button
            type="button"
            className="chrome-tab-close"
            aria-label={words.chromeCloseWindow}
            onClick={() => void closeWindow(w.id)}
          >
            ×
          </button>
          </Fragment>
        ))}
      </div>
      <div className="chrome-bar">
        <p className="chrome-action">
          <b>{active.agent}</b>, {active.action}
        </p>
        {project && bots && address && <BotPicker project={project} reference={`url:${address}`} />}
        <button type="button" data-tutorial="browser.3" disabled={busy} onClick={() => void act("chrome_open_in_chrome")}>
          {words.chromeOpenInChrome}
        </button>
      </div>
      {handoff && (
        <div role="alert" className="chrome-handoff">
          <b>{words.chromeYourTurn}</b> {handoff.reason}
          <button type="button" data-tutorial="browser.2" disabled={busy} onClick={() => void act("chrome_handoff_done")}>
            {words.chromeDone}
          </button>
        </div>
      )}
      {notices}
      <div
        className="chrome-picture"
        role="region"
        tabIndex={0}
        aria-label={words.chromeStream}
        onFocus={(e) => e.target === e.currentTarget && field.current?.focus({ preventScroll: true })}
        onKeyDown={onKey}
      >
        {picture ? (
          <img
            ref={img}
            src={picture}
            alt={active.title || words.chromeScreen}
            draggable={false}
            width={size.width}
            height={size.height}
            onClick={(e) => {
              field.current?.focus({ preventScroll: true });
              const p = point(e);
              if (p) send({ kind: "click", ...p, button: e.button === 2 ? "right" : "left", count: e.detail >= 2 ? 2 : 1 });
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              const p = point(e);
              if (p) send({ kind: "click", ...p, button: "right", count: 1 });
            }}
            onWheel={(e) => {
              const p = point(e);
              if (p) send({ kind: "scroll", ...p, dx: Math.round(e.deltaX), dy: Math.round(e.deltaY) });
            }}
          />
        ) : (
          <p className="chrome-loading">{words.chromeLoading}</p>
        )}
        <textarea
          ref={field}
          className="chrome-field"
          aria-hidden="true"
          tabIndex={-1}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={(e) => {
            composing.current = false;
            const text = e.data || e.currentTarget.value;
            e.currentTarget.value = "";
            typeText(text, false);
          }}
          onInput={(e) => {
            if (composing.current) return;
            const text = e.currentTarget.value;
            e.currentTarget.value = "";
            // The key handler sent this character already.
            const last = lastTyped.current;
            if (last && last.text === text && Date.now() - last.at < 50) return;
            typeText(text, false);
          }}
          onPaste={(e) => {
            e.preventDefault();
            typeText(e.clipboardData.getData("text/plain").replace(/\r\n/g, "\n"), false);
            e.currentTarget.value = "";
          }}
        />
      </div>
      {error && <p role="alert" className="work-error">{error}</p>}
    </section>
  );
}
