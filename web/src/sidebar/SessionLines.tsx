// A live agent session's row and an asleep one's, drawn under their worktree or loose
// in the project's rows.
import { useEffect, useState } from "react";
import { useWords } from "../i18n";
import "./sessionRowTexts";
import { AgentTile, Symbol } from "../lib/symbols/Symbol";
import { stageText } from "../lib/vocab/missions";
import { asMission, timedStage, type TreeMission } from "./model";
import { agentName, sessionMission, sessionName, type SideSession, type SideSleeper } from "./sessionRows";

function TimedStage({ mission }: { mission: TreeMission }) {
  const w = useWords();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const tick = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(tick);
  }, []);
  return <span className="side-note">{stageText(asMission(mission), now, w)}</span>;
}

export interface SessionLineProps {
  session: SideSession;
  missions: readonly TreeMission[];
  indent: number;
  onOpen(): void;
  /** Absent when the shell does not close sessions. */
  onClose?: () => void;
  onMenu(e: React.MouseEvent, name: string): void;
}

export function SessionLine({ session, missions, indent, onOpen, onClose, onMenu }: SessionLineProps) {
  const w = useWords();
  const name = sessionName(session, missions, { terminal: w.terminal });
  const mission = session.workflow ? null : sessionMission(session, missions);
  const timed = mission && timedStage(mission);
  const busy = session.workflowRunning || mission?.phase === "working";
  const tip = `${session.workflow || session.author || session.kind}\n${session.directory}`;
  return (
    <div
      className="side-row side-session"
      data-session={session.id}
      data-sign={session.workflow ? "workflows" : agentName(session.kind).toLowerCase()}
      style={{ paddingInlineStart: indent }}
      onContextMenu={(e) => onMenu(e, name)}
    >
      {session.workflow ? <Symbol name="workflows" size={12} /> : <AgentTile kind={session.kind} size={14} />}
      <button type="button" className="side-row-name" data-tip={tip} onClick={onOpen}>
        {name}
      </button>
      {timed ? <TimedStage mission={mission} /> : busy ? <span className="side-spinner" aria-hidden="true" /> : null}
      {onClose && (
        <button type="button" className="side-more side-close" aria-label={w.sideCloseSession(name)} title={w.sideCloseSession(name)} onClick={onClose}>
          ×
        </button>
      )}
    </div>
  );
}

export function AsleepLine({ session, missions, indent, onOpen }: { session: SideSleeper; missions: readonly TreeMission[]; indent: number; onOpen(): void }) {
  const w = useWords();
  const mission = sessionMission(session, missions);
  const staged = !!mission?.stage;
  const tip = `${mission?.stage || w.sideAsleep}, ${session.directory}`;
  return (
    <div className="side-row side-asleep" data-session={session.id} style={{ paddingInlineStart: indent }}>
      <button type="button" className="side-row-name" data-tip={tip} onClick={onOpen}>
        <Symbol name={staged ? "terminal" : "moon"} size={12} /> {agentName(session.kind)}
      </button>
    </div>
  );
}
