// The Info tab: a locked face until the owner confirms it is them, then the saved items
// with their summaries, one value shown on request, the add and edit form and the
// agents' auto sign-in switch. It locks itself 300 seconds after the items last changed.
import { useCallback, useEffect, useRef, useState } from "react";
import { inMainWindow, subscribe, type HubChange } from "../api";
import {
  copyText, infoAutoSignIn, infoOpenDocument, infoSetAutoSignIn, mailUnlockKeyStore, vaultItems, vaultLock, vaultReveal,
  vaultUnlock, type VaultItemView,
} from "../api/vault";
import { sentence } from "../lib/vocab/sentence";
import { useWords } from "../i18n";
import "../i18n/vaultTexts";
import { VaultEditor } from "./VaultEditor";
import { isFormKind, keyringLocked, kindLabel, projectTag, saysLocked, unlockText } from "./vaultModel";
import "./vault.css";

export const VAULT_LOCK_MS = 300_000;

export interface VaultProps {
  /** Inside the program's own main window; in a plain browser page closing the screen locks. */
  insideMainWindow?: boolean;
  /** Offered by a surrounding pane that has a wide view. */
  onOpenWide?: () => void;
}

function LockPicture({ size }: { size: number }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} aria-hidden="true" className="vault-lock-picture">
      <rect x="5" y="10" width="14" height="10" rx="2" fill="none" stroke="currentColor" strokeWidth="1.6" />
      <path d="M8 10V7a4 4 0 0 1 8 0v3" fill="none" stroke="currentColor" strokeWidth="1.6" />
    </svg>
  );
}

export function Vault({ insideMainWindow = inMainWindow(), onOpenWide }: VaultProps) {
  const words = useWords();
  const [items, setItems] = useState<VaultItemView[] | null>(null);
  const [revealed, setRevealed] = useState<Record<string, string>>({});
  const [editing, setEditing] = useState<string | "new" | null>(null);
  const [error, setError] = useState("");
  const [unlocking, setUnlocking] = useState(false);
  const [openingKeyring, setOpeningKeyring] = useState(false);
  // The unlock was refused because the keyring that holds the key is locked.
  const [keyringShut, setKeyringShut] = useState(false);
  const [autoSignIn, setAutoSignIn] = useState(true);
  const [flash, setFlash] = useState<string | null>(null);
  const unlocked = items !== null;
  const unlockedRef = useRef(false);
  unlockedRef.current = unlocked;

  const forget = useCallback(() => {
    setItems(null);
    setRevealed({});
    setEditing(null);
    setFlash(null);
  }, []);

  const lock = useCallback(() => {
    forget();
    vaultLock().catch((err) => setError(sentence(err)));
  }, [forget]);

  const readSwitch = useCallback(() => {
    infoAutoSignIn().then(setAutoSignIn, () => undefined);
  }, []);

  const reload = useCallback(() => {
    vaultItems().then(setItems, () => forget());
  }, [forget]);

  // The command side may still be unlocked from earlier in this window.
  useEffect(() => {
    if (!insideMainWindow) return;
    vaultItems().then(
      (answer) => {
        setItems(answer);
        readSwitch();
      },
      () => undefined,
    );
  }, [insideMainWindow, readSwitch]);

  // In a plain browser page, leaving the screen locks it.
  useEffect(() => {
    if (insideMainWindow) return;
    return () => {
      vaultLock().catch(() => undefined);
    };
  }, [insideMainWindow]);

  // Every change of the items starts a new 300 seconds.
  useEffect(() => {
    if (items === null) return;
    const timer = setTimeout(lock, VAULT_LOCK_MS);
    return () => clearTimeout(timer);
  }, [items, lock]);

  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    subscribe("hub-changed", (payload) => {
      const change = payload as unknown as HubChange;
      if (!unlockedRef.current || !(change.areas ?? []).includes("vault")) return;
      vaultItems().then(setItems, () => undefined);
    }).then((unsubscribe) => {
      if (gone) unsubscribe();
      else off = unsubscribe;
    });
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  const unlock = async () => {
    setError("");
    setUnlocking(true);
    try {
      setItems(await vaultUnlock());
      setKeyringShut(false);
      readSwitch();
    } catch (err) {
      const text = sentence(err);
      setKeyringShut(keyringLocked(text));
      setError(unlockText(words, text));
    } finally {
      setUnlocking(false);
    }
  };

  const openKeyring = async () => {
    setError("");
    setOpeningKeyring(true);
    try {
      await mailUnlockKeyStore();
    } catch (err) {
      setError(sentence(err));
      return;
    } finally {
      setOpeningKeyring(false);
    }
    await unlock();
  };

  const reveal = async (id: string) => {
    setError("");
    try {
      const value = await vaultReveal(id);
      setRevealed((current) => ({ ...current, [id]: value }));
    } catch (err) {
      const text = sentence(err);
      setError(text);
      if (saysLocked(text)) forget();
    }
  };

  const hide = (id: string) =>
    setRevealed((current) => {
      const next = { ...current };
      delete next[id];
      return next;
    });

  const open = (id: string) => {
    setError("");
    infoOpenDocument(id).catch((err) => setError(sentence(err)));
  };

  const copy = (id: string, value: string) => {
    copyText(value).then(
      () => {
        setFlash(id);
        setTimeout(() => setFlash((current) => (current === id ? null : current)), 600);
      },
      (err) => setError(sentence(err)),
    );
  };

  const switchAutoSignIn = (on: boolean) => {
    setAutoSignIn(on);
    console.info(`[vault] auto sign-in switched ${on ? "on" : "off"} by the user`);
    infoSetAutoSignIn(on).catch(() => undefined);
  };

  const closeForm = (saved: boolean) => {
    setEditing(null);
    if (saved) reload();
  };

  if (!unlocked) {
    return (
      <section className="vault vault-locked" aria-label={words.vaultLockedTitle}>
        <LockPicture size={56} />
        <h2>{words.vaultLockedTitle}</h2>
        <p>{words.vaultLockedLine}</p>
        <button type="button" className="vault-primary" disabled={unlocking || openingKeyring} onClick={() => void unlock()}>
          {words.vaultUnlock}
        </button>
        {keyringShut && (
          <button type="button" disabled={unlocking || openingKeyring} onClick={() => void openKeyring()}>
            {words.openKeychain}
          </button>
        )}
        {error && <p className="vault-error" role="alert">{error}</p>}
      </section>
    );
  }

  return (
    <section className="vault" aria-label={words.vaultTitle}>
      <div className="vault-bar">
        <span className="vault-count">{words.vaultItemCount(items.length)}</span>
        {insideMainWindow && (
          <label className="vault-switch" title={words.vaultAutoSignInTip}>
            <input type="checkbox" role="switch" checked={autoSignIn} onChange={(e) => switchAutoSignIn(e.target.checked)} />
            {words.vaultAutoSignIn}
          </label>
        )}
        <button type="button" data-tutorial="vault.1" onClick={() => setEditing("new")}>
          {words.vaultAddInfo}
        </button>
        {onOpenWide && (
          <button type="button" onClick={onOpenWide}>
            {words.vaultOpenWide}
          </button>
        )}
        <button type="button" onClick={lock}>
          <LockPicture size={14} />
          {words.vaultLock}
        </button>
      </div>
      {items.length === 0 && editing !== "new" && <p className="vault-empty">{words.vaultNothingSaved}</p>}
      {error && <p className="vault-error" role="alert">{error}</p>}
      <div className="vault-grid">
        {editing === "new" && <VaultEditor id={null} onClose={closeForm} onLocked={lock} />}
        {items.map((item) =>
          editing === item.id ? (
            <VaultEditor key={item.id} id={item.id} onClose={closeForm} onLocked={lock} />
          ) : (
            <article key={item.id} className="vault-card" aria-label={item.name}>
              <div className="vault-card-top">
                <span className="vault-chip">{kindLabel(words, item.kind)}</span>
                <span className="vault-tag">{projectTag(words, item)}</span>
              </div>
              <h3>
                {item.name}
                {item.kind === "document" && (
                  <button type="button" onClick={() => open(item.id)}>
                    {words.vaultOpen}
                  </button>
                )}
                {isFormKind(item.kind) && (
                  <button type="button" aria-label={words.vaultEditItem(item.name)} onClick={() => setEditing(item.id)}>
                    {words.vaultEdit}
                  </button>
                )}
              </h3>
              {item.summary && <p className="vault-summary">{item.summary}</p>}
              {item.lastUsed && (
                <p className="vault-used">
                  {item.lastUsedBy ? `${item.lastUsedBy}, ` : ""}
                  {new Date(item.lastUsed).toLocaleDateString(words.language)}
                </p>
              )}
              {item.secret && (
                <div className={`vault-value${flash === item.id ? " vault-flash" : ""}`}>
                  {revealed[item.id] === undefined ? (
                    <>
                      <code>{"\u2022".repeat(8)}</code>
                      <button type="button" onClick={() => void reveal(item.id)}>
                        {words.vaultShow}
                      </button>
                    </>
                  ) : (
                    <>
                      <code>{revealed[item.id]}</code>
                      <button type="button" onClick={() => copy(item.id, revealed[item.id])}>
                        {words.vaultCopy}
                      </button>
                      <button type="button" onClick={() => hide(item.id)}>
                        {words.vaultHide}
                      </button>
                    </>
                  )}
                </div>
              )}
            </article>
          ),
        )}
      </div>
    </section>
  );
}
