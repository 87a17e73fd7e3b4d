// The toast shown while agents' mail calls wait for the locked keyring: it opens the
// keyring, or closes and lets every waiting call answer "locked". Linux only.
import { useCallback, useEffect, useRef, useState } from "react";
import { mailKeyringDismiss, mailKeyringWaiting, mailUnlockKeyStore } from "../api/vault";
import { useWords } from "../i18n";
import { sentence } from "../lib/vocab/sentence";
import "../i18n/vaultTexts";
import "./vault.css";

export { showsKeyringNotice } from "./keyringShown";

export const KEYRING_POLL_MS = 2000;

function seen(): boolean {
  return document.visibilityState === "visible" && (typeof document.hasFocus !== "function" || document.hasFocus());
}

export function KeyringNotice() {
  const words = useWords();
  const [waiting, setWaiting] = useState(0);
  const [hidden, setHidden] = useState(false);
  const [opening, setOpening] = useState(false);
  const [stillLocked, setStillLocked] = useState(false);
  const count = useRef(0);
  // The calls that waited when the notice was hidden; a call not among them shows it again.
  const answered = useRef(new Set<string>());
  const listed = useRef<string[]>([]);

  const read = useCallback(() => {
    mailKeyringWaiting().then(
      (list) => {
        if (list.length !== count.current) {
          console.info(`[keyring] ${list.length} mail call(s) wait for the keyring`);
          count.current = list.length;
        }
        listed.current = list.map((w) => w.id);
        if (list.some((w) => !answered.current.has(w.id))) {
          answered.current = new Set();
          setHidden(false);
          setStillLocked(false);
        }
        setWaiting(list.length);
      },
      () => undefined,
    );
  }, []);

  const hide = () => {
    answered.current = new Set(listed.current);
    setHidden(true);
  };

  useEffect(() => {
    read();
    const timer = setInterval(() => {
      if (seen()) read();
    }, KEYRING_POLL_MS);
    window.addEventListener("focus", read);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", read);
    };
  }, [read]);

  if (waiting === 0 || hidden) return null;

  const open = async () => {
    setOpening(true);
    try {
      await mailUnlockKeyStore();
      console.info("[keyring] opened from the notice: the waiting mail calls run again");
      hide();
    } catch (err) {
      console.error(`[keyring] stayed locked after the notice's press: ${sentence(err)}`);
      setStillLocked(true);
    } finally {
      setOpening(false);
    }
  };

  const close = () => {
    hide();
    mailKeyringDismiss().then(
      (n) => console.info(`[keyring] notice closed: ${n} mail call(s) answered locked`),
      (err) => console.error(`[keyring] notice could not be closed: ${sentence(err)}`),
    );
  };

  return (
    <div className="keyring-notice" role="status" aria-label={words.keyringNoticeLabel}>
      <svg viewBox="0 0 24 24" width={18} height={18} aria-hidden="true">
        <rect x="5" y="10" width="14" height="10" rx="2" fill="none" stroke="currentColor" strokeWidth="1.6" />
        <path d="M8 10V7a4 4 0 0 1 8 0v3" fill="none" stroke="currentColor" strokeWidth="1.6" />
      </svg>
      <span>{stillLocked ? words.keyringStillLocked : words.keyringNoticeText}</span>
      <button type="button" onClick={close}>
        {words.keyringClose}
      </button>
      <button type="button" className="keyring-open" disabled={opening} onClick={() => void open()}>
        {words.openKeychain}
      </button>
    </div>
  );
}
