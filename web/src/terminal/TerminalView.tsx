// A running agent session's live terminal: attaches to the session, feeds its output
// into the window's screen model, draws it, and sends keys, pastes, wheel turns,
// files and its size back.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { api } from "../api";
import { more } from "../api/apiMore";
import { useWords } from "../i18n";
import { sentence } from "../lib/vocab/sentence";
import "../i18n/terminalTexts";
import { runStyle, themeOf, type ColourContext } from "./colours";
import { FrameMarkup } from "./FrameMarkup";
import { keyAction, pasteBytes, pathPastes, wheelBytes } from "./input";
import { leaveScreen, leftScreen } from "./leftScreens";
import type { Line, Run } from "./lines";
import { findLinks } from "./links";
import { isVideoName, typeMarkedFrames, type MarkupResult } from "./markup";
import { ScreenModel } from "./screen";
import "./terminal.css";
import { fileUrlToPath } from "../lib/vocab/paths";
import { isComposing } from "../lib/keys";
import { engineName as engineDisplayName } from "../lib/vocab/agents";
import { droppedFiles } from "../lib/vocab/files";

/** What the view uses of a session's row (`sessions`); everything is optional. */
export interface TerminalSession {
  kind?: string;
  directory?: string;
  lastReply?: string | null;
  canSleep?: boolean;
}

export type TerminalViewProps = {
  sessionId: string;
  session?: TerminalSession;
  /** False while the view is kept but not shown: output is then drawn when it is shown again. */
  visible?: boolean;
  /** The colour scheme shown; the system's when not given. */
  dark?: boolean;
  /** Reads the blank view's note of the session's last state; the desktop program has none to give yet. */
  lastState?: (id: string) => Promise<BlankScreenState | null>;
  /** Opens a clicked video path as a clip. */
  videoClip?: (path: string, directory: string) => Promise<string>;
  /** A preview: the session's screen at its own size, with no input and no resize sent. */
  readOnly?: boolean;
};

type Link =
  | { state: "connecting" }
  | { state: "live" }
  | { state: "none" }
  | { state: "lost" }
  | { state: "ended"; status: number };

interface Chunk {
  text?: unknown;
  cols?: unknown;
  rows?: unknown;
  replayDone?: unknown;
  ended?: unknown;
  status?: unknown;
}

interface BlankScreenState {
  note?: string;
  idleSeconds?: number | null;
  stuck?: boolean;
}

interface Size {
  cols: number;
  rows: number;
}

interface Attached {
  model: ScreenModel;
  /** The screen an earlier view left, shown until this view's replay has something. */
  shownLeft: ScreenModel | null;
  replayDone: boolean;
  replayBytes: number;
  hostSize: Size | null;
  lastSent: Size | null;
  detach: (() => void) | null;
  droppedSeen: number;
}

const REPLAY_WAIT_MS = 1500;
const BLANK_POLL_MS = 30_000;
const SYNC_WAIT_MS = 150;
const WINDOW_RESIZE_WAIT_MS = 250;
const SIZE_WAIT_MS = 120;
const LAZY_ROWS = 30;
const FOLLOW_SLACK_PX = 12;
const NOTICE_MS = 4000;

export function engineName(kind: string | undefined): string {
  if (!kind) return "";
  const id = kind.toLowerCase();
  const known = engineDisplayName(id);
  return known === id ? kind : known;
}

export function lastFolderPart(folder: string | undefined): string {
  return (folder ?? "").replace(/\/+$/, "").split("/").pop() ?? "";
}

/** Whole cells that fit; null when fewer than two fit either way. */
export function gridSize(width: number, height: number, cellWidth: number, rowHeight: number): Size | null {
  if (!(cellWidth > 0) || !(rowHeight > 0)) return null;
  const cols = Math.floor(width / cellWidth);
  const rows = Math.floor(height / rowHeight);
  return cols < 2 || rows < 2 ? null : { cols, rows };
}

/** Selected rows as copied: trailing blanks and line ends dropped, non-breaking spaces as blanks. */
export function copiedText(selected: string): string {
  return selected
    .replace(/\u00a0/g, " ")
    .split("\n")
    .map((row) => row.replace(/[ \t]+$/, ""))
    .join("\n")
    .replace(/\n+$/, "");
}

function windowFocused(): boolean {
  return typeof document.hasFocus === "function" ? document.hasFocus() : true;
}

function nextFrame(work: () => void): () => void {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(work);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(work, 16);
  return () => clearTimeout(id);
}

function systemDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
}

function forcedColours(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(forced-colors: active)").matches;
}

// The desktop program's clipboard first; the page's own where the program cannot be reached.
function writeClipboard(text: string): Promise<unknown> {
  return more.copyText(text).catch((err: unknown) => (navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject(err)));
}

function readClipboard(): Promise<string> {
  return more
    .readText<string>()
    .catch((err: unknown) => (navigator.clipboard ? navigator.clipboard.readText() : Promise.reject(err)));
}

function log(text: string): void {
  console.info(`[terminal] ${text}`);
}

const TerminalRow = memo(function TerminalRow({ runs, context }: { runs: Run[]; context: ColourContext }) {
  return (
    <div className="terminal-row">
      {runs.map((run, i) => {
        const colours = runStyle(run.look, context);
        const style: CSSProperties = {
          width: `${run.cells}ch`,
          color: colours.color,
          background: colours.background,
          opacity: colours.opacity,
          fontWeight: run.look.bold ? "bold" : undefined,
          fontStyle: run.look.italic ? "italic" : undefined,
          textDecoration: run.look.underline ? "underline" : undefined,
        };
        return (
          <span key={i} className="terminal-run" style={style}>
            {run.text}
          </span>
        );
      })}
    </div>
  );
});

/** The selected part of each drawn row it touches, one row a line. */
function selectedRows(rows: HTMLElement, selection: Selection): string {
  if (selection.rangeCount === 0) return "";
  const range = selection.getRangeAt(0);
  const touched = [...rows.querySelectorAll(".terminal-row")].filter((row) => range.intersectsNode(row));
  if (touched.length === 0) return selection.toString();
  return touched
    .map((row) => {
      const part = document.createRange();
      part.selectNodeContents(row);
      if (row.contains(range.startContainer)) part.setStart(range.startContainer, range.startOffset);
      if (row.contains(range.endContainer)) part.setEnd(range.endContainer, range.endOffset);
      return part.toString();
    })
    .join("\n");
}

// One context object per combination, so that unchanged rows are not drawn again.
const contexts = new Map<string, ColourContext>();
function colourContext(dark: boolean, forced: boolean, adaptFrom: boolean | null): ColourContext {
  const key = `${dark}|${forced}|${adaptFrom}`;
  let context = contexts.get(key);
  if (!context) {
    context = { dark, forced, adaptFrom };
    contexts.set(key, context);
  }
  return context;
}

function rowCells(line: Line): string[] {
  return line.cells.map((cell) => (cell.width === 0 ? "" : cell.ch));
}

/** Where the program draws its own cursor as an inverted cell, nearest the model's cursor row. */
function ownCursor(model: ScreenModel): { x: number; y: number } | null {
  let best: { x: number; y: number } | null = null;
  model.lines.forEach((line, y) => {
    const x = line.cells.findIndex((cell) => cell.look.inverse && cell.width === 1);
    if (x >= 0 && (!best || Math.abs(y - model.y) < Math.abs(best.y - model.y))) best = { x, y };
  });
  return best;
}

export function TerminalView({
  sessionId,
  session,
  visible = true,
  dark,
  lastState,
  videoClip,
  readOnly = false,
}: TerminalViewProps) {
  const words = useWords();
  const [systemIsDark, setSystemIsDark] = useState(systemDark);
  const shownDark = dark ?? systemIsDark;
  const [attempt, setAttempt] = useState(0);
  const [link, setLink] = useState<Link>({ state: "connecting" });
  const [blank, setBlank] = useState(false);
  const [blankState, setBlankState] = useState<BlankScreenState | null>(null);
  const [, setFrame] = useState(0);
  const [notice, setNotice] = useState<string | null>(null);
  const [dropHover, setDropHover] = useState(false);
  const [viewport, setViewport] = useState({ top: 0, height: 0 });
  const [rowHeight, setRowHeight] = useState(18);
  const [sleeping, setSleeping] = useState(false);
  const [markup, setMarkup] = useState<{ url: string; name: string } | null>(null);

  const attachedRef = useRef<Attached | null>(null);
  const linkRef = useRef(link);
  linkRef.current = link;
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const darkRef = useRef(shownDark);
  darkRef.current = shownDark;
  const blankRef = useRef(false);
  const followRef = useRef(true);
  const wheelRest = useRef(0);
  const resizingUntil = useRef(0);
  const draw = useRef({ dirty: false, cancelFrame: null as (() => void) | null, timer: 0 as ReturnType<typeof setTimeout> | 0 });
  const scrollerRef = useRef<HTMLDivElement | null>(null);
  const rowsRef = useRef<HTMLDivElement | null>(null);
  const probeRef = useRef<HTMLSpanElement | null>(null);
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const showNotice = useCallback((text: string) => {
    setNotice(text);
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);

  const drawNow = useCallback(() => {
    const d = draw.current;
    if (!d.dirty) return;
    d.dirty = false;
    setFrame((frame) => frame + 1);
  }, []);

  // Output is drawn on the next frame, and only while the view is shown in a focused window.
  const requestDraw = useCallback(() => {
    const d = draw.current;
    d.dirty = true;
    if (!visibleRef.current || !windowFocused()) return;
    const model = attachedRef.current?.model;
    const wait = model?.syncOutput ? SYNC_WAIT_MS : Date.now() < resizingUntil.current ? WINDOW_RESIZE_WAIT_MS : 0;
    if (wait > 0) {
      if (d.timer) clearTimeout(d.timer);
      d.timer = setTimeout(() => {
        d.timer = 0;
        drawNow();
      }, wait);
      return;
    }
    if (d.cancelFrame) return;
    d.cancelFrame = nextFrame(() => {
      d.cancelFrame = null;
      drawNow();
    });
  }, [drawNow]);

  const readOnlyRef = useRef(readOnly);
  readOnlyRef.current = readOnly;
  const send = useCallback(
    (text: string) => {
      if (text === "" || readOnlyRef.current) return;
      api.terminalInput(sessionId, text).catch((err: unknown) => log(`input to ${sessionId} not sent: ${sentence(err)}`));
    },
    [sessionId],
  );

  const measure = useCallback((): { cellWidth: number; rowHeight: number } => {
    const box = probeRef.current?.getBoundingClientRect();
    return { cellWidth: box ? box.width / 10 : 0, rowHeight: box && box.height > 0 ? box.height : 0 };
  }, []);

  const applySize = useCallback(() => {
    const state = attachedRef.current;
    const scroller = scrollerRef.current;
    if (!state || !scroller || !state.replayDone) return;
    // A preview shows the session at the size its own tab gave it and never changes the pty.
    if (readOnlyRef.current) return;
    const { cellWidth, rowHeight: measured } = measure();
    const size = gridSize(scroller.clientWidth, scroller.clientHeight, cellWidth, measured);
    if (!size) return;
    if (size.cols !== state.model.cols || size.rows !== state.model.rows) {
      state.model.resize(size.cols, size.rows);
      requestDraw();
    }
    const sent = state.lastSent ?? state.hostSize;
    if (linkRef.current.state !== "live" || (sent && sent.cols === size.cols && sent.rows === size.rows)) return;
    api.terminalResize(sessionId, size.cols, size.rows).then(
      () => {
        state.lastSent = size;
      },
      (err: unknown) => log(`size ${size.cols}x${size.rows} not sent to ${sessionId}: ${sentence(err)}`),
    );
  }, [measure, requestDraw, sessionId]);
  const applySizeRef = useRef(applySize);
  applySizeRef.current = applySize;

  // Attaching: one model and one token per attach; the screen is left behind when it lets go.
  useEffect(() => {
    let live = true;
    const model = new ScreenModel();
    model.setColourScheme(darkRef.current, false);
    model.colours = () => (forcedColours() ? { fg: "", bg: "" } : themeOf(darkRef.current));
    const state: Attached = {
      model,
      shownLeft: leftScreen(sessionId),
      replayDone: false,
      replayBytes: 0,
      hostSize: null,
      lastSent: null,
      detach: null,
      droppedSeen: 0,
    };
    attachedRef.current = state;
    followRef.current = true;
    blankRef.current = false;
    setLink({ state: "connecting" });
    setBlank(false);
    setBlankState(null);

    const finishReplay = () => {
      if (!live || state.replayDone) return;
      state.replayDone = true;
      clearTimeout(replayTimer);
      model.onReply = (text) => send(text);
      model.reportColourScheme();
      state.shownLeft = null;
      if (state.replayBytes === 0) {
        blankRef.current = true;
        setBlank(true);
      }
      applySizeRef.current();
      requestDraw();
    };
    const replayTimer = setTimeout(finishReplay, REPLAY_WAIT_MS);

    const take = (chunk: Chunk) => {
      if (!live) return;
      if (typeof chunk.cols === "number" && typeof chunk.rows === "number") {
        state.hostSize = { cols: chunk.cols, rows: chunk.rows };
        if (!state.replayDone || readOnlyRef.current) model.resize(chunk.cols, chunk.rows);
      }
      if (typeof chunk.text === "string" && chunk.text.length > 0) {
        model.write(chunk.text);
        state.replayBytes += chunk.text.length;
        state.shownLeft = null;
        if (blankRef.current) {
          blankRef.current = false;
          setBlank(false);
        }
      }
      if (chunk.replayDone === true) finishReplay();
      if (chunk.ended === true) setLink(typeof chunk.status === "number" ? { state: "ended", status: chunk.status } : { state: "lost" });
      requestDraw();
    };

    api.terminalAttach(sessionId, take).then(
      (detach: () => void) => {
        if (!live) {
          detach();
          return;
        }
        state.detach = detach;
        setLink((now) => (now.state === "connecting" ? { state: "live" } : now));
        requestDraw();
      },
      (err: unknown) => {
        if (!live) return;
        clearTimeout(replayTimer);
        log(`${sessionId} has no terminal: ${sentence(err)}`);
        setLink({ state: "none" });
        window.dispatchEvent(new Event("bm-sessions-changed"));
      },
    );

    return () => {
      live = false;
      clearTimeout(replayTimer);
      model.onReply = null;
      state.detach?.();
      if (state.replayBytes > 0) leaveScreen(sessionId, model);
    };
  }, [sessionId, attempt, send, requestDraw]);

  // Size the model and the program once the link is live; keys go to the shown terminal at once.
  useEffect(() => {
    if (link.state !== "live") return;
    applySizeRef.current();
    if (visibleRef.current) inputRef.current?.focus({ preventScroll: true });
  }, [link.state]);

  useEffect(() => {
    const scroller = scrollerRef.current;
    if (!scroller || typeof ResizeObserver !== "function") return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const observer = new ResizeObserver(() => {
      if (timer) clearTimeout(timer);
      const wait = Date.now() < resizingUntil.current ? WINDOW_RESIZE_WAIT_MS : SIZE_WAIT_MS;
      timer = setTimeout(() => applySizeRef.current(), wait);
    });
    observer.observe(scroller);
    return () => {
      observer.disconnect();
      if (timer) clearTimeout(timer);
    };
  }, [link.state]);

  useEffect(() => {
    const onResize = () => {
      resizingUntil.current = Date.now() + WINDOW_RESIZE_WAIT_MS;
    };
    const onFocus = () => drawNow();
    window.addEventListener("resize", onResize);
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("resize", onResize);
      window.removeEventListener("focus", onFocus);
    };
  }, [drawNow]);

  useEffect(() => {
    if (visible) drawNow();
  }, [visible, drawNow]);

  useEffect(() => {
    const model = attachedRef.current?.model;
    model?.setColourScheme(shownDark, attachedRef.current?.replayDone ?? false);
    setFrame((frame) => frame + 1);
  }, [shownDark]);

  // The blank view's note: read at once, every 30 seconds and when the window gets the focus.
  useEffect(() => {
    if (!blank || link.state !== "live" || !lastState) return;
    let live = true;
    const read = () =>
      lastState(sessionId).then(
        (answer) => live && setBlankState(answer ?? null),
        (err: unknown) => log(`no last state of ${sessionId}: ${sentence(err)}`),
      );
    void read();
    const timer = setInterval(read, BLANK_POLL_MS);
    window.addEventListener("focus", read);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener("focus", read);
    };
  }, [blank, link.state, sessionId, lastState]);

  // Follow the newest line, or keep the reader's place when old lines are dropped.
  useLayoutEffect(() => {
    const scroller = scrollerRef.current;
    const state = attachedRef.current;
    if (!scroller || !state) return;
    const model = state.shownLeft ?? state.model;
    const box = probeRef.current?.getBoundingClientRect();
    if (box && box.height > 0 && Math.abs(box.height - rowHeight) > 0.01) setRowHeight(box.height);
    const droppedNow = state.model.dropped - state.droppedSeen;
    state.droppedSeen = state.model.dropped;
    if (model.alternate) scroller.scrollTop = 0;
    else if (followRef.current) scroller.scrollTop = scroller.scrollHeight;
    else if (droppedNow > 0) scroller.scrollTop = Math.max(0, scroller.scrollTop - droppedNow * rowHeight);
  });

  const hasSelection = useCallback((): boolean => {
    const selection = window.getSelection();
    return Boolean(
      selection && !selection.isCollapsed && rowsRef.current && selection.anchorNode && rowsRef.current.contains(selection.anchorNode),
    );
  }, []);

  const copySelection = useCallback(() => {
    const selection = window.getSelection();
    const text = copiedText(selection && rowsRef.current ? selectedRows(rowsRef.current, selection) : "");
    if (text === "") return;
    writeClipboard(text).catch((err: unknown) => log(`copy failed: ${sentence(err)}`));
  }, []);

  const typePaste = useCallback(
    (text: string) => {
      const model = attachedRef.current?.model;
      if (!model || text === "") return;
      followRef.current = true;
      send(pasteBytes(text, model.bracketedPaste));
    },
    [send],
  );

  const attachFiles = useCallback(
    async (files: File[], paths: string[]) => {
      const model = attachedRef.current?.model;
      if (!model) return;
      // A video opens in the frame markup screen; its marked frames are typed when it is done.
      const video = files.find((file) => isVideoName(file.name));
      if (video) setMarkup({ url: URL.createObjectURL(video), name: video.name });
      const saved: string[] = [...paths];
      try {
        for (const file of files) {
          if (file === video) continue;
          const bytes = new Uint8Array(await file.arrayBuffer());
          saved.push(await api.saveTerminalDrop<string>(file.name || "pasted-image.png", Array.from(bytes)));
        }
      } catch (err) {
        showNotice(sentence(err));
      }
      followRef.current = true;
      for (const paste of pathPastes(saved, model.bracketedPaste)) send(paste);
    },
    [send, showNotice],
  );

  const markupDone = useCallback(
    (result: MarkupResult | null) => {
      const open = markup;
      setMarkup(null);
      if (!open) return;
      URL.revokeObjectURL(open.url);
      const model = attachedRef.current?.model;
      if (!result || !model) return;
      followRef.current = true;
      const save = (name: string, bytes: number[]) => api.saveTerminalDrop<string>(name, bytes);
      typeMarkedFrames(result, open.name, model.bracketedPaste, save, send).catch((err: unknown) => showNotice(sentence(err)));
    },
    [markup, send, showNotice],
  );

  const onKeyDown = (event: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (isComposing(event)) return;
    const model = attachedRef.current?.model;
    if (!model) return;
    const action = keyAction(event, model.appCursor, hasSelection());
    if (action === "copy") {
      event.preventDefault();
      copySelection();
      return;
    }
    if (action === "paste" || action === "window" || action === "none") return;
    event.preventDefault();
    followRef.current = true;
    send(action.send);
    requestDraw();
  };

  const onCompositionEnd = (event: React.CompositionEvent<HTMLTextAreaElement>) => {
    send(event.data.replace(/[\x00-\x1f\x7f]/g, ""));
    event.currentTarget.value = "";
  };

  const onInput = (event: React.FormEvent<HTMLTextAreaElement>) => {
    if (!(event.nativeEvent as InputEvent).isComposing) event.currentTarget.value = "";
  };

  const onPaste = (event: React.ClipboardEvent) => {
    event.preventDefault();
    const files = Array.from(event.clipboardData.files ?? []);
    if (files.length > 0) void attachFiles(files, []);
    else typePaste(event.clipboardData.getData("text/plain"));
  };

  const cellAt = (clientX: number, clientY: number): { col: number; row: number } | null => {
    const rows = rowsRef.current;
    if (!rows) return null;
    const box = rows.getBoundingClientRect();
    const { cellWidth } = measure();
    if (!(cellWidth > 0)) return null;
    return { col: Math.max(0, Math.floor((clientX - box.left) / cellWidth)), row: Math.max(0, Math.floor((clientY - box.top) / rowHeight)) };
  };

  const onClick = (event: React.MouseEvent) => {
    if (hasSelection()) return;
    inputRef.current?.focus({ preventScroll: true });
    const state = attachedRef.current;
    const cell = cellAt(event.clientX, event.clientY);
    if (!state || !cell) return;
    const model = state.shownLeft ?? state.model;
    const all = [...(model.alternate ? [] : model.scrollback), ...model.lines];
    const from = Math.max(0, cell.row - 4);
    const near = all.slice(from, cell.row + 5).map(rowCells);
    const hit = findLinks(near).find((found) => {
      const row = cell.row - from;
      const after = row > found.from.row || (row === found.from.row && cell.col >= found.from.col);
      const before = row < found.to.row || (row === found.to.row && cell.col < found.to.col);
      return after && before;
    });
    if (hit?.kind === "web") window.dispatchEvent(new CustomEvent("brindlemor-open-link", { detail: hit.target }));
    if (hit?.kind === "video" && videoClip) openClip(videoClip, hit.target);
  };

  // A later clip replaces one still loading.
  const clipAsked = useRef(0);
  const openClip = (read: (path: string, directory: string) => Promise<string>, path: string) => {
    const mine = ++clipAsked.current;
    read(path, session?.directory ?? "").then(
      (url) => {
        if (mine !== clipAsked.current) {
          URL.revokeObjectURL(url);
          return;
        }
        setMarkup({ url, name: path.split("/").pop() ?? path });
      },
      (err: unknown) => {
        if (mine === clipAsked.current) showNotice(words.terminalClipFailed(sentence(err)));
      },
    );
  };

  const onContextMenu = (event: React.MouseEvent) => {
    event.preventDefault();
    if (hasSelection()) {
      copySelection();
      return;
    }
    readClipboard().then(
      (text: string) => typePaste(text ?? ""),
      (err: unknown) => log(`clipboard not read: ${sentence(err)}`),
    );
  };

  // The wheel: to the program when it asked for it, else it scrolls the view.
  useEffect(() => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    const onWheel = (event: WheelEvent) => {
      const state = attachedRef.current;
      if (!state) return;
      const model = state.model;
      const rowsPerStep =
        event.deltaMode === 1 ? event.deltaY : event.deltaMode === 2 ? event.deltaY * (model.rows - 1) : event.deltaY / Math.max(16, rowHeight);
      const total = wheelRest.current + rowsPerStep;
      const steps = Math.trunc(total);
      const cell = cellAt(event.clientX, event.clientY);
      const screenRow = cell ? cell.row - (model.alternate ? 0 : model.scrollback.length) : 0;
      const bytes = wheelBytes(model, steps, Math.min(model.cols - 1, cell?.col ?? 0), Math.min(model.rows - 1, Math.max(0, screenRow)));
      if (bytes === null) {
        wheelRest.current = 0;
        if (event.deltaY < 0) followRef.current = false;
        return;
      }
      event.preventDefault();
      wheelRest.current = total - steps;
      send(bytes);
    };
    scroller.addEventListener("wheel", onWheel, { passive: false });
    return () => scroller.removeEventListener("wheel", onWheel);
  });

  const onScroll = () => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    const distance = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
    followRef.current = distance <= FOLLOW_SLACK_PX;
    setViewport({ top: scroller.scrollTop, height: scroller.clientHeight });
  };

  // Files dragged anywhere on the page while this view is shown and live are attached here.
  useEffect(() => {
    if (!visible || link.state !== "live") return;
    const carriesFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");
    const over = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      setDropHover(true);
    };
    const leave = (event: DragEvent) => {
      if (event.relatedTarget === null) setDropHover(false);
    };
    const drop = (event: DragEvent) => {
      const data = event.dataTransfer;
      if (!data) return;
      event.preventDefault();
      setDropHover(false);
      const files = droppedFiles(data);
      const paths =
        files.length > 0
          ? []
          : (data.getData("text/uri-list") || "")
              .split(/\r?\n/)
              .map(fileUrlToPath)
              .filter((path): path is string => path !== null);
      if (files.length > 0 || paths.length > 0) void attachFiles(files, paths);
    };
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  }, [visible, link.state, attachFiles]);

  const sleep = () => {
    const model = attachedRef.current?.model;
    if (!model) return;
    setSleeping(true);
    api.sleepSession(sessionId, model.toAnsi()).then(
      () => {
        setSleeping(false);
        window.dispatchEvent(new Event("bm-sessions-changed"));
      },
      (err: unknown) => {
        setSleeping(false);
        showNotice(sentence(err));
        setAttempt((n) => n + 1);
      },
    );
  };

  // The system's scheme is followed while the caller names none.
  useEffect(() => {
    if (dark !== undefined || typeof window.matchMedia !== "function") return;
    const query = window.matchMedia("(prefers-color-scheme: dark)");
    const changed = () => setSystemIsDark(query.matches);
    query.addEventListener?.("change", changed);
    return () => query.removeEventListener?.("change", changed);
  }, [dark]);

  useEffect(
    () => () => {
      if (noticeTimer.current) clearTimeout(noticeTimer.current);
      const d = draw.current;
      d.cancelFrame?.();
      if (d.timer) clearTimeout(d.timer);
    },
    [],
  );

  if (link.state === "none") {
    const place = lastFolderPart(session?.directory) || sessionId;
    return (
      <div className="terminal-view terminal-summary" data-testid="terminal-summary">
        <div>{`${place} ❯ ${engineName(session?.kind)}`}</div>
        <div>&nbsp;</div>
        <div>{session?.lastReply || words.terminalNoReplyYet}</div>
      </div>
    );
  }

  const state = attachedRef.current;
  const model = state?.shownLeft ?? state?.model ?? null;
  const forced = forcedColours();
  const adaptFrom =
    session?.kind === "codex" && model && model.programDark !== null && model.programDark !== shownDark ? model.programDark : null;
  const context = colourContext(shownDark, forced, adaptFrom);
  const back = model && !model.alternate ? model.scrollback : [];
  const lines = model ? [...back, ...model.lines] : [];
  const total = lines.length;
  let first: number;
  let last: number;
  if (viewport.height <= 0) {
    first = Math.max(0, total - (model?.rows ?? 0) - LAZY_ROWS);
    last = total;
  } else {
    first = Math.max(0, Math.floor(viewport.top / rowHeight) - LAZY_ROWS);
    last = Math.min(total, Math.ceil((viewport.top + viewport.height) / rowHeight) + LAZY_ROWS);
  }
  const ownModel = model !== null && model === state?.model;
  const cursorShown = ownModel && link.state === "live" && model.cursorShown;
  const inputAt = model ? (model.cursorShown ? { x: model.x, y: model.y } : (ownCursor(model) ?? { x: model.x, y: model.y })) : { x: 0, y: 0 };
  const theme = themeOf(shownDark);
  const canSleep = Boolean(session?.canSleep) && link.state === "live";

  return (
    <div
      className={readOnly ? "terminal-view terminal-preview" : "terminal-view"}
      data-testid="terminal-view"
      data-read-only={readOnly ? "" : undefined}
      data-link={link.state}
      style={context.forced ? undefined : { background: theme.bg, color: theme.fg }}
    >
      {canSleep && (
        <div className="terminal-bar">
          <button type="button" title={words.terminalSleepTip} disabled={sleeping} onClick={sleep}>
            ☾ {words.terminalSleep}
          </button>
        </div>
      )}
      <div className="terminal-scroller" ref={scrollerRef} onScroll={onScroll} onContextMenu={onContextMenu}>
        <span className="terminal-probe" ref={probeRef} aria-hidden="true">
          0123456789
        </span>
        <div
          className="terminal-rows"
          ref={rowsRef}
          data-testid="terminal-rows"
          style={{ "--terminal-row": `${rowHeight}px` } as CSSProperties}
          onClick={onClick}
        >
          {first > 0 && <div style={{ height: first * rowHeight }} />}
          {lines.slice(first, last).map((line) => (
            <TerminalRow key={line.id} runs={line.runs} context={context} />
          ))}
          {last < total && <div style={{ height: (total - last) * rowHeight }} />}
          {cursorShown && (
            <div
              className="terminal-cursor"
              data-testid="terminal-cursor"
              style={{ top: (back.length + model.y) * rowHeight, left: `${model.x}ch`, background: theme.fg }}
            />
          )}
          <textarea
            ref={inputRef}
            className="terminal-input"
            data-testid="terminal-input"
            aria-label={words.terminal}
            autoCapitalize="off"
            autoComplete="off"
            spellCheck={false}
            readOnly={readOnly}
            style={{ top: (back.length + inputAt.y) * rowHeight, left: `${inputAt.x}ch` }}
            onKeyDown={onKeyDown}
            onCompositionEnd={onCompositionEnd}
            onInput={onInput}
            onPaste={onPaste}
          />
        </div>
      </div>
      {blank && link.state === "live" && (
        <div className="terminal-blank" data-testid="terminal-blank">
          <h3>{words.terminalBlankTitle}</h3>
          <p>{blankState?.note || words.terminalBlankNoNote}</p>
          <p>
            {blankState?.stuck
              ? words.terminalBlankStuck(Math.max(1, Math.floor((blankState.idleSeconds ?? 0) / 60)))
              : words.terminalBlankWaiting}
          </p>
        </div>
      )}
      {link.state === "lost" && (
        <div className="terminal-banner" data-testid="terminal-lost">
          <span>{words.terminalLost}</span>
          <button type="button" onClick={() => setAttempt((n) => n + 1)}>
            {words.terminalReconnect}
          </button>
        </div>
      )}
      {link.state === "ended" && (
        <div className="terminal-banner" data-testid="terminal-ended">
          {words.terminalEnded(words.terminalExitCode(link.status))}
        </div>
      )}
      {dropHover && <div className="terminal-drop">{words.terminalDrop}</div>}
      {markup && <FrameMarkup url={markup.url} name={markup.name} onDone={markupDone} />}
      {notice && (
        <div className="terminal-notice" role="status">
          {notice}
        </div>
      )}
    </div>
  );
}
