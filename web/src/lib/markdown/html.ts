// The few HTML tags documents may carry, each rebuilt from checked attributes: the
// original tag never reaches the page.
import { MARKS, escapeHtml, isLocalSource, isRelativePath, isWebAddress } from "./escape";

// Values are read as a browser reads them as far as the basic entities go ("&amp;" in a
// badge's address is "&"); every value is escaped again wherever it is written out.
const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", "#39": "'" };

export function readAttributes(text: string): Map<string, string> {
  const attrs = new Map<string, string>();
  const re = /([^\s=/>"']+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    const name = m[1].toLowerCase();
    const value = (m[2] ?? m[3] ?? m[4] ?? "").replace(/&(amp|lt|gt|quot|apos|#39);/g, (_, e: string) => ENTITIES[e]);
    if (!attrs.has(name)) attrs.set(name, value);
  }
  return attrs;
}

const SIZE = /^\d{1,4}(%|px)?$/;

// A local file is loaded later through the desktop program.
export function localImage(path: string, alt: string, extra = ""): string {
  return `<img class="markdown-image" data-mac-path="${escapeHtml(path)}" alt="${escapeHtml(alt)}"${extra} loading="lazy">`;
}

export function webImage(src: string, alt: string, extra = ""): string {
  return `<img class="markdown-image" src="${escapeHtml(src)}" alt="${escapeHtml(alt)}"${extra} loading="lazy">`;
}

// An <img> tag: its image, or only its alt text when the source is refused.
export function checkedImage(tagBody: string): { html: string; image: boolean } {
  const attrs = readAttributes(tagBody);
  const src = attrs.get("src") ?? "";
  const alt = attrs.get("alt") ?? "";
  if (src && !MARKS.test(src)) {
    if (isWebAddress(src)) {
      let extra = "";
      for (const key of ["width", "height"]) {
        const value = attrs.get(key);
        if (value !== undefined && SIZE.test(value)) extra += ` ${key}="${value}"`;
      }
      return { html: webImage(src, alt, extra), image: true };
    }
    if (isLocalSource(src)) return { html: localImage(src, alt), image: true };
  }
  return { html: escapeHtml(alt), image: false };
}

// The builders take the address escaped already, and `extra` as finished attributes.
export function webLink(href: string, label: string, extra = ""): string {
  return `<a href="${href}"${extra} target="_blank" rel="noopener noreferrer">${label}</a>`;
}

// A mail address link; the shell opens the composer on it.
export function mailLink(href: string, label: string, extra = ""): string {
  return `<a class="md-mailto" href="${href}"${extra}>${label}</a>`;
}

export function anchorLink(href: string, label: string, extra = ""): string {
  return `<a class="md-anchor" href="${href}"${extra}>${label}</a>`;
}

export function fileLink(path: string, label: string, extra = ""): string {
  return `<a class="md-file-link" href="#" data-file-path="${path}"${extra}>${label}</a>`;
}

// An <a> tag keeps only its href; what it holds is the finished HTML of its content.
export function checkedLink(tagBody: string, label: string): string {
  const href = readAttributes(tagBody).get("href") ?? "";
  if (!href || MARKS.test(href)) return label;
  if (isWebAddress(href) && !/\s/.test(href)) return webLink(escapeHtml(href), label);
  if (/^#[A-Za-z0-9][A-Za-z0-9._-]*$/.test(href)) return anchorLink(href, label);
  if (isRelativePath(href)) return fileLink(escapeHtml(href), label);
  return label;
}

// A <picture> block keeps the sources that pick by colour scheme, then its image.
export function checkedPicture(block: string): string {
  const sources: string[] = [];
  for (const m of block.matchAll(/<source\b([^>]*)>/gi)) {
    const attrs = readAttributes(m[1]);
    const media = attrs.get("media") ?? "";
    const srcset = attrs.get("srcset") ?? "";
    if (!/^\(\s*prefers-color-scheme\s*:\s*(dark|light)\s*\)$/i.test(media.trim())) continue;
    if (!srcset || MARKS.test(srcset)) continue;
    const medium = escapeHtml(media.trim());
    if (isWebAddress(srcset) && !/\s/.test(srcset))
      sources.push(`<source media="${medium}" srcset="${escapeHtml(srcset)}">`);
    else if (isLocalSource(srcset)) sources.push(`<source media="${medium}" data-mac-srcset="${escapeHtml(srcset)}">`);
  }
  const tag = /<img\b([^>]*)>/i.exec(block);
  const image = tag ? checkedImage(tag[1]) : { html: "", image: false };
  if (sources.length === 0) return image.image ? image.html : `<p>${image.html}</p>`;
  return `<picture>${sources.join("")}${image.image ? image.html : ""}</picture>`;
}
