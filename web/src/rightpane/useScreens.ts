// The questions and the waiting list of the project, read from the briefing (with the
// sessions' screens read first) at start, every 4 seconds while the window is in front,
// and after hub changes that can make something wait.
import { useCallback, useEffect, useRef, useState } from "react";
import { briefing, type Briefing } from "../api/rightpane";
import { sentence } from "../lib/vocab/sentence";
import { onProjectBurst } from "./hubEvents";
import { EMPTY_SCREENS, screensView, type ScreensView } from "./screensModel";

export const SCREENS_POLL_MS = 4000;
const AREAS = ["missions", "sessions", "agents", "bots", "alerts"];

export function useScreens(project: string | null): { view: ScreensView; reload(): void } {
  const [answer, setAnswer] = useState<Briefing | null>(null);
  const running = useRef(false);
  const turn = useRef(0);

  const read = useCallback(() => {
    if (!project || running.current) return;
    running.current = true;
    const mine = ++turn.current;
    briefing(true).then(
      (b) => {
        running.current = false;
        if (mine === turn.current) setAnswer(b);
      },
      (err: unknown) => {
        running.current = false;
        console.warn(`[right-pane] the waiting list was not read: ${sentence(err)}`);
      },
    );
  }, [project]);

  useEffect(() => {
    setAnswer(null);
    running.current = false;
    read();
    const seen = () => document.visibilityState === "visible" && document.hasFocus();
    const timer = setInterval(() => seen() && read(), SCREENS_POLL_MS);
    const onFocus = () => read();
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onFocus);
    const off = project ? onProjectBurst(project, AREAS, read) : () => undefined;
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onFocus);
      off();
      turn.current += 1;
    };
  }, [project, read]);

  return { view: project ? screensView(answer, project) : EMPTY_SCREENS, reload: read };
}
