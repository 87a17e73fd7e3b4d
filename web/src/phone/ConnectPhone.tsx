// The Connect Phone dialog: the code, pairing QR code and address phones use, and the
// linked accounts and phones with their unlink and disconnect buttons.
import { useCallback, useEffect, useRef, useState } from "react";
import { more } from "../api/apiMore";
import { useWords } from "../i18n";
import { portal } from "../lib/hooks/small";
import { addressLine, readPhoneStatus, shownCode, type PhoneStatus } from "./status";
import "./phoneTexts";
import "./phone.css";
import { isComposing } from "../lib/keys";
import { useFocusTrap } from "../lib/hooks/focusTrap";

export const PHONE_POLL_MS = 2000;

export type ConnectPhoneProps = { onClose: () => void };

export function ConnectPhone({ onClose }: ConnectPhoneProps) {
  const words = useWords();
  const [status, setStatus] = useState<PhoneStatus | null>(null);
  // The last answer shown, as JSON text: an unchanged answer draws nothing.
  const shownText = useRef("");
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, true);

  const show = useCallback((answer: unknown) => {
    const textOf = JSON.stringify(answer);
    if (textOf === shownText.current) return;
    shownText.current = textOf;
    setStatus(readPhoneStatus(answer));
  }, []);

  useEffect(() => {
    let live = true;
    const ask = () => {
      if (document.visibilityState === "hidden") return;
      more.phoneStatus().then(
        (answer) => live && show(answer),
        (err: unknown) => console.warn(`[mobile] status failed: ${String(err)}`),
      );
    };
    ask();
    const timer = window.setInterval(ask, PHONE_POLL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [show]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (isComposing(e)) return;
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onClose]);

  const unlink = (provider: string, subject: string) =>
    more.phoneUnlink(provider, subject).then(show, (err: unknown) => console.warn(`[mobile] unlink failed: ${String(err)}`));
  const disconnect = (id: string) =>
    more.phoneDisconnect(id).then(show, (err: unknown) => console.warn(`[mobile] disconnect failed: ${String(err)}`));

  // Above every column of the window, not inside the sidebar that opened it.
  return portal(
    <div className="sheet-backdrop">
      <div className="sheet phone-sheet" role="dialog" aria-modal="true" aria-labelledby="phone-title" ref={box}>
        <h2 id="phone-title">{words.phoneTitle}</h2>
        <p>{words.phoneLead}</p>
        {status ? (
          <>
            <div className="phone-pairing">
              <div
                className="phone-qr"
                role="img"
                aria-label={words.phoneQrLabel}
                // The desktop program draws the SVG from the pairing link alone.
                dangerouslySetInnerHTML={{ __html: status.qrSvg }}
              />
              <div className="phone-code-box">
                <div className="phone-code-label">{words.phoneCodeLabel}</div>
                <div className="phone-code" data-testid="phone-code">{shownCode(status.code)}</div>
                <div className="phone-code-note">{words.phoneCodeNote}</div>
                <div className="phone-address" data-testid="phone-address">{addressLine(status, { phoneKey: words.phoneKey, phoneAway: words.phoneAway, phoneUnreachable: words.phoneUnreachable })}</div>
                {status.keyChanged && <div className="phone-key-changed" role="alert" data-testid="phone-key-changed">{words.phoneKeyChanged}</div>}
              </div>
            </div>
            <h3>{words.phoneAccounts}</h3>
            {status.accounts.length === 0 ? (
              <p className="phone-empty">{words.phoneNoAccount}</p>
            ) : (
              <ul className="phone-rows" aria-label={words.phoneAccounts}>
                {status.accounts.map((a) => (
                  <li key={`${a.provider}:${a.subject}`}>
                    <span className="phone-row-main">{a.shown}</span>
                    <span className="phone-row-detail">{a.label}</span>
                    <button type="button" onClick={() => unlink(a.provider, a.subject)}>{words.phoneUnlink}</button>
                  </li>
                ))}
              </ul>
            )}
            <h3>{words.phoneDevices}</h3>
            {status.devices.length === 0 ? (
              <p className="phone-empty">{words.phoneNoDevice}</p>
            ) : (
              <ul className="phone-rows" aria-label={words.phoneDevices}>
                {status.devices.map((d) => (
                  <li key={d.id}>
                    <span className="phone-row-main">{d.name}</span>
                    <span className="phone-row-detail">{d.account}</span>
                    <button type="button" onClick={() => disconnect(d.id)}>{words.phoneDisconnect}</button>
                  </li>
                ))}
              </ul>
            )}
          </>
        ) : null}
        <div className="sheet-foot">
          <button type="button" onClick={onClose}>{words.phoneDone}</button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
