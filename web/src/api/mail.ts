// The Mail screen's commands: accounts, the stored list, one mail, sync, marks, the
// attached files and sending. Every refusal arrives as one sentence.
import type { Json } from "../shell/bridge";
import { bytesUrl, imageType, svgOr } from "./bytes";
import { invokeCommand } from "./framework";

export interface MailAccountRow {
  id: string;
  email: string;
  label: string;
  unread: number;
}

export interface MailSummary {
  id: number;
  accountId: string;
  accountEmail: string;
  folder: string;
  role: string;
  subject: string;
  fromName: string;
  fromAddr: string;
  toAddrs: string;
  date: number;
  snippet: string;
  unread: boolean;
  starred: boolean;
  hasAttachments: boolean;
}

export interface AttachmentInfo {
  filename: string;
  contentType: string;
  size: number;
}

export interface MailMessage extends MailSummary {
  messageId: string;
  inReplyTo: string;
  ccAddrs: string;
  bodyText: string;
  bodyHtml: string;
  attachments: AttachmentInfo[];
}

export interface OutgoingFile {
  filename: string;
  contentType: string;
  dataBase64: string;
  size: number;
}

// What a message being written carries, whether kept as a draft or sent.
export interface MessageFields {
  accountId: string;
  toAddrs: string;
  ccAddrs: string;
  subject: string;
  body: string;
  inReplyTo: string;
}

export interface Draft extends MessageFields {
  id: number;
  updated: number;
}

export interface SendRequest extends MessageFields {
  draftId?: number;
  attachments: OutgoingFile[];
}

export interface MailSyncReport {
  syncedAccounts: number;
  addedMessages: number;
  errors: string[];
  securityNotice?: string | null;
}

export const mailAccounts = () => invokeCommand("mail_accounts", {}) as Promise<MailAccountRow[]>;
export const mailMessages = (query: Record<string, Json>) =>
  invokeCommand("mail_messages", { query }) as Promise<MailSummary[]>;
export const mailMessage = (id: number) => invokeCommand("mail_message", { id, markRead: true }) as Promise<MailMessage>;
export const mailSync = (accountId: string | null) =>
  invokeCommand("mail_sync", accountId ? { accountId } : {}) as Promise<MailSyncReport>;
export const mailSend = (request: SendRequest) =>
  invokeCommand("mail_send", { request: request as unknown as Json }) as Promise<MailSummary>;
export type MailAction = "read" | "unread" | "star" | "unstar" | "archive" | "trash" | "delete";
export const mailMark = (id: number, action: MailAction) => invokeCommand("mail_mark", { id, action }) as Promise<unknown>;
export const mailDrafts = () => invokeCommand("mail_drafts", {}) as Promise<Draft[]>;
export function mailSaveDraft(draft: Omit<Draft, "id" | "updated"> & { id?: number }): Promise<Draft> {
  return invokeCommand("mail_save_draft", { input: draft as unknown as Json }) as Promise<Draft>;
}
export const mailAgentReply = (id: number, request: string) =>
  invokeCommand("mail_agent_reply", { id, request }) as Promise<string>;
export const mailOpenAttachment = (id: number, index: number) =>
  invokeCommand("mail_open_attachment", { id, index }) as Promise<{ path: string; opened: boolean }>;
export const mailSaveAttachment = (id: number, index: number) =>
  invokeCommand("mail_save_attachment", { id, index }) as Promise<string | null>;

/** The attached file's bytes as an object address the caller revokes. */
export function mailPreviewAttachment(id: number, index: number, name: string): Promise<string> {
  return invokeCommand("mail_preview_attachment", { id, index }).then((bytes) =>
    bytesUrl(bytes, name.toLowerCase().endsWith(".pdf") ? "application/pdf" : svgOr(name, [".svg"], imageType(name))),
  );
}

export type MailTls = "implicit" | "startTls" | "plain";

export interface MailPreset {
  id: string;
  name: string;
  imapHost: string;
  imapPort: number;
  imapTls: MailTls;
  smtpHost: string;
  smtpPort: number;
  smtpTls: MailTls;
  domains: string[];
}

/** What the set-up card sends; the user name is the address, filled in by the program. */
export interface AccountInput {
  label?: string;
  email: string;
  provider: string;
  imapHost: string;
  imapPort: number;
  imapTls: MailTls;
  smtpHost: string;
  smtpPort: number;
  smtpTls: MailTls;
  password: string;
}

export interface MailFetchResult {
  added: number;
  reachedStart?: boolean;
  errors: string[];
}

export interface MailInviteResult {
  kind: "added" | "updated" | "cancelled";
  title: string;
  startMs: number;
  allDay: boolean;
}

export interface MailIssueResult {
  issue: { id: number };
  files: number;
  problem: string | null;
}

export const mailPresets = () => invokeCommand("mail_presets", {}) as Promise<MailPreset[]>;
export const mailAddAccount = (input: AccountInput) =>
  invokeCommand("mail_add_account", { input: input as unknown as Json }) as Promise<MailAccountRow>;
export const mailRemoveAccount = (id: string) => invokeCommand("mail_remove_account", { id }) as Promise<unknown>;
export const mailSite = () => invokeCommand("mail_site", {}) as Promise<string>;
export const setMailSite = (typed: string) => invokeCommand("set_mail_site", { typed }) as Promise<string>;
export const mailSearchServer = (accountId: string | null, mailbox: string, words: string) =>
  invokeCommand("mail_search_server", { ...(accountId ? { accountId } : {}), mailbox, words }) as Promise<MailFetchResult>;
export const mailFetchOlder = (accountId: string | null, mailbox: string) =>
  invokeCommand("mail_fetch_older", { ...(accountId ? { accountId } : {}), mailbox }) as Promise<MailFetchResult>;
export const mailMarkMatching = (query: Record<string, Json>) =>
  invokeCommand("mail_mark_matching", { query, action: "read" }) as Promise<number>;
export const mailRemind = (id: number, atMs: number) => invokeCommand("mail_remind", { id, atMs }) as Promise<string>;
export const mailAddToCalendar = (id: number) =>
  invokeCommand("mail_add_to_calendar", { id }) as Promise<MailInviteResult>;
export const mailMakeIssue = (project: string, id: number) =>
  invokeCommand("mail_make_issue", { project, id }) as Promise<MailIssueResult>;
export const mailAttachToIssue = (project: string, id: number, index: number, issue: number) =>
  invokeCommand("mail_attach_to_issue", { project, id, index, issue }) as Promise<{ id: number }>;
