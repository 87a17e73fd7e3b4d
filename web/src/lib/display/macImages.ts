// Local images of a project's rendered document: loaded through the desktop program
// once the html is in the element, released when the html, project or element goes.
import { useEffect, useRef, type RefObject } from "react";
import { projectImage } from "../../api/docs";
import { loadLocalImages } from "../markdown/dom";

const LOCAL = /data-mac-(path|srcset)/;

export function useMacImages<T extends HTMLElement = HTMLDivElement>(project: string, html: string): RefObject<T | null> {
  const ref = useRef<T>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element || !LOCAL.test(html)) return;
    return loadLocalImages(element, (path) => projectImage(project, path));
  }, [project, html]);
  return ref;
}
