// The permission sheet: asks for diagnostics consent and, where the operating
// system has any, for the permissions agents need. It stands in front of the
// whole window until consent is recorded.
import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { more } from "../api/apiMore";
import { invokeCommand } from "../api/framework";
import type { Words } from "../i18n";
import {
  canFinish, closesWithoutSaving, finishAllowed, finishedBy, initialSheet, permissionWordKey, polls, readStatus,
  requiredMissing, shownRows, type PermissionId, type PermissionStatus, type SheetState,
} from "./sheet";
import { isComposing } from "../lib/keys";
import { useFocusTrap } from "../lib/hooks/focusTrap";

export const STATUS_POLL_MS = 1000;

export type MacPermissionsProps = {
  /** The permission status as the desktop program answered it. */
  status: unknown;
  words: Words;
  /** Called once the sheet is done, with the status it ends on. */
  onClose: (status: PermissionStatus) => void;
};

export function MacPermissions({ status, words, onClose }: MacPermissionsProps) {
  const [state, setState] = useState<SheetState>(() => initialSheet(readStatus(status)));
  // The handlers read the latest state, and a step marks itself here at once so
  // that a second press before the next render starts nothing.
  const current = useRef(state);
  current.current = state;
  const live = useRef(true);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const update = useCallback((change: (s: SheetState) => SheetState) => {
    const next = change(current.current);
    current.current = next;
    if (live.current) setState(next);
  }, []);

  const finish = useCallback(() => {
    const now = current.current;
    if (!finishAllowed(now)) return;
    if (closesWithoutSaving(now.status)) {
      onClose(now.status);
      return;
    }
    update((s) => ({ ...s, step: "done", saveFailed: false }));
    more.macPermissionsFinish(true).then(
      (answer) => {
        const next = readStatus(answer);
        update((s) => ({ ...s, status: next, step: null }));
        if (finishedBy(next) && live.current) onClose(next);
      },
      (err: unknown) => {
        console.info(`[reporting] consent save failed: ${String(err)}`);
        update((s) => ({ ...s, step: null, saveFailed: true }));
      },
    );
  }, [onClose, update]);

  const quit = useCallback(() => {
    console.info("[reporting] consent declined: closing the window");
    invokeCommand("plugin:window|close", {}).catch((err: unknown) =>
      console.info(`[reporting] the window did not close: ${String(err)}`),
    );
  }, []);

  const allow = useCallback(
    (id: PermissionId) => {
      if (current.current.step !== null) return;
      update((s) => ({ ...s, step: id }));
      more.macPermissionsRequest(id).then(
        (answer) => update((s) => ({ ...s, status: readStatus(answer), step: null })),
        (err: unknown) => {
          console.info(`[reporting] permission ${id} not requested: ${String(err)}`);
          update((s) => ({ ...s, step: null }));
        },
      );
    },
    [update],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || isComposing(event)) return;
      event.preventDefault();
      finish();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [finish]);

  // Permissions granted in the system settings show up without a click.
  const polling = polls(state);
  useEffect(() => {
    if (!polling) return;
    const timer = setInterval(() => {
      if (document.visibilityState !== "visible") return;
      more.macPermissionsStatus().then(
        (answer) => {
          const next = readStatus(answer);
          const now = current.current;
          if (now.step !== null || JSON.stringify(next) === JSON.stringify(now.status)) return;
          update((s) => ({ ...s, status: next }));
        },
        () => undefined,
      );
    }, STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [polling, update]);

  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) finish();
  };

  const shown = state.status;
  const rows = shownRows(shown);
  const busy = state.step !== null;
  const nameOf = (id: string) => {
    const key = permissionWordKey(id as PermissionId);
    return typeof words[key] === "string" ? (words[key] as string) : id;
  };

  return (
    <div
      className="sheet-backdrop"
      lang={words.language}
      dir={words.rightToLeft ? "rtl" : "ltr"}
      onClick={onBackdrop}
      data-testid="permissions-backdrop"
    >
      <div className="sheet" role="dialog" aria-modal="true" aria-labelledby="permissions-title" ref={box}>
        <h2 id="permissions-title">{words.permissionsTitle}</h2>
        {shown.lost.length > 0 && <p className="sheet-note">{words.permissionsLost(shown.lost.map(nameOf).join(", "))}</p>}
        {rows.length > 0 && (
          <ul className="permission-rows">
            {rows.map((row) => {
              const key = permissionWordKey(row.id);
              const use =
                row.id === "downloads" && row.refused
                  ? words.permissionDownloadsRefused(shown.downloadsFallback)
                  : words[`${key}Use`];
              return (
                <li key={row.id} data-permission={row.id}>
                  <div className="permission-text">
                    <strong>{words[key]}</strong>
                    <span>{use}</span>
                  </div>
                  <span className="permission-state">
                    {row.granted ? words.permissionAllowed : words.permissionNeedsAllowing}
                  </span>
                  {!row.granted && (
                    <button type="button" disabled={busy} onClick={() => allow(row.id)}>
                      {words.permissionAllow}
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        )}
        {rows.length === 0 && shown.reportingAccepted && <p>{words.permissionsNoneNeeded}</p>}
        {!shown.reportingAccepted && (
          <div className="consent-card">
            <label>
              <input
                type="checkbox"
                checked={state.checked}
                disabled={busy}
                aria-describedby="consent-detail"
                onChange={(event) => {
                  const checked = event.currentTarget.checked;
                  update((s) => ({ ...s, checked }));
                }}
              />
              <span>{words.reportingConsentAgree}</span>
            </label>
            <p id="consent-detail">{words.reportingConsentDetail}</p>
          </div>
        )}
        {requiredMissing(shown) && <p className="sheet-note">{words.permissionsFullDiskFirst}</p>}
        {state.saveFailed && (
          <p className="sheet-error" role="alert">
            {words.reportingSaveFailed}
          </p>
        )}
        <div className="sheet-foot">
          <button type="button" className="primary" disabled={busy || !canFinish(state)} onClick={finish}>
            {words.done}
          </button>
          {/* Agreeing is required to start: the way to decline is to leave the app. */}
          {!shown.reportingAccepted && (
            <button type="button" className="sheet-quit" disabled={busy} onClick={quit}>
              {words.reportingQuit}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
