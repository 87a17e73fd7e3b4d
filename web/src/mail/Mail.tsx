// The Mail screen: the folders and accounts, the stored list, the reader with the mail's
// body and its attached files (preview, open, save), and a composer that sends with
// attachments. Everything goes through the window commands; failures show in the banner.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useDismiss, within as inside } from "../lib/hooks";
import { api, subscribe, type HubChange } from "../api";
import {
  mailAccounts, mailAddToCalendar, mailAgentReply, mailDrafts, mailFetchOlder, mailMakeIssue, mailMark, mailMarkMatching, mailMessage, mailMessages,
  mailAttachToIssue, mailOpenAttachment, mailPresets, mailPreviewAttachment, mailRemind, mailRemoveAccount, mailSaveAttachment, mailSaveDraft, mailSearchServer, mailSend,
  mailSite, mailSync, type AttachmentInfo, type Draft, type MailAction, type MailAccountRow, type MailMessage, type MailPreset, type MailSummary,
  type MessageFields, type OutgoingFile,
} from "../api/mail";
import { mailKeyStore, type KeyStoreState } from "../api/vault";
import { useWords } from "../i18n";
import type { MailDraft } from "../lib/vocab/mail";
import "../i18n/mailTexts";
import { agentReplyBody, prefixedSubject, quotedReplyBody, replyAllCc } from "./compose";
import { buildSafeHtmlDoc, hasRenderableHtml } from "./safeHtml";
import { KeyStoreLine, MailSiteView, SetupCard, UnreadableCard } from "./AccountSetup";
import {
  accountColor, accountTag, DEFAULT_COLUMNS, defaultProject, fitColumns, hasInvite, initials, localFieldValue, overlayMarks, readColumns,
  remindTimes, type Columns, type PendingMark, type ProjectLike,
} from "./mailLogic";
import "./mail.css";
import { isComposing } from "../lib/keys";
import { isEditable } from "../lib/vocab/elements";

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

interface FileMenu {
  index: number;
  x: number;
  y: number;
}

interface IssueChoice {
  project: string;
  id: number;
  title: string;
  updated: number;
}

interface IssuePicker extends FileMenu {
  choices: IssueChoice[] | null;
}

const within = (x: number, y: number, w: number, h: number) => ({
  x: Math.max(0, Math.min(x, window.innerWidth - w)),
  y: Math.max(0, Math.min(y, window.innerHeight - h)),
});

interface AttachmentsProps {
  mail: MailMessage;
  project: string | null;
  projects: ProjectLike[] | null;
  flash(text: string): void;
  setNotice(text: string): void;
  onError(text: string): void;
}

function Attachments({ mail, project, projects, flash, setNotice, onError }: AttachmentsProps) {
  const words = useWords();
  const [preview, setPreview] = useState<Preview | null>(null);
  const [opening, setOpening] = useState<number | null>(null);
  const [menu, setMenu] = useState<FileMenu | null>(null);
  const [picker, setPicker] = useState<IssuePicker | null>(null);
  const [filter, setFilter] = useState("");
  const [attaching, setAttaching] = useState(false);
  const counter = useRef(0);
  const shown = useRef(true);
  const pickerTicket = useRef(0);
  const dialog = useRef<HTMLDivElement>(null);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  useEffect(() => () => {
    if (preview?.url) URL.revokeObjectURL(preview.url);
  }, [preview?.url]);
  // The menu and the picker close on a press outside them or Esc.
  useDismiss(!!menu || !!picker, (t) => !!t?.closest?.(".mail-file-menu, .mail-issue-picker"), () => {
    setMenu(null);
    setPicker(null);
  });

  const open = (index: number) => {
    if (opening !== null) return;
    onError("");
    setOpening(index);
    const slow = window.setTimeout(() => setNotice(words.mailAttachmentOpening), 400);
    mailOpenAttachment(mail.id, index)
      .then(
        (answer) => {
          window.clearTimeout(slow);
          setNotice("");
          console.info(`[mail] mail ${mail.id} attached file ${index + 1} ${answer.opened ? "opened" : "shown in its folder"}`);
          flash(words.mailAttachmentShown);
        },
        (err: unknown) => {
          window.clearTimeout(slow);
          setNotice("");
          console.warn(`[mail] mail ${mail.id} attached file ${index + 1} not opened: ${errorText(err)}`);
          onError(words.mailAttachmentFailed(errorText(err)));
        },
      )
      .finally(() => setOpening(null));
  };
  const show = (index: number) => {
    setMenu(null);
    const ticket = ++counter.current;
    setPreview({ mail: mail.id, index, url: null, problem: null });
    const file = mail.attachments[index];
    mailPreviewAttachment(mail.id, index, file.filename).then(
      (url) => {
        if (!shown.current || ticket !== counter.current) {
          URL.revokeObjectURL(url);
          console.info(`[mail] mail ${mail.id} attached file ${index + 1} preview released: ${shown.current ? "superseded" : "closed"}`);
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
    setMenu(null);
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

  // The open issues of the page's project and the default one, newest first.
  const pickIssue = async (at: FileMenu) => {
    setMenu(null);
    setFilter("");
    const place = within(at.x, at.y, 280, 320);
    const ticket = ++pickerTicket.current;
    setPicker({ ...at, ...place, choices: null });
    let list = projects;
    if (!list) {
      try {
        list = await api.projects<ProjectLike[]>();
      } catch (err) {
        setPicker(null);
        onError(words.mailAttachToIssueFailed(errorText(err)));
        return;
      }
    }
    const keys = [...new Set([project ?? "", defaultProject(list, project) ?? ""])].filter((k) => k.trim());
    const boards = await Promise.all(
      keys.map((key) =>
        api.board<{ issues: { id: number; title: string; status: string; updated: number }[] }>(key).then(
          (board) => board.issues.filter((i) => i.status !== "done").map((i) => ({ project: key, id: i.id, title: i.title, updated: i.updated })),
          () => [] as IssueChoice[],
        ),
      ),
    );
    if (ticket !== pickerTicket.current) return;
    const choices = boards.flat().sort((x, y) => y.updated - x.updated);
    setPicker((p) => (p && p.index === at.index ? { ...p, choices } : p));
  };
  const attach = (index: number, choice: IssueChoice) => {
    if (attaching) return;
    setAttaching(true);
    mailAttachToIssue(choice.project, mail.id, index, choice.id)
      .then(
        (issue) => {
          console.info(`[mail] mail ${mail.id} attached file ${index + 1} attached to issue #${issue.id} in ${choice.project}`);
          setPicker(null);
          flash(words.mailAttachedToIssue(issue.id));
        },
        (err: unknown) => {
          console.warn(`[mail] mail ${mail.id} attached file ${index + 1} not attached to an issue: ${errorText(err)}`);
          onError(words.mailAttachToIssueFailed(errorText(err)));
        },
      )
      .finally(() => setAttaching(false));
  };
  const fileMenu = (index: number, e: React.MouseEvent) => {
    e.preventDefault();
    setPicker(null);
    setMenu({ index, ...within(e.clientX, e.clientY, 200, 150) });
  };

  const current: AttachmentInfo | null = preview ? mail.attachments[preview.index] : null;
  // The preview holds the focus while it shows and gives it back when it closes.
  useEffect(() => {
    if (!preview) return;
    const before = document.activeElement as HTMLElement | null;
    dialog.current?.querySelector<HTMLElement>("button")?.focus();
    return () => before?.focus?.();
  }, [preview !== null]); // eslint-disable-line react-hooks/exhaustive-deps
  const previewKeys = (e: React.KeyboardEvent) => {
    if (e.defaultPrevented || isComposing(e) || menu || picker || !preview) return;
    if (e.key === "Escape") {
      e.preventDefault();
      close();
    } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      const kinds = mail.attachments.map((f, i) => (attachmentKind(f.filename) ? i : -1)).filter((i) => i >= 0);
      if (kinds.length < 2) return;
      e.preventDefault();
      const at = kinds.indexOf(preview.index);
      show(kinds[(at + (e.key === "ArrowRight" ? 1 : kinds.length - 1)) % kinds.length]);
    } else if (e.key === "Tab" && dialog.current) {
      const stops = [...dialog.current.querySelectorAll<HTMLElement>("button, iframe")];
      if (stops.length === 0) return;
      const first = stops[0];
      const last = stops[stops.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  };
  const typed = filter.trim().toLowerCase();
  const listed = (picker?.choices ?? []).filter((c) => `#${c.id} ${c.title}`.toLowerCase().includes(typed)).slice(0, 8);
  const manyProjects = new Set((picker?.choices ?? []).map((c) => c.project)).size > 1;
  const projectName = (key: string) => projects?.find((p) => p.key === key)?.name || key;

  return (
    <div className="mail-files" aria-label={words.mailAttachments}>
      {mail.attachments.map((file, index) => {
        const kind = attachmentKind(file.filename);
        return (
          <span className="mail-file" key={`${index}-${file.filename}`}>
            <button
              type="button"
              className="mail-chip"
              aria-busy={opening === index ? "true" : undefined}
              disabled={opening !== null && opening !== index}
              title={kind ? words.mailPreviewAttachment(file.filename) : words.mailOpenAttachment(file.filename)}
              onClick={() => (kind ? show(index) : open(index))}
              onContextMenu={(e) => fileMenu(index, e)}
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
      {menu && (
        <div className="mail-menu mail-file-menu" role="menu" aria-label={mail.attachments[menu.index]?.filename} style={{ left: menu.x, top: menu.y }} data-menu="true">
          {attachmentKind(mail.attachments[menu.index]?.filename ?? "") && (
            <button type="button" role="menuitem" onClick={() => show(menu.index)}>{words.mailPreview}</button>
          )}
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenu(null);
              open(menu.index);
            }}
          >
            {words.mailOpenInApp}
          </button>
          <button type="button" role="menuitem" onClick={() => save(menu.index)}>{words.mailSaveAs}</button>
          <button type="button" role="menuitem" onClick={() => void pickIssue(menu)}>{words.mailAttachToIssue}</button>
        </div>
      )}
      {picker && (
        <div className="mail-menu mail-issue-picker" role="dialog" aria-label={words.mailAttachToIssue} style={{ left: picker.x, top: picker.y }} data-menu="true">
          <input
            autoFocus
            aria-label={words.mailFindIssue}
            placeholder={words.mailFindIssue}
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.altKey && !isComposing(e) && listed[0]) {
                e.preventDefault();
                attach(picker.index, listed[0]);
              }
            }}
          />
          {picker.choices === null ? (
            <p>…</p>
          ) : listed.length === 0 ? (
            <p>{words.mailNoOpenIssues}</p>
          ) : (
            listed.map((c) => (
              <button type="button" key={`${c.project}#${c.id}`} disabled={attaching} onClick={() => attach(picker.index, c)}>
                #{c.id} {c.title}
                {manyProjects && <span className="mail-size"> {projectName(c.project)}</span>}
              </button>
            ))
          )}
        </div>
      )}
      {preview && current && (
        <div
          ref={dialog}
          className="mail-preview"
          role="dialog"
          aria-label={current.filename}
          onKeyDown={previewKeys}
          onContextMenu={(e) => fileMenu(preview.index, e)}
        >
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

// The agent reply's request line: opened by the first press, written by the next.
function AgentReply({ mail, onAgentReply, onError, setNotice }: Pick<ReaderProps, "mail" | "onAgentReply" | "onError" | "setNotice">) {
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
              if (e.key === "Escape" && !isComposing(e)) close("Esc");
            }}
          />
          <button type="submit" disabled={writing}>{words.mailAgentWrite}</button>
          <button type="button" aria-label={words.mailClose} onClick={() => close("its close button")}>×</button>
        </form>
      )}
    </>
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
  canMakeIssue: boolean;
  project: string | null;
  projects: ProjectLike[] | null;
  onMakeIssue(): void;
  onRemind(at: Date): void;
  onAddToCalendar(): void;
  onWriteTo(address: string): void;
}

const ADDRESS = /[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}/g;

// Every address in a text is a button that starts a mail to it.
function WithAddresses({ text, onWriteTo }: { text: string; onWriteTo(address: string): void }) {
  const parts: React.ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(ADDRESS)) {
    const at = match.index ?? 0;
    if (at > last) parts.push(text.slice(last, at));
    const address = match[0];
    parts.push(
      <button type="button" className="mail-address" key={`${at}-${address}`} onClick={() => onWriteTo(address)}>
        {address}
      </button>,
    );
    last = at + address.length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return <>{parts}</>;
}

function RemindMenu({ onRemind }: { onRemind(at: Date): void }) {
  const words = useWords();
  const [open, setOpen] = useState(false);
  const [picked, setPicked] = useState("");
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useDismiss(open, (target) => inside(target, menu, button), () => setOpen(false), { onEscape: () => button.current?.focus() });
  const now = new Date();
  const times = open ? remindTimes(now) : [];
  const label = { tomorrow: words.mailRemindTomorrow, evening: words.mailRemindEvening, monday: words.mailRemindMonday };
  const choose = (at: Date) => {
    setOpen(false);
    onRemind(at);
  };
  return (
    <span className="mail-remind" data-tutorial="mail.3">
      <button
        ref={button}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          if (!open) setPicked(localFieldValue(remindTimes(new Date())[0].at));
          setOpen(!open);
        }}
      >
        {words.mailRemindMe}
      </button>
      {open && (
        <div ref={menu} className="mail-menu mail-remind-menu" role="menu" aria-label={words.mailRemindMe} data-menu="true">
          {times.map((t) => (
            <button type="button" role="menuitem" key={t.id} onClick={() => choose(t.at)}>
              {label[t.id]}
            </button>
          ))}
          <form
            onSubmit={(e) => {
              e.preventDefault();
              const at = new Date(picked);
              if (!Number.isNaN(at.getTime())) choose(at);
            }}
          >
            <input
              type="datetime-local"
              aria-label={words.mailRemindPick}
              min={localFieldValue(now)}
              value={picked}
              onChange={(e) => setPicked(e.target.value)}
            />
            <button type="submit">{words.mailRemindSet}</button>
          </form>
        </div>
      )}
    </span>
  );
}

function Reader(props: ReaderProps) {
  const { mail, flash, onError, onReply, onReplyAll, onForward, onAgentReply, onMark, setNotice, onWriteTo } = props;
  const words = useWords();
  const html = useMemo(() => {
    const useHtml = mail.bodyHtml && (hasRenderableHtml(mail.bodyHtml) || !mail.bodyText.trim());
    return useHtml ? buildSafeHtmlDoc(mail.bodyHtml) : null;
  }, [mail.bodyHtml, mail.bodyText]);
  useEffect(() => {
    const dark = window.matchMedia?.("(prefers-color-scheme: dark)");
    const tell = () => console.info(`[mail] mail reader look ${dark?.matches ? "dark" : "light"}`);
    tell();
    dark?.addEventListener?.("change", tell);
    return () => dark?.removeEventListener?.("change", tell);
  }, [mail.id]);
  const who = mail.fromName.trim() || mail.fromAddr;
  const lang = words.language || "en";
  return (
    <article className="mail-reader" aria-label={mail.subject || words.noSubjectShort}>
      <div className="mail-tools">
        <button type="button" onClick={onReply}>↩ {words.mailReply}</button>
        <AgentReply key={mail.id} mail={mail} onAgentReply={onAgentReply} onError={onError} setNotice={setNotice} />
        <button type="button" onClick={onReplyAll}>↩↩ {words.mailReplyAll}</button>
        <button type="button" onClick={onForward}>↪ {words.mailForward}</button>
        <span className="mail-tools-gap" />
        {props.canMakeIssue && <button type="button" onClick={props.onMakeIssue}>{words.mailMakeIssue}</button>}
        <RemindMenu key={mail.id} onRemind={props.onRemind} />
        {hasInvite(mail.bodyText) && <button type="button" onClick={props.onAddToCalendar}>{words.mailAddToCalendar}</button>}
        <button type="button" aria-label={mail.starred ? words.mailUnstar : words.mailStar} onClick={() => onMark(mail.starred ? "unstar" : "star")}>
          {mail.starred ? "★" : "☆"}
        </button>
        <button type="button" onClick={() => onMark(mail.unread ? "read" : "unread")}>
          {mail.unread ? words.mailMarkRead : words.mailMarkUnread}
        </button>
        <button type="button" onClick={() => onMark("archive")}>{words.mailArchiveOne}</button>
        <button type="button" onClick={() => onMark(mail.role === "trash" ? "delete" : "trash")}>{words.mailDelete}</button>
      </div>
      <h2>{mail.subject || words.noSubjectShort}</h2>
      <div className="mail-head">
        <span className="mail-avatar" aria-hidden="true">{initials(who)}</span>
        <div>
          <div className="mail-from">
            {mail.fromName && mail.fromName !== mail.fromAddr ? <>{mail.fromName} &lt;<WithAddresses text={mail.fromAddr} onWriteTo={onWriteTo} />&gt;</> : <WithAddresses text={mail.fromAddr} onWriteTo={onWriteTo} />}
          </div>
          <div className="mail-to">
            {words.mailTo}: <WithAddresses text={mail.toAddrs} onWriteTo={onWriteTo} />
            {mail.ccAddrs ? <>, {words.mailCc}: <WithAddresses text={mail.ccAddrs} onWriteTo={onWriteTo} /></> : null}
          </div>
          <div className="mail-date">
            {new Date(mail.date).toLocaleString(lang, { year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" })}
          </div>
        </div>
      </div>
      {mail.attachments.length > 0 && (
        <Attachments key={mail.id} mail={mail} project={props.project} projects={props.projects} flash={flash} setNotice={setNotice} onError={onError} />
      )}
      {html !== null ? (
        <iframe className="mail-html" title={mail.subject || "mail"} sandbox="allow-popups" srcDoc={html} />
      ) : (
        <pre className="mail-text">
          <WithAddresses text={mail.bodyText.trim() ? mail.bodyText : mail.snippet} onWriteTo={onWriteTo} />
        </pre>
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
  /** The current project key, or none. */
  project?: string | null;
  projects?: ProjectLike[];
  /** Opens a project's board (after a mail became one of its issues). */
  onOpenBoard?(project: string): void;
  browserObscured?: boolean;
  /** A draft to open in the composer (from a mailto link); a new `n` opens it again. */
  composeDraft?: { draft: MailDraft; n: number } | null;
}

export const MAIL_MOST_SHOWN = 2000;
export const MAIL_SERVER_SEARCH_WAIT_MS = 800;
export const MAIL_FRESH_MS = 30_000;
const OLDER_PAUSE_MS = 60_000;
const SYNC_GAP_MS = 29_000;
const REMOVE_ARM_MS = 4000;


type ServerState = { text: string; state: "running" | "failed" | "found" | "nothing"; added: number };

interface RowMenu {
  id: number;
  x: number;
  y: number;
}

const patchOf = (action: MailAction): PendingMark<Folder>["patch"] =>
  action === "star" ? { starred: true } : action === "unstar" ? { starred: false } : action === "unread" ? { unread: true } : action === "read" ? { unread: false } : {};
const removes = (action: MailAction) => action === "archive" || action === "trash" || action === "delete";


export function Mail({ focusMailId = null, project = null, projects: givenProjects, onOpenBoard, browserObscured = false, composeDraft = null }: MailProps) {
  const words = useWords();
  const [mode, setMode] = useState<"client" | "webmail">("client");
  const [accounts, setAccounts] = useState<MailAccountRow[] | null>(null);
  const [accountsError, setAccountsError] = useState("");
  const [presets, setPresets] = useState<MailPreset[]>([]);
  const [site, setSite] = useState<string | null>(null);
  const [keyState, setKeyState] = useState<KeyStoreState | null>(null);
  const [adding, setAdding] = useState(false);
  const [account, setAccount] = useState<string>("all");
  const [folder, setFolder] = useState<Folder>("inbox");
  const [rows, setRows] = useState<MailSummary[]>([]);
  const [drafts, setDrafts] = useState<Draft[]>([]);
  const [search, setSearch] = useState("");
  const [unreadOnly, setUnreadOnly] = useState(false);
  const [limit, setLimit] = useState(MAIL_PAGE);
  const [listReads, setListReads] = useState(0);
  const [open, setOpen] = useState<MailMessage | null>(null);
  const [composer, setComposer] = useState<Composer | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [sending, setSending] = useState(false);
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const [lastSync, setLastSync] = useState<number | null>(null);
  const [older, setOlder] = useState(false);
  const [olderFailed, setOlderFailed] = useState(false);
  const [server, setServer] = useState<ServerState | null>(null);
  const [menu, setMenu] = useState<RowMenu | null>(null);
  const [armed, setArmed] = useState<string | null>(null);
  const [projectList, setProjectList] = useState<ProjectLike[] | null>(givenProjects ?? null);
  const [columns, setColumns] = useState<Columns>(() => readColumns(window.localStorage.getItem("mail-columns")));
  const [pageWidth, setPageWidth] = useState(0);
  const opening = useRef(0);
  const seq = useRef(0);
  const pending = useRef(new Map<number, PendingMark<Folder>>());
  const readTicket = useRef(0);
  const noticeTimer = useRef<number | undefined>(undefined);
  const reached = useRef(new Set<string>());
  const olderFailedAt = useRef(0);
  const fruitless = useRef(new Set<string>());
  const asked = useRef<string | null>(null);
  const searching = useRef(false);
  const syncStarted = useRef(0);
  const section = useRef<HTMLElement | null>(null);
  const listBox = useRef<HTMLDivElement | null>(null);
  const openId = useRef<number | null>(null);
  openId.current = open?.id ?? null;

  useEffect(() => {
    if (givenProjects) setProjectList(givenProjects);
  }, [givenProjects]);

  const flash = useCallback((text: string) => {
    setNotice(text);
    window.clearTimeout(noticeTimer.current);
    noticeTimer.current = window.setTimeout(() => setNotice(""), NOTICE_MS);
  }, []);
  useEffect(() => () => window.clearTimeout(noticeTimer.current), []);

  const readAccounts = useCallback(
    () =>
      mailAccounts().then(
        (list) => {
          setAccounts(list);
          setAccountsError("");
        },
        (err: unknown) => {
          setAccounts((a) => a ?? []);
          setAccountsError(errorText(err));
          setError(errorText(err));
        },
      ),
    [],
  );
  const readDrafts = useCallback(() => {
    mailDrafts().then(setDrafts, () => undefined);
  }, []);

  const readList = useCallback(() => {
    const ticket = ++readTicket.current;
    if (folder === "drafts") {
      mailDrafts().then(
        (list) => ticket === readTicket.current && setDrafts(list),
        (err: unknown) => setError(errorText(err)),
      );
      setRows([]);
      return;
    }
    const began = ++seq.current;
    const query: Record<string, string | number | boolean> = { folder, limit: MAIL_PAGE, unreadOnly };
    if (account !== "all") query.accountId = account;
    if (search.trim()) query.search = search.trim();
    const pages = async () => {
      const out: MailSummary[] = [];
      for (let offset = 0; out.length < limit; offset += MAIL_PAGE) {
        const page = await mailMessages({ ...query, offset });
        out.push(...page);
        if (page.length < MAIL_PAGE) break;
      }
      return out.slice(0, limit);
    };
    pages().then(
      (list) => {
        if (ticket !== readTicket.current) return;
        const { rows: shown, kept } = overlayMarks(list, pending.current, began, folder);
        if (kept) console.info(`[mail] list read kept ${kept} mark(s) made while it was read`);
        setRows(shown);
        setListReads((n) => n + 1);
        readDrafts();
      },
      (err: unknown) => ticket === readTicket.current && setError(errorText(err)),
    );
  }, [account, folder, search, unreadOnly, limit, readDrafts]);

  // The page's first reads, each used as it arrives.
  useEffect(() => {
    if (!givenProjects) api.projects<ProjectLike[]>().then(setProjectList, () => undefined);
    mailKeyStore().then(setKeyState, (err: unknown) => console.info(`[mail] key store status unknown: ${errorText(err)}`));
    void readAccounts();
    mailPresets().then(setPresets, () => undefined);
    mailSite().then(setSite, () => undefined);
    readDrafts();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A key that waits behind a locked key ring is looked at again when the user comes back.
  useEffect(() => {
    if (!keyState || !(keyState.inFile && keyState.canMove && keyState.locked)) return;
    const again = () => {
      if (document.visibilityState === "hidden") return;
      mailKeyStore().then((next) => {
        console.info(`[mail] key store rechecked on return: locked ${next.locked}`);
        setKeyState(next);
      }, () => undefined);
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, [keyState]);

  const client = mode === "client" && !!accounts?.length && !adding;

  // A change of what is listed starts from the first page again.
  useEffect(() => setLimit(MAIL_PAGE), [accounts?.length, folder, account, search, unreadOnly]);
  useEffect(() => {
    asked.current = null;
    olderFailedAt.current = 0;
    setOlderFailed(false);
    setServer(null);
  }, [folder, account]);
  // Typed search text waits a moment; a newer change cancels the pending read.
  useEffect(() => {
    if (!client) return;
    if (!search.trim()) {
      readList();
      return;
    }
    const timer = window.setTimeout(readList, 120);
    return () => window.clearTimeout(timer);
  }, [client, accounts?.length, readList, search]);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void subscribe("hub-changed", (payload) => {
      if ((payload as unknown as HubChange).areas.includes("mail")) void readAccounts();
    }).then((off) => {
      if (gone) off();
      else stop = off;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [readAccounts]);

  // The server is searched once the typing rests, once per account, folder and text.
  const searchServer = useRef<(text: string) => void>(() => undefined);
  searchServer.current = (text: string) => {
    const key = `${account}|${folder}|${text}`;
    if (searching.current || asked.current === key) return;
    asked.current = key;
    searching.current = true;
    setServer({ text, state: "running", added: 0 });
    console.info(`[mail] server search asked in ${folder} (${text.length} characters)`);
    mailSearchServer(account === "all" ? null : account, folder, text)
      .then(
        (found) => {
          console.info(`[mail] server search in ${folder}: ${found.added} kept, ${found.errors.length} error(s)`);
          setServer({ text, state: found.errors.length ? "failed" : found.added ? "found" : "nothing", added: found.added });
          if (found.added) readList();
        },
        (err: unknown) => {
          console.info(`[mail] server search failed in ${folder}: ${errorText(err)}`);
          setServer({ text, state: "failed", added: 0 });
        },
      )
      .finally(() => {
        searching.current = false;
        const now = searchText.current.trim();
        if (now !== text && now.length >= 2) searchServer.current(now);
      });
  };
  const searchText = useRef(search);
  searchText.current = search;
  useEffect(() => {
    const text = search.trim();
    if (!client || text.length < 2 || folder === "drafts" || searching.current) return;
    const timer = window.setTimeout(() => searchServer.current(text), MAIL_SERVER_SEARCH_WAIT_MS);
    return () => window.clearTimeout(timer);
  }, [client, search, folder, account]);

  // More rows: first from the store, then older mail from the server.
  const more = () => {
    if (!client || folder === "drafts" || older) return;
    if (rows.length >= limit) {
      if (limit >= MAIL_MOST_SHOWN) {
        console.info(`[mail] list holds ${rows.length} rows, the most it shows: search for older mail`);
        return;
      }
      setLimit((l) => Math.min(l + MAIL_PAGE, MAIL_MOST_SHOWN));
      return;
    }
    const key = `${account}|${folder}`;
    if (search.trim() || reached.current.has(key) || Date.now() - olderFailedAt.current < OLDER_PAUSE_MS) return;
    setOlder(true);
    const started = performance.now();
    mailFetchOlder(account === "all" ? null : account, folder)
      .then(
        (got) => {
          console.info(
            `[mail] older mail asked in ${folder}: ${got.added} kept, ${got.reachedStart ? "nothing older left" : "more left"}, ${got.errors.length} error(s), ${Math.round(performance.now() - started)} ms`,
          );
          if (got.errors.length) {
            olderFailedAt.current = Date.now();
            setOlderFailed(true);
          } else {
            setOlderFailed(false);
            if (got.reachedStart) reached.current.add(key);
          }
          if (got.added > 0) fruitless.current.delete(key);
          else fruitless.current.add(key);
        },
        (err: unknown) => {
          console.info(`[mail] older mail failed in ${folder}: ${errorText(err)}`);
          olderFailedAt.current = Date.now();
          setOlderFailed(true);
        },
      )
      .finally(() => {
        setOlder(false);
        readList();
      });
  };
  const moreRef = useRef(more);
  moreRef.current = more;
  // Rows that do not fill the list ask for more, unless the list is narrowed. It is judged
  // after each list read, while no mark of the user's waits on the mail store.
  useEffect(() => {
    const box = listBox.current;
    if (!client || !box || rows.length === 0 || search.trim() || unreadOnly) return;
    if ([...pending.current.values()].some((m) => m.confirmed === null)) return;
    // A fetch that brought nothing is not repeated by itself; scrolling still asks.
    if (fruitless.current.has(`${account}|${folder}`)) return;
    if (box.scrollHeight <= box.clientHeight) moreRef.current();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listReads, client]);

  const focused = useRef<string | null>(null);
  useEffect(() => {
    if (!accounts?.length || !focusMailId || focused.current === focusMailId) return;
    focused.current = focusMailId;
    if (/^\d{1,15}$/.test(focusMailId)) openMail(Number(focusMailId));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [accounts, focusMailId]);

  const sync = () => {
    if (syncing || !accounts?.length) return;
    setSyncing(true);
    syncStarted.current = Date.now();
    setError("");
    mailSync(account === "all" ? null : account)
      .then(
        (report) => {
          console.info(`[mail] synced ${report.syncedAccounts} account(s), ${report.addedMessages} new message(s)`);
          setLastSync(Date.now());
          if (report.errors.length) setError(report.errors.join(", "));
          if (report.securityNotice) {
            console.info("[mail] account security mail told");
            flash(report.securityNotice);
          } else if (!report.errors.length) flash(words.mailSynced(report.addedMessages));
          void readAccounts();
          readList();
        },
        (err: unknown) => setError(errorText(err)),
      )
      .finally(() => setSyncing(false));
  };
  const syncRef = useRef(sync);
  syncRef.current = sync;

  // While the client shows, mail is fetched on arrival, every half minute and on return.
  useEffect(() => {
    if (!client) return;
    const refresh = (reason: string) => {
      if (document.visibilityState === "hidden" || Date.now() - syncStarted.current < SYNC_GAP_MS) return;
      console.info(`[mail] refresh: ${reason}`);
      syncRef.current();
    };
    refresh("opened");
    const timer = window.setInterval(() => refresh("every 30 s"), MAIL_FRESH_MS);
    const back = () => refresh("came back");
    window.addEventListener("focus", back);
    document.addEventListener("visibilitychange", back);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", back);
      document.removeEventListener("visibilitychange", back);
    };
  }, [client, accounts?.length]);

  const openMail = (id: number) => {
    setComposer(null);
    setError("");
    setMenu(null);
    const ticket = ++opening.current;
    const mark: PendingMark<Folder> = { seq: ++seq.current, folder, patch: { unread: false }, gone: false, confirmed: null };
    pending.current.set(id, mark);
    setRows((list) => list.map((r) => (r.id === id ? { ...r, unread: false } : r)));
    const started = performance.now();
    mailMessage(id).then(
      (m) => {
        if (pending.current.get(id) === mark) {
          if (m.unread) pending.current.delete(id);
          else mark.confirmed = ++seq.current;
        }
        const took = performance.now() - started;
        if (took > 300) console.info(`[mail] mail opened in ${Math.round(took)} ms`);
        if (ticket !== opening.current) return;
        setOpen(m);
        setRows((list) =>
          list.map((r) => (r.id === id ? { ...r, unread: m.unread, subject: m.subject, fromName: m.fromName, snippet: m.snippet } : r)),
        );
        void readAccounts();
      },
      (err: unknown) => {
        if (pending.current.get(id) === mark) pending.current.delete(id);
        if (ticket === opening.current) setError(errorText(err));
      },
    );
  };

  const newComposer = (toAddrs = "") => {
    if (!accounts?.length) return;
    setError("");
    setOpen(null);
    const from = account !== "all" ? account : accounts[0].id;
    setComposer({
      heading: words.mailCompose, accountId: from, toAddrs, ccAddrs: "", subject: "", body: "", inReplyTo: "", files: [],
    });
  };
  const compose = () => newComposer();

  // A mailto draft waits for the accounts; each one opens once.
  const composedDraft = useRef<number | null>(null);
  useEffect(() => {
    if (!composeDraft || composedDraft.current === composeDraft.n || !accounts?.length) return;
    composedDraft.current = composeDraft.n;
    const { draft } = composeDraft;
    setError("");
    setOpen(null);
    setComposer({
      heading: words.mailCompose, accountId: account !== "all" ? account : accounts[0].id, toAddrs: draft.to,
      ccAddrs: draft.cc, subject: draft.subject, body: draft.body, inReplyTo: draft.inReplyTo, files: [],
    });
  }, [composeDraft, accounts]); // eslint-disable-line react-hooks/exhaustive-deps

  const reply = (m: MailMessage, heading: string, subject: string, body: string, ccAddrs = "") => {
    setError("");
    setOpen(null);
    setComposer({
      heading, accountId: m.accountId, toAddrs: m.fromAddr, ccAddrs, subject, body, inReplyTo: m.messageId, files: [],
    });
  };
  const replyTo = (m: MailMessage) =>
    reply(m, words.mailReply, prefixedSubject(m.subject, "Re: "), quotedReplyBody(m, words.language));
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
          void readAccounts();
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
  const mark = (m: MailSummary, action: MailAction) => {
    setMenu(null);
    const gone = removes(action);
    const patch = patchOf(action);
    const entry: PendingMark<Folder> = { seq: ++seq.current, folder, patch, gone, confirmed: null };
    pending.current.set(m.id, entry);
    // The row that moves into a removed open mail's place opens once the server has the
    // removal: the two mail calls would otherwise contend for the mail store.
    let next: MailSummary | undefined;
    const wasOpen = open?.id === m.id;
    if (gone) {
      const index = rows.findIndex((r) => r.id === m.id);
      const left = rows.filter((r) => r.id !== m.id);
      setRows(left);
      next = left[Math.min(Math.max(index, 0), left.length - 1)];
    } else {
      setRows((list) => list.map((r) => (r.id === m.id ? { ...r, ...patch } : r)));
      setOpen((o) => (o && o.id === m.id ? { ...o, ...patch } : o));
    }
    mailMark(m.id, action).then(
      () => {
        if (pending.current.get(m.id) === entry) entry.confirmed = ++seq.current;
        if (gone && wasOpen && openId.current === m.id) {
          if (next) openMail(next.id);
          else setOpen(null);
        }
        void readAccounts();
      },
      (err: unknown) => {
        if (pending.current.get(m.id) === entry) pending.current.delete(m.id);
        console.info(`[mail] mark ${action} refused: ${errorText(err)}`);
        if (gone) readList();
        else {
          setRows((list) => list.map((r) => (r.id === m.id ? { ...r, unread: m.unread, starred: m.starred } : r)));
          setOpen((o) => (o && o.id === m.id ? { ...o, unread: m.unread, starred: m.starred } : o));
        }
        setError(errorText(err));
      },
    );
  };
  const deleteAction = (m: MailSummary): MailAction => (m.role === "trash" ? "delete" : "trash");

  const markAllRead = () => {
    const query: Record<string, string | boolean> = { folder, unreadOnly: true };
    if (account !== "all") query.accountId = account;
    if (search.trim()) query.search = search.trim();
    mailMarkMatching(query).then(
      (count) => {
        if (!count) return;
        if (unreadOnly) setRows([]);
        else setRows((list) => list.map((r) => ({ ...r, unread: false })));
        setOpen((o) => (o ? { ...o, unread: false } : o));
        void readAccounts();
        readList();
      },
      (err: unknown) => setError(errorText(err)),
    );
  };

  const remind = (m: MailMessage, at: Date) => {
    mailRemind(m.id, at.getTime()).then(
      () => {
        console.info(`[mail] mail ${m.id} comes back at ${at.toISOString()}`);
        const lang = words.language || "en";
        flash(words.mailReminded(at.toLocaleString(lang, { weekday: "short", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" })));
      },
      (err: unknown) => setError(errorText(err)),
    );
  };
  const addToCalendar = (m: MailMessage) => {
    mailAddToCalendar(m.id).then(
      (got) => {
        console.info(`[mail] mail ${m.id} invite ${got.kind}`);
        if (got.kind === "cancelled") {
          flash(words.mailInviteCancelled);
          return;
        }
        const lang = words.language || "en";
        const start = new Date(got.startMs).toLocaleString(
          lang,
          got.allDay ? { month: "short", day: "numeric" } : { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" },
        );
        flash(words.mailAddedToCalendar(got.title, start));
      },
      (err: unknown) => setError(errorText(err)),
    );
  };
  const issueProject = defaultProject(projectList ?? [], project);
  const canMakeIssue = !!(project && project.trim()) || (projectList ?? []).some((p) => p.name === "assistant");
  const makeIssue = async (m: MailMessage) => {
    let list = projectList;
    if (!list) {
      try {
        list = await api.projects<ProjectLike[]>();
        setProjectList(list);
      } catch {
        list = [];
      }
    }
    const target = defaultProject(list, project);
    if (!target) return;
    mailMakeIssue(target, m.id).then(
      (made) => {
        let text = words.mailIssueMade(made.issue.id);
        if (made.files > 0) text += ` ${words.mailIssueFiles(made.files)}`;
        if (made.problem) text += ` ${words.mailIssueNoFiles}`;
        flash(text);
        console.info(`[mail] mail ${m.id} made issue #${made.issue.id} in ${target} with ${made.files} file(s)`);
        onOpenBoard?.(target);
      },
      (err: unknown) => setError(errorText(err)),
    );
  };

  const removeAccount = (id: string) => {
    if (armed !== id) {
      setArmed(id);
      window.setTimeout(() => setArmed((a) => (a === id ? null : a)), REMOVE_ARM_MS);
      return;
    }
    setArmed(null);
    mailRemoveAccount(id).then(
      () => {
        void readAccounts();
        if (account === id) setAccount("all");
        setOpen((o) => (o && o.accountId === id ? null : o));
      },
      (err: unknown) => setError(errorText(err)),
    );
  };

  // The keys of a mail client, outside text fields and while nothing else is open.
  const keys = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keys.current = (e: KeyboardEvent) => {
    if (!client || e.defaultPrevented || isComposing(e)) return;
    const otherOpen = !!menu || !!document.querySelector(".mail [data-menu], .mail-preview, .mail-agent-line, [role=dialog]");
    if (e.key === "Escape" && composer && !otherOpen) {
      e.preventDefault();
      setComposer(null);
      return;
    }
    if (isEditable(e.target)) {
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.altKey && composer && !otherOpen) {
        e.preventDefault();
        send();
      }
      return;
    }
    if (composer || otherOpen || e.ctrlKey || e.metaKey || e.altKey) return;
    const letter = e.shiftKey ? "" : e.key.length === 1 ? e.key.toLowerCase() : "";
    const is = (ch: string) => letter === ch || (!e.shiftKey && e.code === `Key${ch.toUpperCase()}`);
    const step = (by: number) => {
      if (folder === "drafts" || rows.length === 0) return;
      const at = open ? rows.findIndex((r) => r.id === open.id) : -1;
      const next = at < 0 ? rows[0] : rows[at + by];
      if (next) openMail(next.id);
    };
    if (is("c")) compose();
    else if (is("r") && open) replyTo(open);
    else if (is("e") && open) mark(open, "archive");
    else if ((e.key === "Delete" || e.key === "Backspace") && open) mark(open, deleteAction(open));
    else if (e.key === "ArrowDown" || is("j")) step(1);
    else if (e.key === "ArrowUp" || is("k")) step(-1);
    else return;
    e.preventDefault();
  };
  useEffect(() => {
    const on = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener("keydown", on);
    return () => window.removeEventListener("keydown", on);
  }, []);

  // The row menu closes on a press outside it or Esc.
  useEffect(() => {
    if (!menu) return;
    const press = (e: MouseEvent) => {
      if (!(e.target as HTMLElement).closest?.(".mail-row-menu")) setMenu(null);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !isComposing(e)) {
        e.preventDefault();
        setMenu(null);
      }
    };
    window.addEventListener("mousedown", press);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("mousedown", press);
      window.removeEventListener("keydown", key, true);
    };
  }, [menu]);

  // Column widths follow the page's width and the user's grips.
  useEffect(() => {
    const el = section.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => setPageWidth(Math.round(el.clientWidth)));
    watch.observe(el);
    return () => watch.disconnect();
  }, [client]);
  const fitted = fitColumns(pageWidth, columns);
  const fittedBefore = useRef<string>("");
  useEffect(() => {
    const key = `${fitted.rail}/${fitted.list}`;
    if (pageWidth > 0 && fittedBefore.current && fittedBefore.current !== key)
      console.info(`[mail] columns fit a ${pageWidth}px page: folders ${fitted.rail}px, list ${fitted.list}px`);
    fittedBefore.current = key;
  }, [pageWidth, fitted.rail, fitted.list]);
  const saveColumns = (next: Columns) => {
    const kept = fitColumns(pageWidth, next);
    setColumns(kept);
    if (kept.rail === DEFAULT_COLUMNS.rail && kept.list === DEFAULT_COLUMNS.list) window.localStorage.removeItem("mail-columns");
    else window.localStorage.setItem("mail-columns", JSON.stringify(kept));
    console.info(`[mail] column widths: folders ${kept.rail}px, list ${kept.list}px`);
  };
  const grip = (which: "rail" | "list") => {
    const edge = which === "rail" ? fitted.rail : fitted.rail + fitted.list;
    const resized = (by: number): Columns => ({ ...fitted, [which]: fitted[which] + by });
    return (
      <div
        className="mail-grip"
        role="separator"
        aria-orientation="vertical"
        aria-label={`${words.mailColumnGrip}: ${which === "rail" ? words.mailInbox : words.mailSearch}`}
        aria-valuenow={fitted[which]}
        tabIndex={0}
        style={{ left: edge - 4 }}
        onDoubleClick={() => saveColumns({ ...fitted, [which]: DEFAULT_COLUMNS[which] })}
        onKeyDown={(e) => {
          if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
          e.preventDefault();
          const by = (e.shiftKey ? 40 : 10) * (e.key === "ArrowLeft" ? -1 : 1);
          saveColumns(resized(by));
        }}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          const startX = e.clientX;
          const start = fitted;
          let last = start;
          const move = (ev: PointerEvent) => {
            last = fitColumns(pageWidth, { ...start, [which]: start[which] + ev.clientX - startX });
            setColumns(last);
          };
          const up = () => {
            window.removeEventListener("pointermove", move);
            window.removeEventListener("pointerup", up);
            saveColumns(last);
          };
          window.addEventListener("pointermove", move);
          window.addEventListener("pointerup", up);
        }}
      />
    );
  };

  const keyLine = <KeyStoreLine state={keyState} setState={setKeyState} setError={setError} flash={flash} />;
  const connected = (made: MailAccountRow) => {
    setAdding(false);
    setError("");
    setAccount(made.id);
    setFolder("inbox");
    void readAccounts();
  };

  if (mode === "webmail")
    return (
      <MailSiteView
        site={site}
        error={error}
        setError={setError}
        setSite={setSite}
        browserObscured={browserObscured}
        onBack={() => {
          setError("");
          setMode("client");
        }}
      />
    );
  if (accounts === null) return <section className="mail" aria-busy="true" />;
  if (accounts.length === 0 && accountsError && !adding)
    return (
      <UnreadableCard
        failure={accountsError}
        error={error}
        keyLine={keyLine}
        onAdd={() => setAdding(true)}
        onWebmail={() => setMode("webmail")}
        tryAgain={readAccounts}
        setError={setError}
      />
    );
  if (accounts.length === 0 || adding)
    return (
      <SetupCard
        presets={presets}
        canCancel={accounts.length > 0 || !!accountsError}
        error={error}
        setError={setError}
        keyLine={keyLine}
        onCancel={() => {
          setAdding(false);
          setError("");
        }}
        onWebmail={() => setMode("webmail")}
        onConnected={connected}
      />
    );

  const shownDrafts = account === "all" ? drafts : drafts.filter((d) => d.accountId === account);
  const unreadAll = accounts.reduce((n, a) => n + (a.unread ?? 0), 0);
  const unreadShown = account === "all" ? unreadAll : (accounts.find((a) => a.id === account)?.unread ?? 0);
  const tagged = account === "all" && accounts.length > 1;
  const accountById = new Map(accounts.map((a) => [a.id, a]));
  const lang = words.language || "en";
  const headLine = [
    account !== "all" ? (accountById.get(account)?.email ?? "") : accounts.length === 1 ? accounts[0].email : words.boardFilter.all,
    unreadShown > 0 ? words.mailUnreadCount(unreadShown) : "",
    lastSync !== null ? words.mailSyncedAt(new Date(lastSync).toLocaleTimeString(lang, { hour: "2-digit", minute: "2-digit" })) : "",
  ].filter(Boolean).join(", ");
  const typed = search.trim();
  const serverNote =
    server && server.text === typed
      ? server.state === "running"
        ? words.mailSearchingServer
        : server.state === "failed"
          ? words.mailServerSearchFailed
          : server.state === "found"
            ? words.mailServerFound(server.added)
            : words.mailServerNothing
      : "";
  const status = [older ? words.mailGettingOlder : "", serverNote, olderFailed && !older && !typed ? words.mailOlderFailed : ""]
    .filter(Boolean)
    .join(", ");
  const menuRow = menu ? rows.find((r) => r.id === menu.id) : undefined;

  return (
    <section
      className="mail"
      aria-label={words.mail}
      ref={section}
      style={{ gridTemplateColumns: `${fitted.rail}px ${fitted.list}px minmax(0, 1fr)` }}
    >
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
          <button type="button" className="mail-add-account" aria-label={words.mailAddAccountShort} onClick={() => setAdding(true)}>
            +
          </button>
          {accounts.length > 1 && (
            <button type="button" aria-current={account === "all" ? "true" : undefined} onClick={() => setAccount("all")}>
              {words.mailAllAccounts}
              {unreadAll > 0 && <span className="mail-count">{unreadAll}</span>}
            </button>
          )}
          {accounts.map((a) => (
            <div className="mail-account" key={a.id}>
              <button type="button" aria-current={account === a.id ? "true" : undefined} onClick={() => setAccount(a.id)}>
                <span className="mail-account-label">
                  <span className="mail-dot" style={{ background: accountColor(a.id) }} aria-hidden="true" /> {a.label || a.email}
                  {a.unread > 0 && <span className="mail-count"> {a.unread}</span>}
                </span>
                <span className="mail-account-email">{a.email}</span>
              </button>
              <button type="button" className="mail-account-remove" aria-label={words.mailRemoveAccount(a.email)} onClick={() => removeAccount(a.id)}>
                {armed === a.id ? `? ${words.mailConfirmRemoveAccount}` : "✕"}
              </button>
            </div>
          ))}
        </div>
        <button type="button" className="mail-webmail" onClick={() => setMode("webmail")}>{words.mailWebmail} ↗</button>
      </nav>
      <div
        className="mail-list"
        data-tutorial="mail.2"
        ref={listBox}
        onScroll={(e) => {
          const box = e.currentTarget;
          if (rows.length > 0 && box.scrollHeight - box.scrollTop - box.clientHeight < 240) more();
        }}
      >
        <header className="mail-list-head">
          <h2>{words[FOLDER_WORD[folder]]}</h2>
          <button type="button" className="mail-sync" aria-label={words.mailSync} disabled={syncing} onClick={sync}>
            ↻
          </button>
        </header>
        {headLine && <p className="mail-head-line">{headLine}</p>}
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
        {folder !== "drafts" && folder !== "sent" && (
          <div className="mail-list-tools">
            <label>
              <input type="checkbox" checked={unreadOnly} onChange={(e) => setUnreadOnly(e.target.checked)} /> {words.mailUnread}
            </label>
            {rows.some((r) => r.unread) && <button type="button" onClick={markAllRead}>{words.mailMarkAllRead}</button>}
          </div>
        )}
        {status && <p className="mail-status" role="status" aria-live="polite">{status}</p>}
        {notice && (!open || composer) && <p className="mail-notice" role="status">{notice}</p>}
        {keyLine}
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
          <p className="mail-empty">{unreadOnly ? words.mailNoUnread : words.mailEmpty}</p>
        ) : (
          <ul aria-label={words[FOLDER_WORD[folder]]}>
            {rows.map((r) => {
              const owner = accountById.get(r.accountId);
              return (
                <li key={r.id} className="mail-row-line">
                  <button
                    type="button"
                    className={`mail-row${r.unread ? " unread" : ""}`}
                    aria-current={open?.id === r.id ? "true" : undefined}
                    onClick={() => openMail(r.id)}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      setMenu({
                        id: r.id,
                        x: Math.max(0, Math.min(e.clientX, window.innerWidth - 200)),
                        y: Math.max(0, Math.min(e.clientY, window.innerHeight - 240)),
                      });
                    }}
                  >
                    <span className="mail-row-from">
                      {r.unread && <span className="mail-unread-dot" aria-hidden="true" />}
                      {folder === "sent" ? r.toAddrs : r.fromName || r.fromAddr}
                    </span>
                    <span className="mail-row-date">{dateText(r.date, words.language)}</span>
                    <span className="mail-row-subject">
                      {tagged && (
                        <span className="mail-tag" style={{ color: accountColor(r.accountId) }}>
                          {accountTag(r.accountEmail || owner?.email || "", owner?.label ?? "")}{" "}
                        </span>
                      )}
                      {r.subject || words.noSubjectShort}
                      {r.hasAttachments && <span aria-hidden="true"> 📎</span>}
                    </span>
                    <span className="mail-row-snippet">{r.snippet}</span>
                  </button>
                  <button
                    type="button"
                    className="mail-row-star"
                    aria-label={r.starred ? words.mailUnstar : words.mailStar}
                    onClick={() => mark(r, r.starred ? "unstar" : "star")}
                  >
                    {r.starred ? "★" : "☆"}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
      <div className="mail-detail">
        {notice && open && !composer && <p className="mail-notice" role="status">{notice}</p>}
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
            onReply={() => replyTo(open)}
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
            canMakeIssue={canMakeIssue && issueProject !== null}
            project={project}
            projects={projectList}
            onMakeIssue={() => void makeIssue(open)}
            onRemind={(at) => remind(open, at)}
            onAddToCalendar={() => addToCalendar(open)}
            onWriteTo={(address) => {
              console.info("[mail] an address in a mail opened the composer to it");
              newComposer(address);
            }}
          />
        ) : (
          <p className="mail-pick">{words.mailPickMessage}</p>
        )}
      </div>
      {grip("rail")}
      {grip("list")}
      {menu && menuRow && (
        <div className="mail-menu mail-row-menu" role="menu" aria-label={words.mailRowMenu} style={{ left: menu.x, top: menu.y }} data-menu="true">
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenu(null);
              mailMessage(menuRow.id).then(replyTo, (err: unknown) => setError(errorText(err)));
            }}
          >
            ↩ {words.mailReply}
          </button>
          <button type="button" role="menuitem" onClick={() => mark(menuRow, menuRow.unread ? "read" : "unread")}>
            {menuRow.unread ? words.mailMarkRead : words.mailMarkUnread}
          </button>
          <button type="button" role="menuitem" onClick={() => mark(menuRow, menuRow.starred ? "unstar" : "star")}>
            {menuRow.starred ? `★ ${words.mailUnstar}` : `☆ ${words.mailStar}`}
          </button>
          <button type="button" role="menuitem" onClick={() => mark(menuRow, "archive")}>{words.mailArchiveOne}</button>
          <button type="button" role="menuitem" onClick={() => mark(menuRow, deleteAction(menuRow))}>{words.mailDelete}</button>
        </div>
      )}
    </section>
  );
}
