// Mail links ("mailto:") turned into a draft's fields.

export interface MailDraft {
  to: string;
  cc: string;
  subject: string;
  body: string;
  inReplyTo: string;
  link: string;
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export function parseMailto(text: string): MailDraft | null {
  if (!text.toLowerCase().startsWith("mailto:")) return null;
  const rest = text.slice("mailto:".length);
  const question = rest.indexOf("?");
  const address = question < 0 ? rest : rest.slice(0, question);
  const to: string[] = [];
  const cc: string[] = [];
  let subject = "";
  let body = "";
  if (address !== "") to.push(decode(address));
  if (question >= 0) {
    for (const pair of rest.slice(question + 1).split("&")) {
      if (pair === "") continue;
      const eq = pair.indexOf("=");
      const key = (eq < 0 ? pair : pair.slice(0, eq)).toLowerCase();
      const value = decode(eq < 0 ? "" : pair.slice(eq + 1));
      if (key === "to") to.push(value);
      else if (key === "cc") cc.push(value);
      else if (key === "subject") subject = value;
      else if (key === "body") body = value.replace(/\r\n?/g, "\n");
    }
  }
  return { to: to.join(", "), cc: cc.join(", "), subject, body, inReplyTo: "", link: "" };
}
