// The Mail screen's views beside its reading client: the card that connects an account, the
// card shown when the saved accounts cannot be read, the line about where the accounts' key
// is kept, and the mail site shown in the program's browser panel.
import { lazy, Suspense, useState } from "react";
import { mailAddAccount, setMailSite, type MailAccountRow, type MailPreset, type MailTls } from "../api/mail";
import { mailMoveKeyToStore, mailUnlockKeyStore, mailUseKeyFile, type KeyStoreState } from "../api/vault";
import { useWords } from "../i18n";
import { openClickOutside } from "../lib/openOutside";
import "../i18n/mailTexts";
import { accountInput, chooseProvider, emptyAccountForm, hostOf, providerGuide, typeAddress, type AccountForm } from "./mailLogic";

const ChromePanel = lazy(() => import("../chrome/ChromePanel").then((m) => ({ default: m.ChromePanel })));

export function errorText(err: unknown): string {
  return (err instanceof Error ? err.message : String(err)).replace(/^Error: /, "");
}

const SECURITY: [MailTls, string][] = [
  ["implicit", "SSL/TLS"],
  ["startTls", "STARTTLS"],
  ["plain", "Plain"],
];

// A key in the file that could move, behind a locked key ring, is opened before it moves.
const lockedFirst = (s: KeyStoreState) => s.inFile && s.canMove && s.locked;
const movable = (s: KeyStoreState) => s.inFile && s.canMove && !s.locked;

export interface KeyStoreLineProps {
  state: KeyStoreState | null;
  setState(state: KeyStoreState): void;
  setError(text: string): void;
  flash(text: string): void;
}

export function KeyStoreLine({ state, setState, setError, flash }: KeyStoreLineProps) {
  const words = useWords();
  const [busy, setBusy] = useState(false);
  if (!state || (!state.needsFile && !state.inFile)) return null;

  const move = () => {
    mailMoveKeyToStore().then(
      (next) => {
        console.info(`[mail] key moved to ${next.place}`);
        setState(next);
        flash(words.mailKeyMoved);
      },
      (err: unknown) => {
        const text = errorText(err);
        console.info(`[mail] key move refused: ${text}`);
        if (text.startsWith("The keyring is locked")) {
          console.info("[mail] keyring locked again: showing the open button");
          setState({ ...state, locked: true });
        } else setError(text);
      },
    );
  };
  const useFile = () => {
    mailUseKeyFile().then(
      (next) => {
        console.info(`[mail] key kept in ${next.place}`);
        setState(next);
        setError("");
      },
      (err: unknown) => setError(errorText(err)),
    );
  };
  const unlock = () => {
    setBusy(true);
    mailUnlockKeyStore()
      .then(
        (next) => {
          console.info(`[mail] keyring unlocked: locked ${next.locked}`);
          setState(next);
          if (movable(next)) {
            console.info("[mail] keyring open: moving the key right away");
            move();
          }
        },
        (err: unknown) => console.info(`[mail] keyring stayed locked: ${errorText(err)}`),
      )
      .finally(() => setBusy(false));
  };

  const text = state.needsFile
    ? words.mailKeyNeedsFile
    : lockedFirst(state)
      ? words.mailKeyLockedFirst
      : state.canMove
        ? words.mailKeyCanMove
        : words.mailKeyInFile;
  return (
    <div className="mail-key-line" title={state.reason} role="note">
      <span>{text}</span>
      {state.needsFile && (
        <button type="button" onClick={useFile}>{words.mailKeyUseFile}</button>
      )}
      {!state.needsFile && lockedFirst(state) && (
        <button type="button" disabled={busy} onClick={unlock}>{words.mailKeyUnlock}</button>
      )}
      {!state.needsFile && movable(state) && (
        <button type="button" onClick={move}>{words.mailKeyMove}</button>
      )}
    </div>
  );
}

export interface SetupCardProps {
  presets: MailPreset[];
  canCancel: boolean;
  error: string;
  setError(text: string): void;
  keyLine: React.ReactNode;
  onCancel(): void;
  onWebmail(): void;
  onConnected(account: MailAccountRow): void;
}

export function SetupCard({ presets, canCancel, error, setError, keyLine, onCancel, onWebmail, onConnected }: SetupCardProps) {
  const words = useWords();
  const [form, setForm] = useState<AccountForm>(emptyAccountForm);
  const [saving, setSaving] = useState(false);
  const change = (patch: Partial<AccountForm>) => setForm((f) => ({ ...f, ...patch }));
  const guide = providerGuide(form.provider);
  const submit = () => {
    if (saving || !form.email.trim() || !form.password) return;
    setSaving(true);
    setError("");
    mailAddAccount(accountInput(form))
      .then(
        (account) => {
          console.info(`[mail] account connected: ${account.email}`);
          setForm((f) => ({ ...f, email: "", label: "", password: "" }));
          onConnected(account);
        },
        (err: unknown) => setError(errorText(err)),
      )
      .finally(() => setSaving(false));
  };
  const security = (value: MailTls, set: (v: MailTls) => void, label: string) => (
    <label>
      {label}
      <select value={value} onChange={(e) => set(e.target.value as MailTls)}>
        {SECURITY.map(([id, shown]) => (
          <option key={id} value={id}>{shown}</option>
        ))}
      </select>
    </label>
  );
  return (
    <section className="mail mail-setup" aria-label={words.mailConnectTitle}>
      <form
        data-tutorial="mail.1"
        className="mail-setup-card"
        aria-label={words.mailConnectTitle}
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <header className="mail-setup-head">
          <div>
            <h2>{words.mailConnectTitle}</h2>
            <p>{words.mailAppPasswordHint}</p>
          </div>
          {canCancel && <button type="button" onClick={onCancel}>{words.mailCancel}</button>}
          <button type="button" onClick={onWebmail}>{words.mailWebmail} ↗</button>
        </header>
        <div className="mail-pills" role="radiogroup" aria-label={words.mailConnectTitle}>
          {[...presets.map((p) => [p.id, p.name] as const), ["custom", "IMAP / SMTP"] as const].map(([id, name]) => (
            <button
              type="button"
              role="radio"
              key={id}
              aria-checked={form.provider === id}
              className={`mail-pill${form.provider === id ? " chosen" : ""}`}
              onClick={() => setForm((f) => chooseProvider(f, id, presets))}
            >
              {name}
            </button>
          ))}
        </div>
        {guide && (
          <p className="mail-guide">
            {words[guide.key] as string}{" "}
            <a href={guide.url} target="_blank" rel="noopener noreferrer" onClick={(e) => openClickOutside(e, guide.url)}>{words.mailGuideLink} ↗</a>
          </p>
        )}
        <label>
          {words.mailAddress}
          <input
            autoFocus
            required
            type="email"
            autoComplete="email"
            value={form.email}
            onChange={(e) => setForm((f) => typeAddress(f, e.target.value, presets))}
          />
        </label>
        <label>
          {words.mailAppPassword}
          <input required type="password" autoComplete="new-password" value={form.password} onChange={(e) => change({ password: e.target.value })} />
        </label>
        <label>
          {words.mailAccountName}
          <input value={form.label} onChange={(e) => change({ label: e.target.value })} />
        </label>
        <button type="button" className="mail-advanced-toggle" aria-expanded={form.advanced} onClick={() => change({ advanced: !form.advanced })}>
          {` IMAP / SMTP (${form.imapHost}:${form.imapPort})`}
        </button>
        {form.advanced && (
          <div className="mail-advanced">
            <label>
              {words.mailImapHost}
              <input value={form.imapHost} onChange={(e) => change({ imapHost: e.target.value })} />
            </label>
            <label>
              {words.mailImapPort}
              <input inputMode="numeric" value={form.imapPort} onChange={(e) => change({ imapPort: e.target.value })} />
            </label>
            {security(form.imapTls, (imapTls) => change({ imapTls }), words.mailImapSecurity)}
            <label>
              {words.mailSmtpHost}
              <input value={form.smtpHost} onChange={(e) => change({ smtpHost: e.target.value })} />
            </label>
            <label>
              {words.mailSmtpPort}
              <input inputMode="numeric" value={form.smtpPort} onChange={(e) => change({ smtpPort: e.target.value })} />
            </label>
            {security(form.smtpTls, (smtpTls) => change({ smtpTls }), words.mailSmtpSecurity)}
          </div>
        )}
        {keyLine}
        {error && <p className="mail-error" role="alert">{error}</p>}
        <button type="submit" className="mail-send" disabled={saving || !form.email.trim() || !form.password}>
          {saving ? "…" : words.mailAddAccount}
        </button>
      </form>
    </section>
  );
}

export interface UnreadableCardProps {
  failure: string;
  error: string;
  keyLine: React.ReactNode;
  onAdd(): void;
  onWebmail(): void;
  tryAgain(): Promise<unknown>;
  setError(text: string): void;
}

export function UnreadableCard({ failure, error, keyLine, onAdd, onWebmail, tryAgain, setError }: UnreadableCardProps) {
  const words = useWords();
  const [running, setRunning] = useState(false);
  const locked = failure.startsWith("The Keychain is locked");
  const again = () => {
    setRunning(true);
    void tryAgain().finally(() => setRunning(false));
  };
  const open = () => {
    setRunning(true);
    mailUnlockKeyStore()
      .then(tryAgain, (err: unknown) => {
        console.info(`[mail] keychain stayed locked: ${errorText(err)}`);
        setError(errorText(err));
      })
      .finally(() => setRunning(false));
  };
  return (
    <section className="mail mail-setup" aria-label={words.mailAccountsUnreadable}>
      <div className="mail-setup-card">
        <header className="mail-setup-head">
          <div>
            <h2>{words.mailAccountsUnreadable}</h2>
            <p>{locked ? words.mailAccountsLockedHint : failure}</p>
          </div>
          <button type="button" onClick={onWebmail}>{words.mailWebmail} ↗</button>
        </header>
        {locked && error && error !== failure && <p className="mail-error" role="alert">{error}</p>}
        {keyLine}
        <footer className="mail-setup-foot">
          <button type="button" onClick={onAdd}>{words.mailAddAccount}</button>
          <button type="button" className={locked ? "" : "mail-send"} disabled={running} onClick={again}>
            {running ? "…" : words.mailTryAgain}
          </button>
          {locked && (
            <button type="button" className="mail-send" disabled={running} onClick={open}>{words.mailOpenKeychain}</button>
          )}
        </footer>
      </div>
    </section>
  );
}

export interface MailSiteViewProps {
  site: string | null;
  error: string;
  setError(text: string): void;
  setSite(site: string): void;
  browserObscured: boolean;
  onBack(): void;
}

export function MailSiteView({ site, error, setError, setSite, browserObscured, onBack }: MailSiteViewProps) {
  const words = useWords();
  const [typed, setTyped] = useState("");
  const submit = () => {
    if (!typed.trim()) return;
    setMailSite(typed).then(
      (stored) => {
        console.info(`[mail] mail site set to ${hostOf(stored)}`);
        setTyped("");
        setError("");
        setSite(stored);
      },
      (err: unknown) => {
        console.info(`[mail] mail site not changed: '${typed.trim()}' refused`);
        setError(errorText(err));
      },
    );
  };
  return (
    <section className="mail mail-site" aria-label={words.mailSite}>
      <form
        className="mail-site-bar"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <button type="button" onClick={onBack}>← {words.mailApp}</button>
        <span>{words.mailSite}</span>
        <span className="mail-site-host">{site === null ? "…" : hostOf(site)}</span>
        <input aria-label={words.mailSiteHint} placeholder={words.mailSiteHint} value={typed} onChange={(e) => setTyped(e.target.value)} />
        <button type="submit" disabled={!typed.trim()}>{words.mailChange}</button>
      </form>
      {error && <p className="mail-error" role="alert">{error}</p>}
      {site !== null && (
        <div className="mail-site-panel">
          <Suspense fallback={null}>
            <ChromePanel key={site} obscured={browserObscured} />
          </Suspense>
        </div>
      )}
    </section>
  );
}
