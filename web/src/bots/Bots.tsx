// The Bots page: the bots one project sees (or every project's), each as a card with its
// switches, ask box and guests, and the project's event bus below them.
import { useCallback, useEffect, useRef, useState } from "react";
import { allBots, botGuests, listBots, type Bot, type BotGuest } from "../api/bots";
import { useWords } from "../i18n";
import { BotCard } from "./BotCard";
import { actsOnItsOwn, filterBots, isWorkflowTrigger, type Filter } from "./botModel";
import { EventBusCard } from "./EventBusCard";
import "../i18n/botsTexts";
import "./bots.css";

export const REFRESH_MS = 3000;

export interface BotsProps {
  project: string | null;
  /** A bot to bring into view (its name in any letter case). */
  focusBot?: string | null;
}

// Keeps the shown objects where the answer equals them, so unchanged cards do not redraw.
function keepSame<T>(old: T[], next: T[], key: (item: T) => string): T[] {
  const byKey = new Map(old.map((item) => [key(item), item]));
  return next.map((item) => {
    const before = byKey.get(key(item));
    return before && JSON.stringify(before) === JSON.stringify(item) ? before : item;
  });
}

const botKey = (bot: Bot) => `${bot.everywhere ? "shared" : (bot.owner ?? "")}|${bot.name}`;

/** Reloads on a timer while the window is visible and focused, and when it comes back. */
function usePolling(reload: () => void) {
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(() => {
    const tick = () => {
      if (document.visibilityState === "visible" && document.hasFocus()) latest.current();
    };
    const timer = window.setInterval(tick, REFRESH_MS);
    const back = () => {
      if (document.visibilityState === "visible") latest.current();
    };
    document.addEventListener("visibilitychange", back);
    window.addEventListener("focus", back);
    return () => {
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", back);
      window.removeEventListener("focus", back);
    };
  }, []);
}

export function Bots({ project, focusBot = null }: BotsProps) {
  const words = useWords();
  const [bots, setBots] = useState<Bot[]>([]);
  const [guests, setGuests] = useState<Record<string, BotGuest[]>>({});
  const [error, setError] = useState("");
  const [filter, setFilter] = useState<Filter>("all");
  const sequence = useRef(0);

  const reload = useCallback(
    (shownError?: string) => {
      const mine = ++sequence.current;
      if (shownError) setError(shownError);
      (project ? listBots(project) : allBots()).then(
        (listed) => {
          if (mine !== sequence.current) return;
          const kept = listed.filter((b) => !isWorkflowTrigger(b));
          setBots((old) => keepSame(old, kept, botKey));
          if (!shownError) setError("");
          for (const bot of kept) {
            const owner = bot.owner ?? project;
            if (!owner) continue;
            botGuests(owner, bot.name).then(
              (list) => setGuests((old) => (JSON.stringify(old[bot.name]) === JSON.stringify(list) ? old : { ...old, [bot.name]: list })),
              () => undefined,
            );
          }
        },
        (err: unknown) => {
          if (mine === sequence.current) setError(String(err));
        },
      );
    },
    [project],
  );

  useEffect(() => {
    setBots([]);
    setGuests({});
    setError("");
    reload();
  }, [reload]);
  usePolling(reload);

  const counts: Record<Filter, number> = {
    all: bots.length,
    watching: filterBots(bots, "watching").length,
    workflow: filterBots(bots, "workflow").length,
    named: filterBots(bots, "named").length,
  };
  const shownFilter: Filter = filter === "workflow" && counts.workflow === 0 ? "all" : filter;
  const shown = filterBots(bots, shownFilter);
  const autonomous = bots.filter(actsOnItsOwn).length;
  const tabs: [Filter, string][] = [
    ["all", words.botsFilterAll],
    ["watching", words.botsFilterWatching],
    ["workflow", words.botsFilterWorkflow],
    ["named", words.botsFilterNamed],
  ];

  return (
    <div className="bots-page">
      <header className="bots-head">
        <h1>
          {words.botsTitle} <span className="bots-count">{bots.length}</span>
        </h1>
        <p className="bots-lead">{words.botsLead}</p>
        {bots.length > 0 && (
          <span className="bots-pill" data-testid="autonomous-pill">
            <span className={autonomous > 0 ? "bots-dot lit" : "bots-dot"} />
            {words.botsAutonomousWatch} {autonomous}/{bots.length}
          </span>
        )}
      </header>
      {error && (
        <p className="bots-error" role="alert">
          {error}
        </p>
      )}
      {bots.length > 0 && (
        <div className="bots-filters" role="tablist">
          {tabs
            .filter(([id]) => id !== "workflow" || counts.workflow > 0)
            .map(([id, label]) => (
              <button
                key={id}
                role="tab"
                aria-selected={shownFilter === id}
                className={shownFilter === id ? "bots-tab on" : "bots-tab"}
                onClick={() => setFilter(id)}
              >
                {label} <span className="bots-tab-count">{counts[id]}</span>
              </button>
            ))}
        </div>
      )}
      {bots.length === 0 ? (
        <p className="bots-empty">{words.botsNoneYet}</p>
      ) : shown.length === 0 ? (
        <p className="bots-empty">{words.botsNoneInFilter}</p>
      ) : (
        <div className="bots-grid">
          {shown.map((bot) => (
            <BotCard
              key={botKey(bot)}
              project={bot.owner ?? project ?? ""}
              bot={bot}
              allProjects={!project}
              guests={guests[bot.name] ?? []}
              focused={!!focusBot && focusBot.toLowerCase() === bot.name.toLowerCase()}
              changed={reload}
            />
          ))}
        </div>
      )}
      {project && <EventBusCard project={project} />}
    </div>
  );
}
