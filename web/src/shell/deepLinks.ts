// Links the desktop program routes to the page: bot links come back as their outcome,
// template links as the address to import. Once both are heard the page says it is
// ready, and the desktop program hands over the links it held back.
import { useEffect, useRef, useState } from "react";
import { inMainWindow, subscribe } from "../api";
import { invokeCommand } from "../api/framework";
import { sentence } from "../lib/vocab/sentence";
import { frame } from "../api/frame";
import type { Words } from "../i18n";

export const NOTICE_MS = 5000;

export interface BotLinkResult {
  ok?: unknown;
  action?: unknown;
  outcome?: { bot?: unknown; project?: unknown } | null;
  error?: unknown;
}

/** The notice text of a bot link's outcome. */
export function botLinkNotice(result: BotLinkResult, words: Words): string {
  if (result.ok === true) return `brindlemor://bot/${typeof result.action === "string" && result.action ? result.action : "bot"} OK`;
  return typeof result.error === "string" && result.error ? result.error : words.deepLinkRefused;
}

export interface DeepLinkHandlers {
  // A bot link that opened a bot: its project and name.
  openBot(project: string | null, bot: string): void;
  // A template link's address; absent while no template sheet exists.
  openTemplate?: (url: string) => void;
  // A mailto link the desktop program handed over, as text.
  openMailto?: (link: string) => void;
}

export function useDeepLinks(words: Words, handlers: DeepLinkHandlers): string | null {
  const [notice, setNotice] = useState<{ text: string; n: number } | null>(null);
  const latest = useRef({ words, handlers });
  latest.current = { words, handlers };

  useEffect(() => {
    if (!inMainWindow()) return;
    let live = true;
    const bot = subscribe("bot-link-result", (payload) => {
      const result = (payload ?? {}) as BotLinkResult;
      const outcome = result.outcome && typeof result.outcome === "object" ? result.outcome : {};
      if (result.ok === true && result.action === "open" && typeof outcome.bot === "string" && outcome.bot) {
        latest.current.handlers.openBot(typeof outcome.project === "string" ? outcome.project : null, outcome.bot);
      }
      const text = botLinkNotice(result, latest.current.words);
      console.info(`[deeplink] bot link ${result.ok === true ? "done" : "refused"}: ${text}`);
      setNotice((n) => ({ text, n: (n?.n ?? 0) + 1 }));
    });
    const template = subscribe("template-link-open", (payload) => {
      const url = payload && typeof payload === "object" && !Array.isArray(payload) ? payload.url : null;
      if (typeof url !== "string" || url === "") return;
      const open = latest.current.handlers.openTemplate;
      if (open) open(url);
      else console.info("[deeplink] a template link came, but this window has no template sheet to open it in");
    });
    const mail = subscribe("mail-compose", (payload) => {
      if (typeof payload === "string" && payload !== "") latest.current.handlers.openMailto?.(payload);
    });
    // A held mailto link must find its listener, so the page is ready only after it too.
    const mailHeard = mail.then(
      () => undefined,
      (err: unknown) => console.info(`[mail] mailto links from the app not heard: ${String(err)}`),
    );
    Promise.all([bot, template, mailHeard]).then(
      () => {
        if (live) void frame.deeplinkReady().catch((err: unknown) => console.info(`[deeplink] ready not sent: ${String(err)}`));
      },
      (err: unknown) => console.info(`[deeplink] links from the app not heard: ${String(err)}`),
    );
    return () => {
      live = false;
      for (const off of [bot, template, mail]) void off.then((stop) => stop(), () => undefined);
    };
  }, []);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  return notice?.text ?? null;
}

/** Opens a web address in the default browser, or in a new window when the desktop program cannot. */
export function openLinkOutside(url: string): Promise<void> {
  return invokeCommand("browser_open_external", { url }).then(
    () => console.info("[terminal] link opened in default browser"),
    (err: unknown) => {
      console.info(`[terminal] link could not open via browserOpenExternal, falling back to window.open: ${sentence(err)}`);
      window.open(url, "_blank", "noopener,noreferrer");
    },
  );
}

// Web links clicked in a terminal come as `brindlemor-open-link`; only http and https leave the app.
export function useOpenLinks(): void {
  useEffect(() => {
    const open = (e: Event) => {
      const url = (e as CustomEvent).detail;
      if (typeof url !== "string" || !/^https?:\/\//i.test(url)) return;
      void openLinkOutside(url);
    };
    window.addEventListener("brindlemor-open-link", open);
    return () => window.removeEventListener("brindlemor-open-link", open);
  }, []);
}
