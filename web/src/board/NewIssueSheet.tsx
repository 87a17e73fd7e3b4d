// The sheet that writes a new issue: title, details and attached files.
import { useEffect, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from "react";
import { api } from "../api";
import { more } from "../api/apiMore";
import { useWords } from "../i18n";
import { FileChooser, PaperclipIcon } from "../missions/StartMenus";
import { attachedName, namelessFileName, type IssueView } from "./cards";
import { sentence } from "../lib/vocab/sentence";
import { droppedFiles } from "../lib/vocab/files";
import { useFocusTrap } from "../lib/hooks/focusTrap";

// An input method may eat the mouse-down of a click on Create: a mouse-up without one
// counts as the click while composing or shortly after.
export const COMPOSITION_GRACE_MS = 1000;

export function countsAsClick(downSeen: boolean, composing: boolean, msSinceComposition: number): boolean {
  return !downSeen && (composing || msSinceComposition <= COMPOSITION_GRACE_MS);
}

/** Adds each path once, in order. */
export function addPaths(list: readonly string[], paths: readonly string[]): string[] {
  const out = [...list];
  for (const path of paths) if (!out.includes(path)) out.push(path);
  return out;
}

async function stage(file: File): Promise<string> {
  const name = file.name || namelessFileName(Date.now());
  const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
  return more.stageIssueFile<string>(name, bytes);
}

interface Props {
  project: string;
  onCreated(card: IssueView): void;
  onClose(): void;
}

export function NewIssueSheet({ project, onCreated, onClose }: Props) {
  const words = useWords();
  const [title, setTitle] = useState("");
  const [details, setDetails] = useState("");
  const [files, setFiles] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const titleRef = useRef<HTMLInputElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const composing = useRef(false);
  const compositionEnded = useRef(Number.NEGATIVE_INFINITY);
  const downOnCreate = useRef(false);
  const creatingRef = useRef(false);

  useEffect(() => titleRef.current?.focus(), []);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, true);

  const ready = title.trim() !== "" && !creating;

  const stageAll = async (list: readonly File[]) => {
    const staged: string[] = [];
    for (const file of list) {
      try {
        staged.push(await stage(file));
      } catch (err) {
        console.info(`[board] a file was not staged: ${sentence(err)}`);
        setError(sentence(err));
      }
    }
    if (staged.length > 0) setFiles((now) => addPaths(now, staged));
  };

  const create = () => {
    if (title.trim() === "" || creatingRef.current) return;
    creatingRef.current = true;
    setCreating(true);
    setError(null);
    api.createIssue<IssueView>(project, title.trim(), details.trim(), files.length > 0 ? files : undefined).then(
      (card) => {
        creatingRef.current = false;
        onCreated(card);
      },
      (err: unknown) => {
        creatingRef.current = false;
        setCreating(false);
        console.info(`[board] the new issue was not created: ${sentence(err)}`);
        setError(sentence(err));
      },
    );
  };

  const close = () => {
    if (!creatingRef.current) onClose();
  };

  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      close();
    }
  };

  const onDetailsKey = (event: KeyboardEvent) => {
    if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      create();
    }
  };

  const onPaste = (event: ClipboardEvent) => {
    const data = event.clipboardData;
    if (data.getData("text/plain") !== "") return;
    const pasted = Array.from(data.files);
    if (pasted.length === 0) return;
    event.preventDefault();
    void stageAll(pasted);
  };

  const onDrop = (event: DragEvent) => {
    const dropped = droppedFiles(event.dataTransfer);
    if (dropped.length === 0) return;
    event.preventDefault();
    void stageAll(dropped);
  };

  const attach = () => {
    more.pickMissionFiles<unknown>().then(
      (paths) => {
        if (Array.isArray(paths)) setFiles((now) => addPaths(now, paths.filter((p): p is string => typeof p === "string")));
      },
      (err: unknown) => {
        console.info(`[board] the desktop file picker failed, using the browser's: ${sentence(err)}`);
        fileInput.current?.click();
      },
    );
  };

  return (
    <div className="sheet-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()} onKeyDown={onKey}>
      <div
        className="sheet new-issue-sheet"
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label={words.newIssue}
        onDragOver={(e) => e.preventDefault()}
        onDrop={onDrop}
        onPaste={onPaste}
      >
        <input
          ref={titleRef}
          aria-label={words.newIssueTitle}
          placeholder={words.newIssueTitle}
          value={title}
          onChange={(e) => setTitle(e.target.value)}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={() => {
            composing.current = false;
            compositionEnded.current = performance.now();
          }}
        />
        <textarea
          aria-label={words.newIssueDetails}
          placeholder={words.newIssueDetails}
          value={details}
          onChange={(e) => setDetails(e.target.value)}
          onKeyDown={onDetailsKey}
        />
        {files.length > 0 && (
          <ul className="sheet-files" aria-label={words.newIssueAttached}>
            {files.map((path) => (
              <li key={path} title={path}>
                <span>{attachedName(path)}</span>
                <button
                  type="button"
                  aria-label={words.newIssueUnattach}
                  title={words.newIssueUnattach}
                  onClick={() => setFiles((now) => now.filter((p) => p !== path))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        {error && (
          <p className="sheet-error" role="alert">
            {error}
          </p>
        )}
        <FileChooser ref={fileInput} onFiles={(chosen) => void stageAll(chosen)} />
        <div className="sheet-actions">
          <button type="button" className="paperclip" aria-label={words.newIssueAttach} title={words.newIssueAttach} onClick={attach}>
            <PaperclipIcon />
          </button>
          <span className="spacer" />
          <button type="button" onClick={close}>
            {words.cancel}
          </button>
          <button
            type="button"
            className="primary"
            disabled={!ready}
            onMouseDown={() => (downOnCreate.current = true)}
            onMouseUp={() => {
              const since = performance.now() - compositionEnded.current;
              if (countsAsClick(downOnCreate.current, composing.current, since)) create();
            }}
            onClick={() => {
              downOnCreate.current = false;
              create();
            }}
          >
            {words.create}
          </button>
        </div>
      </div>
    </div>
  );
}
