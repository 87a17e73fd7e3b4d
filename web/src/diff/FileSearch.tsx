// The search box above the right pane's file tree: the folder's label, file names and
// text found as the user types, and hits that open or drag into a file tab.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { fileSearch, folderName, type FileHit } from "../api/desk";
import { keysFor, useWords } from "../i18n";
import "../i18n/rightpaneTexts";
import "./diff.css";
import { markFileDrag } from "../lib/vocab/files";
import { isComposing } from "../lib/keys";

export const FILE_SEARCH_PAUSE_MS = 200;

export interface FileSearchProps {
  project: string;
  worktree?: string | null;
  onOpen(path: string): void;
  onSearching?(active: boolean): void;
  selectedCount?: number;
  hiddenHidden?: boolean;
  onShowHidden?(): void;
}

const baseName = (path: string) => path.split("/").pop() || path;

export function FileSearch({ project, worktree = null, onOpen, onSearching, selectedCount = 0, hiddenHidden = false, onShowHidden }: FileSearchProps) {
  const words = useWords();
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<FileHit[] | null>(null);
  const [chosen, setChosen] = useState<number | null>(null);
  const [label, setLabel] = useState("");
  const turn = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const searching = useRef(onSearching);
  searching.current = onSearching;

  useEffect(() => {
    let live = true;
    setQuery("");
    setResults(null);
    setChosen(null);
    setLabel("");
    folderName(project, worktree).then(
      (name) => live && setLabel(typeof name === "string" ? name : ""),
      () => live && setLabel(""),
    );
    return () => {
      live = false;
    };
  }, [project, worktree]);

  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);

  const change = (next: string) => {
    setQuery(next);
    const words = next.trim();
    searching.current?.(words !== "");
    const mine = ++turn.current;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    if (words === "") {
      setResults(null);
      setChosen(null);
      return;
    }
    timer.current = setTimeout(() => {
      timer.current = null;
      fileSearch(project, worktree, words).then(
        (hits) => {
          if (mine !== turn.current) return;
          const list = Array.isArray(hits) ? hits : [];
          setResults(list);
          setChosen(list.length > 0 ? 0 : null);
        },
        (err: unknown) => {
          if (mine !== turn.current) return;
          console.warn(`[files] search for "${words}" failed: ${String(err)}`);
          setResults(null);
        },
      );
    }, FILE_SEARCH_PAUSE_MS);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.defaultPrevented || isComposing(e)) return;
    if (e.key === "Escape" && query !== "") {
      e.preventDefault();
      change("");
      return;
    }
    if (!results || results.length === 0) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      setChosen((at) => ((at ?? (step > 0 ? -1 : 0)) + step + results.length) % results.length);
    } else if (e.key === "Enter" && !e.altKey && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      onOpen(results[chosen ?? 0].path);
    }
  };

  const head = label !== "" || selectedCount > 1 || hiddenHidden;
  return (
    <div className="file-search">
      {head && (
        <div className="file-search-head">
          {label && <span title={worktree ?? undefined}>{label}</span>}
          {selectedCount > 1 && <span>{words.searchSelected(selectedCount)}</span>}
          {hiddenHidden && onShowHidden && (
            <button
              type="button"
              className="file-search-hidden"
              aria-label={words.searchShowHidden}
              title={words.searchShowHiddenTip(keysFor("⌘⇧."))}
              onClick={onShowHidden}
            >
              {words.searchHiddenBadge}
            </button>
          )}
        </div>
      )}
      <input
        type="search"
        aria-label={words.fileSearchPlaceholder}
        placeholder={words.fileSearchPlaceholder}
        value={query}
        onChange={(e) => change(e.target.value)}
        onKeyDown={onKey}
      />
      {results && results.length === 0 && <p className="file-search-none">{words.searchNoMatch}</p>}
      {results && results.length > 0 && (
        <ul className="file-search-results" role="listbox" aria-label={words.fileSearchPlaceholder}>
          {results.map((hit, i) => (
            <li
              key={`${hit.path}:${hit.line ?? ""}:${i}`}
              role="option"
              aria-selected={i === chosen}
              title={hit.path}
              draggable
              onDragStart={(e) => {
                markFileDrag(e.dataTransfer, hit.path);
              }}
              onMouseEnter={() => setChosen(i)}
              onClick={() => onOpen(hit.path)}
            >
              <span className="file-search-name">
                {hit.line !== null && hit.line !== undefined ? `${baseName(hit.path)}:${hit.line}` : baseName(hit.path)}
              </span>
              <span className="file-search-text">{hit.line !== null && hit.line !== undefined ? hit.text.trim() : hit.path}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
