// Where the Changes pane lives until the desk has its right pane: a toggle at the
// window's corner that opens the pane for the chosen project's own folder.
import { useState, type ComponentType } from "react";
import { useWords } from "../i18n";
import "../i18n/changesTexts";
import { lazyScreen } from "../shell/chunks";
import type { ChangesProps } from "./Changes";
import "./dock.css";

const ChangesPane = lazyScreen<ChangesProps & Record<string, unknown>>(
  "changes",
  () => import("./Changes").then((m) => m.Changes as ComponentType<ChangesProps & Record<string, unknown>>),
  "plain",
);

export function ChangesDock({ project }: { project: string }) {
  const words = useWords();
  const [open, setOpen] = useState(false);
  return (
    <aside className="changes-dock" aria-label={words.changesPane}>
      {open && (
        <div className="changes-dock-pane">
          <ChangesPane project={project} worktree={null} />
        </div>
      )}
      <button type="button" className="changes-dock-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {words.changesPane}
      </button>
    </aside>
  );
}
