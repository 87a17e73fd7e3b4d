// The Mail screen: the folders and accounts, the stored list, the reader with the mail's
// body and its attached files (preview, open, save), and a composer that sends with
// attachments. Everything goes through the window commands; failures show in the banner.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { subscribe, type HubChange } from "../api";
import {
  mailAccounts, mailAgentReply, mailDrafts, mailMark, mailMessage, mailSaveDraft, mailMessages, mailOpenAttachment, mailPreviewAttachment, mailSaveAttachment, mailSend,
  mailSync, type AttachmentInfo, type Draft, type MailAction, type MailAccountRow, type MailMessage, type MailSummary, type MessageFields, type OutgoingFile,
} from "../api/mail";
import { useWords } from "../i18n";
import "../i18n/mailTexts";
import { agentReplyBody, prefixedSubject, quotedReplyBody, replyAllCc } from "./compose";
import { buildSafeHtmlDoc, hasRenderableHtml } from "./safeHtml";
import "./mail.css";

export const MAIL_PAGE = 200;
const NOTICE_MS = 3200;
const FOLDERS = ["inbox", "starred", "sent", "drafts", "archive", "trash"] as const;
type Folder = (typeof FOLDERS)[number];
const FOLDER_WORD: Record<Folder, string> = {
  inbox: "mailInbox", starred: "mailStarred", sent: "mailSent", drafts: "mailDrafts", archive: "mailArchive",
  trash: "mailTrash",
};

/** "image", "pdf" or none, by the trimmed name's extension in any case. */
export function attachmentKind(name: string): "image" | "pdf" | null {
  const ext = name.trim().toLowerCase().split(".").pop() ?? "";
  if (["png", "jpg", "jpeg", "gif", "webp", "bmp", "avif"].includes(ext) && name.includes(".")) return "image";
  return ext === "pdf" && name.includes(".") ? "pdf" : null;
}

/** "{n} B" under 1 KiB, then one decimal of KB or MB. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

const withoutError = (text: string) => text.replace(/^Error: /, "");

function errorText(err: unknown): string {
  return withoutError(err instanceof Error ? err.message : String(err));
}

function dateText(ms: number, language: string): string {
  const date = new Date(ms);
  const now = new Date();
  const locale = language || "en";
  if (date.toDateString() === now.toDateString())
    return date.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  if (date.getFullYear() === now.getFullYear()) return date.toLocaleDateString(locale, { month: "short", day: "numeric" });
  return date.toLocaleDateString(locale, { year: "numeric", month: "short", day: "numeric" });
}

function fileToBase64(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsDataURL(file);
  });
}

interface Composer extends MessageFields {
  heading: string;
  draftId?: number;
  files: OutgoingFile[];
}

interface Preview {
  mail: number;
  index: number;
  url: string | null;
  problem: string | null;
}

function Attachments({ mail, flash, onError }: { mail: MailMessage; flash(text: string): void; onError(text: string): void }) {
  const words = useWords();
  const [preview, setPreview] = useState<Preview | null>(null);
  const counter = useRef(0);
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  useEffect(() => () => {
    if (preview?.url) URL.revokeObjectURL(preview.url);
  }, [preview?.url]);

  const open = (index: number) => {
    mailOpenAttachment(mail.id, index).then(
      (answer) => {
        console.info(`[mail] mail ${mail.id} attached file ${index + 1} ${answer.opened ? "opened" : "shown in its folder"}`);
        flash(words.mailAttachmentShown);
      },
      (err: unknown) => {
        console.warn(`[mail] mail ${mail.id} attached file ${index + 1} not opened: ${errorText(err)}`);
        onError(words.mailAttachmentFailed(errorText(err)));
      },
    );
  };
  const show = (index: number) => {
    const ticket = ++counter.current;
    setPreview({ mail: mail.id, index, url: null, problem: null });
    const file = mail.attachments[index];
    mailPreviewAttachment(mail.id, index, file.filename).then(
      (url) => {
        if (!shown.current || ticket !== counter.current) {
          URL.revokeObjectURL(url);
          return;
        }
        console.info(`[mail] mail ${mail.id} attached file ${index + 1} previewed as ${attachmentKind(file.filename)}`);
        setPreview((p) => (p && p.index === index ? { ...p, url } : (URL.revokeObjectURL(url), p)));
      },
      (err: unknown) => {
        if (ticket !== counter.current) return;
        console.warn(`[mail] mail ${mail.id} attached file ${index + 1} not previewed: ${errorText(err)}`);
        setPreview((p) => (p ? { ...p, problem: errorText(err) } : p));
      },
    );
  };
  const save = (index: number) => {
    mailSaveAttachment(mail.id, index).then(
      (path) => {
        if (!path) return;
        console.info(`[mail] mail ${mail.id} attached file ${index + 1} saved as a chosen file`);
        flash(words.mailAttachmentSaved(path.split(/[\\/]/).pop() ?? path));
      },
      (err: unknown) => {
        console.warn(`[mail] mail ${mail.id} attached file ${index + 1} not saved: ${errorText(err)}`);
        onError(words.mailAttachmentSaveFailed(errorText(err)));
      },
    );
  };
  const close = () => {
    counter.current += 1;
    setPreview(null);
  };
  const current: AttachmentInfo | null = preview ? mail.attachments[preview.index] : null;

  return (
    <div className="mail-files" aria-label={words.mailAttachments}>
      {mail.attachments.map((file, index) => {
        const kind = attachmentKind(file.filename);
        return (
          <span className="mail-file" key={`${index}-${file.filename}`}>
            <button
              type="button"
              className="mail-chip"
              title={kind ? words.mailPreviewAttachment(file.filename) : words.mailOpenAttachment(file.filename)}
              onClick={() => (kind ? show(index) : open(index))}
            >
              <span aria-hidden="true">{kind === "image" ? "🖼" : "📎"}</span> {file.filename}{" "}
              <span className="mail-size">{sizeText(file.size)}</span>
            </button>
            <button type="button" className="mail-chip-save" aria-label={`${words.mailSaveAs} ${file.filename}`} onClick={() => save(index)}>
              ⤓
            </button>
          </span>
        );
      })}
      {preview && current && (
        <div className="mail-preview" role="dialog" aria-label={current.filename} onKeyDown={(e) => e.key === "Escape" && close()}>
          <div className="mail-preview-bar">
            <strong>{current.filename}</strong> <span className="mail-size">{sizeText(current.size)}</span>
            <button type="button" onClick={() => save(preview.index)}>{words.mailSaveAs}</button>
            <button type="button" onClick={() => open(preview.index)}>{words.mailOpenInApp}</button>
            <button type="button" aria-label={words.mailClose} onClick={close}>✕</button>
          </div>
          <div className="mail-preview-stage">
            {preview.problem ? (
              <p className="mail-problem">{words.mailPreviewFailed(preview.problem)}</p>
            ) : !preview.url ? (
              <p>{words.mailPreviewLoading}</p>
            ) : attachmentKind(current.filename) === "pdf" ? (
              <iframe title={current.filename} sandbox="" src={preview.url} />
            ) : (
              <img alt={current.filename} src={preview.url} />
            )}
          </div>
        </div>
      )}
    </div>
  );
}

interface ReaderProps {
  mail: MailMessage;
  flash(text: string): void;
  onError(text: string): void;
  onReply(): void;
  onReplyAll(): void;
  onForward(): void;
  onAgentReply(reply: string): void;
  onMark(action: MailAction): void;
  setNotice(text: string): void;
}

// The agent reply's request line: opened by the first press, written by the next.
function AgentReply({ mail, onAgentReply, onError, setNotice }: Omit<ReaderProps, "flash" | "onReply" | "onReplyAll" | "onForward" | "onMark">) {
  const words = useWords();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [writing, setWriting] = useState(false);
  const write = () => {
    if (writing) return;
    const request = text.trim();
    const started = performance.now();
    setWriting(true);
    setNotice(words.mailAgentWriting);
    onError("");
    mailAgentReply(mail.id, request)
      .then(
        (reply) => {
          console.info(
            `[mail] mail ${mail.id}: agent reply of ${reply.length} characters in ${Math.round(performance.now() - started)} ms (request ${request.length})`,
          );
          setNotice("");
          setOpen(false);
          setText("");
          onAgentReply(reply);
        },
        (err: unknown) => {
          console.info(`[mail] mail ${mail.id}: agent reply failed: ${errorText(err)}`);
          setNotice("");
          onError(words.mailAgentReplyFailed(errorText(err)));
        },
      )
      .finally(() => setWriting(false));
  };
  const close = (how: string) => {
    console.info(`[mail] agent reply request line closed with ${how}`);
    setOpen(false);
    setText("");
  };
  return (
    <>
      <button
        type="button"
        className="mail-agent-reply"
        disabled={writing}
        onClick={() => {
          if (!open) {
            console.info(`[mail] agent reply request line opened for mail ${mail.id}`);
            setOpen(true);
          } else write();
        }}
      >
        ✦ {words.mailAgentReply}
      </button>
      {open && (
        <form
          className="mail-agent-line"
          onSubmit={(e) => {
            e.preventDefault();
            write();
          }}
        >
          <input
            autoFocus
            aria-label={words.mailAgentAsk}
            placeholder={words.mailAgentAsk}
            maxLength={2000}
            readOnly={writing}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape" && !e.nativeEvent.isComposing) close("Esc");
            }}
          />
          <button type="submit" disabled={writing}>{words.mailAgentWrite}</button>
          <button type="button" aria-label={words.mailClose} onClick={() => close("its close button")}>×</button>
        </form>
      )}
    </>
  );
}

function Reader({ mail, flash, onError, onReply, onReplyAll, onForward, onAgentReply, onMark, setNotice }: ReaderProps) {
  const words = useWords();
  const html = useMemo(() => {
    const useHtml = mail.bodyHtml && (hasRenderableHtml(mail.bodyHtml) || !mail.bodyText.trim());
    return useHtml ? buildSafeHtmlDoc(mail.bodyHtml) : null;
  }, [mail.bodyHtml, mail.bodyText]);
  const from = mail.fromName && mail.fromName !== mail.fromAddr ? `${mail.fromName} <${mail.fromAddr}>` : mail.fromAddr;
  return (
    <article className="mail-reader" aria-label={mail.subject || words.noSubjectShort}>
      <div className="mail-tools">
        <button type="button" onClick={onReply}>↩ {words.mailReply}</button>
        <AgentReply key={mail.id} mail={mail} onAgentReply={onAgentReply} onError={onError} setNotice={setNotice} />
        <button type="button" onClick={onReplyAll}>↩↩ {words.mailReplyAll}</button>
        <button type="button" onClick={onForward}>↪ {words.mailForward}</button>
        <span className="mail-tools-gap" />
        <button type="button" aria-label={mail.starred ? words.mailUnstar : words.mailStar} onClick={() => onMark(mail.starred ? "unstar" : "star")}>
          {mail.starred ? "★" : "☆"}
        </button>
        <button type="button" onClick={() => onMark("unread")}>{words.mailMarkUnread}</button>
        <button type="button" onClick={() => onMark("archive")}>{words.mailArchiveOne}</button>
        <button type="button" onClick={() => onMark(mail.role === "trash" ? "delete" : "trash")}>{words.mailDelete}</button>
      </div>
      <h2>{mail.subject || words.noSubjectShort}</h2>
      <div className="mail-head">
        <div className="mail-from">{from}</div>
        <div className="mail-to">
          {words.mailTo}: {mail.toAddrs}
          {mail.ccAddrs ? `, ${words.mailCc}: ${mail.ccAddrs}` : ""}
        </div>
        <div className="mail-date">{new Date(mail.date).toLocaleString(words.language || "en")}</div>
      </div>
      {mail.attachments.length > 0 && <Attachments key={mail.id} mail={mail} flash={flash} onError={onError} />}
      {html !== null ? (
        <iframe className="mail-html" title={mail.subject || "mail"} sandbox="allow-popups" srcDoc={html} />
      ) : (
        <pre className="mail-text">{mail.bodyText.trim() ? mail.bodyText : mail.snippet}</pre>
      )}
    </article>
  );
}

function ComposerForm({
  composer, accounts, sending, change, send, saveDraft, close,
}: {
  composer: Composer;
  accounts: MailAccountRow[];
  sending: boolean;
  change(patch: Partial<Composer>): void;
  send(): void;
  saveDraft(): void;
  close(): void;
}) {
  const words = useWords();
  const attach = async (list: FileList | null) => {
    if (!list) return;
    const added: OutgoingFile[] = [];
    for (const file of Array.from(list))
      added.push({ filename: file.name, contentType: file.type, size: file.size, dataBase64: await fileToBase64(file) });
    change({ files: [...composer.files, ...added] });
  };
  return (
    <form
      className="mail-composer"
      aria-label={composer.heading}
      onSubmit={(e) => {
        e.preventDefault();
        send();
      }}
    >
      <label>
        {words.mailFrom}
        <select value={composer.accountId} onChange={(e) => change({ accountId: e.target.value })}>
          {accounts.map((a) => (
            <option key={a.id} value={a.id}>{a.email}</option>
          ))}
        </select>
      </label>
      <label>
        {words.mailTo}
        <input value={composer.toAddrs} onChange={(e) => change({ toAddrs: e.target.value })} />
      </label>
      <label>
        {words.mailCc}
        <input value={composer.ccAddrs} onChange={(e) => change({ ccAddrs: e.target.value })} />
      </label>
      <label>
        {words.mailSubject}
        <input value={composer.subject} onChange={(e) => change({ subject: e.target.value })} />
      </label>
      <label className="mail-body-field">
        {words.mailBody}
        <textarea value={composer.body} onChange={(e) => change({ body: e.target.value })} />
      </label>
      <div className="mail-composer-files">
        <label className="mail-attach">
          {words.mailAttach}
          <input type="file" multiple onChange={(e) => void attach(e.target.files)} />
        </label>
        {composer.files.map((f, i) => (
          <span className="mail-chip" key={`${i}-${f.filename}`}>
            📎 {f.filename} <span className="mail-size">{sizeText(f.size)}</span>
            <button
              type="button"
              aria-label={words.mailRemoveFile(f.filename)}
              onClick={() => change({ files: composer.files.filter((_, j) => j !== i) })}
            >
              ✕
            </button>
          </span>
        ))}
      </div>
      <div className="mail-composer-bar">
        <button type="submit" className="mail-send" disabled={sending}>
          {sending ? words.mailSending : words.mailSend}
        </button>
        <button type="button" onClick={saveDraft}>{words.mailSaveDraft}</button>
        <button type="button" onClick={close}>{words.mailDiscard}</button>
      </div>
    </form>
  );
}

export interface MailProps {
  /** A mail to open once the accounts are read (a search hit's id). */
  focusMailId?: string | null;
}

export function Mail({ focusMailId = null }: MailProps) {
  const words = useWords();
  const [accounts, setAccounts] = useState<MailAccountRow[] | null>(null);
  const [account, setAccount] = useState<string>("all");
  const [folder, setFolder] = useState<Folder>("inbox");
  const [rows, setRows] = useState<MailSummary[]>([]);
  const [drafts, setDrafts] = useState<Draft[]>([]);
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState<MailMessage | null>(null);
  const [composer, setComposer] = useState<Composer | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [sending, setSending] = useState(false);
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const opening = useRef(0);
  const noticeTimer = useRef<number | undefined>(undefined);

  const flash = useCallback((text: string) => {
    setNotice(text);
    window.clearTimeout(noticeTimer.current);
    noticeTimer.current = window.setTimeout(() => setNotice(""), NOTICE_MS);
  }, []);
  useEffect(() => () => window.clearTimeout(noticeTimer.current), []);

  const readAccounts = useCallback(() => {
    mailAccounts().then(setAccounts, (err: unknown) => {
      setAccounts([]);
      setError(errorText(err));
    });
  }, []);
  const readDrafts = useCallback(() => {
    mailDrafts().then(setDrafts, () => undefined);
  }, []);
  const readList = useCallback(() => {
    if (folder === "drafts") {
      mailDrafts().then(setDrafts, (err: unknown) => setError(errorText(err)));
      setRows([]);
      return;
    }
    const query: Record<string, string | number | boolean> = { folder, limit: MAIL_PAGE, offset: 0, unreadOnly: false };
    if (account !== "all") query.accountId = account;
    if (search.trim()) query.search = search.trim();
    mailMessages(query).then(
      (list) => {
        setRows(list);
        readDrafts();
      },
      (err: unknown) => setError(errorText(err)),
    );
  }, [account, folder, search, readDrafts]);

  useEffect(readAccounts, [readAccounts]);
  // Typed search text waits a moment; a newer change cancels the pending read.
  useEffect(() => {
    if (!accounts || accounts.length === 0) return;
    if (!search.trim()) {
      readList();
      return;
    }
    const timer = window.setTimeout(readList, 120);
    return () => window.clearTimeout(timer);
  }, [accounts?.length, readList, search]);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void subscribe("hub-changed", (payload) => {
      if ((payload as unknown as HubChange).areas.includes("mail")) readAccounts();
    }).then((off) => {
      if (gone) off();
      else stop = off;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [readAccounts]);

  const focused = useRef<string | null>(null);
  useEffect(() => {
    if (!accounts?.length || !focusMailId || focused.current === focusMailId) return;
    focused.current = focusMailId;
    if (/^\d{1,15}$/.test(focusMailId)) openMail(Number(focusMailId));
  }, [accounts, focusMailId]);

  const sync = () => {
    if (syncing || !accounts?.length) return;
    setSyncing(true);
    setError("");
    mailSync(account === "all" ? null : account)
      .then(
        (report) => {
          console.info(`[mail] synced ${report.syncedAccounts} account(s), ${report.addedMessages} new message(s)`);
          if (report.errors.length) setError(report.errors.join(", "));
          else flash(words.mailSynced(report.addedMessages));
          readAccounts();
          readList();
        },
        (err: unknown) => setError(errorText(err)),
      )
      .finally(() => setSyncing(false));
  };

  const openMail = (id: number) => {
    setComposer(null);
    setError("");
    const ticket = ++opening.current;
    setRows((list) => list.map((r) => (r.id === id ? { ...r, unread: false } : r)));
    mailMessage(id).then(
      (m) => {
        if (ticket !== opening.current) return;
        setOpen(m);
        readAccounts();
      },
      (err: unknown) => {
        if (ticket === opening.current) setError(errorText(err));
      },
    );
  };

  const compose = () => {
    if (!accounts?.length) return;
    setError("");
    setOpen(null);
    const from = account !== "all" ? account : accounts[0].id;
    setComposer({
      heading: words.mailCompose, accountId: from, toAddrs: "", ccAddrs: "", subject: "", body: "", inReplyTo: "", files: [],
    });
  };

  const reply = (m: MailMessage, heading: string, subject: string, body: string, ccAddrs = "") => {
    setError("");
    setOpen(null);
    setComposer({
      heading, accountId: m.accountId, toAddrs: m.fromAddr, ccAddrs, subject, body, inReplyTo: m.messageId, files: [],
    });
  };
  const forward = (m: MailMessage) => {
    setError("");
    setOpen(null);
    setComposer({
      heading: words.mailForward, accountId: m.accountId, toAddrs: "", ccAddrs: "",
      subject: prefixedSubject(m.subject, "Fwd: "), body: quotedReplyBody(m, words.language), inReplyTo: "", files: [],
    });
  };

  const send = () => {
    if (!composer || sending) return;
    setSending(true);
    setError("");
    const { files, heading: _heading, draftId, ...fields } = composer;
    mailSend({ ...fields, ...(draftId !== undefined ? { draftId } : {}), attachments: files })
      .then(
        () => {
          setComposer(null);
          flash(words.mailSentNotice);
          readAccounts();
          readList();
        },
        (err: unknown) => setError(errorText(err)),
      )
      .finally(() => setSending(false));
  };

  const saveDraft = () => {
    if (!composer) return;
    const { accountId, toAddrs, ccAddrs, subject, body, inReplyTo, draftId } = composer;
    mailSaveDraft({ ...(draftId !== undefined ? { id: draftId } : {}), accountId, toAddrs, ccAddrs, subject, body, inReplyTo }).then(
      (saved) => {
        setComposer((c) => (c ? { ...c, draftId: saved.id } : c));
        flash(words.mailDraftSaved);
        readList();
      },
      (err: unknown) => setError(errorText(err)),
    );
  };
  const openDraft = (d: Draft) => {
    setError("");
    setOpen(null);
    setComposer({
      heading: words.mailDrafts, accountId: d.accountId, toAddrs: d.toAddrs, ccAddrs: d.ccAddrs, subject: d.subject,
      body: d.body, inReplyTo: d.inReplyTo, draftId: d.id, files: [],
    });
  };

  // The row and the open mail change at once; a refusal puts them back and says why.
  const mark = (m: MailMessage, action: MailAction) => {
    const removes = action === "archive" || action === "trash" || action === "delete";
    const patch =
      action === "star" ? { starred: true } : action === "unstar" ? { starred: false } : action === "unread" ? { unread: true } : action === "read" ? { unread: false } : {};
    const before = rows;
    const index = rows.findIndex((r) => r.id === m.id);
    if (removes) {
      const left = rows.filter((r) => r.id !== m.id);
      setRows(left);
      const next = left[Math.min(Math.max(index, 0), left.length - 1)];
      if (next) openMail(next.id);
      else setOpen(null);
    } else {
      setRows((list) => list.map((r) => (r.id === m.id ? { ...r, ...patch } : r)));
      setOpen((o) => (o && o.id === m.id ? { ...o, ...patch } : o));
    }
    mailMark(m.id, action).then(readAccounts, (err: unknown) => {
      console.info(`[mail] mark ${action} refused: ${errorText(err)}`);
      if (removes) readList();
      else {
        setRows(before);
        setOpen((o) => (o && o.id === m.id ? { ...o, unread: m.unread, starred: m.starred } : o));
      }
      setError(errorText(err));
    });
  };

  const shownDrafts = account === "all" ? drafts : drafts.filter((d) => d.accountId === account);
  const unreadAll = (accounts ?? []).reduce((n, a) => n + (a.unread ?? 0), 0);
  const unreadShown = account === "all" ? unreadAll : (accounts?.find((a) => a.id === account)?.unread ?? 0);

  if (accounts === null) return <section className="mail" aria-busy="true" />;
  if (accounts.length === 0)
    return (
      <section className="mail mail-none">
        <p>{words.mailNoAccount}</p>
        {error && <p className="mail-error" role="alert">{error}</p>}
      </section>
    );

  return (
    <section className="mail" aria-label={words.mail}>
      <nav className="mail-rail">
        <button type="button" className="mail-compose" onClick={compose}>+ {words.mailCompose}</button>
        {FOLDERS.map((f) => (
          <button
            type="button"
            key={f}
            className="mail-folder"
            aria-current={folder === f ? "true" : undefined}
            onClick={() => {
              setComposer(null);
              setFolder(f);
            }}
          >
            {words[FOLDER_WORD[f]]}
            {f === "inbox" && unreadShown > 0 && <span className="mail-count">{unreadShown}</span>}
            {f === "drafts" && drafts.length > 0 && <span className="mail-count">{drafts.length}</span>}
          </button>
        ))}
        <div className="mail-accounts">
          {accounts.length > 1 && (
            <button type="button" aria-current={account === "all" ? "true" : undefined} onClick={() => setAccount("all")}>
              {words.mailAllAccounts}
            </button>
          )}
          {accounts.map((a) => (
            <button type="button" key={a.id} aria-current={account === a.id ? "true" : undefined} onClick={() => setAccount(a.id)}>
              <span className="mail-account-label">{a.label || a.email}</span>
              <span className="mail-account-email">{a.email}</span>
            </button>
          ))}
        </div>
      </nav>
      <div className="mail-list">
        <header className="mail-list-head">
          <h2>{words[FOLDER_WORD[folder]]}</h2>
          <button type="button" className="mail-sync" aria-label={words.mailSync} disabled={syncing} onClick={sync}>
            ↻
          </button>
        </header>
        {folder !== "drafts" && (
          <input
            className="mail-search"
            type="search"
            aria-label={words.mailSearch}
            placeholder={words.mailSearch}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        )}
        {notice && !open && <p className="mail-notice" role="status">{notice}</p>}
        {error && <p className="mail-error" role="alert">{error}</p>}
        {folder === "drafts" ? (
          shownDrafts.length === 0 ? (
            <p className="mail-empty">{words.mailEmpty}</p>
          ) : (
            <ul aria-label={words.mailDrafts}>
              {shownDrafts.map((d) => (
                <li key={d.id}>
                  <button type="button" className="mail-row" onClick={() => openDraft(d)}>
                    <span className="mail-row-from">{d.toAddrs || words.mailNoRecipient}</span>
                    <span className="mail-row-date">{dateText(d.updated, words.language)}</span>
                    <span className="mail-row-subject">{d.subject || words.noSubjectShort}</span>
                    <span className="mail-row-snippet">{d.body.slice(0, 120)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )
        ) : rows.length === 0 ? (
          <p className="mail-empty">{words.mailEmpty}</p>
        ) : (
          <ul aria-label={words[FOLDER_WORD[folder]]}>
            {rows.map((r) => (
              <li key={r.id}>
                <button
                  type="button"
                  className={`mail-row${r.unread ? " unread" : ""}`}
                  aria-current={open?.id === r.id ? "true" : undefined}
                  onClick={() => openMail(r.id)}
                >
                  <span className="mail-row-from">{folder === "sent" ? r.toAddrs : r.fromName || r.fromAddr}</span>
                  <span className="mail-row-date">{dateText(r.date, words.language)}</span>
                  <span className="mail-row-subject">
                    {r.subject || words.noSubjectShort}
                    {r.hasAttachments && <span aria-hidden="true"> 📎</span>}
                  </span>
                  <span className="mail-row-snippet">{r.snippet}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      <div className="mail-detail">
        {notice && open && <p className="mail-notice" role="status">{notice}</p>}
        {composer ? (
          <ComposerForm
            composer={composer}
            accounts={accounts}
            sending={sending}
            change={(patch) => setComposer((c) => (c ? { ...c, ...patch } : c))}
            send={send}
            saveDraft={saveDraft}
            close={() => setComposer(null)}
          />
        ) : open ? (
          <Reader
            mail={open}
            flash={flash}
            onError={setError}
            setNotice={setNotice}
            onReply={() =>
              reply(open, words.mailReply, prefixedSubject(open.subject, "Re: "), quotedReplyBody(open, words.language))
            }
            onMark={(action) => mark(open, action)}
            onReplyAll={() =>
              reply(
                open,
                words.mailReplyAll,
                prefixedSubject(open.subject, "Re: "),
                quotedReplyBody(open, words.language),
                replyAllCc(open.toAddrs, open.ccAddrs, open.accountEmail, open.fromAddr),
              )
            }
            onForward={() => forward(open)}
            onAgentReply={(text) =>
              reply(open, words.mailAgentReplyHeading, prefixedSubject(open.subject, "Re: "), agentReplyBody(text, open, words.language))
            }
          />
        ) : (
          <p className="mail-pick">{words.mailPickMessage}</p>
        )}
      </div>
    </section>
  );
}
