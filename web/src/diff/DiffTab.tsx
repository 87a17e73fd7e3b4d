// The center page "diff": one file's uncommitted change, its viewed mark, a find box,
// and a review comment on picked lines that goes to the agent working in the worktree.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { changesList, changesViewed } from "../api/changes";
import { postMessage, sessions, worktreeDiff } from "../api/rightpane";
import { WORKTREE_CHANGES_EVENT } from "../changes/events";
import { onWordWrap, readWordWrap, setWordWrap } from "../desk/viewStore";
import { keysFor, useWords } from "../i18n";
import "../i18n/rightpaneTexts";
import { modalOpen } from "../lib/hooks";
import { clearDiffTab, getDiffTab, setDiffTab } from "../lib/hooks/savedStates";
import { sentence } from "../lib/vocab/sentence";
import { DiffText } from "./DiffText";
import { pickLine, reviewChannel, reviewMessage, reviewSession, type LineRange } from "./diffModel";
import "./diff.css";
import { isComposing } from "../lib/keys";
import { isEditable } from "../lib/vocab/elements";

export interface DiffTabProps {
  project: string;
  worktree?: string | null;
  /** The project's folder, to tell its sessions from others'. */
  projectPath?: string | null;
  path: string;
  onViewFile(path: string): void;
}

export function DiffTab({ project, worktree = null, projectPath = null, path, onViewFile }: DiffTabProps) {
  const words = useWords();
  const [text, setText] = useState<string | null>(null);
  const [viewed, setViewed] = useState(false);
  const [hash, setHash] = useState("");
  const [counts, setCounts] = useState<{ viewed: number; all: number }>({ viewed: 0, all: 0 });
  const [selection, setSelection] = useState<LineRange | null>(null);
  const [comment, setComment] = useState("");
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [wrap, setWrap] = useState(readWordWrap);
  const [findOpen, setFindOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [width, setWidth] = useState(1000);
  const scroll = useRef(0);
  const root = useRef<HTMLDivElement | null>(null);
  const field = useRef<HTMLInputElement | null>(null);
  const findField = useRef<HTMLInputElement | null>(null);
  const state = useRef({ selection, comment });
  state.current = { selection, comment };

  // The stored selection, comment and place come back; they are stored when the tab goes.
  const [storedScroll] = useState(() => getDiffTab(project, worktree, path)?.scrollTop ?? 0);
  useEffect(() => {
    const stored = getDiffTab(project, worktree, path);
    setSelection(stored?.selection ?? null);
    setComment(stored?.comment ?? "");
    scroll.current = stored?.scrollTop ?? 0;
    if (stored) console.info(`[diff] restored ${path}: selection ${stored.selection ? `${stored.selection.start}-${stored.selection.end}` : "none"}, ${stored.comment.length} comment chars, scroll ${stored.scrollTop}`);
    return () => {
      setDiffTab(project, worktree, path, { ...state.current, scrollTop: scroll.current });
    };
  }, [project, worktree, path]);

  const readList = useCallback(
    (live: () => boolean) =>
      changesList(project, worktree).then(
        (answer) => {
          if (!live()) return;
          const list = answer?.list ?? [];
          const entry = list.find((e) => e.path === path);
          setViewed(entry?.viewed ?? false);
          setHash(entry?.hash ?? "");
          setCounts({ viewed: list.filter((e) => e.viewed).length, all: list.length });
        },
        () => undefined,
      ),
    [project, worktree, path],
  );

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    let mine = 0;
    const load = () => {
      const turn = ++mine;
      const live = () => alive.current && turn === mine;
      worktreeDiff(project, worktree, path).then(
        (diff) => live() && setText(typeof diff === "string" ? diff : ""),
        () => live() && setText(""),
      ).then(() => {
        if (live()) void readList(live);
      });
    };
    setText(null);
    load();
    window.addEventListener("focus", load);
    return () => {
      alive.current = false;
      window.removeEventListener("focus", load);
    };
  }, [project, worktree, path, readList]);

  useEffect(() => onWordWrap(setWrap), []);

  useLayoutEffect(() => {
    const el = root.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    setWidth(el.clientWidth || 1000);
    return () => observer.disconnect();
  }, []);

  const toggleViewed = useCallback(() => {
    const marking = !viewed;
    changesViewed(project, worktree, path, marking ? hash : null).then(
      () => {
        if (!alive.current) return;
        setViewed(marking);
        window.dispatchEvent(new CustomEvent(WORKTREE_CHANGES_EVENT, { detail: { project, worktree, source: "file" } }));
        void readList(() => alive.current);
      },
      (err: unknown) => console.info(`[diff] viewed switch of ${path} refused: ${sentence(err)}`),
    );
  }, [viewed, hash, project, worktree, path, readList]);

  const clearSelection = () => {
    setSelection(null);
    setDiffTab(project, worktree, path, { selection: null, comment: state.current.comment, scrollTop: scroll.current });
  };

  const pick = (line: number, shift: boolean) => {
    const next = pickLine(state.current.selection, line, shift);
    setSelection(next);
    setDiffTab(project, worktree, path, { selection: next, comment: state.current.comment, scrollTop: scroll.current });
    const held = document.activeElement;
    if (!held || held === document.body || !isEditable(held)) setTimeout(() => field.current?.focus(), 0);
  };

  const send = async () => {
    const range = state.current.selection;
    const body = state.current.comment.trim();
    if (!range || body === "" || sending) return;
    setSending(true);
    setError(null);
    try {
      const list = await sessions().catch(() => []);
      const target = reviewSession(Array.isArray(list) ? list : [], project, projectPath, worktree);
      const channel = reviewChannel(target);
      await postMessage(project, channel, reviewMessage(path, range, body));
      if (!alive.current) return;
      setComment("");
      setSelection(null);
      clearDiffTab(project, worktree, path);
      console.info(`[diff] review comment on ${path} sent to ${channel}`);
      setSent(channel);
      setTimeout(() => alive.current && setSent(null), 3000);
    } catch (err) {
      if (alive.current) setError(sentence(err));
    } finally {
      if (alive.current) setSending(false);
    }
  };

  // The tab's keys, when nothing else took them.
  const keys = useRef({ toggleViewed, findOpen, selection });
  keys.current = { toggleViewed, findOpen, selection };
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isComposing(e)) return;
      const mod = e.ctrlKey || e.metaKey;
      if (e.altKey && !mod && (e.code === "KeyZ" || e.key.toLowerCase() === "z")) {
        e.preventDefault();
        setWordWrap(!readWordWrap());
      } else if (mod && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        setFindOpen(true);
        setTimeout(() => findField.current?.focus(), 0);
      } else if (mod && !e.altKey && e.key === "Enter" && !isEditable(e.target)) {
        e.preventDefault();
        keys.current.toggleViewed();
      } else if (e.key === "Escape") {
        if (modalOpen()) return;
        if (keys.current.findOpen || keys.current.selection) {
          e.preventDefault();
          setFindOpen(false);
          setQuery("");
          setSelection(null);
        }
      }
    };
    window.addEventListener("keydown", down);
    return () => window.removeEventListener("keydown", down);
  }, []);

  const needle = query.trim().toLowerCase();
  const hits = needle && text ? text.split("\n").filter((l) => l.toLowerCase().includes(needle)).length : 0;
  const wide = width > 520;

  return (
    <div className="diff-tab" data-testid="diff-tab" ref={root}>
      <header className="diff-head">
        <span className="diff-path" title={path}>
          {path}
        </span>
        {wide && counts.all > 0 && <span className="diff-count">{words.diffViewedCount(counts.viewed, counts.all)}</span>}
        <label className="diff-viewed">
          <input type="checkbox" checked={viewed} onChange={toggleViewed} />
          {words.diffViewed}
        </label>
        {wide && (
          <label className="diff-wrap" title={`${words.diffWordWrap} (${keysFor("⌥Z")})`}>
            <input type="checkbox" checked={wrap} onChange={(e) => setWordWrap(e.target.checked)} />
            {words.diffWordWrap}
          </label>
        )}
        <button type="button" onClick={() => onViewFile(path)}>
          {words.diffViewFile}
        </button>
      </header>
      {findOpen && (
        <div className="diff-find">
          <input
            ref={findField}
            type="search"
            aria-label={words.diffFind}
            placeholder={words.diffFind}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape" && !isComposing(e)) {
                e.preventDefault();
                setFindOpen(false);
                setQuery("");
              }
            }}
          />
          {needle && <span className="diff-find-count">{words.diffFindCount(hits)}</span>}
          <button
            type="button"
            aria-label={words.diffClose}
            onClick={() => {
              setFindOpen(false);
              setQuery("");
            }}
          >
            ×
          </button>
        </div>
      )}
      {selection && (
        <div className="diff-comment" role="group" aria-label={selection.start === selection.end ? words.diffCommentOnLine(selection.start) : words.diffCommentOnLines(selection.start, selection.end)}>
          <span>
            {sent
              ? words.diffSentTo(sent)
              : selection.start === selection.end
                ? words.diffCommentOnLine(selection.start)
                : words.diffCommentOnLines(selection.start, selection.end)}
          </span>
          <input
            ref={field}
            type="text"
            aria-label={words.diffCommentPlaceholder}
            placeholder={words.diffCommentPlaceholder}
            value={comment}
            onChange={(e) => {
              setComment(e.target.value);
              setDiffTab(project, worktree, path, { selection, comment: e.target.value, scrollTop: scroll.current });
            }}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || isComposing(e)) return;
              e.preventDefault();
              void send();
            }}
          />
          <button type="button" disabled={sending || comment.trim() === ""} onClick={() => void send()}>
            {words.diffSendToAgent}
          </button>
          <button type="button" aria-label={words.diffClose} title={words.diffClose} onClick={clearSelection}>
            ×
          </button>
        </div>
      )}
      {!selection && sent && (
        <p className="diff-sent" role="status">
          {words.diffSentTo(sent)}
        </p>
      )}
      {error && (
        <p className="diff-error" role="alert">
          {error}
        </p>
      )}
      {text === null ? null : text.trim() === "" ? (
        <p className="diff-empty">{words.diffEmpty}</p>
      ) : (
        <DiffText
          text={text}
          wrap={wrap}
          query={query}
          selection={selection}
          scrollTop={storedScroll}
          onScroll={(top) => (scroll.current = top)}
          onPick={pick}
        />
      )}
    </div>
  );
}
