// One file of a file tab: a text file in an editor that saves against the stamp it was
// read with, a Markdown file also rendered, a picture or video shown, anything else a
// sentence. Unsaved edits outlive the view in the view store.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type UIEvent } from "react";
import { api } from "../api";
import { more } from "../api/apiMore";
import { fileImage, fileOpen, fileSave, type OpenedFile } from "../api/desk";
import { useWords } from "../i18n";
import "../i18n/deskTexts";
import "../i18n/sessionsTexts";
import { samePath } from "../lib/vocab/paths";
import { fileAskedText } from "../lib/hooks";
import { sentence } from "../lib/vocab/sentence";
import { FrameMarkup } from "../terminal/FrameMarkup";
import type { MarkupResult } from "../terminal/markup";
import { pickFrameSession, reachedSession, sendMarkedFrames, type FrameSession } from "./frameSend";
import { FileMarkdown } from "./FileMarkdown";
import { baseName, cursorAt, findMatches, isMarkdown, lineStart, refusalText } from "./fileTabModel";
import { clearDraft, onWordWrap, readViewState, readWordWrap, setWordWrap, storeViewState } from "./viewStore";
import { isComposing } from "../lib/keys";

export interface FileViewProps {
  project: string;
  worktree?: string | null;
  path: string;
  focused: boolean;
  onOpenFile(path: string): void;
}

const LINE_PIXELS = 20;

// A dialog or menu of the window takes Escape for itself.
function overlayOpen(): boolean {
  return document.querySelector('[role="dialog"], [role="menu"]') !== null;
}

export function FileView({ project, worktree, path, focused, onOpenFile }: FileViewProps) {
  const words = useWords();
  const [file, setFile] = useState<OpenedFile | null>(null);
  const [editorText, setEditorText] = useState("");
  const [baseStamp, setBaseStamp] = useState("");
  const [clash, setClash] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [mediaUrl, setMediaUrl] = useState<string | null>(null);
  const [preview, setPreview] = useState(isMarkdown(path));
  const [cursor, setCursor] = useState({ line: 1, column: 1 });
  const [wrap, setWrap] = useState(readWordWrap);
  const [findOpen, setFindOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [matchIndex, setMatchIndex] = useState(-1);
  const [gotoOpen, setGotoOpen] = useState(false);
  const [gotoValue, setGotoValue] = useState("1");
  const [marking, setMarking] = useState(false);
  const [framesNotice, setFramesNotice] = useState<string | null>(null);
  const editor = useRef<HTMLTextAreaElement | null>(null);
  const gutter = useRef<HTMLDivElement | null>(null);
  const previewBox = useRef<HTMLDivElement | null>(null);
  const scroll = useRef(0);
  const pendingScroll = useRef(0);

  // Marked frames go to the project's agent in this worktree; "Sent to" shows for 3 seconds.
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
  }, []);
  const framesMarked = useCallback(
    (result: MarkupResult | null) => {
      setMarking(false);
      if (!result) return;
      const show = (text: string, ms: number | null) => {
        if (noticeTimer.current) clearTimeout(noticeTimer.current);
        setFramesNotice(text);
        noticeTimer.current = ms === null ? null : setTimeout(() => setFramesNotice(null), ms);
      };
      void (async () => {
        try {
          const [projects, sessions] = await Promise.all([
            api.projects<{ key: string; path: string }[]>(),
            api.sessions<FrameSession[]>(),
          ]);
          const folder = (Array.isArray(projects) ? projects : []).find((p) => p.key === project)?.path ?? "";
          const session = folder ? pickFrameSession(Array.isArray(sessions) ? sessions : [], folder, worktree ?? null, samePath) : null;
          if (!session) {
            show(words.noAgentConversation, null);
            return;
          }
          const answer = await sendMarkedFrames(
            result,
            baseName(path),
            session,
            (name, bytes) => api.saveTerminalDrop<string>(name, bytes),
            (channel, text) => more.sendMessage(project, channel, text, null),
          );
          if (!reachedSession(answer)) {
            console.info(`[file] marked frames of ${path} did not reach session ${session.id}`);
            show(words.noAgentConversation, null);
            return;
          }
          console.info(`[file] marked frames of ${path} sent to session ${session.id}`);
          show(words.framesSentTo(session.kind), 3000);
        } catch (err) {
          show(sentence(err), null);
        }
      })();
    },
    [project, worktree, path, words],
  );

  const dirty = file?.kind === "text" && editorText !== file.text;
  const isText = file?.kind === "text";

  // The latest values for the listeners and the clean-up, which outlive a render.
  const latest = useRef({ file, editorText, baseStamp, preview, cursor, dirty, saving });
  latest.current = { file, editorText, baseStamp, preview, cursor, dirty, saving };

  const keepState = useCallback(() => {
    const now = latest.current;
    if (!now.file) return;
    storeViewState(project, worktree, path, {
      preview: now.preview,
      cursor: now.cursor,
      scroll: scroll.current,
      ...(now.dirty ? { draft: now.editorText, baseStamp: now.baseStamp, baseText: now.file.text } : {}),
    });
  }, [project, worktree, path]);

  // Opening, and opening again when the view shows another file.
  useEffect(() => {
    let live = true;
    const stored = readViewState(project, worktree, path);
    setFile(null);
    setError(null);
    setClash(false);
    setPreview(stored?.preview ?? isMarkdown(path));
    setCursor(stored?.cursor ?? { line: 1, column: 1 });
    scroll.current = stored?.scroll ?? 0;
    pendingScroll.current = stored?.scroll ?? 0;
    fileOpen(project, worktree, path).then(
      (opened) => {
        if (!live) return;
        setFile(opened);
        if (stored?.draft !== undefined && opened.kind === "text") {
          setEditorText(stored.draft);
          if (stored.baseStamp && stored.baseStamp !== opened.stamp) {
            setBaseStamp(stored.baseStamp);
            setClash(true);
            console.info(`[files] restored the draft of ${path} (based on ${stored.baseStamp}, on disk ${opened.stamp})`);
          } else {
            setBaseStamp(opened.stamp);
            console.info(`[files] restored the draft of ${path}`);
          }
        } else {
          setEditorText(opened.text);
          setBaseStamp(opened.stamp);
          if (stored) console.info(`[files] restored the view of ${path}`);
        }
        console.info(`[files] opened ${path}: ${opened.kind}, ${fileAskedText(path)}`);
      },
      (err: unknown) => {
        if (live) setError(refusalText(words, err));
      },
    );
    return () => {
      live = false;
      keepState();
    };
    // words only colour the sentence; a language switch does not read the file again
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [project, worktree, path, keepState]);

  // Pictures and videos come as object addresses, released when replaced or gone.
  useEffect(() => {
    if (!file || (file.kind !== "image" && file.kind !== "video")) return;
    let live = true;
    let made: string | null = null;
    fileImage(project, worktree, path).then(
      (url) => {
        made = url;
        if (live) setMediaUrl(url);
        else URL.revokeObjectURL(url);
      },
      (err: unknown) => {
        if (live) setError(refusalText(words, err));
      },
    );
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
      setMediaUrl(null);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [file?.kind, file?.stamp, project, worktree, path]);

  // The stored scroll comes back once the content is there.
  useEffect(() => {
    if (!file || pendingScroll.current <= 0) return;
    const box = preview && isMarkdown(path) && isText ? previewBox.current : editor.current;
    if (!box) return;
    box.scrollTop = pendingScroll.current;
    if (gutter.current) gutter.current.scrollTop = pendingScroll.current;
    pendingScroll.current = 0;
  }, [file, preview, path, isText]);

  // Another program may have written the file while the window was elsewhere.
  useEffect(() => {
    const onFocus = () => {
      const shown = latest.current.file;
      if (!shown) return;
      fileOpen(project, worktree, path).then(
        (opened) => {
          const now = latest.current;
          if (!now.file || opened.stamp === now.baseStamp) return;
          if (now.dirty) {
            setClash(true);
          } else {
            setFile(opened);
            setEditorText(opened.text);
            setBaseStamp(opened.stamp);
          }
        },
        () => undefined,
      );
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [project, worktree, path]);

  useEffect(() => onWordWrap(setWrap), []);

  const save = useCallback(
    async (overwrite: boolean) => {
      const now = latest.current;
      if (!now.file || now.file.kind !== "text" || now.saving || (!now.dirty && !overwrite)) return;
      setSaving(true);
      const text = now.editorText;
      try {
        const stamp = overwrite ? (await fileOpen(project, worktree, path)).stamp : now.baseStamp;
        const written = await fileSave(project, worktree, path, text, stamp);
        setBaseStamp(written);
        setFile((shown) => (shown ? { ...shown, text, stamp: written } : shown));
        setClash(false);
        setError(null);
        if (latest.current.editorText === text) clearDraft(project, worktree, path);
        else keepState();
        window.dispatchEvent(
          new CustomEvent("brindlemor-worktree-changes", { detail: { project, worktree: worktree ?? null, source: "file" } }),
        );
      } catch (err) {
        if (String(err) === "changed") setClash(true);
        else setError(words.fileNotSaved(baseName(path), refusalText(words, err)));
      } finally {
        setSaving(false);
      }
    },
    [project, worktree, path, keepState, words],
  );

  const readAgain = useCallback(() => {
    clearDraft(project, worktree, path);
    fileOpen(project, worktree, path).then(
      (opened) => {
        setFile(opened);
        setEditorText(opened.text);
        setBaseStamp(opened.stamp);
        setClash(false);
        setError(null);
      },
      (err: unknown) => setError(refusalText(words, err)),
    );
  }, [project, worktree, path, words]);

  const matches = findMatches(editorText, query);

  const showOffset = useCallback((start: number, end: number) => {
    const box = editor.current;
    if (!box) return;
    box.focus();
    box.setSelectionRange(start, end);
    const { line } = cursorAt(box.value, start);
    box.scrollTop = Math.max(0, (line - 1) * LINE_PIXELS - box.clientHeight / 3);
    if (gutter.current) gutter.current.scrollTop = box.scrollTop;
    setCursor(cursorAt(box.value, start));
  }, []);

  const goToMatch = (step: 1 | -1) => {
    if (matches.length === 0) return;
    const next =
      matchIndex < 0 ? (step === 1 ? 0 : matches.length - 1) : (matchIndex + step + matches.length) % matches.length;
    setMatchIndex(next);
    showOffset(matches[next], matches[next] + query.trim().length);
  };

  const closeFind = () => {
    setFindOpen(false);
    setQuery("");
    setMatchIndex(-1);
  };

  const goToLine = () => {
    const { line, offset } = lineStart(editorText, parseInt(gotoValue, 10));
    showOffset(offset, offset);
    setCursor({ line, column: 1 });
    setGotoOpen(false);
  };

  // The window's keys reach only the focused view.
  useEffect(() => {
    if (!focused) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.defaultPrevented || isComposing(event)) return;
      const command = event.ctrlKey || event.metaKey;
      const key = event.key.toLowerCase();
      if (event.altKey && !command && !event.shiftKey && (event.code === "KeyZ" || key === "z")) {
        if (latest.current.file?.kind !== "text") return;
        event.preventDefault();
        setWordWrap(!readWordWrap());
      } else if (command && !event.altKey && !event.shiftKey && key === "s") {
        event.preventDefault();
        void save(false);
      } else if (command && key === "f") {
        event.preventDefault();
        setGotoOpen(false);
        setFindOpen(true);
      } else if (command && key === "g") {
        event.preventDefault();
        setFindOpen(false);
        setGotoValue(String(latest.current.cursor.line));
        setGotoOpen(true);
      } else if (event.key === "Escape") {
        if (overlayOpen()) return;
        setFindOpen(false);
        setQuery("");
        setMatchIndex(-1);
        setGotoOpen(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [focused, save]);

  const noteCursor = () => {
    const box = editor.current;
    if (box) setCursor(cursorAt(box.value, box.selectionStart));
  };
  useEffect(() => {
    if (file) keepState();
  }, [file, editorText, cursor, preview, keepState]);

  const onEditorScroll = (event: UIEvent<HTMLElement>) => {
    scroll.current = event.currentTarget.scrollTop;
    if (gutter.current && event.currentTarget === editor.current) gutter.current.scrollTop = scroll.current;
  };

  const onFindKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (isComposing(event)) return;
    if (event.key === "Enter") {
      event.preventDefault();
      goToMatch(event.shiftKey ? -1 : 1);
    } else if (event.key === "Escape") {
      event.preventDefault();
      closeFind();
    }
  };

  const markdown = isText && isMarkdown(path);
  const showPreview = markdown && preview;
  const lineCount = editorText.split("\n").length;

  return (
    <div className="file-view" data-testid="file-view" data-path={path}>
      <header className="file-view-head">
        <span className="file-view-path" title={path}>
          {path}
          {dirty && <span className="file-view-dirty"> •</span>}
        </span>
        {isText && !showPreview && (
          <>
            <span className="file-view-cursor">{words.fileCursor(cursor.line, cursor.column)}</span>
            <label className="file-view-wrap" title={words.fileWordWrapTip}>
              <input type="checkbox" checked={wrap} onChange={(e) => setWordWrap(e.target.checked)} />
              {words.fileWordWrap}
            </label>
          </>
        )}
        {markdown && (
          <span className="file-view-switch" role="group">
            <button type="button" aria-pressed={preview} onClick={() => setPreview(true)}>
              {words.filePreview}
            </button>
            <button type="button" aria-pressed={!preview} onClick={() => setPreview(false)}>
              {words.fileEdit}
            </button>
          </span>
        )}
        {isText && (
          <button type="button" className="file-view-save" data-tutorial="files.2" disabled={!dirty || saving} onClick={() => void save(false)}>
            {words.fileSave}
          </button>
        )}
      </header>
      {clash && (
        <div className="file-view-clash" role="alert">
          <span>{words.refusalChanged}</span>
          <button type="button" disabled={saving} onClick={readAgain}>
            {words.fileReadAgain}
          </button>
          <button type="button" disabled={saving} onClick={() => void save(true)}>
            {words.fileOverwrite}
          </button>
        </div>
      )}
      {error && (
        <div className="file-view-error" role="alert">
          {error}
        </div>
      )}
      {findOpen && isText && (
        <div className="file-view-find">
          <input
            autoFocus
            type="search"
            placeholder={words.fileFind}
            aria-label={words.fileFind}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setMatchIndex(-1);
            }}
            onKeyDown={onFindKey}
          />
          {query.trim() !== "" && (
            <span className="file-view-count">
              {matches.length === 0 ? "0" : `${Math.min(matchIndex + 1, matches.length)}/${matches.length}`}
            </span>
          )}
          <button type="button" aria-label={words.filePrevious} disabled={matches.length === 0} onClick={() => goToMatch(-1)}>
            ↑
          </button>
          <button type="button" aria-label={words.fileNext} disabled={matches.length === 0} onClick={() => goToMatch(1)}>
            ↓
          </button>
          <button type="button" aria-label={words.fileClose} onClick={closeFind}>
            ×
          </button>
        </div>
      )}
      {gotoOpen && isText && (
        <form
          className="file-view-goto"
          // A number out of range is limited, not refused by the browser.
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            goToLine();
          }}
        >
          <input
            autoFocus
            type="number"
            min={1}
            placeholder={words.fileGoTo}
            aria-label={words.fileGoTo}
            value={gotoValue}
            onChange={(e) => setGotoValue(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                setGotoOpen(false);
              }
            }}
          />
          <button type="submit">{words.fileGo}</button>
          <button type="button" aria-label={words.fileClose} onClick={() => setGotoOpen(false)}>
            ×
          </button>
        </form>
      )}
      <div className="file-view-body">
        {!file && !error && <p className="file-view-note">{words.fileLoading}</p>}
        {file && showPreview && (
          <div className="file-view-preview" ref={previewBox} onScroll={onEditorScroll}>
            <FileMarkdown
              text={editorText}
              path={path}
              loadImage={(picture) => fileImage(project, worktree, picture)}
              onOpenFile={onOpenFile}
            />
          </div>
        )}
        {file && isText && !showPreview && (
          <div className="file-view-editor">
            <div className="file-view-gutter" ref={gutter} aria-hidden="true">
              {Array.from({ length: lineCount }, (_, i) => (
                <div key={i}>{i + 1}</div>
              ))}
            </div>
            <textarea
              ref={editor}
              aria-label={path}
              spellCheck={false}
              wrap={wrap ? "soft" : "off"}
              className={wrap ? "wrap" : "nowrap"}
              value={editorText}
              onChange={(e) => {
                setEditorText(e.target.value);
                setCursor(cursorAt(e.target.value, e.target.selectionStart));
              }}
              onSelect={noteCursor}
              onKeyUp={noteCursor}
              onClick={noteCursor}
              onScroll={onEditorScroll}
            />
          </div>
        )}
        {file?.kind === "image" && mediaUrl && <img className="file-view-image" src={mediaUrl} alt={words.fileImagePreview} />}
        {file?.kind === "video" && mediaUrl && (
          <div className="file-view-media">
            <video className="file-view-video" src={mediaUrl} controls preload="metadata" />
            <div className="file-view-media-bar">
              <button type="button" onClick={() => setMarking(true)}>
                {words.markFrames}
              </button>
              {framesNotice && <span role="status">{framesNotice}</span>}
            </div>
            {marking && <FrameMarkup url={mediaUrl} name={baseName(path)} onDone={framesMarked} />}
          </div>
        )}
        {(file?.kind === "binary" || file?.kind === "large") && <p className="file-view-note">{refusalText(words, file.kind)}</p>}
      </div>
    </div>
  );
}
