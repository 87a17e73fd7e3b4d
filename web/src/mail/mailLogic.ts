// The Mail screen's rules that need no screen: the account form's choices, the mail site's
// host, reminder times, column widths, account colours and tags, and the default project.
import type { AccountInput, MailPreset, MailSummary, MailTls } from "../api/mail";

export interface AccountForm {
  provider: string;
  email: string;
  password: string;
  label: string;
  imapHost: string;
  imapPort: string;
  imapTls: MailTls;
  smtpHost: string;
  smtpPort: string;
  smtpTls: MailTls;
  advanced: boolean;
}

export const GMAIL_IMAP = "imap.gmail.com";
export const GMAIL_SMTP = "smtp.gmail.com";

export function emptyAccountForm(): AccountForm {
  return {
    provider: "gmail", email: "", password: "", label: "", imapHost: GMAIL_IMAP, imapPort: "993", imapTls: "implicit",
    smtpHost: GMAIL_SMTP, smtpPort: "465", smtpTls: "implicit", advanced: false,
  };
}

/** The form with a provider chosen: a preset fills the servers, "custom" (or no preset) opens them. */
export function chooseProvider(form: AccountForm, id: string, presets: MailPreset[]): AccountForm {
  const preset = presets.find((p) => p.id === id);
  if (!preset) return { ...form, provider: id, advanced: true };
  return {
    ...form, provider: id, advanced: false, imapHost: preset.imapHost, imapPort: String(preset.imapPort), imapTls: preset.imapTls,
    smtpHost: preset.smtpHost, smtpPort: String(preset.smtpPort), smtpTls: preset.smtpTls,
  };
}

/** Typing the address picks the preset whose domains hold what follows its "@". */
export function typeAddress(form: AccountForm, email: string, presets: MailPreset[]): AccountForm {
  const at = email.indexOf("@");
  const next = { ...form, email };
  if (at < 0) return next;
  const domain = email.slice(at + 1).trim().toLowerCase();
  const preset = presets.find((p) => p.domains.includes(domain));
  return preset && preset.id !== form.provider ? chooseProvider(next, preset.id, presets) : next;
}

function portOr(text: string, fallback: number): number {
  const n = Number(text.trim());
  return text.trim() !== "" && Number.isInteger(n) && n > 0 ? n : fallback;
}

export function accountInput(form: AccountForm): AccountInput {
  const label = form.label.trim();
  return {
    ...(label ? { label } : {}),
    email: form.email.trim(),
    provider: form.provider,
    imapHost: form.imapHost.trim(),
    imapPort: portOr(form.imapPort, 993),
    imapTls: form.imapTls,
    smtpHost: form.smtpHost.trim(),
    smtpPort: portOr(form.smtpPort, 465),
    smtpTls: form.smtpTls,
    password: form.password,
  };
}

// Where each provider lets its users make an app password.
const GUIDES: Record<string, { key: string; url: string }> = {
  gmail: { key: "mailGuideGmail", url: "https://myaccount.google.com/apppasswords" },
  naver: { key: "mailGuideNaver", url: "https://nid.naver.com/user2/help/myInfoV2?m=viewSecurity" },
  daum: { key: "mailGuideDaum", url: "https://mail.daum.net/setting/POP3" },
  kakao: { key: "mailGuideDaum", url: "https://mail.daum.net/setting/POP3" },
  outlook: { key: "mailGuideOutlook", url: "https://account.live.com/proofs/AppPassword" },
  hotmail: { key: "mailGuideOutlook", url: "https://account.live.com/proofs/AppPassword" },
  icloud: { key: "mailGuideIcloud", url: "https://account.apple.com/account/manage" },
};

export function providerGuide(provider: string): { key: string; url: string } | null {
  return GUIDES[provider] ?? null;
}

/** The bare host of a mail site's address, lower-cased. */
export function hostOf(site: string): string {
  let rest = site.trim().replace(/^https?:\/\//i, "");
  const cut = rest.search(/[/?#]/);
  if (cut >= 0) rest = rest.slice(0, cut);
  rest = rest.slice(rest.lastIndexOf("@") + 1);
  const colon = rest.indexOf(":");
  if (colon >= 0) rest = rest.slice(0, colon);
  return rest.toLowerCase();
}

export interface RemindTime {
  id: "tomorrow" | "evening" | "monday";
  at: Date;
}

/** The reminder menu's offers for the moment given, in local time. */
export function remindTimes(now: Date): RemindTime[] {
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 9, 0, 0, 0);
  const evening = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 18, 0, 0, 0);
  const ahead = (8 - now.getDay()) % 7 || 7;
  const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() + ahead, 9, 0, 0, 0);
  const out: RemindTime[] = [{ id: "tomorrow", at: tomorrow }];
  if (evening.getTime() - now.getTime() > 1_800_000) out.push({ id: "evening", at: evening });
  if (monday.getTime() !== tomorrow.getTime()) out.push({ id: "monday", at: monday });
  return out;
}

/** A local date-time field's value ("YYYY-MM-DDTHH:MM") for a moment. */
export function localFieldValue(at: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}T${two(at.getHours())}:${two(at.getMinutes())}`;
}

export interface Columns {
  rail: number;
  list: number;
}

export const DEFAULT_COLUMNS: Columns = { rail: 204, list: 320 };

const within = (n: number, low: number, high: number) => Math.min(Math.max(n, low), high);

/** The wanted widths fitted to a page `width` px wide (0 when unknown). */
export function fitColumns(width: number, wanted: Columns): Columns {
  if (width > 0 && width < 710) {
    const railFloor = within(Math.round(width * 0.22), 110, 150);
    const listFloor = within(Math.round(width * 0.34), 150, 240);
    const share = within(width - railFloor - listFloor, 160, 320);
    const rail = Math.round(Math.min(Math.max(railFloor, width - listFloor - share), Math.max(railFloor, wanted.rail)));
    const list = Math.round(Math.min(Math.max(listFloor, width - rail - share), Math.max(listFloor, wanted.list)));
    return { rail, list };
  }
  const rail = Math.round(within(wanted.rail, 150, 340));
  let list = Math.max(wanted.list, 240);
  if (width > 0) list = Math.min(list, Math.max(240, width - rail - 320));
  return { rail, list: Math.round(list) };
}

export function readColumns(stored: string | null): Columns {
  try {
    const value = JSON.parse(stored ?? "null") as Partial<Columns> | null;
    if (value && Number.isFinite(value.rail) && Number.isFinite(value.list)) return { rail: value.rail!, list: value.list! };
  } catch {
    // A damaged entry falls back to the defaults.
  }
  return DEFAULT_COLUMNS;
}

const COLOURS = ["#0a84ff", "#30d158", "#ff9f0a", "#bf5af2", "#ff375f", "#64d2ff"];

export function accountColor(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) | 0;
  return COLOURS[Math.abs(h) % COLOURS.length];
}

/** A short tag telling which account a row in a mixed list came to. */
export function accountTag(email: string, label: string): string {
  const at = email.indexOf("@");
  const first = at >= 0 ? (email.slice(at + 1).split(".")[0] ?? "") : "";
  const local = at >= 0 ? email.slice(0, at) : email;
  const tag = first && first !== "gmail" && first !== "naver" ? first : label || first || local;
  return tag.slice(0, 12);
}

/** The letters of a sender's avatar. */
export function initials(name: string): string {
  const text = name.trim();
  if (!text) return "?";
  const parts = text.split(/\s+/);
  const letters = parts.length >= 2 ? [...parts[0]][0] + [...parts[1]][0] : [...text].slice(0, 2).join("");
  return letters.toUpperCase();
}

export interface ProjectLike {
  key: string;
  name: string;
  path: string;
}

/** Where a mail's issue goes: the assistant project, else the page's, else the first. */
export function defaultProject(projects: ProjectLike[], pageProject: string | null): string | null {
  const assistants = projects.filter((p) => p.name === "assistant");
  const home = assistants.find((p) => /[/\\]Brindlemor[/\\]projects[/\\]assistant[/\\]*$/.test(p.path));
  if (home) return home.key;
  if (assistants[0]) return assistants[0].key;
  if (pageProject && pageProject.trim()) return pageProject;
  return projects[0]?.key ?? null;
}

export const hasInvite = (bodyText: string) => bodyText.includes("[Calendar Invite]");

/** A mark made on a row before the server confirmed it (or after a list read began). */
export interface PendingMark<F extends string = string> {
  seq: number;
  // A removal hides the row only from the folder it left.
  folder: F;
  patch: Partial<Pick<MailSummary, "unread" | "starred">>;
  gone: boolean;
  confirmed: number | null;
}

/**
 * Lays the marks still in flight when a read began (`began`, a sequence number) over the
 * rows it brought; marks confirmed before it are forgotten, as the rows already hold them.
 */
export function overlayMarks<F extends string>(
  list: MailSummary[],
  pending: Map<number, PendingMark<F>>,
  began: number,
  folder: F,
): { rows: MailSummary[]; kept: number } {
  let kept = 0;
  const rows: MailSummary[] = [];
  for (const row of list) {
    const mark = pending.get(row.id);
    if (!mark || (mark.confirmed !== null && mark.confirmed <= began)) rows.push(row);
    else if (mark.gone && mark.folder === folder) kept += 1;
    else if (Object.entries(mark.patch).some(([k, v]) => row[k as "unread" | "starred"] !== v)) {
      kept += 1;
      rows.push({ ...row, ...mark.patch });
    } else rows.push(row);
  }
  for (const [id, mark] of pending) if (mark.confirmed !== null && mark.confirmed <= began) pending.delete(id);
  return { rows, kept };
}
