// The center page of a project's files: one or more file views side by side. Files
// dropped on a pane's edge or picked from its "+" menu open in new panes; dividers
// resize, and closing the last pane hands the page back to the board.
import { Fragment, useEffect, useRef, useState, type DragEvent, type KeyboardEvent, type PointerEvent } from "react";
import { worktreeFiles } from "../api/desk";
import { useWords } from "../i18n";
import "../i18n/deskTexts";
import "./desk.css";
import { FileView } from "./FileView";
import {
  baseName,
  closePane,
  describeLayout,
  tabDropPaths,
  keyedBoundary,
  layoutPanes,
  moveBoundary,
  nearestEdge,
  pane,
  placeFiles,
  replaceSplitSizes,
  type Edge,
  type LayoutNode,
  type PaneNode,
  type SplitNode,
} from "./fileTabModel";
import { FILE_DRAG_TYPE } from "../lib/vocab/files";

export { baseName, refusalText, resolveRelativeFilePath } from "./fileTabModel";

export type FileTabProps = {
  project: string;
  worktree?: string | null;
  path: string;
  /** The file the tab now shows, or null when it is empty (the page then shows the board). */
  onSettle(path: string | null): void;
};

const FALLBACK_FILES = ["README.md", "package.json", "src/App.tsx", "src/styles.css"];

function AddMenu({ project, worktree, open, onPick }: { project: string; worktree?: string | null; open: Set<string>; onPick(path: string): void }) {
  const words = useWords();
  const [shown, setShown] = useState(false);
  const [files, setFiles] = useState<string[] | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const menu = useRef<HTMLUListElement | null>(null);

  useEffect(() => {
    if (!shown) return;
    let live = true;
    setFiles(null);
    worktreeFiles(project, worktree).then(
      (list) => live && setFiles(list.filter((entry) => !entry.endsWith("/") && !entry.endsWith("\\"))),
      () => live && setFiles(FALLBACK_FILES),
    );
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !button.current?.contains(target)) setShown(false);
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      setShown(false);
      button.current?.focus();
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      live = false;
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [shown, project, worktree]);

  return (
    <span className="file-tab-add">
      <button ref={button} type="button" aria-label={words.fileAdd} aria-expanded={shown} onClick={() => setShown((s) => !s)}>
        +
      </button>
      {shown && files && (
        <ul ref={menu} role="menu" className="file-tab-menu">
          {files
            .filter((file) => !open.has(file))
            .map((file) => (
              <li key={file} role="none">
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setShown(false);
                    onPick(file);
                  }}
                >
                  {file}
                </button>
              </li>
            ))}
        </ul>
      )}
    </span>
  );
}

export function FileTab({ project, worktree, path, onSettle }: FileTabProps) {
  const words = useWords();
  const [layout, setLayout] = useState<LayoutNode>(() => pane(path));
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const [overlay, setOverlay] = useState<{ id: string; edge: Edge } | null>(null);
  const panes = layoutPanes(layout);
  const single = panes.length === 1;
  const focused = panes.find((p) => p.id === focusedId) ?? panes[0];
  const openPaths = new Set(panes.map((p) => p.path));

  // The page opened another file: a file not in the layout becomes the only pane.
  useEffect(() => {
    setLayout((current) => (layoutPanes(current).some((p) => p.path === path) ? current : pane(path)));
  }, [path]);

  const place = (targetId: string, edge: Edge, paths: string[]) => {
    setLayout((current) => {
      const next = placeFiles(current, targetId, edge, paths);
      if (next !== current) {
        const added = layoutPanes(next).length - layoutPanes(current).length;
        console.info(`[files] placed ${added} file(s) on the ${edge} edge: ${describeLayout(next)}`);
      }
      return next;
    });
  };

  const close = (id: string) => {
    const next = closePane(layout, id);
    if (!next) {
      onSettle(null);
      return;
    }
    setLayout(next);
    const left = layoutPanes(next);
    if (left.length === 1) onSettle(left[0].path);
    if (focused?.id === id) setFocusedId(left[0].id);
  };

  const edgeOf = (event: DragEvent<HTMLElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    return nearestEdge(event.clientX - box.left, event.clientY - box.top, box.width, box.height);
  };

  const dropHandlers = (target: PaneNode) => ({
    onDragOver: (event: DragEvent<HTMLElement>) => {
      event.preventDefault();
      event.stopPropagation();
      setOverlay({ id: target.id, edge: edgeOf(event) });
    },
    onDragLeave: () => setOverlay(null),
    onDrop: (event: DragEvent<HTMLElement>) => {
      event.preventDefault();
      event.stopPropagation();
      setOverlay(null);
      const paths = tabDropPaths(event.dataTransfer.getData(FILE_DRAG_TYPE), event.dataTransfer.getData("text/plain"));
      place(target.id, edgeOf(event), paths);
    },
  });

  const renderPane = (node: PaneNode) => (
    <section
      key={node.id}
      className={`file-tab-pane${node.id === focused?.id ? " focused" : ""}`}
      aria-label={single ? undefined : words.filePaneOf(baseName(node.path))}
      data-pane={node.id}
      onMouseDown={() => setFocusedId(node.id)}
      onFocus={() => setFocusedId(node.id)}
      {...dropHandlers(node)}
    >
      {!single && (
        <header className="file-tab-pane-head">
          <span aria-hidden="true">📄</span>
          <span className="file-tab-pane-name" title={node.path}>
            {baseName(node.path)}
          </span>
          <AddMenu project={project} worktree={worktree} open={openPaths} onPick={(file) => place(node.id, "right", [file])} />
          <button type="button" aria-label={words.fileClosePane} onClick={() => close(node.id)}>
            ×
          </button>
        </header>
      )}
      <FileView
        project={project}
        worktree={worktree}
        path={node.path}
        focused={single || node.id === focused?.id}
        onOpenFile={(file) => onSettle(file)}
      />
      {overlay?.id === node.id && <div className={`file-tab-overlay ${overlay.edge}`} aria-hidden="true" />}
    </section>
  );

  const renderSplit = (node: SplitNode) => (
    <div key={node.id} className={`file-tab-split ${node.direction}`} data-split={node.id}>
      {node.children.map((child, i) => (
        <Fragment key={child.id}>
          <div className="file-tab-cell" style={{ flexBasis: `${node.sizes[i]}%` }}>
            {render(child)}
          </div>
          {i < node.children.length - 1 && <Divider split={node} index={i} onSizes={(sizes) => setLayout((l) => replaceSplitSizes(l, node.id, sizes))} />}
        </Fragment>
      ))}
    </div>
  );

  const render = (node: LayoutNode) => (node.kind === "pane" ? renderPane(node) : renderSplit(node));

  return (
    <div className="file-tab" data-testid="file-tab">
      {render(layout)}
    </div>
  );
}

function Divider({ split, index, onSizes }: { split: SplitNode; index: number; onSizes(sizes: number[]): void }) {
  const words = useWords();
  const drag = useRef<{ start: number; first: number; whole: number } | null>(null);
  const pair = split.sizes[index] + split.sizes[index + 1];
  const horizontal = split.direction === "horizontal";

  useEffect(() => {
    const end = () => {
      drag.current = null;
    };
    window.addEventListener("blur", end);
    return () => window.removeEventListener("blur", end);
  }, []);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    const box = (event.currentTarget.parentElement as HTMLElement).getBoundingClientRect();
    drag.current = {
      start: horizontal ? event.clientX : event.clientY,
      first: split.sizes[index],
      whole: (horizontal ? box.width : box.height) || 1,
    };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const moving = drag.current;
    if (!moving) return;
    const moved = (((horizontal ? event.clientX : event.clientY) - moving.start) / moving.whole) * 100;
    onSizes(moveBoundary(split.sizes, index, moving.first + moved));
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const rightToLeft = getComputedStyle(event.currentTarget).direction === "rtl";
    const first = keyedBoundary(split.sizes, index, split.direction, event.key, event.shiftKey, rightToLeft);
    if (first === null) return;
    event.preventDefault();
    const sizes = moveBoundary(split.sizes, index, first);
    console.info(`[files] divider ${split.id}/${index} ${event.key}: ${split.sizes[index].toFixed(1)}% → ${sizes[index].toFixed(1)}%`);
    onSizes(sizes);
  };

  return (
    <div
      className="file-tab-divider"
      role="separator"
      tabIndex={0}
      aria-label={words.fileResize}
      aria-orientation={horizontal ? "vertical" : "horizontal"}
      aria-valuenow={Math.round(split.sizes[index] * 10) / 10}
      aria-valuemin={10}
      aria-valuemax={pair - 10}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={() => (drag.current = null)}
      onKeyDown={onKeyDown}
    />
  );
}
