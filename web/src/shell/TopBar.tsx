// The bar across the center: the open tabs in a row that scrolls sideways, their
// order, closing (asking first for a running agent), and the new-mission and new-tab
// buttons.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useDismiss } from "../lib/hooks";
import { AskBotButton } from "./AskBotButton";
import type { BotReach } from "../bots/botReach";
import { useWords } from "../i18n";
import { AgentTile, HelmetGlyph, Symbol } from "../lib/symbols";
import { ENGINES } from "../lib/vocab/agents";
import type { TabRecord } from "./tabs";

export interface TopBarProps {
  tabs: TabRecord[];
  selected: string | null;
  onOpen(key: string): void;
  onClose(key: string): void;
  onMove(key: string, target: string): void;
  onKeep(key: string): void;
  onNewSession?: (engine: string) => void;
  onNewMission?: () => void;
  shortcutOf(key: string): string | null;
  onOverlayChange?: (open: boolean) => void;
  project: string | null;
  children?: ReactNode;
  /** How the ask-a-bot popover reaches the bots; without it the bar has no such button. */
  bots?: BotReach;
  /** Raised by the shell's shortcut to open the ask-a-bot popover. */
  askBotSignal?: number;
  /** The reference key of the item in front, or none. */
  askBotReference?: string | null;
  /** How the ask-a-bot box names that reference to the user. */
  askBotReferenceLabel?: string | null;
}

/** The widest a tab may grow for the widest title's natural width. */
export function tabWidth(widestTitle: number): number {
  return Math.min(236, 176 + Math.max(0, Math.ceil((widestTitle + 86 - 180) / 20)) * 20);
}

const fadeName = (start: boolean, end: boolean) =>
  start && end ? "start and end" : start ? "start" : end ? "end" : "no edge";

/** Marks the edges the row is scrolled away from; gives the pair as a word. */
export function markTabEdges(row: HTMLElement): string {
  const overflow = row.scrollWidth - row.clientWidth;
  const offset = Math.abs(row.scrollLeft);
  let start = overflow > 1 && offset > 1;
  let end = overflow > 1 && offset < overflow - 1;
  if (getComputedStyle(row).direction === "rtl" && start !== end) [start, end] = [end, start];
  const before = fadeName(row.hasAttribute("data-fade-start"), row.hasAttribute("data-fade-end"));
  row.toggleAttribute("data-fade-start", start);
  row.toggleAttribute("data-fade-end", end);
  const now = fadeName(start, end);
  if (now !== before) console.info(`[tabs] tab row fades at ${now}`);
  return now;
}

/** Narrows an overflowing row so that no tab shown is cut, unless it reads right to left. */
export function wholeTabs(row: HTMLElement): void {
  const selected = row.querySelector<HTMLElement>('[aria-selected="true"]');
  selected?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  if (row.scrollWidth - row.clientWidth <= 1 || getComputedStyle(row).direction === "rtl") {
    row.removeAttribute("data-whole");
    return;
  }
  const tabs = Array.from(row.querySelectorAll<HTMLElement>(".tab"));
  const rowLeft = row.getBoundingClientRect().left;
  const boxes = tabs.map((t) => {
    const r = t.getBoundingClientRect();
    return { el: t, start: r.left - rowLeft + row.scrollLeft, end: r.right - rowLeft + row.scrollLeft };
  });
  let a = row.scrollLeft;
  let b = a + row.clientWidth;
  const firstIdx = boxes.findIndex((x) => x.end > a);
  if (firstIdx >= 0 && boxes[firstIdx].start < a - 0.5 && boxes[firstIdx].el !== selected && boxes[firstIdx + 1])
    a = boxes[firstIdx + 1].start;
  let lastIdx = -1;
  boxes.forEach((x, i) => {
    if (x.start < b) lastIdx = i;
  });
  if (lastIdx >= 0 && boxes[lastIdx].end > b + 0.5 && boxes[lastIdx].el !== selected && lastIdx > 0)
    b = boxes[lastIdx - 1].end;
  if (b - a < row.clientWidth - 0.5 && b > a) {
    const width = Math.ceil(b - a);
    row.style.maxWidth = `${width}px`;
    row.scrollLeft = a;
    row.setAttribute("data-whole", "");
    console.info(`[tabs] tab row narrowed to ${width}px so every tab shown is whole`);
  } else {
    row.removeAttribute("data-whole");
  }
}

/** Where a popover opens under its anchor, kept inside the window (or the bar). */
export function popoverPlace(
  anchor: { left: number; right: number; bottom: number; width: number; height: number } | null,
  width: number,
  windowWidth: number,
  rtl: boolean,
  bar?: { left: number; right: number; width: number } | null,
): { top: number; left: number } {
  if (!anchor || (anchor.width === 0 && anchor.height === 0)) return { top: 44, left: 8 };
  const top = Math.round(anchor.bottom + 6);
  let left = Math.round(rtl ? anchor.right - width : anchor.left);
  let lo = 8;
  let hi = windowWidth - 8 - width;
  if (bar && bar.left >= 8 && bar.right <= windowWidth - 8 && bar.width >= width) {
    lo = bar.left;
    hi = bar.right - width;
  }
  left = Math.max(lo, Math.min(left, hi));
  return { top, left: Math.max(lo, left) };
}

function TabGlyph({ tab }: { tab: TabRecord }) {
  if (tab.symbol === "alerts") return <HelmetGlyph className="tab-glyph" />;
  if (tab.agent) return <span className="tab-glyph"><AgentTile kind={tab.agent} size={14} /></span>;
  return <span className="tab-glyph"><Symbol name={tab.symbol || "sessions"} /></span>;
}

export function TopBar(props: TopBarProps) {
  const { tabs, selected, onOpen, onClose, onMove, onKeep, shortcutOf, onOverlayChange, project } = props;
  const words = useWords();
  const row = useRef<HTMLDivElement>(null);
  const [asking, setAsking] = useState<string | null>(null);
  const [menu, setMenu] = useState(false);
  const [dropOn, setDropOn] = useState<string | null>(null);
  const [questionAt, setQuestionAt] = useState<{ top: number; left: number }>({ top: 44, left: 8 });
  const [menuAt, setMenuAt] = useState<{ top: number; left: number }>({ top: 44, left: 8 });
  const [askOpen, setAskOpen] = useState(false);

  // Layout pass whenever the titles or the selection change.
  const titles = tabs.map((t) => t.title).join("\n");
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    el.style.maxWidth = "";
    const widest = Math.max(0, ...Array.from(el.querySelectorAll<HTMLElement>(".tab-title")).map((t) => t.scrollWidth));
    el.style.setProperty("--tab", `${tabWidth(widest)}px`);
    if (el.scrollWidth - el.clientWidth > 1)
      console.info(`[tabs] ${tabs.length} tabs pass the bar's ${el.clientWidth}px: the row scrolls sideways`);
    wholeTabs(el);
    markTabEdges(el);
  }, [titles, selected, tabs.length]);

  useEffect(() => {
    const el = row.current;
    if (!el) return;
    const resize = () => {
      el.style.maxWidth = "";
      wholeTabs(el);
      markTabEdges(el);
    };
    window.addEventListener("resize", resize);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => markTabEdges(el)) : null;
    observer?.observe(el);
    return () => {
      window.removeEventListener("resize", resize);
      observer?.disconnect();
    };
  }, []);

  useEffect(() => {
    onOverlayChange?.(asking !== null || menu || askOpen);
  }, [asking, menu, askOpen, onOverlayChange]);
  useEffect(() => () => onOverlayChange?.(false), [onOverlayChange]);

  // Escape and a press outside close the question and the menu.
  useDismiss(
    !!asking || menu,
    (t) => !!t?.closest?.(".bar-popover") || (!!asking && !!t?.closest?.(`[data-close-for="${CSS.escape(asking)}"]`)),
    () => {
      setAsking(null);
      setMenu(false);
    },
  );

  // Another project closes what the bar had open.
  useEffect(() => {
    setAsking(null);
    setMenu(false);
  }, [project]);

  const askingTab = tabs.find((t) => t.key === asking) ?? null;

  const close = (tab: TabRecord, button: HTMLElement) => {
    if (tab.kind === "session" && !tab.asleep && !tab.workflow) {
      if (asking === tab.key) return setAsking(null);
      console.info(`[tabs] asking confirmation to end ${tab.key}`);
      const r = button.getBoundingClientRect();
      setQuestionAt(popoverPlace(r, 260, window.innerWidth, document.dir === "rtl"));
      setAsking(tab.key);
      return;
    }
    onClose(tab.key);
  };

  return (
    <header className="top-bar" data-drag-region="" data-testid="top-bar">
      <div
        ref={row}
        className="tab-row"
        role="tablist"
        data-drag-region=""
        data-empty={tabs.length === 0 ? "" : undefined}
        onScroll={(e) => markTabEdges(e.currentTarget)}
        onWheel={(e) => {
          const el = e.currentTarget;
          if (el.scrollWidth - el.clientWidth > 1 && Math.abs(e.deltaY) > Math.abs(e.deltaX)) el.scrollLeft += e.deltaY;
        }}
      >
        {tabs.map((tab, i) => {
          const shortcut = shortcutOf(tab.key);
          const tip = [tab.title, tab.hint && tab.hint !== tab.title ? tab.hint : null, shortcut].filter(Boolean).join(", ");
          return (
            <div
              key={tab.key}
              className="tab"
              role="tab"
              tabIndex={tab.key === selected ? 0 : -1}
              aria-selected={tab.key === selected ? "true" : "false"}
              aria-label={tab.title}
              data-tip={tip}
              draggable
              data-tab-key={tab.key}
              data-preview={tab.preview ? "" : undefined}
              data-asleep={tab.asleep ? "" : undefined}
              data-drop={dropOn === tab.key ? "" : undefined}
              onClick={(e) => {
                if ((e.target as Element).closest(".tab-close")) return;
                console.info(`[tabs] ${tab.key} opened`);
                setAsking(null);
                onOpen(tab.key);
              }}
              onDoubleClick={() => tab.preview && onKeep(tab.key)}
              onKeyDown={(e) => {
                if ((e.key === "Enter" || e.key === " ") && e.target === e.currentTarget) {
                  e.preventDefault();
                  onOpen(tab.key);
                  return;
                }
                if (!(e.metaKey || e.ctrlKey) || !e.shiftKey || e.altKey) return;
                if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
                const neighbour = tabs[i + (e.key === "ArrowRight" ? 1 : -1)];
                if (!neighbour) return;
                e.preventDefault();
                onMove(tab.key, neighbour.key);
              }}
              onDragStart={(e) => {
                e.dataTransfer.setData("text/plain", tab.key);
                e.dataTransfer.effectAllowed = "move";
                if (tab.preview) onKeep(tab.key);
              }}
              onDragOver={(e) => {
                if (!e.dataTransfer.types.includes("text/plain")) return;
                e.preventDefault();
                setDropOn(tab.key);
              }}
              onDragLeave={() => setDropOn((d) => (d === tab.key ? null : d))}
              onDrop={(e) => {
                e.preventDefault();
                setDropOn(null);
                const dragged = e.dataTransfer.getData("text/plain");
                if (dragged && dragged !== tab.key) onMove(dragged, tab.key);
              }}
            >
              {tab.closable ? (
                <button
                  type="button"
                  className="tab-close"
                  data-close-for={tab.key}
                  aria-label={tab.kind === "session" ? words.endSession : words.closeTab}
                  data-tip={tab.kind === "session" ? words.endSession : words.closeTab}
                  onClick={(e) => {
                    e.stopPropagation();
                    close(tab, e.currentTarget);
                  }}
                >
                  ×
                </button>
              ) : null}
              <TabGlyph tab={tab} />
              <span className="tab-title">{tab.title}</span>
            </div>
          );
        })}
      </div>
      <div className="bar-actions">
        {props.onNewMission || props.onNewSession ? (
          <button
            type="button"
            className="bar-button"
            aria-label={words.add}
            title={words.startNewMission}
            data-testid="bar-new-mission"
            onClick={() => (props.onNewMission ? props.onNewMission() : props.onNewSession?.("claude"))}
          >
            +
          </button>
        ) : null}
        <button
          type="button"
          className="bar-button"
          aria-label={words.newTab}
          title={words.openNewTabMenu}
          data-tutorial="sessions.1"
          disabled={!props.onNewSession}
          aria-haspopup="menu"
          aria-expanded={menu}
          onClick={(e) => {
            if (!menu) {
              console.info("[tabs] new session menu opened");
              const bar = e.currentTarget.closest(".top-bar")?.getBoundingClientRect() ?? null;
              setMenuAt(popoverPlace(e.currentTarget.getBoundingClientRect(), 195, window.innerWidth, document.dir === "rtl", bar));
            }
            setMenu(!menu);
          }}
        >
          ⌄
        </button>
        {project && props.bots && (
          <AskBotButton project={project} reach={props.bots} signal={props.askBotSignal ?? 0} onOpenChange={setAskOpen} reference={props.askBotReference ?? null} referenceLabel={props.askBotReferenceLabel ?? null} />
        )}
        {props.children}
      </div>
      {menu && props.onNewSession ? (
        <div className="bar-popover new-tab-menu" role="menu" aria-label={words.newTab} style={{ top: menuAt.top, left: menuAt.left }}>
          <button
            type="button"
            role="menuitem"
            data-engine="shell"
            onClick={() => {
              setMenu(false);
              console.info("[tabs] new shell session picked");
              props.onNewSession?.("shell");
            }}
          >
            <span className="tab-glyph"><Symbol name="sessions" /></span>
            <span className="menu-name">{words.terminal}</span>
          </button>
          {ENGINES.map((engine) => (
            <button
              key={engine.id}
              type="button"
              role="menuitem"
              data-engine={engine.id}
              onClick={() => {
                setMenu(false);
                console.info(`[tabs] new ${engine.id} session picked`);
                props.onNewSession?.(engine.id);
              }}
            >
              <AgentTile kind={engine.id} size={14} />
              <span className="menu-name">{engine.name}</span>
            </button>
          ))}
        </div>
      ) : null}
      {askingTab ? (
        <div
          className="bar-popover end-session"
          role="alertdialog"
          aria-label={words.endSessionAsk(askingTab.title)}
          style={{ top: questionAt.top, left: questionAt.left }}
        >
          <p className="end-session-ask">{words.endSessionAsk(askingTab.title)}</p>
          <p className="end-session-note">{words.endSessionNote}</p>
          <div className="end-session-buttons">
            <button type="button" onClick={() => setAsking(null)}>
              {words.cancel}
            </button>
            <button
              type="button"
              autoFocus
              onClick={() => {
                setAsking(null);
                onClose(askingTab.key);
              }}
            >
              {words.endSession}
            </button>
          </div>
        </div>
      ) : null}
    </header>
  );
}
