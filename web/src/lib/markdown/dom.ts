// What screens do with rendered Markdown once it is in the page: load local images
// through the desktop program, find the reference a click landed on, and name
// mission references.

const KINDS = new Set(["doc", "issue", "mail", "crm", "cal", "mission"]);

export interface Reference {
  kind: string;
  id: string;
}

export function parseReference(target: EventTarget | null): Reference | null {
  if (!(target instanceof Element)) return null;
  const button = target.closest(".md-ref");
  if (!button) return null;
  const kind = button.getAttribute("data-ref-kind") ?? "";
  const id = button.getAttribute("data-ref-id") ?? "";
  if (!KINDS.has(kind) || id === "") return null;
  return { kind, id };
}

// Returns the clean-up: every object URL made is revoked and late answers are ignored.
export function loadLocalImages(element: Element, load: (path: string) => Promise<string>): () => void {
  const made: string[] = [];
  let live = true;
  const take = (url: string) => {
    if (!live) {
      URL.revokeObjectURL(url);
      return false;
    }
    made.push(url);
    return true;
  };
  for (const source of Array.from(element.querySelectorAll("source[data-mac-srcset]"))) {
    const path = source.getAttribute("data-mac-srcset") ?? "";
    load(path).then(
      (url) => {
        if (take(url)) source.setAttribute("srcset", url);
      },
      () => {
        if (live) source.remove();
      },
    );
  }
  for (const image of Array.from(element.querySelectorAll("img[data-mac-path]"))) {
    const path = image.getAttribute("data-mac-path") ?? "";
    load(path).then(
      (url) => {
        if (take(url)) image.setAttribute("src", url);
      },
      () => {
        if (!live) return;
        const missing = image.ownerDocument.createElement("span");
        missing.className = image.closest(".carousel-slide") ? "carousel-missing" : "image-missing";
        missing.textContent = image.getAttribute("alt") || path;
        image.replaceWith(missing);
      },
    );
  }
  return () => {
    live = false;
    for (const url of made.splice(0)) URL.revokeObjectURL(url);
  };
}

export interface MissionLabel {
  id: number | string;
  ticket?: string | null;
  title?: string | null;
}

export function labelMissionRefs(
  element: Element,
  missions: MissionLabel[],
  fallback: (id: string) => string,
): number {
  const byId = new Map(missions.map((m) => [String(m.id), m]));
  let visited = 0;
  for (const button of Array.from(element.querySelectorAll('.md-ref[data-ref-kind="mission"]'))) {
    visited++;
    const id = button.getAttribute("data-ref-id") ?? "";
    const mission = byId.get(id);
    button.textContent = mission?.ticket || mission?.title || fallback(id);
    if (mission?.title) button.setAttribute("title", mission.title);
  }
  return visited;
}
