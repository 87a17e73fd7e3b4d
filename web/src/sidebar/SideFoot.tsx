// The foot of the sidebar: today's momentum and the program's memory and processor use;
// the memory line opens the memory popover.
import { lazy, Suspense, useState } from "react";
import { useWords } from "../i18n";
import { useFootLines } from "../shell/readers/useFootLines";
import { memoryFoot, momentumFoot } from "./footModel";
import "./footTexts";

const MemoryPopover = lazy(() => import("../memory/MemoryPopover").then((m) => ({ default: m.MemoryPopover })));

export function SideFoot({ onAlerts }: { onAlerts?: () => void }) {
  const w = useWords();
  const foot = useFootLines(true);
  const [open, setOpen] = useState(false);
  if (!foot) return null;
  const momentum = momentumFoot(w, foot, false);
  const memory = memoryFoot(w, foot, true);
  return (
    <div className="side-foot" data-testid="side-foot">
      {momentum.text &&
        (onAlerts ? (
          <button type="button" className={`side-foot-line side-foot-momentum${momentum.hot ? " hot" : ""}`} title={momentum.tip} onClick={onAlerts}>
            {momentum.text}
          </button>
        ) : (
          <p className={`side-foot-line side-foot-momentum${momentum.hot ? " hot" : ""}`} title={momentum.tip}>
            {momentum.text}
          </p>
        ))}
      <button
        type="button"
        className={`side-foot-line side-foot-memory${memory.alarm ? ` alarm-${memory.alarm}` : ""}`}
        data-alarm={memory.alarm ?? undefined}
        title={memory.tip || undefined}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
      >
        <span>{memory.text}</span>
        {memory.cpu && <span className={`side-foot-cpu${memory.cpuHot ? " hot" : ""}`}>{memory.cpu}</span>}
      </button>
      {open && (
        <Suspense fallback={null}>
          <MemoryPopover onClose={() => setOpen(false)} />
        </Suspense>
      )}
    </div>
  );
}
