// A received mail's HTML, judged and rebuilt as a standalone document for the reader's
// sandboxed frame: nothing in it can run, submit, navigate the window or load a frame.

const HIDDEN_FOR_JUDGING = ["script", "style", "meta", "link", "title", "head"];

const REMOVED_ELEMENTS = [
  "script", "iframe", "frame", "frameset", "object", "embed", "applet", "meta", "base", "link", "template",
  "noscript", "svg", "math", "xmp", "noembed", "noframes", "plaintext", "listing",
];

const REMOVED_ATTRIBUTES = new Set(["srcdoc", "action", "formaction", "ping", "target", "http-equiv"]);

const ANIMATION_ELEMENTS = ["animate", "set", "animatemotion", "animatetransform"];

const LINK_SCHEMES = new Set(["http:", "https:", "mailto:"]);

const CSP = "default-src 'none'; img-src https: http: data: cid:; style-src 'unsafe-inline'; font-src data: local:;";

const READER_STYLE = [
  "html,body{margin:0;padding:0;background:transparent;}",
  'body{font-family:-apple-system,BlinkMacSystemFont,"Segoe UI","Pretendard","Apple SD Gothic Neo","Malgun Gothic",sans-serif;' +
    "font-size:14px;line-height:1.6;overflow-wrap:anywhere;word-break:break-word;}",
  ".sheet{background:#ffffff;color:#1d1d1f;border-radius:12px;padding:20px;margin:12px 12px 24px;color-scheme:light;}",
  ".sheet img{max-width:100%;height:auto;}",
  ".sheet a{color:#0066cc;}",
  ".sheet pre,.sheet code{white-space:pre-wrap;overflow-wrap:anywhere;}",
].join("\n");

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

function removeAll(root: ParentNode, names: string[]): void {
  for (const name of names) for (const element of Array.from(root.querySelectorAll(name))) element.remove();
}

function isCidImage(img: Element): boolean {
  return (img.getAttribute("src") ?? "").trim().toLowerCase().startsWith("cid:");
}

/** Whether the HTML shows anything: text, a picture that is not an inline part, a rule, a table or a drawing. */
export function hasRenderableHtml(html: string): boolean {
  if (!html || !html.trim()) return false;
  try {
    const doc = parse(html);
    removeAll(doc, HIDDEN_FOR_JUDGING);
    const body = doc.body;
    if (!body) return false;
    if ((body.textContent ?? "").trim()) return true;
    if (Array.from(body.querySelectorAll("img")).some((img) => !isCidImage(img))) return true;
    return body.querySelector("hr, table, svg") !== null;
  } catch {
    return true;
  }
}

// An address attribute kept only as an absolute http, https or mailto address.
function safeHref(value: string): string | null {
  let text = value.trim();
  if (text.startsWith("//")) text = `https:${text}`;
  try {
    const url = new URL(text);
    return LINK_SCHEMES.has(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

function cleanAttributes(element: Element): void {
  for (const attribute of Array.from(element.attributes)) {
    const name = attribute.name.toLowerCase();
    if (name.startsWith("on") || REMOVED_ATTRIBUTES.has(name)) {
      element.removeAttribute(attribute.name);
      continue;
    }
    if (name === "href" || name.endsWith(":href")) {
      const kept = safeHref(attribute.value);
      if (kept === null) element.removeAttribute(attribute.name);
      else element.setAttribute(attribute.name, kept);
    }
  }
}

/** Protocol-relative addresses in src, srcset, background and url( … ) become https ones. */
export function rewriteProtocolRelative(text: string): string {
  return text
    .replace(/(\b(?:src|srcset|background)\s*=\s*["']?)\/\/(?!\/)/gi, "$1https://")
    .replace(/(url\(\s*(?:\\?["'])?\s*)\/\/(?!\/)/gi, "$1https://");
}

function escapeStyleText(text: string): string {
  return text.replace(/<(\/style)/gi, "<\\$1");
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/"/g, "&quot;");
}

/** The complete, inert document the reader's frame shows for a mail's HTML. */
export function buildSafeHtmlDoc(html: string): string {
  const doc = parse(html);
  removeAll(doc, REMOVED_ELEMENTS);
  const body = doc.body ?? doc.createElement("body");
  const bodyStyles: string[] = [];
  for (const style of Array.from(body.querySelectorAll("style"))) {
    bodyStyles.push(style.textContent ?? "");
    style.remove();
  }
  for (const img of Array.from(body.querySelectorAll("img"))) if (isCidImage(img)) img.remove();
  for (const form of Array.from(body.querySelectorAll("form"))) form.replaceWith(...Array.from(form.childNodes));
  for (const element of Array.from(doc.querySelectorAll("*"))) cleanAttributes(element);
  for (const element of Array.from(doc.querySelectorAll("*")))
    if (ANIMATION_ELEMENTS.includes(element.localName.toLowerCase())) element.remove();

  const headStyles = doc.head ? Array.from(doc.head.querySelectorAll("style")).map((s) => s.textContent ?? "") : [];
  const styles = [...headStyles, ...bodyStyles].map((text) => `<style>${escapeStyleText(rewriteProtocolRelative(text))}</style>`);
  const sheetStyle = body.getAttribute("style");
  const sheetAttribute = sheetStyle ? ` style="${escapeAttribute(sheetStyle)}"` : "";
  const markup = rewriteProtocolRelative(body.innerHTML);
  return (
    "<!doctype html><html><head>" +
    '<meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${CSP}">` +
    '<base target="_blank">' +
    `<style>${READER_STYLE}</style>` +
    styles.join("") +
    `</head><body><div class="sheet"${sheetAttribute}>${markup}</div></body></html>`
  );
}
