// The six-step tour shown after the first run and whenever the user opens it again.
import { useEffect, useRef, useState } from "react";
import type { Words } from "../i18n";
import { TOUR_STEPS } from "./status";
import { isComposing } from "../lib/keys";
import { useFocusTrap } from "../lib/hooks/focusTrap";

export type TourProps = {
  words: Words;
  hasProject: boolean;
  /** Skipped or finished: `finished` says whether the last step's button was used. */
  onClose: (finished: boolean) => void;
};

const ICONS: Record<string, string> = { missions: "✦", prd: "✓", screens: "▣", channels: "#", sort: "⚙", app: "⚑" };

// Where Enter belongs to the focused control rather than to the tour.
function takesEnter(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  if (["BUTTON", "A", "INPUT", "TEXTAREA", "SELECT"].includes(el.tagName)) return true;
  return el.getAttribute("role") === "tab" || el.isContentEditable;
}

export function Tour({ words, hasProject, onClose }: TourProps) {
  const [index, setIndex] = useState(0);
  const step = TOUR_STEPS[index];
  const last = index === TOUR_STEPS.length - 1;
  const state = useRef({ index, onClose });
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, true);
  state.current = { index, onClose };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.ctrlKey || event.metaKey || event.altKey || isComposing(event)) return;
      const now = state.current.index;
      const atEnd = now === TOUR_STEPS.length - 1;
      if (event.key === "Escape") {
        event.preventDefault();
        state.current.onClose(false);
      } else if (event.key === "ArrowRight" || (event.key === "Enter" && !takesEnter(event.target))) {
        event.preventDefault();
        if (atEnd) state.current.onClose(true);
        else setIndex(now + 1);
      } else if (event.key === "ArrowLeft") {
        event.preventDefault();
        setIndex(Math.max(0, now - 1));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div className="ob-backdrop">
      <div className="ob-dialog ob-tour" role="dialog" aria-modal="true" aria-labelledby="tour-title" data-testid="tour" ref={box}>
        <h2 id="tour-title">{words.tourTitle}</h2>
        <div className="ob-step" data-step={step.id}>
          <span className="ob-step-icon" aria-hidden="true">
            {ICONS[step.icon]}
          </span>
          <h3>{words[step.title]}</h3>
          <p>{step.body(words, hasProject)}</p>
        </div>
        <div role="tablist" className="ob-dots">
          {TOUR_STEPS.map((s, i) => (
            <button
              key={s.id}
              type="button"
              role="tab"
              aria-selected={i === index}
              aria-label={words.tourStepOf(i + 1)}
              onClick={() => setIndex(i)}
            />
          ))}
        </div>
        <div className="ob-foot">
          {!last && (
            <button type="button" onClick={() => onClose(false)}>
              {words.tourSkip}
            </button>
          )}
          {index > 0 && (
            <button type="button" onClick={() => setIndex(index - 1)}>
              {words.tourBack}
            </button>
          )}
          <button
            type="button"
            className="primary"
            onClick={() => (last ? onClose(true) : setIndex(index + 1))}
          >
            {last ? (hasProject ? words.tourStartMission : words.tourAddProject) : words.tourNext}
          </button>
        </div>
      </div>
    </div>
  );
}
