// Escaping and the small address tests shared by the Markdown renderer and the
// diagram drawing.

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : c === ">" ? "&gt;" : "&quot;"));
}

// U+0000..U+0004 never pass into an address: the renderer drops them from its text
// first, and tags carrying them are refused.
export const MARKS = /[\u0000-\u0004]/;

export function isWebAddress(src: string): boolean {
  return /^https?:\/\//i.test(src);
}

// A source that is not a web address counts as a local file when it says so, starts
// with a drive letter, or has no colon at all (so no other scheme can sneak in).
export function isLocalSource(src: string): boolean {
  if (src === "" || isWebAddress(src)) return false;
  return /^file:/i.test(src) || /^[A-Za-z]:[\\/]/.test(src) || !src.includes(":");
}

// A relative path the desk can open: no scheme, not protocol-relative or an anchor,
// and nothing that could close the attribute it is written into.
export function isRelativePath(target: string): boolean {
  if (target === "" || target.startsWith("//") || target.startsWith("#")) return false;
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(target)) return false;
  return !/[\s"'<>`]/.test(target) && !target.includes("&quot;");
}

// A link address as a URL: characters that may not stand in one are percent-encoded
// (UTF-8), escapes already there are kept.
export function encodeUrl(url: string): string {
  let out = "";
  for (let i = 0; i < url.length; i++) {
    const c = url[i];
    if (c === "%" && /^[0-9a-fA-F]{2}$/.test(url.slice(i + 1, i + 3))) {
      out += url.slice(i, i + 3);
      i += 2;
    } else if (/[A-Za-z0-9;/?:@&=+$,\-_.!~*'()#]/.test(c)) out += c;
    else {
      const code = url.codePointAt(i)!;
      if (code > 0xffff) {
        out += encodeURIComponent(String.fromCodePoint(code));
        i++;
      } else if (code >= 0xd800 && code <= 0xdfff) out += "%EF%BF%BD";
      else out += encodeURIComponent(c);
    }
  }
  return out;
}
