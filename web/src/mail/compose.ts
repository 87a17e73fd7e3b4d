// How a reply to a mail starts out: its subject, its quoted or appended original and its
// date line, as the composer receives them.

/** The subject with the prefix in front, unless it already starts with it in any case. */
export function prefixedSubject(subject: string, prefix: "Re: " | "Fwd: "): string {
  return subject.toLowerCase().startsWith(prefix.toLowerCase()) ? subject : `${prefix}${subject}`;
}

/** The mail's date as year, short month, day, 2-digit hour and minute in the UI language. */
export function replyDate(ms: number, language: string): string {
  return new Date(ms).toLocaleString(language || "en", {
    year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit",
  });
}

/** The text of an HTML body: scripts and styles gone, runs of line breaks made two, trimmed. */
export function htmlText(html: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const element of Array.from(doc.querySelectorAll("script, style"))) element.remove();
  return (doc.body?.innerText ?? doc.body?.textContent ?? "").replace(/\n{3,}/g, "\n\n").trim();
}

export interface RepliedMail {
  fromName: string;
  fromAddr: string;
  date: number;
  bodyText: string;
  bodyHtml: string;
  snippet: string;
}

/** A reply's body: two empty lines, "On {date}, {sender} wrote:" and the original quoted. */
export function quotedReplyBody(mail: RepliedMail, language: string): string {
  const original = mail.bodyText.trim() ? mail.bodyText : mail.bodyHtml.trim() ? htmlText(mail.bodyHtml) : mail.snippet;
  const quoted = original.split("\n").map((line) => `> ${line}`).join("\n");
  return `\n\nOn ${replyDate(mail.date, language)}, ${mail.fromName || mail.fromAddr} wrote:\n${quoted}`;
}

/** An agent's reply with the original after it, unquoted, under a line naming sender and date. */
export function agentReplyBody(reply: string, mail: RepliedMail, language: string): string {
  const original = mail.bodyText.trim() ? mail.bodyText : mail.snippet;
  return `${reply}\n\n--- ${mail.fromName || mail.fromAddr} (${replyDate(mail.date, language)}) ---\n${original}`;
}

/** Reply all's copies: the mail's To and Cc without the account's and the sender's address. */
export function replyAllCc(toAddrs: string, ccAddrs: string, accountAddr: string, senderAddr: string): string {
  const own = accountAddr.trim().toLowerCase();
  const sender = senderAddr.trim().toLowerCase();
  return [toAddrs, ccAddrs]
    .join(", ")
    .split(",")
    .map((part) => part.trim())
    .filter((part) => {
      const lower = part.toLowerCase();
      return part !== "" && !(own && lower.includes(own)) && !(sender && lower.includes(sender));
    })
    .join(", ");
}
