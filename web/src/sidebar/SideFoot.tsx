// The foot of the sidebar: today's momentum and the program's memory and processor use.
import { useWords } from "../i18n";
import { useFootLines } from "../shell/readers/useFootLines";
import { memoryFoot, momentumFoot } from "./footModel";
import "./footTexts";

export function SideFoot({ onAlerts }: { onAlerts?: () => void }) {
  const w = useWords();
  const foot = useFootLines(true);
  if (!foot) return null;
  const momentum = momentumFoot(w, foot, false);
  const memory = memoryFoot(w, foot, false);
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
      <p
        className={`side-foot-line side-foot-memory${memory.alarm ? ` alarm-${memory.alarm}` : ""}`}
        data-alarm={memory.alarm ?? undefined}
        title={memory.tip || undefined}
      >
        <span>{memory.text}</span>
        {memory.cpu && <span className={`side-foot-cpu${memory.cpuHot ? " hot" : ""}`}>{memory.cpu}</span>}
      </p>
    </div>
  );
}
