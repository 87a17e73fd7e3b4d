// The command palette: what is typed is searched across the workspace and matched
// against the pages the window can open.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { workspaceSearch } from "../api/search";
import type { HqOrder } from "../api/hq";
import { api } from "../api";
import { botList, projectBots, projectBotsAfter, type Bot, type BotReach } from "../bots/botReach";
import { BotAvatar } from "../issue/BotAvatar";
import { Symbol } from "../lib/symbols/Symbol";
import { sentence } from "../lib/vocab/sentence";
import { useWords } from "../i18n";
import "../i18n/searchTexts";
import "../i18n/workTexts";
import { useFocusTrap } from "../lib/hooks";
import type { PageName } from "../shell/pages";
import { botLine, botsFor, matchPages, type PageRow, type SearchHit } from "./palette";
import { SurfaceTutorial } from "../tutorial/SurfaceTutorial";
import "./search.css";
import { isComposing } from "../lib/keys";

export interface GlobalSearchProps {
  project: string | null;
  defaultProject: string | null;
  onSelect(hit: SearchHit): void;
  onOpenPage?: (page: PageName) => void;
  onClose(): void;
  /** Which pages and hits this window can open; the others are not offered. */
  canOpenPage(page: PageName): boolean;
  canOpenHit(hit: SearchHit): boolean;
  /** How an "@" line reaches the bots; without it an "@" line lists none. */
  bots?: PaletteBots;
  /** Gives the Zoderiz UD an order; without it the palette offers no order row. */
  giveOrder?: (text: string) => Promise<HqOrder>;
}

export interface PaletteBots extends BotReach {
  allBots(): Promise<unknown>;
}

const SEARCH_DELAY_MS = 100;
const SEARCH_LIMIT = 30;

const KIND_WORDS: Record<string, string> = {
  issue: "searchKindIssue",
  doc: "searchKindDoc",
  channel: "searchKindChannel",
  mission: "searchKindMission",
  workflow: "searchKindWorkflow",
  bot: "searchKindBot",
  event: "searchKindEvent",
  crm: "searchKindCrm",
  mail: "searchKindMail",
};

export function GlobalSearch(props: GlobalSearchProps) {
  const { project, defaultProject, onSelect, onOpenPage, onClose, canOpenPage, canOpenHit, bots, giveOrder } = props;
  const words = useWords();
  const [text, setText] = useState("");
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [selected, setSelected] = useState(0);
  const [searching, setSearching] = useState(false);
  const counter = useRef(0);
  // The bots an "@" line chooses from: null until the list is known.
  const [botRows, setBotRows] = useState<Bot[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [feedback, setFeedback] = useState<{ ok: boolean; text: string } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  useFocusTrap(box, true);

  useEffect(() => {
    input.current?.focus();
  }, []);

  // Every change takes the next number; only the answer of the latest search is shown.
  useEffect(() => {
    const trimmed = text.trim();
    const mine = ++counter.current;
    if (trimmed === "" || trimmed.startsWith("@")) {
      setHits([]);
      setSelected(0);
      setSearching(false);
      return;
    }
    setSearching(true);
    const timer = setTimeout(() => {
      workspaceSearch(project, trimmed, SEARCH_LIMIT).then(
        (found) => {
          if (mine !== counter.current) return;
          setHits(Array.isArray(found) ? found : []);
          setSelected(0);
          setSearching(false);
        },
        () => {
          if (mine !== counter.current) return;
          setHits([]);
          setSearching(false);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text, project]);

  // Escape closes the palette wherever the focus is.
  useEffect(() => {
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || isComposing(e) || e.defaultPrevented) return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener("keydown", escape);
    return () => window.removeEventListener("keydown", escape);
  }, [onClose]);

  const line = botLine(text);
  const atLine = line !== null;

  // With a project in scope its cached bot list, refreshed when its bots change; without
  // one every bot, asked again each time the input becomes an "@" line.
  useEffect(() => {
    if (!atLine || !bots) return;
    let live = true;
    const take = (list: Bot[]) => live && setBotRows(list);
    if (project) {
      const read = () => void projectBots(bots, project).then(take);
      read();
      const off = api.onHubChange((change) => {
        if (change.project === project && change.areas.includes("bots")) void projectBotsAfter(bots, project, change).then(take);
      });
      return () => {
        live = false;
        void off.then((stop) => stop(), () => undefined);
      };
    }
    bots.allBots().then((answer) => take(botList(answer)), () => take([]));
    return () => {
      live = false;
    };
  }, [atLine, bots, project]);

  const chosenBots = line && botRows ? botsFor(botRows, line) : [];
  const pages: PageRow[] = atLine || !onOpenPage ? [] : matchPages(text, project !== null).filter((p) => canOpenPage(p.id));
  const shownHits = hits.filter(canOpenHit);
  const blank = text.trim() === "";
  // The last row: the typed words as an order for the Zoderiz UD.
  const orderRow = !atLine && !blank && giveOrder !== undefined;
  const orderIndex = pages.length + shownHits.length;
  const rowCount = atLine ? chosenBots.length : orderIndex + (orderRow ? 1 : 0);

  const openPage = (row: PageRow) => {
    console.info(`[search] opened page ${row.id}`);
    onOpenPage?.(row.id);
    onClose();
  };
  const openHit = (hit: SearchHit) => {
    console.info(`[search] opened ${hit.kind}:${hit.id}`);
    onSelect(hit);
    onClose();
  };

  const askBot = (bot: Bot) => {
    if (!line || !bots || busy) return;
    const target = project ?? bot.owner ?? defaultProject;
    if (!target) return;
    if (line.request === "") {
      setText(`@${bot.name} `);
      setFeedback(null);
      input.current?.focus();
      console.info(`[search] @${bot.name} written in for a request`);
      return;
    }
    setBusy(true);
    const request = line.request;
    bots.askBot(target, bot.name, request, null, null).then(
      () => {
        setFeedback({ ok: true, text: words.botHanded(bot.name) });
        setText("");
        console.info(`[search] request (${request.length} chars) handed to ${bot.name} in ${target}`);
        setBusy(false);
      },
      (err: unknown) => {
        setFeedback({ ok: false, text: sentence(err) });
        console.warn(`[search] request not handed to ${bot.name}: ${sentence(err)}`);
        setBusy(false);
      },
    );
  };

  const order = () => {
    const trimmed = text.trim();
    if (!giveOrder || busy || trimmed === "") return;
    setBusy(true);
    giveOrder(trimmed).then(
      (given) => {
        setFeedback({ ok: true, text: given.line ? given.line : word("searchThinking") });
        setText("");
        console.info(
          `[search] order (${trimmed.length} chars) given to the Zoderiz UD: order ${given.id}, ${given.routes?.length ?? 0} mission(s)`,
        );
        setBusy(false);
      },
      (err: unknown) => {
        setFeedback({ ok: false, text: words.searchOrderFailed(sentence(err)) });
        console.warn(`[search] order not given: ${sentence(err)}`);
        setBusy(false);
      },
    );
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.defaultPrevented || isComposing(e)) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (rowCount === 0) return setSelected(0);
      const step = e.key === "ArrowDown" ? 1 : -1;
      setSelected((s) => (s + step + rowCount) % rowCount);
      return;
    }
    if (e.key === "Enter" && !e.altKey && orderRow && (e.ctrlKey || e.metaKey || selected === orderIndex)) {
      e.preventDefault();
      order();
      return;
    }
    if (e.key === "Enter" && !e.altKey && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      if (atLine) {
        const bot = chosenBots[selected] ?? chosenBots[0];
        if (bot) askBot(bot);
      } else if (selected < pages.length) {
        if (pages[selected]) openPage(pages[selected]);
      } else if (shownHits[selected - pages.length]) {
        openHit(shownHits[selected - pages.length]);
      }
    }
  };

  const word = (key: string) => String(words[key] ?? key);
  const label = (row: PageRow) => (words.language === "ko" ? row.korean : row.english);

  return (
    <div
      className="global-search-backdrop"
      data-testid="global-search"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="global-search" role="dialog" aria-modal="true" aria-label={word("searchLabel")} ref={box}>
        <SurfaceTutorial feature="search" pane="center" takeTurn />
        <input
          data-tutorial="search.1"
          ref={input}
          className="global-search-input"
          type="text"
          value={text}
          aria-label={word("searchLabel")}
          placeholder={word("searchPlaceholder")}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="global-search-rows" role="listbox" aria-label={word("searchLabel")}>
          {searching && <div className="global-search-note">{word("searchSearching")}</div>}
          {!atLine && !searching && !blank && pages.length + shownHits.length === 0 && (
            <div className="global-search-note">{word("searchNothing")}</div>
          )}
          {atLine && botRows !== null && botRows.length === 0 && (
            <div className="global-search-note">{words.botNone}</div>
          )}
          {atLine && botRows !== null && botRows.length > 0 && chosenBots.length === 0 && (
            <div className="global-search-note">{word("searchNoBots")}</div>
          )}
          {atLine &&
            chosenBots.map((bot, i) => (
              <button
                type="button"
                key={`bot-${bot.owner ?? ""}-${bot.name}`}
                role="option"
                aria-selected={selected === i}
                disabled={busy}
                title={bot.role}
                className={selected === i ? "global-search-row selected" : "global-search-row"}
                onMouseMove={() => setSelected(i)}
                onClick={() => askBot(bot)}
              >
                <BotAvatar name={bot.name} engine={bot.engine} />
                <span className="global-search-title">@{bot.name}</span>
                {bot.role && <span className="global-search-subtitle">{bot.role}</span>}
              </button>
            ))}
          {pages.map((row, i) => (
            <div
              key={`page-${row.id}`}
              role="option"
              aria-selected={selected === i}
              className={selected === i ? "global-search-row selected" : "global-search-row"}
              onMouseMove={() => setSelected(i)}
              onClick={() => openPage(row)}
            >
              <span className="global-search-kind">{word("searchPage")}</span>
              <span className="global-search-title">{label(row)}</span>
            </div>
          ))}
          {shownHits.map((hit, j) => {
            const i = pages.length + j;
            return (
              <div
                key={`${hit.kind}-${hit.project ?? ""}-${hit.id}`}
                role="option"
                aria-selected={selected === i}
                className={selected === i ? "global-search-row selected" : "global-search-row"}
                onMouseMove={() => setSelected(i)}
                onClick={() => openHit(hit)}
              >
                <span className="global-search-kind">{word(KIND_WORDS[hit.kind] ?? hit.kind)}</span>
                <span className="global-search-title">{hit.title}</span>
                <span className="global-search-subtitle">{hit.subtitle}</span>
              </div>
            );
          })}
          {orderRow && (
            <div
              key="order"
              role="option"
              aria-selected={selected === orderIndex}
              data-testid="global-search-order"
              data-tutorial="search.3"
              className={selected === orderIndex ? "global-search-row selected" : "global-search-row"}
              onMouseMove={() => setSelected(orderIndex)}
              onClick={order}
            >
              <Symbol name="alerts" />
              <span className="global-search-title">{words.searchOrder(text.trim())}</span>
              {busy ? <span className="global-search-spinner" aria-hidden="true" /> : <kbd className="global-search-keys">{word("searchOrderKeys")}</kbd>}
            </div>
          )}
        </div>
        {feedback && (
          <div role={feedback.ok ? "status" : "alert"} className={feedback.ok ? "global-search-feedback tone-green" : "global-search-feedback tone-red"}>
            {feedback.text}
          </div>
        )}
      </div>
    </div>
  );
}

export default GlobalSearch;
