// The Changes pane: a folder's uncommitted changes with line counts and review marks, a
// commit box, and the way out of a git operation that stopped on conflicts. It keeps
// itself current by polling with a back-off and by listening to what changes files.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { subscribe, type HubChange } from "../api";
import {
  changesCommit, changesDiscard, changesList, changesViewed, pausedAbort, pausedAgent, pausedContinue,
  type ChangeEntry, type ChangeList,
} from "../api/changes";
import { sentence } from "../lib/vocab/sentence";
import { useWords, type Words } from "../i18n";
import "../i18n/changesTexts";
import { BotPicker } from "../bots/BotPicker";
import { BotPickerOverlay, DIFF_REFERENCE, fileReference } from "./botPickers";
import { changesPollMs, changesSignature, CHANGES_POLL_MS, countDrawnList, hostFiles } from "./poll";
import "./changes.css";
import { enterWhileComposing, isComposing } from "../lib/keys";
import { WORKTREE_CHANGES_EVENT, type WorktreeChangesDetail } from "./events";

export { WORKTREE_CHANGES_EVENT, type WorktreeChangesDetail };
export const SESSIONS_CHANGED_EVENT = "bm-sessions-changed";

export interface ChangesProps {
  project: string;
  worktree?: string | null;
  onOpenDiff?: (path: string) => void;
  onOpenSession?: (name: string) => void;
  onCount?: (count: number) => void;
  onFiles?: (files: { path: string; status: string }[], total: number) => void;
  /** Whether any "Hand to a bot" menu of the pane is open. */
  onBotPickerOpen?: (open: boolean) => void;
}

type ActionName = "commit" | "viewed" | "discard" | "continue" | "abort" | "agent";

function pausedTitle(words: Words, operation: string): string {
  if (operation === "rebase") return words.changesRebasePaused;
  if (operation === "cherry-pick") return words.changesCherryPickPaused;
  if (operation === "revert") return words.changesRevertPaused;
  return words.changesMergePaused;
}

function countsText(words: Words, e: ChangeEntry): string {
  if (e.added === null) return words.changesBinary;
  const removed = e.removed ?? 0;
  const parts: string[] = [];
  if (e.state !== "D") parts.push(`+${e.added}`);
  if (removed > 0 || e.state === "D") parts.push(`-${removed}`);
  return parts.join(" ");
}

function splitPath(path: string): { name: string; folder: string } {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? { name: path, folder: "" } : { name: path.slice(cut + 1), folder: `${path.slice(0, cut)}/` };
}

function BranchIcon() {
  return (
    <svg className="changes-branch-icon" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <circle cx="4" cy="3" r="1.6" fill="none" stroke="currentColor" />
      <circle cx="4" cy="13" r="1.6" fill="none" stroke="currentColor" />
      <circle cx="12" cy="5" r="1.6" fill="none" stroke="currentColor" />
      <path d="M4 4.6v6.8M12 6.6c0 3-8 2-8 5" fill="none" stroke="currentColor" />
    </svg>
  );
}

export function Changes({ project, worktree = null, onOpenDiff, onOpenSession, onCount, onFiles, onBotPickerOpen }: ChangesProps) {
  const words = useWords();
  const [list, setList] = useState<ChangeList | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [message, setMessage] = useState("");
  const [discardPath, setDiscardPath] = useState<string | null>(null);
  const [askAbort, setAskAbort] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [foldOpen, setFoldOpen] = useState(false);

  const seq = useRef(0);
  const inFlight = useRef(false);
  const signature = useRef<string | null>(null);
  const identical = useRef(0);
  const interval = useRef(CHANGES_POLL_MS);
  const lastCount = useRef<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);
  const commitField = useRef<HTMLInputElement | null>(null);
  const host = useRef({ onCount, onFiles, onBotPickerOpen });
  host.current = { onCount, onFiles, onBotPickerOpen };
  const pickers = useRef<BotPickerOverlay | null>(null);
  pickers.current ??= new BotPickerOverlay((open) => host.current.onBotPickerOpen?.(open));

  const folderName = worktree ?? `${project} (main)`;

  const announce = useCallback(
    (count: number, initial = false) => {
      const detail: WorktreeChangesDetail = { project, worktree, source: "changes", count };
      if (initial) detail.initial = true;
      window.dispatchEvent(new CustomEvent(WORKTREE_CHANGES_EVENT, { detail }));
    },
    [project, worktree],
  );

  const reportCount = useCallback(
    (count: number) => {
      if (lastCount.current === null) announce(count, true);
      else if (lastCount.current !== count) {
        console.info(`[changes] count updated for ${project}: ${lastCount.current} -> ${count}`);
        announce(count);
      }
      lastCount.current = count;
    },
    [announce, project],
  );

  // Timer: one timeout at a time; a hidden or unfocused window reads nothing.
  const readRef = useRef<(forced: boolean) => Promise<ChangeList | null | undefined>>(async () => undefined);
  const arm = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      if (!alive.current) return;
      if (document.visibilityState === "visible" && document.hasFocus()) void readRef.current(false);
      else arm();
    }, interval.current);
  }, []);

  const setIntervalFor = useCallback(
    (reason: string) => {
      const next = changesPollMs(identical.current);
      if (next !== interval.current) console.info(`[changes] poll every ${next / 1000}s for ${folderName} after ${reason}`);
      interval.current = next;
      arm();
    },
    [arm, folderName],
  );

  const countIdentical = useCallback(() => {
    identical.current += 1;
    setIntervalFor(`${identical.current} identical read(s)`);
  }, [setIntervalFor]);

  const resetIdentical = useCallback(
    (reason: string, always = false) => {
      if (!always && identical.current === 0) return;
      identical.current = 0;
      setIntervalFor(reason);
    },
    [setIntervalFor],
  );

  const read = useCallback(
    async (forced: boolean): Promise<ChangeList | null | undefined> => {
      if (!forced && inFlight.current) return undefined;
      const mine = ++seq.current;
      inFlight.current = true;
      try {
        const answer = await changesList(project, worktree);
        if (!alive.current || mine !== seq.current) return undefined;
        const sig = changesSignature(answer);
        if (sig === signature.current) {
          countIdentical();
          if (!forced) return answer;
        } else {
          if (signature.current === null) arm();
          else resetIdentical("a different result", true);
          signature.current = sig;
        }
        setList(answer);
        setLoaded(true);
        pickers.current?.prune((answer?.list ?? []).map((e) => e.path));
        countDrawnList();
        const total = answer?.total ?? 0;
        host.current.onFiles?.(hostFiles(answer), total);
        host.current.onCount?.(total);
        reportCount(total);
        return answer;
      } catch (err) {
        if (!alive.current || mine !== seq.current) return undefined;
        console.info(`[changes] could not be read: ${sentence(err)}`);
        arm();
        if (!(signature.current === "none" && !forced)) {
          signature.current = "none";
          setList(null);
          setLoaded(true);
          pickers.current?.prune([]);
          host.current.onFiles?.([], 0);
          host.current.onCount?.(0);
          reportCount(0);
        }
        return null;
      } finally {
        if (mine === seq.current) inFlight.current = false;
      }
    },
    [arm, countIdentical, project, reportCount, resetIdentical, worktree],
  );
  readRef.current = read;

  useEffect(() => {
    alive.current = true;
    seq.current += 1;
    inFlight.current = false;
    lastCount.current = null;
    signature.current = null;
    identical.current = 0;
    interval.current = CHANGES_POLL_MS;
    setDiscardPath(null);
    setAskAbort(false);
    setError(null);
    pickers.current?.clear();
    void readRef.current(true);

    const onFocus = () => {
      resetIdentical("window focus");
      void readRef.current(false);
    };
    const onVisible = () => {
      if (document.visibilityState !== "visible") return;
      resetIdentical("the window shown again");
      void readRef.current(false);
    };
    const onSaved = (event: Event) => {
      const detail = (event as CustomEvent<Partial<WorktreeChangesDetail>>).detail;
      if (detail?.source !== "file" || detail.project !== project) return;
      resetIdentical("a saved file");
      void readRef.current(true);
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    window.addEventListener(WORKTREE_CHANGES_EVENT, onSaved);

    let burst = 0;
    let burstTimer: ReturnType<typeof setTimeout> | null = null;
    let unsubscribe: (() => void) | null = null;
    let dropped = false;
    subscribe("hub-changed", (payload) => {
      const change = payload as unknown as HubChange;
      if (change.project !== project) return;
      if (change.areas.length > 0 && !change.areas.includes("worktrees")) return;
      burst += 1;
      if (burstTimer !== null) clearTimeout(burstTimer);
      burstTimer = setTimeout(() => {
        burstTimer = null;
        console.info(`[changes] refreshed after ${burst} worktrees change(s)`);
        burst = 0;
        resetIdentical("a worktrees change");
        void readRef.current(false);
      }, 150);
    }).then(
      (off) => {
        if (dropped) off();
        else unsubscribe = off;
      },
      () => undefined,
    );

    return () => {
      alive.current = false;
      dropped = true;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      if (burstTimer !== null) clearTimeout(burstTimer);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
      window.removeEventListener(WORKTREE_CHANGES_EVENT, onSaved);
      unsubscribe?.();
      pickers.current?.clear();
    };
  }, [project, worktree]); // eslint-disable-line react-hooks/exhaustive-deps

  const act = async (name: ActionName, call: () => Promise<unknown>, done?: (answer: unknown) => void) => {
    setBusy(true);
    setError(null);
    try {
      const answer = await call();
      console.info(`[changes] ${name} done`);
      done?.(answer);
    } catch (err) {
      const text = sentence(err);
      console.info(`[changes] ${name} refused: ${text}`);
      if (alive.current)
        setError(text === "conflicted" ? words.changesConflicted : name === "commit" ? words.changesCommitFailed(text) : text);
    } finally {
      if (alive.current) {
        setBusy(false);
        setDiscardPath(null);
        setAskAbort(false);
        resetIdentical(`${name} in Changes`);
      }
    }
    if (!alive.current) return undefined;
    const fresh = await read(true);
    if (name !== "viewed" && alive.current) announce(fresh?.total ?? 0);
    return fresh;
  };

  const toggleViewed = async (entry: ChangeEntry) => {
    const marking = !entry.viewed;
    const fresh = await act("viewed", () => changesViewed(project, worktree, entry.path, marking ? entry.hash : null));
    if (!marking || !fresh) return;
    const viewed = fresh.list.filter((e) => e.viewed).length;
    if (viewed >= fresh.total) commitField.current?.focus();
  };

  if (!loaded) return null;
  if (!list) {
    return (
      <section className="changes" aria-label={words.changesPane}>
        <p className="changes-empty" data-tutorial="rightChanges.1">
          {words.changesNotRepository}
        </p>
        {error && <p role="alert" className="changes-error">{error}</p>}
      </section>
    );
  }

  const paused = list.paused;
  const conflicts = paused?.conflicted.length ?? 0;
  const viewedRows = list.list.filter((e) => e.viewed);
  const openRows = list.list.filter((e) => !e.viewed);
  const added = list.list.reduce((sum, e) => sum + (e.added ?? 0), 0);
  const removed = list.list.reduce((sum, e) => sum + (e.removed ?? 0), 0);
  const more = list.total - list.list.length;

  const row = (entry: ChangeEntry) => (
    <ChangeRow
      key={entry.path}
      entry={entry}
      words={words}
      busy={busy}
      asking={discardPath === entry.path}
      onToggle={() => void toggleViewed(entry)}
      onOpen={() => onOpenDiff?.(entry.path)}
      picker={
        entry.added === null ? null : (
          <BotPicker
            project={project}
            worktree={worktree}
            reference={fileReference(entry.path)}
            testId="changes-row-bot"
            onOpenChange={pickers.current!.handler(fileReference(entry.path))}
          />
        )
      }
      onAsk={() => setDiscardPath((open) => (open === entry.path ? null : entry.path))}
      onCancel={() => setDiscardPath(null)}
      onDiscard={() => void act("discard", () => changesDiscard(project, worktree, entry.path))}
    />
  );

  return (
    <section className="changes" aria-label={words.changesPane}>
      {paused && (
        <div className="changes-paused" role="region" aria-label={pausedTitle(words, paused.operation)}>
          <h3>
            <BranchIcon />
            {pausedTitle(words, paused.operation)}
          </h3>
          <p>{conflicts > 0 ? words.changesConflictsLeft(conflicts) : words.changesAllResolved}</p>
          {askAbort && (
            <p className="changes-abort-ask">
              <strong>{words.changesAbortAsk}</strong> {words.changesAbortDetail}
            </p>
          )}
          <div className="changes-paused-buttons">
            {askAbort ? (
              <button type="button" onClick={() => setAskAbort(false)}>
                {words.changesCancel}
              </button>
            ) : (
              <>
                {conflicts > 0 && (
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() =>
                      void act("agent", () => pausedAgent(project, worktree), (session) => {
                        window.dispatchEvent(new CustomEvent(SESSIONS_CHANGED_EVENT));
                        if (typeof session === "string") onOpenSession?.(session);
                      })
                    }
                  >
                    {words.changesHandToAgent}
                  </button>
                )}
                <button
                  type="button"
                  className={conflicts === 0 ? "changes-primary" : undefined}
                  disabled={busy || conflicts > 0}
                  onClick={() => void act("continue", () => pausedContinue(project, worktree))}
                >
                  {words.changesContinue}
                </button>
              </>
            )}
            <button
              type="button"
              className={askAbort ? "changes-danger" : undefined}
              disabled={busy}
              onClick={() => (askAbort ? void act("abort", () => pausedAbort(project, worktree)) : setAskAbort(true))}
            >
              {words.changesAbort}
            </button>
          </div>
        </div>
      )}

      {list.list.length === 0 && list.total === 0 ? (
        <p className="changes-empty" data-tutorial="rightChanges.1">
          {words.changesNone}
        </p>
      ) : (
        <div className="changes-list" data-tutorial="rightChanges.1">
          <header className="changes-head">
            <span>{words.changesSummary(list.total, added, removed)}</span>
            <BotPicker
              project={project}
              worktree={worktree}
              reference={DIFF_REFERENCE}
              testId="changes-diff-bot"
              onOpenChange={pickers.current!.handler(DIFF_REFERENCE)}
            />
            {viewedRows.length > 0 && (
              <span className={viewedRows.length >= list.total ? "changes-all-viewed" : undefined}>
                {words.changesViewedCount(viewedRows.length, list.total)}
              </span>
            )}
          </header>
          <ul>{openRows.map(row)}</ul>
          {viewedRows.length > 0 && (
            <details
              open={foldOpen}
              onToggle={(event) => {
                const open = (event.currentTarget as HTMLDetailsElement).open;
                if (open === foldOpen) return;
                console.info(`[changes] fold of ${viewedRows.length} viewed file(s) ${open ? "opened" : "closed"}`);
                setFoldOpen(open);
              }}
            >
              <summary>{`${words.changesViewedFold} ${viewedRows.length}`}</summary>
              <ul>{viewedRows.map(row)}</ul>
            </details>
          )}
          {more > 0 && <p className="changes-more">{words.changesAndMore(more)}</p>}
        </div>
      )}

      {!paused && (
        <form
          className="changes-commit"
          data-tutorial="rightChanges.3"
          onSubmit={(event) => {
            event.preventDefault();
            if (busy || message.trim() === "") return;
            void act("commit", () => changesCommit(project, worktree, message), () => setMessage(""));
          }}
        >
          <input
            ref={commitField}
            type="text"
            aria-label={words.changesCommitMessage}
            placeholder={words.changesCommitMessage}
            value={message}
            onChange={(event) => setMessage(event.target.value)}
            onKeyDown={(event) => void enterWhileComposing(event)}
          />
          <button type="submit" disabled={busy || message.trim() === ""}>
            {words.changesCommitAll}
          </button>
        </form>
      )}

      {error && (
        <p role="alert" className="changes-error">
          {error}
        </p>
      )}
    </section>
  );
}

interface RowProps {
  entry: ChangeEntry;
  words: Words;
  busy: boolean;
  asking: boolean;
  onToggle: () => void;
  onOpen: () => void;
  picker: ReactNode;
  onAsk: () => void;
  onCancel: () => void;
  onDiscard: () => void;
}

function ChangeRow({ entry, words, busy, asking, onToggle, onOpen, picker, onAsk, onCancel, onDiscard }: RowProps) {
  const { name, folder } = splitPath(entry.path);
  const discardButton = useRef<HTMLButtonElement | null>(null);
  const dialog = useRef<HTMLDivElement | null>(null);
  const wasAsking = useRef(false);
  const markLabel = entry.viewed ? words.changesMarkNotViewed(entry.path) : words.changesMarkViewed(entry.path);

  useEffect(() => {
    if (asking) dialog.current?.querySelector<HTMLButtonElement>("button")?.focus();
    else if (wasAsking.current) discardButton.current?.focus();
    wasAsking.current = asking;
  }, [asking]);

  const onDialogKey = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      if (busy || event.defaultPrevented || isComposing(event)) return;
      event.preventDefault();
      onCancel();
      return;
    }
    if (event.key !== "Tab") return;
    // The focus goes round inside the question while it is open.
    const buttons = [...(dialog.current?.querySelectorAll<HTMLButtonElement>("button:not([disabled])") ?? [])];
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = event.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : at === buttons.length - 1 ? 0 : at + 1;
    event.preventDefault();
    buttons[next].focus();
  };

  return (
    <li className={`changes-row${entry.viewed ? " changes-row-viewed" : ""}`}>
      <div className="changes-row-line">
        <button
          type="button"
          role="checkbox"
          aria-checked={entry.viewed}
          aria-label={markLabel}
          title={markLabel}
          className="changes-check"
          data-tutorial="rightChanges.2"
          disabled={busy}
          onClick={onToggle}
        >
          {entry.viewed ? "✓" : ""}
        </button>
        <button type="button" className="changes-open" title={entry.path} onClick={onOpen}>
          <span className={`changes-chip changes-chip-${entry.state === "U" ? "untracked" : entry.state}`}>
            {entry.state === "U" ? "?" : entry.state}
          </span>
          <span className="changes-name">{name}</span>
          {folder && <span className="changes-folder">{folder}</span>}
          {entry.again && <span className="changes-again">{words.changesChangedAgain}</span>}
          <span className="changes-counts">{countsText(words, entry)}</span>
        </button>
        {picker}
        <button
          ref={discardButton}
          type="button"
          className="changes-discard"
          aria-label={words.changesDiscardFile(entry.path)}
          title={words.changesDiscard}
          onClick={onAsk}
        >
          ↺
        </button>
      </div>
      {asking && (
        <div
          ref={dialog}
          className="changes-discard-ask"
          role="alertdialog"
          aria-modal="true"
          aria-label={words.changesDiscardAsk(entry.path)}
          onKeyDown={onDialogKey}
        >
          <p>
            <strong>{words.changesDiscardAsk(entry.path)}</strong>{" "}
            {entry.state === "U" || entry.state === "A" ? words.changesDiscardNew : words.changesDiscardOld}
          </p>
          <button type="button" onClick={onCancel}>
            {words.changesCancel}
          </button>
          <button type="button" className="changes-danger" disabled={busy} onClick={onDiscard}>
            {words.changesDiscard}
          </button>
        </div>
      )}
    </li>
  );
}
