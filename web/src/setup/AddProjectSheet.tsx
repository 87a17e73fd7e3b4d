// The small dialog for a new project's name or a typed folder path.
import { useEffect, useRef, type KeyboardEvent } from "react";
import type { Words } from "../i18n";
import "../i18n/setupTexts";
import { canSubmit, folderInTexts, type SheetState } from "./setup";
import { isComposing } from "../lib/keys";
import { useFocusTrap } from "../lib/hooks/focusTrap";

export type AddProjectSheetProps = {
  words: Words;
  sheet: SheetState;
  /** The projects folder as the user sees it. */
  projectsFolder: string;
  onType: (value: string) => void;
  onSubmit: () => void;
  onClose: () => void;
};

export function AddProjectSheet({ words, sheet, projectsFolder, onType, onSubmit, onClose }: AddProjectSheetProps) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), [sheet.kind]);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, true);
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose]);

  const isNew = sheet.kind === "new";
  const isClone = sheet.kind === "clone";
  const title = isNew ? words.newProjectTitle : isClone ? words.cloneSheetTitle : words.chooseFolder;
  const submitLabel = isNew ? words.create : isClone ? words.cloneSubmit : words.addAsProject;
  const submit = () => {
    if (canSubmit(sheet)) onSubmit();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !isComposing(event)) {
      event.preventDefault();
      submit();
    }
  };

  return (
    <div className="sheet-backdrop" data-testid="add-project-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className="sheet add-project-sheet"
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label={isNew ? words.newProjectTitle : isClone ? words.cloneSheetTitle : words.addProject}
      >
        <h2>{title}</h2>
        {isNew || isClone ? (
          <p>
            {isNew
              ? words.newProjectText(folderInTexts(projectsFolder))
              : words.cloneSheetText(folderInTexts(projectsFolder))}
          </p>
        ) : (
          sheet.error && <p className="sheet-error" role="alert">{sheet.error}</p>
        )}
        <input
          ref={field}
          className="sheet-field"
          type="text"
          spellCheck={false}
          value={sheet.value}
          placeholder={isNew ? undefined : isClone ? words.clonePlaceholder : words.projectPathPlaceholder}
          aria-label={title}
          onChange={(e) => onType(e.target.value)}
          onKeyDown={onKeyDown}
        />
        {isNew && sheet.error && <p className="sheet-error" role="alert">{sheet.error}</p>}
        <div className="sheet-foot">
          <button type="button" onClick={onClose}>{words.cancel}</button>
          <button type="button" className="primary" disabled={!canSubmit(sheet)} onClick={submit}>
            {submitLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
