// The clone way of the add-project sheet lives in its own module, ./CloneProject.tsx,
// which exports `CloneProject` with these props. Until that module exists the menu
// offers no clone item.
import type { ComponentType } from "react";
import type { Words } from "../i18n";

export interface CloneProjectProps {
  words: Words;
  /** The address the field starts with (empty, or the one to fix). */
  value: string;
  /** A clone that became a project: the add flow opens it. */
  onAdded: (key: string) => void;
  /** Closes the clone sheet. */
  onClose: () => void;
}

export type CloneProjectModule = { CloneProject: ComponentType<CloneProjectProps> };

const found = import.meta.glob<CloneProjectModule>("./CloneProject.tsx");

/** The loader of the clone way, or null while it is not part of the build. */
export function cloneProjectLoader(): (() => Promise<CloneProjectModule>) | null {
  return found["./CloneProject.tsx"] ?? null;
}
