// The settings screen: every tailorable setting with its current value, changed by the
// user one at a time. The desktop program stores each change in its own file and
// answers the view afresh, which the screen then shows.
import { useCallback, useEffect, useRef, useState } from "react";
import { more } from "../api/apiMore";
import { shareSettingsView } from "../shell/appSettings";
import { useWords } from "../i18n";
import "../i18n/settingsTexts";
import { choicesOf, readView, SETTING_ROWS, valueText, type SettingsView } from "./catalogue";
import "./settings.css";
import { isComposing } from "../lib/keys";
import { useFocusTrap } from "../lib/hooks/focusTrap";

export type SettingsScreenProps = { onClose: () => void };

// Worded when shown, so a note outlives a change of language in the words of the new one.
type Note = { kind: "saved" } | { kind: "failed"; error: string } | null;

export function SettingsScreen({ onClose }: SettingsScreenProps) {
  const words = useWords();
  const [view, setView] = useState<SettingsView | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [note, setNote] = useState<Note>(null);
  const live = useRef(true);
  const dialog = useRef<HTMLDivElement>(null);

  useEffect(() => {
    live.current = true;
    more.appSettingsView().then(
      (answer) => {
        if (!live.current) return;
        const read = readView(answer);
        if (read) setView(read);
        else setReadError(String(answer));
      },
      (err: unknown) => live.current && setReadError(String(err)),
    );
    // A change made elsewhere (an agent, the sidebar) shows here too.
    const off = more.onSettingsChange((answer: unknown) => {
      const read = readView(answer);
      if (read && live.current) setView(read);
    }) as Promise<() => void>;
    return () => {
      live.current = false;
      void off.then((stop) => stop(), () => undefined);
    };
  }, []);

  useEffect(() => dialog.current?.focus(), []);
  useFocusTrap(dialog, true);

  // A choice is disabled while its change is saved, which takes the keyboard's focus
  // out of the screen; it goes back to that choice, so Escape and the keys still work.
  const refocus = useRef<string | null>(null);
  useEffect(() => {
    const name = refocus.current;
    const root = dialog.current;
    if (busy !== null || name === null || !root) return;
    refocus.current = null;
    if (root.contains(document.activeElement)) return;
    const row = root.querySelector(`li[data-setting="${name}"]`);
    (row?.querySelector<HTMLElement>("select, button") ?? root).focus();
  }, [busy, view]);

  const change = useCallback((name: string, value: string) => {
    refocus.current = name;
    setBusy(name);
    setNote(null);
    more.appSettingSetUser(name, value).then(
      (answer) => {
        if (!live.current) return;
        const read = readView(answer);
        if (read) setView(read);
        // The shell follows the change at once, not only when the files are seen to change.
        shareSettingsView(answer);
        setBusy(null);
        setNote({ kind: "saved" });
        console.info(`[settings] ${name} set to ${value}`);
      },
      (err: unknown) => {
        if (!live.current) return;
        setBusy(null);
        setNote({ kind: "failed", error: String(err) });
        console.info(`[settings] ${name} not set to ${value}: ${String(err)}`);
      },
    );
  }, []);

  const onKey = (event: React.KeyboardEvent) => {
    if (event.key === "Escape" && !isComposing(event)) {
      event.stopPropagation();
      onClose();
    }
  };

  return (
    <div className="settings-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className="settings-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        tabIndex={-1}
        ref={dialog}
        onKeyDown={onKey}
        data-testid="settings-screen"
      >
        <h2 id="settings-title">{words.settingsTitle}</h2>
        {readError !== null && <p role="alert">{words.settingsReadFailed(readError)}</p>}
        {view === null && readError === null && <p>{words.settingsLoading}</p>}
        {view?.pendingPermission && (
          <p className="settings-pending">
            {words.settingsPending(view.pendingPermission.by, view.pendingPermission.setting, view.pendingPermission.value)}
          </p>
        )}
        {view && (
          <ul className="settings-rows">
            {SETTING_ROWS.map((row) => {
              const current = view.values[row.name];
              const label = words[row.label] as string;
              return (
                <li key={row.name} data-setting={row.name}>
                  <label htmlFor={`setting-${row.name}`}>{label}</label>
                  {row.name === "tour" ? (
                    <span className="settings-tour">
                      <output id={`setting-${row.name}`}>{valueText(row.name, current ?? "", words)}</output>
                      <button type="button" disabled={busy !== null} onClick={() => change("tour", "open")}>
                        {words.settingsShowTour}
                      </button>
                    </span>
                  ) : (
                    <select
                      id={`setting-${row.name}`}
                      value={current ?? ""}
                      disabled={busy !== null || current === undefined}
                      onChange={(e) => change(row.name, e.target.value)}
                    >
                      {choicesOf(row, current).map((value) => (
                        <option key={value} value={value}>
                          {valueText(row.name, value, words)}
                        </option>
                      ))}
                    </select>
                  )}
                </li>
              );
            })}
          </ul>
        )}
        <div className="settings-foot">
          {note && (
            <span role={note.kind === "failed" ? "alert" : "status"} className={`settings-note ${note.kind}`}>
              {note.kind === "saved" ? words.settingsSaved : words.settingsSaveFailed(note.error)}
            </span>
          )}
          <button type="button" onClick={onClose}>
            {words.settingsClose}
          </button>
        </div>
      </div>
    </div>
  );
}
