// The sidebar's row menu and its two dialogs: the folder name form and the delete
// confirmation. The menu lists only what the row's kind offers.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useWords } from "../i18n";
import "../i18n/sidebarTexts";

export interface MenuItem {
  label: string;
  run?: () => void;
  heading?: boolean;
  divider?: boolean;
  danger?: boolean;
}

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

export function composing(e: KeyboardEvent | React.KeyboardEvent): boolean {
  return (e as KeyboardEvent).isComposing || (e as React.KeyboardEvent).nativeEvent?.isComposing === true;
}

export function ContextMenu({ x, y, items, onClose }: { x: number; y: number; items: MenuItem[]; onClose(): void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const press = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !composing(e)) onClose();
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
      if (e.key === "Escape" && !composing(e) && !busy) onClose();
    };
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, [busy, onClose]);
  return (
    <div className="side-backdrop" data-testid="side-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div className="side-dialog" role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}

export type FolderDialogMode = "create" | "moveNew" | "rename";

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
  const rename = props.mode === "rename";
  const title = rename ? w.sideRenameFolderTitle : w.sideNewFolderIn(props.projectName);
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
          onKeyDown={(e) => composing(e) && e.key === "Enter" && e.preventDefault()}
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
