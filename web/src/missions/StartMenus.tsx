// The menus every screen that starts an agent shows: the agent, its effort (for the
// agents that take one) and how it starts; and the browser's file chooser.
import { forwardRef } from "react";
import { useWords } from "../i18n";
import { EFFORT_LEVELS, ENGINES } from "../lib/vocab/agents";
import { EFFORT_WORDS, takesEffort, type Effort } from "./agents";
import type { StartMode } from "./send";

export function AgentMenu({ agent, onPick }: { agent: string; onPick(agent: string): void }) {
  const words = useWords();
  return (
    <select aria-label={words.pickedAgent} title={words.pickedAgentTip} value={agent} onChange={(e) => onPick(e.target.value)}>
      {ENGINES.map((a) => (
        <option key={a.id} value={a.id}>
          {a.name}
        </option>
      ))}
    </select>
  );
}

export function EffortMenu(props: { agent: string; effort: Effort; onPick(effort: Effort): void; className?: string; title?: string }) {
  const words = useWords();
  if (!takesEffort(props.agent)) return null;
  return (
    <select
      aria-label={words.effortLabel}
      className={props.className}
      title={props.title}
      value={props.effort}
      onChange={(e) => props.onPick(e.target.value as Effort)}
    >
      {EFFORT_LEVELS.map((e) => (
        <option key={e} value={e}>
          {words[EFFORT_WORDS[e]]}
        </option>
      ))}
    </select>
  );
}

/** "How it starts": Ask (where offered), Auto or Goal. */
export function ModeMenu(props: { mode: StartMode; offerAsk: boolean; disabled?: boolean; onPick(mode: StartMode): void }) {
  const words = useWords();
  return (
    <select aria-label={words.howItStarts} value={props.mode} disabled={props.disabled} onChange={(e) => props.onPick(e.target.value as StartMode)}>
      {props.offerAsk && (
        <option value="ask" title={words.modeAskTip}>
          {words.modeAsk}
        </option>
      )}
      <option value="auto" title={words.modeAutoTip}>
        {words.modeAuto}
      </option>
      <option value="goal" title={words.goalTip}>
        {words.modeGoal}
      </option>
    </select>
  );
}

/** Auto or Goal, as a switch of the goal loop. */
export function GoalMenu({ goal, disabled, onPick }: { goal: boolean; disabled?: boolean; onPick(goal: boolean): void }) {
  return <ModeMenu mode={goal ? "goal" : "auto"} offerAsk={false} disabled={disabled} onPick={(mode) => onPick(mode === "goal")} />;
}

/** The browser's chooser for several files, opened through its element. */
export const FileChooser = forwardRef<HTMLInputElement, { onFiles(files: File[]): void }>(function FileChooser({ onFiles }, ref) {
  return (
    <input
      ref={ref}
      type="file"
      multiple
      hidden
      onChange={(e) => {
        const chosen = Array.from(e.target.files ?? []);
        e.target.value = "";
        onFiles(chosen);
      }}
    />
  );
});

/** The paperclip of the attach buttons, drawn so that no emoji font is needed. */
export function PaperclipIcon() {
  return (
    <svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
      <path d="M21 11.5l-8.5 8.5a5 5 0 0 1-7-7L14 4.5a3.5 3.5 0 0 1 5 5L10.5 18a2 2 0 0 1-3-3L15 7.5" />
    </svg>
  );
}
