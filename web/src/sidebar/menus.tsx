// The sidebar's row menu and its two dialogs: the folder name form and the delete
// confirmation. The menu lists only what the row's kind offers.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useWords } from "../i18n";
import "../i18n/sidebarTexts";
import "../i18n/stopTexts";
import { enterWhileComposing, isComposing } from "../lib/keys";
import { useFocusTrap } from "../lib/hooks/focusTrap";

export interface MenuItem {
  label: string;
  run?: () => void;
  heading?: boolean;
  divider?: boolean;
  danger?: boolean;
  disabled?: boolean;
}

/** What a row's menu needs of the row, by its kind. */
export type MenuTarget =
  | { kind: "worktree"; path: string; main: boolean; behind: number | undefined; base: string | null }
  | { kind: "doc" }
  | { kind: "channel"; name: string }
  | { kind: "workflow"; id: number; name: string; running: boolean; stopAsked: number | null };

/** What the items of a row do; the folder items come ready made. */
export interface RowActions {
  folderItems: MenuItem[];
  catchUp(): void;
  reveal(): void;
  copyPath(): void;
  deleteWorktree(): void;
  renameChannel(): void;
  deleteChannel(): void;
  stop(): void;
  forceStop(): void;
  deleteWorkflow(): void;
}

/** A stop stays "Stopping" this long before it may be forced. */
export const FORCE_STOP_AFTER_MS = 4000;

type Words = ReturnType<typeof useWords>;
const DIVIDER: MenuItem = { label: "", divider: true };

export const channelMayRename = (name: string) => name !== "general" && !name.startsWith("@");
export const channelMayDelete = (name: string) => name !== "general";

function stopItem(target: { stopAsked: number | null }, act: RowActions, w: Words, now: number): MenuItem {
  if (target.stopAsked === null) return { label: w.wfStop, run: act.stop };
  if (now - target.stopAsked < FORCE_STOP_AFTER_MS) return { label: w.wfStopping, disabled: true };
  return { label: w.wfForceStop, danger: true, run: act.forceStop };
}

function channelItems(name: string, act: RowActions, w: Words): MenuItem[] {
  const items: MenuItem[] = [];
  if (channelMayRename(name)) items.push({ label: w.sideRenameChannel, run: act.renameChannel });
  if (channelMayDelete(name))
    items.push({ label: name.startsWith("@") ? w.sideDeleteDm : w.sideDeleteChannel, run: act.deleteChannel });
  return items;
}

function workflowItems(target: Extract<MenuTarget, { kind: "workflow" }>, act: RowActions, w: Words, now: number): MenuItem[] {
  const items: MenuItem[] = target.running ? [stopItem(target, act, w, now), DIVIDER] : [];
  return [...items, ...act.folderItems, DIVIDER, { label: w.sideDeleteWorkflow, run: act.deleteWorkflow }];
}

/** The context menu of a row, in the order its kind lists them. */
export function rowMenuItems(target: MenuTarget, act: RowActions, w: Words, now: number): MenuItem[] {
  switch (target.kind) {
    case "worktree": {
      const items: MenuItem[] = [];
      if ((target.behind ?? 0) > 0 && target.base) items.push({ label: w.sideCatchUp(target.base), run: act.catchUp }, DIVIDER);
      items.push({ label: w.showInFinder, run: act.reveal }, { label: w.sideCopyPath, run: act.copyPath });
      if (!target.main) items.push({ label: w.sideDeleteWorktree, run: act.deleteWorktree });
      return [...items, DIVIDER, ...act.folderItems];
    }
    case "channel": {
      const own = channelItems(target.name, act, w);
      return own.length > 0 ? [...act.folderItems, DIVIDER, ...own] : act.folderItems;
    }
    case "workflow":
      return workflowItems(target, act, w, now);
    default:
      return act.folderItems;
  }
}

/** The "…" button's items of a channel or workflow row; none for the default channel. */
export function rowButtonItems(target: MenuTarget, act: RowActions, w: Words, now: number): MenuItem[] {
  if (target.kind === "channel") return channelItems(target.name, act, w);
  if (target.kind === "workflow") return workflowItems(target, act, w, now);
  return [];
}

/** A delete confirmation's title: its menu item without the trailing ellipsis. */
export const confirmTitle = (item: string) => item.replace(/…$/, "");

const MENU_WIDTH = 220;
const MENU_HEIGHT = 280;
const EDGE = 8;

/** Where a menu opened at the pointer goes: 8 px from the left and top, a 220 × 280 box inside the window. */
export function menuPlace(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return {
    left: Math.max(EDGE, Math.min(x, width - MENU_WIDTH - EDGE)),
    top: Math.max(EDGE, Math.min(y, height - MENU_HEIGHT - EDGE)),
  };
}


export function ContextMenu({ x, y, items, onClose }: { x: number; y: number; items: MenuItem[]; onClose(): void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const press = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !isComposing(e)) onClose();
    };
    document.addEventListener("mousedown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", press);
      document.removeEventListener("keydown", key);
    };
  }, [onClose]);
  const place = menuPlace(x, y, window.innerWidth, window.innerHeight);
  return (
    <div ref={box} className="side-menu" role="menu" style={{ position: "fixed", left: place.left, top: place.top }}>
      {items.map((item, i) =>
        item.divider ? (
          <hr key={i} />
        ) : item.heading ? (
          <div key={i} className="side-menu-heading" role="presentation">
            {item.label}
          </div>
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            className={item.danger ? "danger" : undefined}
            disabled={item.disabled}
            onClick={() => {
              onClose();
              item.run?.();
            }}
          >
            {item.label}
          </button>
        ),
      )}
    </div>
  );
}

export function Modal({ busy, onClose, children, label }: { busy: boolean; onClose(): void; children: ReactNode; label: string }) {
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !isComposing(e) && !busy) onClose();
    };
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, [busy, onClose]);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, true);
  return (
    <div className="side-backdrop" data-testid="side-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div className="side-dialog" role="dialog" aria-modal="true" aria-label={label} ref={box}>
        {children}
      </div>
    </div>
  );
}

export type FolderDialogMode = "create" | "moveNew" | "rename" | "renameChannel";

/** The folder name form; `submit` answers nothing or the sentence to show under the field. */
export function FolderDialog(props: {
  mode: FolderDialogMode;
  projectName: string;
  initial: string;
  submit(name: string): Promise<void>;
  onClose(): void;
}) {
  const w = useWords();
  const [text, setText] = useState(props.initial);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const rename = props.mode === "rename" || props.mode === "renameChannel";
  const title =
    props.mode === "rename" ? w.sideRenameFolderTitle
    : props.mode === "renameChannel" ? w.sideRenameTitle
    : w.sideNewFolderIn(props.projectName);
  const name = text.trim();
  const send = () => {
    if (!name || busy) return;
    setBusy(true);
    setError(null);
    props.submit(name).then(
      () => props.onClose(),
      (err: unknown) => {
        setBusy(false);
        setError(String(err));
      },
    );
  };
  return (
    <Modal busy={busy} onClose={props.onClose} label={title}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          send();
        }}
      >
        <h3>{title}</h3>
        <input
          autoFocus
          value={text}
          placeholder={w.sideFolderPlaceholder}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => void enterWhileComposing(e)}
        />
        {error && <p role="alert">{error}</p>}
        <div className="side-dialog-buttons">
          <button type="button" onClick={props.onClose} disabled={busy}>
            {w.sideCancel}
          </button>
          <button type="submit" disabled={!name || busy}>
            {rename ? w.sideSave : w.sideAdd}
          </button>
        </div>
      </form>
    </Modal>
  );
}

export function DeleteConfirm(props: { title: string; line: string; kind: string; remove(): Promise<void>; onClose(): void }) {
  const w = useWords();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const go = () => {
    console.info(`[sidebar] confirmed ${props.kind} delete started`);
    setBusy(true);
    setError(null);
    props.remove().then(
      () => props.onClose(),
      (err: unknown) => {
        console.warn(`[sidebar] confirmed ${props.kind} delete failed: ${String(err)}`);
        setBusy(false);
        setError(String(err));
      },
    );
  };
  return (
    <Modal busy={busy} onClose={props.onClose} label={props.title}>
      <h3>{props.title}</h3>
      <p>{props.line}</p>
      {error && <p role="alert">{error}</p>}
      <div className="side-dialog-buttons">
        <button type="button" onClick={props.onClose} disabled={busy}>
          {w.sideCancel}
        </button>
        <button type="button" className="danger" onClick={go} disabled={busy}>
          {w.sideDelete}
        </button>
      </div>
    </Modal>
  );
}
