// A "carousel" block: one image per slide, stepped through with radio inputs and
// labels so it works without any script.
import { escapeHtml, isLocalSource, isWebAddress } from "./escape";
import { localImage, webImage } from "./html";

let carousels = 0;

const SLIDE_BREAK = /^\s*<!--\s*slide\s*-->\s*$/i;
const SLIDE = /^!\[([^\]]*)\]\(([^)\s]+)(?:\s+(?:"[^"]*"|'[^']*'))?\)$/;

interface Slide {
  alt: string;
  src: string;
}

function slides(body: string): Slide[] | null {
  const parts: string[][] = [[]];
  for (const line of body.split("\n")) {
    if (SLIDE_BREAK.test(line)) parts.push([]);
    else parts[parts.length - 1].push(line);
  }
  const found: Slide[] = [];
  for (const part of parts) {
    const m = SLIDE.exec(part.join("\n").trim());
    if (!m || /[\u0000-\u0004]/.test(m[2])) return null;
    if (!isWebAddress(m[2]) && !isLocalSource(m[2])) return null;
    found.push({ alt: m[1], src: m[2] });
  }
  return found.length > 0 ? found : null;
}

export function carouselBlock(body: string): string | null {
  const list = slides(body);
  if (!list) return null;
  const name = `carousel-${++carousels}`;
  const count = list.length;
  const id = (i: number) => `${name}-${i}`;
  const step = (to: number, label: string, arrow: string) =>
    to < 0 || to >= count
      ? `<span class="carousel-step" aria-disabled="true" aria-label="${label}">${arrow}</span>`
      : `<label class="carousel-step" for="${id(to)}" aria-label="${label}">${arrow}</label>`;
  const parts = list.map((slide, i) => {
    const image = isWebAddress(slide.src) ? webImage(slide.src, slide.alt) : localImage(slide.src, slide.alt);
    const position = `${i + 1} / ${count}`;
    return (
      `<input type="radio" class="carousel-pick" name="${name}" id="${id(i)}" hidden${i === 0 ? " checked" : ""}>` +
      `<figure class="carousel-slide" aria-label="${position}">${image}<figcaption>` +
      `${step(i - 1, "Previous slide", "‹")}<span class="carousel-count">${position}</span>` +
      `${step(i + 1, "Next slide", "›")}<span class="carousel-alt">${escapeHtml(slide.alt)}</span>` +
      `</figcaption></figure>`
    );
  });
  return `<div class="carousel" role="group" aria-roledescription="carousel">${parts.join("")}</div>`;
}
