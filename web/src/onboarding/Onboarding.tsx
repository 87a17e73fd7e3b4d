// The first-run flow above everything else: the onboarding status is read on start
// and after every settings change, and decides between the first-run dialog, the
// tour and nothing.
import { useCallback, useEffect, useRef, useState } from "react";
import { inMainWindow } from "../api";
import { more } from "../api/apiMore";
import { useWords } from "../i18n";
import "../i18n/onboardingTexts";
import { SettingsShortcut } from "../settings/SettingsShortcut";
import { FirstRunDialog } from "./FirstRunDialog";
import { readStatus, shownDialog, type OnboardingStatus } from "./status";
import { Tour } from "./Tour";
import "./onboarding.css";

export type OnboardingProps = {
  hasProject: boolean;
  /** Opens the New mission tab. */
  onNewMission: () => void;
  /** Starts adding a project; without it the tour's last step only closes. */
  onAddProject?: () => void;
};

export function Onboarding({ hasProject, onNewMission, onAddProject }: OnboardingProps) {
  const words = useWords();
  const [status, setStatus] = useState<OnboardingStatus | null>(null);
  const asked = useRef(0);

  const read = useCallback(() => {
    const mine = ++asked.current;
    more.onboardingStatus().then(
      (answer) => {
        const next = readStatus(answer);
        if (mine === asked.current && next) setStatus(next);
      },
      (err: unknown) => console.info(`[onboarding] status not read: ${String(err)}`),
    );
  }, []);

  useEffect(() => {
    if (!inMainWindow()) return;
    read();
    const off = more.onSettingsChange(() => read()) as Promise<() => void>;
    // A listener that could not start is no error of this screen; it is only not listening.
    off.catch((err: unknown) => console.info(`[onboarding] settings changes not followed: ${String(err)}`));
    return () => void off.then((stop) => stop(), () => undefined);
  }, [read]);

  const closeTour = (finished: boolean) => {
    setStatus((s) => (s ? { ...s, tourOpen: false } : s));
    more.completeTour().then(
      () => undefined,
      (err: unknown) => console.info(`[onboarding] tour not recorded as seen: ${String(err)}`),
    );
    if (!finished) return;
    if (hasProject) onNewMission();
    else onAddProject?.();
  };

  const shown = shownDialog(status);
  return (
    <>
      {shown === "firstRun" && status && (
        <FirstRunDialog
          status={status}
          words={words}
          onStatus={(next) => {
            asked.current++; // an older status read must not undo this answer
            setStatus(next);
          }}
        />
      )}
      {shown === "tour" && <Tour words={words} hasProject={hasProject} onClose={closeTour} />}
      <SettingsShortcut />
    </>
  );
}
