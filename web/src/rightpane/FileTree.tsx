// The right pane's "files" mode: the worktree as a folder tree with git marks, virtual
// rows, a selection, a context menu and the desk's file actions.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import {
  fileCopyIn, fileCreate, fileDuplicate, fileRename, fileTrash, fileWriteIn, folderCreate, worktreeFiles,
} from "../api/desk";
import { copyText, revealPath, type WorktreeChange } from "../api/rightpane";
import { FileSearch } from "../diff/FileSearch";
import { isEditable } from "../lib/vocab/elements";
import { FILE_DRAG_TYPE, droppedFiles, markFileDrag } from "../lib/vocab/files";
import { useWords } from "../i18n";
import "../i18n/rightpaneTexts";
import { sentence } from "../lib/vocab/sentence";
import { readStored, writeStored } from "../shell/storage";
import {
  absolutePath, buildTree, gitMarks, isFolded, moveFolds, refusalSentence, unfoldAbove, visibleEntries, visibleRows,
  withoutNested, type Row,
} from "./treeModel";
import { isComposing } from "../lib/keys";

export const ROW_HEIGHT = 27;
const OVERSCAN = 12;
const MENU_W = 220;
const MENU_H = 320;
const HIDDEN_KEY = "fileTreeHidesDotfiles";

export interface FileTreeProps {
  project: string;
  worktree: string | null;
  /** The worktree's folder on disk (the project's folder for the main checkout). */
  folder: string | null;
  changes: WorktreeChange[];
  /** Bumped by the pane when the list must be read again. */
  turn: number;
  /** The file open in the center, relative to the worktree. */
  active: string | null;
  onOpen(path: string): void;
  onChanged(): void;
}

type Prompt = { kind: "file" | "folder" | "rename"; folder: string; path?: string; name: string; error?: string };
type Menu = { x: number; y: number; targets: string[]; empty: boolean; folder: string };

const parentOf = (path: string) => (path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "");

export function FileTree({ project, worktree, folder, changes, turn, active, onOpen, onChanged }: FileTreeProps) {
  const words = useWords();
  const [list, setList] = useState<string[] | null>(null);
  const [hideDot, setHideDot] = useState(() => readStored(HIDDEN_KEY) === "1");
  const [folds, setFolds] = useState<Record<string, boolean>>({});
  const [selected, setSelected] = useState<string[]>([]);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [prompt, setPrompt] = useState<Prompt | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [searching, setSearching] = useState(false);
  const [dropAt, setDropAt] = useState<string | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(600);
  const box = useRef<HTMLDivElement | null>(null);
  const seq = useRef(0);
  const polls = useRef(0);
  const changedKey = changes.map((c) => c.path).join("\n");

  // The list is read when the mode opens, on every turn and when the changed paths move.
  const read = useCallback(() => {
    const mine = ++seq.current;
    worktreeFiles(project, worktree).then(
      (answer) => mine === seq.current && setList(Array.isArray(answer) ? answer : []),
      (err: unknown) => {
        if (mine !== seq.current) return;
        console.info(`[files] list of ${worktree ?? project} not read: ${sentence(err)}`);
        setList([]);
      },
    );
  }, [project, worktree]);
  useEffect(() => {
    read();
  }, [read, turn, changedKey]);

  useEffect(() => {
    setFolds({});
    setSelected([]);
    setAnchor(null);
    setMenu(null);
    setPrompt(null);
    polls.current = 0;
  }, [project, worktree]);

  // A submodule still being cloned lists nothing inside: look again, a while.
  useEffect(() => {
    if (!list) return;
    const empty = list.filter((e) => e.endsWith("//")).some((e) => {
      const base = e.replace(/\/+$/, "");
      return !list.some((o) => o !== e && o.startsWith(`${base}/`) && !o.endsWith("//"));
    });
    if (!empty || polls.current >= 40) return;
    const t = setTimeout(() => {
      polls.current += 1;
      read();
    }, 3000);
    return () => clearTimeout(t);
  }, [list, read]);

  const entries = useMemo(() => visibleEntries(list ?? [], hideDot), [list, hideDot]);
  const tree = useMemo(() => buildTree(entries), [entries]);
  const marks = useMemo(() => gitMarks(changes), [changes]);
  const rows = useMemo(() => visibleRows(tree, folds, entries.length), [tree, folds, entries.length]);

  // The file open in the center shows: its folders unfold, it is selected and scrolled to.
  useEffect(() => {
    if (!active) return;
    setFolds((f) => unfoldAbove(active, f));
    setSelected([active]);
    setAnchor(active);
    console.info(`[files] revealed ${active}`);
  }, [active]);
  useEffect(() => {
    if (!active || !box.current) return;
    const at = rows.findIndex((r) => r.node.path === active);
    if (at < 0) return;
    const top = at * ROW_HEIGHT;
    const el = box.current;
    if (top < el.scrollTop || top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = Math.max(0, top - el.clientHeight / 2);
  }, [active, rows]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    setViewHeight(el.clientHeight || 600);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setViewHeight(el.clientHeight || 600));
    observer.observe(el);
    return () => observer.disconnect();
  }, [list === null]);

  const setHidden = (hide: boolean) => {
    setHideDot(hide);
    writeStored(HIDDEN_KEY, hide ? "1" : "0");
    console.info(`[files] hidden files ${hide ? "hidden" : "shown"}`);
  };

  const after = (what: string) => {
    console.info(`[files] ${what}`);
    read();
    onChanged();
  };
  const fail = (err: unknown) => setError(refusalSentence(sentence(err), words));

  // ---- actions ----
  const absolute = (rel: string) => (folder ? absolutePath(folder, rel) : rel);
  const copyPaths = (paths: string[], relative: boolean) =>
    copyText(paths.map((p) => (relative ? p : absolute(p))).join("\n")).then(
      () => console.info(`[files] copied ${paths.length} path(s)`),
      fail,
    );
  const duplicate = async (paths: string[]) => {
    setError(null);
    for (const p of withoutNested(paths)) {
      try {
        await fileDuplicate(project, worktree, p);
      } catch (err) {
        fail(err);
        break;
      }
    }
    after(`duplicated ${paths.length} item(s)`);
  };
  const trash = async (paths: string[]) => {
    setError(null);
    const gone: string[] = [];
    for (const p of withoutNested(paths)) {
      try {
        await fileTrash(project, worktree, p);
        gone.push(p);
      } catch (err) {
        fail(err);
        break;
      }
    }
    setSelected((s) => s.filter((p) => !gone.some((g) => p === g || p.startsWith(`${g}/`))));
    after(`moved ${gone.length} item(s) to the trash`);
  };
  const reveal = (rel: string | null) =>
    revealPath(rel ? absolute(rel) : (folder ?? "")).then(() => undefined, fail);

  const submitPrompt = async () => {
    if (!prompt) return;
    const name = prompt.name.trim();
    if (name === "") return;
    try {
      if (prompt.kind === "file") {
        const made = (await fileCreate(project, worktree, prompt.folder ? `${prompt.folder}/${name}` : name)) as string;
        setFolds((f) => unfoldAbove(made, f));
        setSelected([made]);
        setPrompt(null);
        onOpen(made);
      } else if (prompt.kind === "folder") {
        const clean = name.replace(/[\\/]+$/, "");
        const made = (await folderCreate(project, worktree, prompt.folder ? `${prompt.folder}/${clean}` : clean)) as string;
        setList((l) => (l ? [...l, `${made}/`] : l));
        setFolds((f) => unfoldAbove(`${made}/x`, f));
        setSelected([made]);
        setPrompt(null);
      } else if (prompt.path) {
        const from = prompt.path;
        const renamed = (await fileRename(project, worktree, from, name)) as string;
        setFolds((f) => moveFolds(f, from, renamed));
        setSelected([renamed]);
        setPrompt(null);
      }
      after(`${prompt.kind} done: ${name}`);
    } catch (err) {
      // The prompt stays for another name.
      setPrompt((p) => (p ? { ...p, error: refusalSentence(sentence(err), words) } : p));
    }
  };

  // ---- selection ----
  const click = (event: MouseEvent, row: Row) => {
    const path = row.node.path;
    setMenu(null);
    if (event.ctrlKey || event.metaKey) {
      setSelected((s) => (s.includes(path) ? s.filter((p) => p !== path) : [...s, path]));
      setAnchor(path);
      return;
    }
    if (event.shiftKey && anchor) {
      const a = rows.findIndex((r) => r.node.path === anchor);
      const b = rows.findIndex((r) => r.node.path === path);
      if (a >= 0 && b >= 0) {
        setSelected(rows.slice(Math.min(a, b), Math.max(a, b) + 1).map((r) => r.node.path));
        return;
      }
    }
    setSelected([path]);
    setAnchor(path);
    if (row.node.kind === "folder") {
      const folded = isFolded(path, folds, entries.length);
      setFolds((f) => ({ ...f, [path]: !folded }));
    } else onOpen(path);
  };

  const openMenu = (event: MouseEvent, row: Row | null) => {
    event.preventDefault();
    event.stopPropagation();
    const x = Math.max(8, Math.min(event.clientX, window.innerWidth - MENU_W - 8));
    const y = Math.max(8, Math.min(event.clientY, window.innerHeight - MENU_H - 8));
    if (!row) {
      setMenu({ x, y, targets: [], empty: true, folder: "" });
      return;
    }
    const path = row.node.path;
    let targets = [path];
    if (selected.includes(path) && selected.length > 1) targets = selected;
    else {
      setSelected([path]);
      setAnchor(path);
    }
    const into = row.node.kind === "folder" ? path : parentOf(path);
    setMenu({ x, y, targets, empty: false, folder: into });
  };

  useEffect(() => {
    if (!menu) return;
    const close = (e: globalThis.MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.(".tree-menu")) setMenu(null);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menu]);

  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (isComposing(e) || isEditable(e.target)) return;
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === "Escape") {
      e.preventDefault();
      if (menu) setMenu(null);
      else setSelected([]);
      return;
    }
    if (mod && e.shiftKey && (e.key === "." || e.code === "Period")) {
      e.preventDefault();
      setHidden(!hideDot);
      return;
    }
    if (selected.length === 0 || menu || prompt) return;
    if (mod && e.altKey && e.code === "KeyC") {
      e.preventDefault();
      void copyPaths(selected, e.shiftKey);
    } else if (mod && e.key.toLowerCase() === "d") {
      e.preventDefault();
      void duplicate(selected);
    } else if ((mod && e.key === "Backspace") || (e.key === "Delete" && !mod && !e.altKey && !e.shiftKey)) {
      e.preventDefault();
      void trash(selected);
    } else if ((e.key === "Enter" || e.key === "F2") && selected.length === 1) {
      e.preventDefault();
      const path = selected[0];
      setPrompt({ kind: "rename", folder: parentOf(path), path, name: path.split("/").pop() ?? path });
    }
  };

  // ---- dropping files in ----
  const dropFolder = (row: Row | null) => (row ? (row.node.kind === "folder" ? row.node.path : parentOf(row.node.path)) : "");
  const carriesFiles = (e: DragEvent) => {
    const types = Array.from(e.dataTransfer.types);
    return types.includes("Files") && !types.includes(FILE_DRAG_TYPE);
  };
  const drop = async (e: DragEvent, row: Row | null) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.stopPropagation();
    setDropAt(null);
    const into = dropFolder(row);
    const files = droppedFiles(e.dataTransfer);
    const withPaths = files.map((f) => (f as File & { path?: string }).path).filter((p): p is string => !!p && p.startsWith("/"));
    const made: string[] = [];
    try {
      if (withPaths.length > 0) made.push(...((await fileCopyIn(project, worktree, into, withPaths)) as string[]));
      else
        for (const f of files) {
          let bytes: Uint8Array;
          try {
            bytes = new Uint8Array(await f.arrayBuffer());
          } catch {
            continue;
          }
          made.push((await fileWriteIn(project, worktree, into, f.name, bytes)) as string);
        }
    } catch (err) {
      fail(err);
    }
    if (into) setFolds((f) => unfoldAbove(`${into}/x`, f));
    setSelected(made);
    after(`dropped ${made.length} item(s) into ${into || "the top"}`);
  };

  // ---- drawing ----
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((scrollTop + viewHeight) / ROW_HEIGHT) + OVERSCAN);
  const shown = rows.slice(first, last);
  const label = (l: string) =>
    ({ untracked: words.treeUntracked, added: words.treeAdded, deleted: words.treeDeleted, Conflict: words.treeConflict, modified: words.treeModified })[l] ?? l;

  const rowView = ({ node, depth }: Row) => {
    const folderRow = node.kind === "folder";
    const fm = folderRow ? marks.folders.get(node.path) : undefined;
    const m = folderRow ? undefined : marks.files.get(node.path);
    const folded = folderRow && isFolded(node.path, folds, entries.length);
    const title = fm ? `${node.path} (${fm.count})` : m ? `${node.path} (${label(m.label)})` : node.path;
    return (
      <div
        key={node.path}
        role="treeitem"
        aria-selected={selected.includes(node.path)}
        aria-expanded={folderRow ? !folded : undefined}
        aria-level={depth + 1}
        className={`tree-row${selected.includes(node.path) ? " selected" : ""}${dropAt === dropFolder({ node, depth }) && dropAt !== null ? " drop" : ""}`}
        data-path={node.path}
        title={title}
        style={{ height: ROW_HEIGHT, paddingInlineStart: 8 + 12 * depth }}
        draggable
        onDragStart={(e) => {
          markFileDrag(e.dataTransfer, node.path);
        }}
        onDragOver={(e) => {
          if (!carriesFiles(e)) return;
          e.preventDefault();
          e.stopPropagation();
          setDropAt(dropFolder({ node, depth }));
        }}
        onDrop={(e) => void drop(e, { node, depth })}
        onClick={(e) => click(e, { node, depth })}
        onContextMenu={(e) => openMenu(e, { node, depth })}
      >
        {folderRow && <span className="tree-chevron" aria-hidden="true">{folded ? "▸" : "▾"}</span>}
        {folderRow && <span className="tree-folder-icon" aria-hidden="true">📁</span>}
        <span className="tree-name">{node.name}</span>
        {folderRow && node.submodule && (
          <span className="tree-submodule" title={words.treeSubmodule}>
            S
          </span>
        )}
        {folderRow && !node.submodule && fm && <span className={`tree-dot tone-${fm.tone}`} title={String(fm.count)} data-tone={fm.tone} />}
        {m && (
          <span className={`tree-badge tone-${m.tone}`} title={label(m.label)} data-tone={m.tone}>
            {m.badge}
          </span>
        )}
      </div>
    );
  };

  const menuItem = (text: string, act: () => void) => (
    <li role="none" key={text}>
      <button
        type="button"
        role="menuitem"
        onClick={() => {
          setMenu(null);
          act();
        }}
      >
        {text}
      </button>
    </li>
  );

  const menuView = (m: Menu) => {
    const one = m.targets.length === 1 ? m.targets[0] : null;
    const oneFile = one !== null && rows.some((r) => r.node.path === one && r.node.kind === "file");
    const items = [
      menuItem(words.treeNewFile, () => setPrompt({ kind: "file", folder: m.folder, name: "" })),
      menuItem(words.treeNewFolder, () => setPrompt({ kind: "folder", folder: m.folder, name: "" })),
      menuItem(hideDot ? words.treeShowHidden : words.treeHideHidden, () => setHidden(!hideDot)),
    ];
    if (m.empty) items.push(menuItem(words.treeShowInFolder, () => void reveal(null)));
    else {
      if (oneFile && one) items.push(menuItem(words.treeViewFile, () => onOpen(one)));
      items.push(
        menuItem(words.treeCopyPath, () => void copyPaths(m.targets, false)),
        menuItem(words.treeCopyRelative, () => void copyPaths(m.targets, true)),
        menuItem(words.treeDuplicate, () => void duplicate(m.targets)),
        menuItem(words.treeShowInFolder, () => void reveal(m.targets[0])),
      );
      if (one) items.push(menuItem(words.treeRename, () => setPrompt({ kind: "rename", folder: parentOf(one), path: one, name: one.split("/").pop() ?? one })));
      items.push(menuItem(m.targets.length > 1 ? words.treeTrashMany(m.targets.length) : words.treeTrash, () => void trash(m.targets)));
    }
    return (
      <ul className="tree-menu" role="menu" style={{ position: "fixed", left: m.x, top: m.y }}>
        {items}
      </ul>
    );
  };

  return (
    <div className="file-tree" onKeyDown={onKey} onKeyDownCapture={(e) => e.key === "Escape" && prompt && (setPrompt(null), e.preventDefault())}>
      <FileSearch
        project={project}
        worktree={worktree}
        onOpen={onOpen}
        onSearching={setSearching}
        selectedCount={selected.length}
        hiddenHidden={hideDot}
        onShowHidden={() => setHidden(false)}
      />
      {prompt && (
        <form
          className="tree-prompt"
          onSubmit={(e) => {
            e.preventDefault();
            void submitPrompt();
          }}
        >
          <input
            autoFocus
            aria-label={prompt.kind === "file" ? words.treeNameFile : prompt.kind === "folder" ? words.treeNameFolder : words.treeNewName}
            placeholder={prompt.kind === "file" ? words.treeNameFile : prompt.kind === "folder" ? words.treeNameFolder : words.treeNewName}
            value={prompt.name}
            onChange={(e) => setPrompt({ ...prompt, name: e.target.value, error: undefined })}
          />
          <button type="submit" disabled={prompt.name.trim() === ""}>
            {prompt.kind === "rename" ? words.treeRename : words.treeCreate}
          </button>
          <button type="button" onClick={() => setPrompt(null)}>
            {words.treeCancel}
          </button>
          {prompt.error && (
            <p role="alert" className="tree-error">
              {prompt.error}
            </p>
          )}
        </form>
      )}
      {!searching && list !== null && (
        <div
          ref={box}
          className={`tree-rows${dropAt === "" ? " drop" : ""}`}
          data-tutorial="rightFiles.2"
          role="tree"
          aria-label={words.treeLabel}
          aria-multiselectable="true"
          tabIndex={0}
          onScroll={(e) => setScrollTop((e.currentTarget as HTMLDivElement).scrollTop)}
          onContextMenu={(e) => openMenu(e, null)}
          onDragOver={(e) => {
            if (!carriesFiles(e)) return;
            e.preventDefault();
            setDropAt("");
          }}
          onDragLeave={() => setDropAt(null)}
          onDrop={(e) => void drop(e, null)}
        >
          {rows.length === 0 ? (
            <p className="tree-empty">{words.treeEmpty}</p>
          ) : (
            <>
              <div style={{ height: first * ROW_HEIGHT }} />
              {shown.map(rowView)}
              <div style={{ height: (rows.length - last) * ROW_HEIGHT }} />
            </>
          )}
        </div>
      )}
      {error && (
        <p role="alert" className="tree-error">
          {error}
        </p>
      )}
      {menu && menuView(menu)}
    </div>
  );
}
