// The inline pass: code spans, escapes, checked tags and finished fragments are cut
// out behind marks, the rest is escaped, Markdown forms are drawn on the escaped text,
// and the fragments go back in at the end.
import { MARKS, MARKS_ALL, escapeHtml, isLocalSource, isRelativePath, isWebAddress } from "./escape";
import { anchorLink, checkedImage, checkedLink, fileLink, localImage, mailLink, webImage, webLink } from "./html";

export interface InlineOptions {
  mentions: boolean;
  allowHtml: boolean;
}

const IMAGE = "\u0000";
const CODE = "\u0001";
const LINK = "\u0002";
const ESCAPED = "\u0003";
const TAG = "\u0004";

class Store {
  private readonly parts = new Map<string, string[]>();
  put(mark: string, html: string): string {
    let list = this.parts.get(mark);
    if (!list) this.parts.set(mark, (list = []));
    list.push(html);
    return `${mark}${list.length - 1}${mark}`;
  }
  // A fragment may hold an earlier one of its kind (an image tag inside a link tag), so
  // a fragment put back is put back again until no mark of the kind is left.
  restore(mark: string, text: string): string {
    const list = this.parts.get(mark);
    if (!list) return text;
    const pattern = new RegExp(`${mark}(\\d+)${mark}`, "g");
    const back = (n: string): string => {
      const fragment = list[Number(n)] ?? "";
      return fragment.includes(mark) ? fragment.replace(pattern, (_, inner: string): string => back(inner)) : fragment;
    };
    return text.replace(pattern, (_, n: string) => back(n));
  }
}

export function refButton(kind: string, id: string, label: string): string {
  return `<button type="button" class="md-ref" data-ref-kind="${kind}" data-ref-id="${escapeHtml(id)}">${label}</button>`;
}

// References and mentions start at the start, after a blank, "(" or ">" (escaped).
const BEFORE = "(^|[\\s(>]|&gt;)";

function references(text: string, store: Store): string {
  // The text is escaped by now: the id is the name as written (refButton escapes it once),
  // and its length is counted as written. A name holding a code span, tag or image is no name.
  let out = text.replace(/\[\[([^\]\n]+)\]\]/g, (whole, name: string) => {
    const written = unescape(name);
    const trimmed = written.trim();
    if (!trimmed || written.length > 120 || /[\u0000-\u0002\u0004]/.test(name)) return whole;
    return store.put(LINK, refButton("doc", trimmed, escapeHtml(trimmed)));
  });
  out = out.replace(new RegExp(`${BEFORE}mail:(\\d+)`, "g"), (_, pre: string, id: string) =>
    pre + store.put(LINK, refButton("mail", id, `mail:${id}`)),
  );
  for (const kind of ["crm", "cal"]) {
    out = out.replace(
      new RegExp(`${BEFORE}${kind}:([A-Za-z0-9-]{4,64})(?![A-Za-z0-9-])`, "g"),
      (_, pre: string, id: string) => pre + store.put(LINK, refButton(kind, id, `${kind}:${id.slice(0, 8)}`)),
    );
  }
  out = out.replace(new RegExp(`${BEFORE}mission:(\\d+)`, "g"), (_, pre: string, id: string) =>
    pre + store.put(LINK, refButton("mission", id, `mission:${id}`)),
  );
  out = out.replace(new RegExp(`${BEFORE}([A-Z]{2,8})-(\\d+)(?![A-Za-z0-9])`, "g"), (_, pre: string, key: string, n: string) =>
    pre + store.put(LINK, refButton("issue", n, `${key}-${n}`)),
  );
  return out;
}

export function renderInline(source: string, options: InlineOptions): string {
  const store = new Store();
  let text = source.replace(MARKS_ALL, "");
  text = text.replace(/`([^`]+)`/g, (_, code: string) => store.put(CODE, `<code>${escapeHtml(code)}</code>`));
  text = text.replace(/\\([!-/:-@[-`{-~])/g, (_, c: string) => store.put(ESCAPED, escapeHtml(c)));
  if (options.allowHtml) {
    text = text.replace(/<!--[\s\S]*?-->/g, "");
    text = text.replace(/<img\b([^>]*)>/gi, (_, body: string) => store.put(TAG, checkedImage(body).html));
    text = text.replace(/<a\b([^>]*)>([\s\S]*?)<\/a\s*>/gi, (_, body: string, inner: string) =>
      store.put(TAG, checkedLink(body, inner)),
    );
    text = text.replace(/<br\s*\/?>/gi, () => store.put(TAG, "<br>"));
    text = text.replace(
      /<(sub|sup)>([\s\S]*?)<\/\1>/gi,
      (_, tag: string, inner: string) =>
        store.put(TAG, `<${tag.toLowerCase()}>`) + inner + store.put(TAG, `</${tag.toLowerCase()}>`),
    );
  }
  text = escapeHtml(text);
  text = text.replace(
    /!\[([^\]]*)\]\(([^)\s]+)(?:\s+(?:&quot;[^)]*?&quot;|'[^')]*'))?\)/g,
    (_, alt: string, src: string) => {
      if (MARKS.test(src)) return alt;
      if (isWebAddress(src)) return store.put(IMAGE, webImage(unescape(src), unescape(alt)));
      if (isLocalSource(src)) return store.put(IMAGE, localImage(unescape(src), unescape(alt)));
      return alt;
    },
  );
  // Strong may hold emphasis ("**a *b* c**"), so its content may carry single asterisks.
  text = text.replace(/\*\*(?!\*)(.+?)\*\*/g, "<strong>$1</strong>");
  text = text.replace(/~~(.+?)~~/g, "<del>$1</del>");
  text = text.replace(/(^|[^*])\*([^*\s](?:[^*]*[^*\s])?)\*(?!\*)/g, "$1<em>$2</em>");
  text = text.replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, (whole, label: string, target: string) => {
    if (MARKS.test(target) || /<\/?(strong|em|del)>/.test(target)) return whole;
    if (isWebAddress(target)) return store.put(LINK, webLink(target, label));
    if (/^mailto:[^\s"'<>]+$/i.test(target)) return store.put(LINK, mailLink(target, label));
    if (/^#[A-Za-z0-9._-]+$/.test(target)) return store.put(LINK, anchorLink(target, label));
    if (isRelativePath(target)) return store.put(LINK, fileLink(target, label));
    return whole;
  });
  text = references(text, store);
  if (options.mentions) {
    text = text.replace(
      new RegExp(`${BEFORE}@([A-Za-z0-9\\uAC00-\\uD7A3._-]+)`, "g"),
      (_, pre: string, name: string) => `${pre}<span class="mention">@${name}</span>`,
    );
  }
  for (const mark of [LINK, TAG, CODE, IMAGE, ESCAPED]) text = store.restore(mark, text);
  return text;
}

// The builders escape again, so the already-escaped Markdown text is taken back first.
function unescape(text: string): string {
  return text.replace(/&(amp|lt|gt|quot);/g, (_, name: string) =>
    name === "amp" ? "&" : name === "lt" ? "<" : name === "gt" ? ">" : '"',
  );
}
