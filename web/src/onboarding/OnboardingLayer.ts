// The onboarding flow as the shell mounts it: its chunk, with the command layer's
// rarer commands, loads after the page has set the command layer up.
import { lazyScreen } from "../shell/chunks";
import type { OnboardingProps } from "./Onboarding";

export const OnboardingLayer = lazyScreen<OnboardingProps>(
  "onboarding",
  () => import("./Onboarding").then((chunk) => chunk.Onboarding),
  "plain",
);
