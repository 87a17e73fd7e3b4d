// Code chunks load on first use, after the style sheets they need; each style
// sheet is requested at most once per page, and again only after it failed.
import { createElement, useReducer, useEffect, type ComponentType } from "react";
import { joinPageCommands } from "../api";

const sheets = new Map<string, Promise<void>>();

export function loadStyleSheet(file: string): Promise<void> {
  const cached = sheets.get(file);
  if (cached) return cached;
  const loading = new Promise<void>((resolve, reject) => {
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = `/${file}`;
    link.addEventListener("load", () => resolve());
    link.addEventListener("error", () => {
      sheets.delete(file);
      link.remove();
      reject(new Error(`${file} could not be loaded`));
    });
    document.head.appendChild(link);
  });
  sheets.set(file, loading);
  return loading;
}

export function loadChunk<T>(loader: () => Promise<T>, styleSheets: readonly string[] = []): Promise<T> {
  const css = styleSheets.filter((file) => file.endsWith(".css"));
  return Promise.all(css.map(loadStyleSheet)).then(() => loader());
}

/** The style sheets every page screen shares: cards, page heads, pages. */
export const PAGE_STYLE_SHEETS = ["card.css", "page-head.css", "pages.css"] as const;

/** page: waits for the shared page sheets and the pages' commands; part: for the commands; plain: the chunk only. */
export type ScreenForm = "page" | "part" | "plain";

type Props = Record<string, unknown>;

export function lazyScreen<P extends Props>(
  name: string,
  loader: () => Promise<ComponentType<P>>,
  form: ScreenForm,
  styleSheets: readonly string[] = [],
): ComponentType<P> {
  let component: ComponentType<P> | null = null;
  let failure: unknown = null;
  let loading: Promise<void> | null = null;
  const waiting = new Set<() => void>();

  const start = () => {
    const sheetsNeeded = form === "page" ? [...PAGE_STYLE_SHEETS, ...styleSheets] : styleSheets;
    const parts: Promise<unknown>[] = [loadChunk(loader, sheetsNeeded)];
    if (form !== "plain") parts.push(joinPageCommands());
    loading = Promise.all(parts).then(
      ([loaded]) => {
        component = loaded as ComponentType<P>;
        if (form !== "plain") console.info(`[pages] ${name} loaded`);
      },
      (err: unknown) => {
        failure = err;
        if (form !== "plain") console.info(`[pages] ${name} could not be loaded: ${String(err)}`);
      },
    );
    void loading.then(() => {
      for (const wake of [...waiting]) wake();
    });
  };

  function LazyScreen(props: P) {
    const [, rerender] = useReducer((n: number) => n + 1, 0);
    useEffect(() => {
      waiting.add(rerender);
      // The chunk may have arrived between this render and the effect: the wake-up
      // then found nobody waiting, so render again now.
      if (component || failure) rerender();
      return () => {
        waiting.delete(rerender);
      };
    }, []);
    if (component) return createElement(component, props);
    if (failure) {
      // Thrown to the nearest boundary (React renders once more on its own before
      // giving up), then forgotten, so that the render after that loads again.
      const err = failure;
      setTimeout(() => {
        if (failure === err) {
          failure = null;
          loading = null;
        }
      }, 0);
      throw err;
    }
    if (!loading) start();
    return null;
  }
  LazyScreen.displayName = `Lazy(${name})`;
  return LazyScreen;
}

export function resetStyleSheetsForTesting(): void {
  sheets.clear();
}
