// A project's menu in the sidebar: starts new things in the project and hides it.
import { useEffect, useRef, useState } from "react";
import { useWords } from "../i18n";
import "../i18n/sidebarTexts";

export interface ProjectMenuProps {
  project: { key: string; name: string; path?: string | null };
  onNewMission(): void;
  onNewWorkflow?: () => void;
  onNewChannel?: () => void;
  onNewFolder(): void;
  onHide?: () => void;
  /** Told whether the menu is open, for the window to treat it as an overlay. */
  onLayer?: (open: boolean) => void;
}

const MENU_WIDTH = 236;
const MENU_HEIGHT = 520;
const EDGE = 8;

/** 4 px below the button, its edge 4 px outside the button's, kept 8 px inside the window. */
export function projectMenuPlace(
  button: { left: number; right: number; bottom: number },
  width: number,
  height: number,
  rightToLeft: boolean,
): { left: number; top: number } {
  const wanted = rightToLeft ? button.right + 4 - MENU_WIDTH : button.left - 4;
  return {
    left: Math.max(EDGE, Math.min(wanted, width - MENU_WIDTH - EDGE)),
    top: Math.max(EDGE, Math.min(button.bottom + 4, height - MENU_HEIGHT - EDGE)),
  };
}

export function ProjectMenu(props: ProjectMenuProps) {
  const { project, onNewMission, onNewWorkflow, onNewChannel, onNewFolder, onHide, onLayer } = props;
  const w = useWords();
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);

  const open = !!place;
  useEffect(() => onLayer?.(open), [open, onLayer]);

  useEffect(() => {
    if (!place) return;
    const press = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!box.current?.contains(t) && !button.current?.contains(t)) setPlace(null);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && !e.isComposing && setPlace(null);
    document.addEventListener("mousedown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", press);
      document.removeEventListener("keydown", key);
    };
  }, [place]);

  const toggle = () => {
    if (place) return setPlace(null);
    const rect = button.current!.getBoundingClientRect();
    setPlace(projectMenuPlace(rect, window.innerWidth, window.innerHeight, w.rightToLeft));
  };
  const item = (label: string, run: () => void, logged: string) => (
    <button
      type="button"
      role="menuitem"
      onClick={() => {
        setPlace(null);
        console.info(`[project-menu] ${logged} in ${project.key}`);
        run();
      }}
    >
      {label}
    </button>
  );
  return (
    <>
      <button
        ref={button}
        type="button"
        className="side-more"
        title={w.sideManage(project.name)}
        aria-label={w.sideManage(project.name)}
        aria-expanded={!!place}
        onClick={toggle}
      >
        ⋯
      </button>
      {place && (
        <div ref={box} className="side-menu project-menu" role="menu" style={{ position: "fixed", ...place }}>
          {item(w.menuNewMission, onNewMission, "new mission")}
          {onNewWorkflow && item(w.menuNewWorkflow, onNewWorkflow, "new workflow")}
          {onNewChannel && item(w.menuNewChannel, onNewChannel, "new channel")}
          {item(w.menuNewFolder, onNewFolder, "new folder")}
          {onHide && item(w.menuHideProject, onHide, "hide project")}
        </div>
      )}
    </>
  );
}
