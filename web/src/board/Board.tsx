// The project's board: issue cards in status columns, filters, drag to move,
// picks started as missions or archived, the done column's pages and the archive.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent } from "react";
import { api } from "../api";
import { useWords, type Words } from "../i18n";
import "../i18n/workTexts";
import { engineName } from "../lib/vocab/agents";
import { agentByName, takesEffort, type Effort } from "../missions/agents";
import { AgentMenu, EffortMenu, GoalMenu } from "../missions/StartMenus";
import { useAgentChoice } from "../missions/useAgentChoice";
import {
  ARCHIVE_PAGE, DONE_PAGE, EMPTY_BOARD, assigneeMenu, boardChange, columnsOf, dismissWord, drawnColumns,
  filterCards, isPickable, keepPickable, labelChip, mergeCard, moreDone, offersPickAll, pickAll, startNote,
  statusOf, suggestedCount, ticketKey, type BoardFilter, type BoardView, type IssueView, type Status,
} from "./cards";
import { fitColumns, hiddenEdges, missionStateText, type MissionRow } from "./layout";
import type { BotReach } from "../bots/botReach";
import { BotPicker } from "../bots/BotPicker";
import { takePreloadedBoard } from "../shell/firstAnswers";
import { LazyCards } from "./LazyCards";
import { NewIssueSheet } from "./NewIssueSheet";
import { sentence } from "../lib/vocab/sentence";
import { Debounce, LatestOnly, REFRESH_DELAY_MS } from "./refresh";
import "./board.css";

// Kept while the page is away: the last board and scroll position of each project.
const snapshots = new Map<string, BoardView>();
const scrolls = new Map<string, { left: number; width: number }>();

export function forgetBoardSnapshotsForTesting(): void {
  snapshots.clear();
  scrolls.clear();
}

const CHEER_MS = 900;

interface ArchiveState {
  open: boolean;
  limit: number;
  cards: IssueView[];
  total: number | null;
}

function assigneeLabel(value: string, words: Words): string {
  if (value === "all") return words.everyone;
  if (value === "me") return words.me;
  return value;
}

function MissionLine({ mission, words }: { mission: MissionRow; words: Words }) {
  return <span className="card-mission">{missionStateText(mission, words)}</span>;
}

interface CardProps {
  project: string;
  card: IssueView;
  keyPrefix: string;
  words: Words;
  archived?: boolean;
  picked: boolean;
  pickable: boolean;
  starting: string | undefined;
  cheering: boolean;
  mission: MissionRow | undefined;
  onOpen(event: MouseEvent | null): void;
  onTogglePick(): void;
  onRestore?(): void;
  bots?: BotReach;
}

function Card(p: CardProps) {
  const { card, words } = p;
  const status = statusOf(card);
  const startAgent = p.starting ?? card.starting;
  const showProgress = !p.archived && status !== "done";
  const classes = ["card"];
  if (card.unseen) classes.push("unseen");
  if (p.picked) classes.push("picked");
  if (p.pickable) classes.push("pickable");
  if (p.archived) classes.push("archived");
  if (p.cheering) classes.push("cheering");
  // "Claude BC1B": an engine's session is named by the engine and a short tag.
  const engine = agentByName((card.assignee ?? "").split(" ")[0]);
  return (
    <article
      className={classes.join(" ")}
      data-testid="board-card"
      data-issue={card.id}
      tabIndex={0}
      draggable={!p.archived}
      aria-label={card.title}
      onDragStart={(e) => {
        e.dataTransfer.setData("application/x-brindlemor-issue", String(card.id));
        e.dataTransfer.effectAllowed = "move";
      }}
      onClick={(e) => p.onOpen(e)}
      onKeyDown={(e) => {
        if (e.key === "Enter" && e.target === e.currentTarget) p.onOpen(null);
      }}
    >
      <div className="card-title-row">
        {p.pickable && (
          <button
            type="button"
            className="pick-circle"
            aria-pressed={p.picked}
            title={words.pickCircleTip}
            aria-label={words.pickCircleTip}
            onClick={(e) => {
              e.stopPropagation();
              p.onTogglePick();
            }}
          />
        )}
        <span className="card-title">{card.title}</span>
        {p.archived && p.onRestore && (
          <button
            type="button"
            className="restore"
            title={words.restoreTip}
            onClick={(e) => {
              e.stopPropagation();
              p.onRestore?.();
            }}
          >
            {words.restore}
          </button>
        )}
      </div>
      <div className="card-meta">
        <span className="card-key">{ticketKey(p.keyPrefix, card.id)}</span>
        {(card.labels ?? []).map((label) => {
          const chip = labelChip(label);
          return (
            <span key={label} className={`chip${chip.tone ? ` tone-${chip.tone}` : ""}`}>
              {chip.key ? words[chip.key] : chip.text}
            </span>
          );
        })}
        {card.unseen && <span className="chip tone-accent">{words.unseen}</span>}
        {card.goalLoop && (
          <span className="chip" title={words.goalTip}>
            {words.goalBadge}
          </span>
        )}
        {status === "doing" && card.resting && <span className="chip">{words.issueWaiting}</span>}
        {p.bots && <BotPicker project={p.project} reference={ticketKey(p.keyPrefix, card.id)} />}
        <span className="spacer" />
        {startAgent && !card.assignee ? (
          card.startFailed ? (
            <span className="tone-red">{words.startFailedAgent(engineName(startAgent))}</span>
          ) : (
            <span className="tone-accent">{words.preparingAgent(engineName(startAgent))}</span>
          )
        ) : (
          card.assignee && (
            <span className="card-assignee">
              {card.retried && status !== "done" && <span className="tone-green">{words.handedAgain} </span>}
              {engine ? <span data-engine={engine.id} title={card.assignee}>● {engine.name}</span> : card.assignee}
            </span>
          )
        )}
      </div>
      {showProgress && p.mission && <MissionLine mission={p.mission} words={words} />}
      {card.waitingOn && (
        <div className="card-note" title={words.waitingOnTip(card.waitingOn)}>
          ⏳ {card.waitingOn}
        </div>
      )}
      {showProgress && card.progress && (
        <div className="card-note">
          {card.resting ? "⏳ " : ""}
          {card.progress}
        </div>
      )}
    </article>
  );
}

export type BoardProps = {
  project: string;
  onOpenIssue(id: number): void;
  /** The project's bots for the cards' pickers; without them the cards carry none. */
  bots?: BotReach;
};

export function Board({ project, onOpenIssue, bots }: BoardProps) {
  const words = useWords();
  const [board, setBoard] = useState<BoardView>(() => {
    const kept = snapshots.get(project);
    if (kept) return kept;
    // The shell read this project's board before the first screen.
    const early = takePreloadedBoard(project)?.value as BoardView | undefined;
    return early && Array.isArray(early.issues) ? early : EMPTY_BOARD;
  });
  const [loadError, setLoadError] = useState<string | null>(null);
  const [filter, setFilter] = useState<BoardFilter>(board.filter);
  const [assignee, setAssignee] = useState(board.assignee);
  const [picked, setPicked] = useState<Set<number>>(new Set());
  const [starting, setStarting] = useState<Map<number, string>>(new Map());
  const [doneShown, setDoneShown] = useState(DONE_PAGE);
  const [archive, setArchive] = useState<ArchiveState>({ open: false, limit: ARCHIVE_PAGE, cards: [], total: null });
  const [note, setNote] = useState<string | null>(null);
  const [dragOver, setDragOver] = useState<Status | null>(null);
  const [cheering, setCheering] = useState<number | null>(null);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [effort, setEffort] = useState<Effort>("default");
  const [goalMode, setGoalMode] = useState(false);
  const [missions, setMissions] = useState<Map<number, MissionRow>>(new Map());
  const [width, setWidth] = useState(0);
  const [scrollLeft, setScrollLeft] = useState(0);
  const [columnScroll, setColumnScroll] = useState<Partial<Record<Status, number>>>({});
  const columnElements = useRef(new Map<Status, HTMLDivElement>());
  const choice = useAgentChoice(project);
  const latest = useRef(new LatestOnly());
  const scroller = useRef<HTMLDivElement>(null);
  const noteTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const boardRef = useRef(board);
  boardRef.current = board;
  const filterChosen = useRef(false);

  const show = useCallback(
    (view: BoardView) => {
      const value: BoardView = {
        issues: Array.isArray(view?.issues) ? view.issues : [],
        archived: typeof view?.archived === "number" ? view.archived : 0,
        keyPrefix: typeof view?.keyPrefix === "string" ? view.keyPrefix : "",
        filter: view?.filter ?? "all",
        assignee: view?.assignee ?? "all",
      };
      snapshots.set(project, value);
      setBoard(value);
      setLoadError(null);
      if (!filterChosen.current) {
        setFilter(value.filter);
        setAssignee(value.assignee);
      }
    },
    [project],
  );

  const readMissions = useCallback(() => {
    api.missions<MissionRow[]>(project).then(
      (list) => {
        if (Array.isArray(list)) setMissions(new Map(list.map((m) => [m.id, m])));
      },
      (err: unknown) => console.info(`[board] mission states not read: ${sentence(err)}`),
    );
  }, [project]);

  const reload = useCallback(() => {
    latest.current.run(
      () => api.board<BoardView>(project),
      (view) => {
        show(view);
        if (view?.issues?.some((card) => card.mission !== undefined)) readMissions();
      },
      (err) => {
        console.info(`[board] ${project} not read: ${sentence(err)}`);
        setLoadError(sentence(err));
      },
    );
  }, [project, show, readMissions]);

  useEffect(() => {
    reload();
    const later = new Debounce(REFRESH_DELAY_MS, reload);
    const off = api.onHubChange((change) => {
      if (boardChange(change, project)) later.poke();
    });
    return () => {
      later.cancel();
      latest.current.forget();
      void off.then((stop) => stop(), () => undefined);
    };
  }, [project, reload]);

  // Picks that stopped being pickable are dropped.
  useEffect(() => {
    setPicked((now) => {
      const kept = keepPickable(now, board.issues, starting);
      return kept.size === now.size ? now : kept;
    });
  }, [board, starting]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !sheetOpen) setPicked(new Set());
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [sheetOpen]);

  const flash = (text: string, ms: number) => {
    if (noteTimer.current) clearTimeout(noteTimer.current);
    setNote(text);
    noteTimer.current = setTimeout(() => setNote(null), ms);
  };
  useEffect(() => () => void (noteTimer.current && clearTimeout(noteTimer.current)), []);

  const storeFilter = (nextFilter: BoardFilter | undefined, nextAssignee: string | undefined) => {
    filterChosen.current = true;
    if (nextFilter !== undefined) setFilter(nextFilter);
    if (nextAssignee !== undefined) setAssignee(nextAssignee);
    api.setBoardFilter(nextFilter, nextAssignee).catch((err: unknown) =>
      console.info(`[board] the board filter was not stored: ${sentence(err)}`),
    );
  };

  const move = (id: number, status: Status) => {
    setBoard((now) => ({ ...now, issues: now.issues.map((c) => (c.id === id ? { ...c, status, updated: Date.now() } : c)) }));
    if (status === "done") {
      setCheering(id);
      setTimeout(() => setCheering((c) => (c === id ? null : c)), CHEER_MS);
    }
    api.setIssueStatus<IssueView>(project, id, status).then(
      (card) => setBoard((now) => ({ ...now, issues: mergeCard(now.issues, card) })),
      (err: unknown) => {
        console.info(`[board] #${id} not moved to ${status}: ${sentence(err)}`);
        reload();
      },
    );
  };

  const onColumnDrop = (status: Status) => (event: DragEvent) => {
    event.preventDefault();
    setDragOver(null);
    const id = Number(event.dataTransfer.getData("application/x-brindlemor-issue"));
    if (Number.isInteger(id) && id > 0) move(id, status);
  };

  const togglePick = (id: number) =>
    setPicked((now) => {
      const next = new Set(now);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const openCard = (card: IssueView, pickable: boolean) => (event: MouseEvent | null) => {
    const wantsPick = event !== null && (event.metaKey || event.ctrlKey || event.shiftKey || picked.size > 0);
    if (wantsPick && pickable) togglePick(card.id);
    else onOpenIssue(card.id);
  };

  const startPicked = async () => {
    const agent = choice.agent;
    const ids = [...picked].filter((id) => !starting.has(id));
    setPicked(new Set());
    setStarting((now) => new Map([...now, ...ids.map((id) => [id, agent] as [number, string])]));
    const outcome = { started: 0, queued: 0, lastReason: null as string | null };
    for (const id of ids) {
      try {
        const page = await api.assignIssue<{ issue?: IssueView; waitReason?: string }>(
          project, id, agent, takesEffort(agent) ? effort : "default", goalMode ? true : undefined,
        );
        if (page?.issue) setBoard((now) => ({ ...now, issues: mergeCard(now.issues, page.issue!) }));
        if (page?.waitReason) {
          outcome.queued++;
          outcome.lastReason = page.waitReason;
        } else outcome.started++;
      } catch (err) {
        console.info(`[board] #${id} not started: ${sentence(err)}`);
      }
      setStarting((now) => {
        const next = new Map(now);
        next.delete(id);
        return next;
      });
    }
    const shown = startNote(outcome);
    if (shown) {
      const args = shown.key === "pickedQueued" ? [outcome.queued, outcome.lastReason ?? words.waitPlace] : shown.args;
      flash(words[shown.key](...args), shown.ms);
    }
    reload();
  };

  const dismissPicked = () => {
    const ids = [...picked];
    api.dismissIssues<number[]>(project, ids).then(
      (gone) => {
        const left = new Set(Array.isArray(gone) ? gone : []);
        setPicked(new Set());
        setBoard((now) => ({ ...now, issues: now.issues.filter((c) => !left.has(c.id)), archived: now.archived + left.size }));
        flash(words.pickedDismissed(left.size), 1500);
      },
      (err: unknown) => {
        console.info(`[board] picks not dismissed: ${sentence(err)}`);
        reload();
      },
    );
  };

  const readArchive = (limit: number) => {
    api.archivedIssues<{ issues: IssueView[]; total: number }>(project, limit, assignee).then(
      (answer) => setArchive((now) => ({ ...now, limit, cards: answer?.issues ?? [], total: answer?.total ?? 0 })),
      (err: unknown) => console.info(`[board] the archive was not read: ${sentence(err)}`),
    );
  };

  const restore = (id: number) => {
    api.restoreIssues<number[]>(project, [id]).then(
      (back) => {
        if (Array.isArray(back) && back.includes(id)) {
          setArchive((now) => ({ ...now, cards: now.cards.filter((c) => c.id !== id), total: now.total === null ? null : now.total - 1 }));
          setBoard((now) => ({ ...now, archived: Math.max(0, now.archived - 1) }));
          flash(words.restored, 1500);
        }
        reload();
      },
      (err: unknown) => {
        console.info(`[board] #${id} not restored: ${sentence(err)}`);
        reload();
      },
    );
  };

  // The archive follows the assignee choice while it is open.
  useEffect(() => {
    if (archive.open) readArchive(archive.limit);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [assignee]);

  const shownCards = useMemo(() => filterCards(board.issues, filter, assignee), [board.issues, filter, assignee]);
  const columns = useMemo(() => columnsOf(shownCards), [shownCards]);
  const drawn = drawnColumns(board.issues);
  const fit = fitColumns(width, drawn.length);
  const edges = hiddenEdges(scrollLeft, width, fit.columnWidth, drawn.map((s) => columns[s].length));

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => setWidth(element.clientWidth);
    measure();
    const kept = scrolls.get(project);
    if (kept && Math.abs(kept.width - element.clientWidth) <= 1) element.scrollLeft = kept.left;
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [project]);

  const menu = assigneeMenu(board.issues, assignee);
  const pickedWord = dismissWord(picked, board.issues);
  const archivedCount = archive.total ?? board.archived;

  const columnName = (status: Status) => words.status[status];
  const pill = (side: "left" | "right") => {
    const p = edges[side];
    if (!p) return null;
    const status = drawn[p.index];
    return (
      <button
        type="button"
        className={`jump-pill ${side}`}
        title={words.showColumn(columnName(status))}
        onClick={() => scroller.current?.scrollTo({ left: p.index * fit.columnWidth, behavior: "smooth" })}
      >
        {columnName(status)} {columns[status].length}
        {p.more > 0 ? ` +${p.more}` : ""}
      </button>
    );
  };

  const cardOf = (card: IssueView, archived = false) => {
    const pickable = !archived && isPickable(card, starting);
    return (
      <Card
        key={card.id}
        project={project}
        card={card}
        keyPrefix={board.keyPrefix}
        words={words}
        bots={bots}
        archived={archived}
        picked={picked.has(card.id)}
        pickable={pickable}
        starting={starting.get(card.id)}
        cheering={cheering === card.id}
        mission={card.mission !== undefined ? missions.get(card.mission) : undefined}
        onOpen={openCard(card, pickable)}
        onTogglePick={() => togglePick(card.id)}
        onRestore={archived ? () => restore(card.id) : undefined}
      />
    );
  };

  return (
    <section className="board-page" data-testid="board" aria-label={words.board}>
      <header className="board-head">
        <div className="chips" role="group" aria-label={words.board}>
          {(["all", "mine", "suggested"] as const).map((f) => (
            <button key={f} type="button" aria-pressed={filter === f} onClick={() => storeFilter(f, undefined)}>
              {words.boardFilter[f]}
              {f === "suggested" ? ` ${suggestedCount(board.issues, assignee)}` : ""}
            </button>
          ))}
        </div>
        <label className="assignee-menu">
          {words.assignee}
          <select value={assignee} onChange={(e) => storeFilter(undefined, e.target.value)}>
            {menu.map((entry) => (
              <option key={entry.value} value={entry.value}>
                {assigneeLabel(entry.value, words)} ({entry.count})
              </option>
            ))}
          </select>
        </label>
        {offersPickAll(shownCards, picked, starting) && (
          <button type="button" title={words.pickAllTip} onClick={() => setPicked(pickAll(shownCards, picked, starting))}>
            {words.pickAll}
          </button>
        )}
      </header>
      {loadError && (
        <p className="board-error" role="alert">
          {loadError}
        </p>
      )}
      {(picked.size > 0 || note) && (
        <div className="pick-bar" role="toolbar" aria-label={words.pickedCount(picked.size)}>
          {picked.size > 0 ? (
            <>
              <span>{words.pickedCount(picked.size)}</span>
              <AgentMenu agent={choice.agent} onPick={choice.pick} />
              <EffortMenu agent={choice.agent} effort={effort} onPick={setEffort} />
              <GoalMenu goal={goalMode} onPick={setGoalMode} />
              <button type="button" className="primary" onClick={() => void startPicked()}>
                {words.startPicked}
              </button>
              <button type="button" title={words.dismissTip} onClick={dismissPicked}>
                {words[pickedWord]}
              </button>
              <button type="button" onClick={() => setPicked(new Set())}>
                {words.cancel}
              </button>
            </>
          ) : (
            <span role="status">{note}</span>
          )}
        </div>
      )}
      <div className={`board-columns-frame${edges.fadeLeft ? " fade-left" : ""}${edges.fadeRight ? " fade-right" : ""}`}>
        {pill("left")}
        <div
          className="board-columns"
          ref={scroller}
          onScroll={(e) => {
            const element = e.currentTarget;
            setScrollLeft(element.scrollLeft);
            scrolls.set(project, { left: element.scrollLeft, width: element.clientWidth });
          }}
        >
          {drawn.map((status, index) => {
            const cards = columns[status];
            const shown = status === "done" ? cards.slice(0, doneShown) : cards;
            const moreCount = status === "done" ? moreDone(cards.length, doneShown) : null;
            return (
              <div
                key={status}
                className={`board-column status-${status}${dragOver === status ? " drag-over" : ""}${edges.peeking[index] ? " peeking" : ""}`}
                style={{ width: fit.columnWidth, minWidth: fit.columnWidth }}
                data-testid={`column-${status}`}
                ref={(element) => {
                  if (element) columnElements.current.set(status, element);
                  else columnElements.current.delete(status);
                }}
                onScroll={(e) => {
                  const top = e.currentTarget.scrollTop;
                  setColumnScroll((now) => (now[status] === top ? now : { ...now, [status]: top }));
                }}
                role="group"
                aria-label={columnName(status)}
                onDragOver={(e) => {
                  e.preventDefault();
                  e.dataTransfer.dropEffect = "move";
                  if (dragOver !== status) setDragOver(status);
                }}
                onDragLeave={() => setDragOver((d) => (d === status ? null : d))}
                onDrop={onColumnDrop(status)}
              >
                <h2 className="column-head">
                  <span className="column-dot" />
                  {columnName(status)} <span className="column-count">{cards.length}</span>
                </h2>
                {status === "todo" && (
                  <button type="button" className="card new-issue-card" data-tutorial="board.1" onClick={() => setSheetOpen(true)}>
                    <span className="card-title">{words.newIssue}</span>
                    <span className="card-hint">{words.newIssueHint}</span>
                  </button>
                )}
                <LazyCards cards={shown} column={columnElements.current.get(status) ?? null} scroll={columnScroll[status] ?? 0} render={(card) => cardOf(card)} />
                {moreCount !== null && (
                  <button type="button" className="show-more" onClick={() => setDoneShown((n) => n + DONE_PAGE)}>
                    {words.showMore(moreCount)}
                  </button>
                )}
                {status === "done" && archivedCount > 0 && (
                  <footer className="archive-foot">
                    <button
                      type="button"
                      onClick={() => {
                        if (archive.open) setArchive((now) => ({ ...now, open: false }));
                        else {
                          setArchive((now) => ({ ...now, open: true, limit: ARCHIVE_PAGE }));
                          readArchive(ARCHIVE_PAGE);
                        }
                      }}
                    >
                      {archive.open ? words.hideArchived : words.archivedToggle(archivedCount)}
                    </button>
                    {archive.open && archive.cards.map((card) => cardOf(card, true))}
                    {archive.open && archive.total !== null && archive.total > archive.cards.length && (
                      <button type="button" className="show-more" onClick={() => readArchive(archive.limit + ARCHIVE_PAGE)}>
                        {words.showMore(Math.min(archive.total - archive.cards.length, ARCHIVE_PAGE))}
                      </button>
                    )}
                  </footer>
                )}
              </div>
            );
          })}
        </div>
        {pill("right")}
      </div>
      {sheetOpen && (
        <NewIssueSheet
          project={project}
          onClose={() => setSheetOpen(false)}
          onCreated={(card) => {
            setBoard((now) => ({ ...now, issues: [card, ...now.issues.filter((c) => c.id !== card.id)] }));
            setSheetOpen(false);
          }}
        />
      )}
    </section>
  );
}

export default Board;
