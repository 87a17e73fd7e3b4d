// A side or right pane's quick guide: the card module is loaded only once a guide is
// due, and the pane's claim decides with the center's which one is on screen.
import { useEffect, useSyncExternalStore } from "react";
import { lazyScreen } from "../shell/chunks";
import type { FeatureTutorialProps } from "./FeatureTutorial";
import {
  isTutorialDismissed, markActedPane, subscribeFeatureTutorials, tutorialRegistryVersion, tutorialsHeldBack,
  type TutorialId, type TutorialPane,
} from "./registry";

export const LazyFeatureTutorial = lazyScreen<FeatureTutorialProps & Record<string, unknown>>(
  "tutorial",
  () => import("./FeatureTutorial").then((m) => m.FeatureTutorial),
  "plain",
);

export interface SurfaceTutorialProps {
  feature: TutorialId | null;
  pane?: TutorialPane;
  /** The surface came up in front of the user, so its guide goes first (a dialog, a thread). */
  takeTurn?: boolean;
}

export function SurfaceTutorial({ feature, pane = "right", takeTurn = false }: SurfaceTutorialProps) {
  useSyncExternalStore(subscribeFeatureTutorials, tutorialRegistryVersion);
  useEffect(() => {
    if (takeTurn) markActedPane(pane);
  }, [takeTurn, pane]);
  if (!feature || tutorialsHeldBack() || isTutorialDismissed(feature)) return null;
  return <LazyFeatureTutorial feature={feature} currentPage="" place="side" pane={pane} />;
}
