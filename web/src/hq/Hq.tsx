// The headquarters screen: the Zoderiz UD's chat (orders with what became of them, older
// orders on scrolling up) beside the overview of HQs, projects, memory, the daily
// schedule, the chat model and the ontology agent. The overview is read again every two
// seconds, when the window gains the focus and after hub changes that concern it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { subscribe, type HubChange } from "../api";
import { hqHistory, hqOrder, hqOverview, type HqOrder, type HqOverview } from "../api/hq";
import { useWords, type Words } from "../i18n";
import "../i18n/hqTexts";
import { isComposing } from "../lib/keys";
import { answerState, answerText, clock, concernsHq, HISTORY_PAGE, mergeOrders, oldestId, sendable } from "./hqModel";
import "./hq.css";

const REFRESH_MS = 2000;
const CHANGE_DELAY_MS = 150;

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function OrderItem({ order, words }: { order: HqOrder; words: Words }) {
  const state = answerState(order);
  const text = answerText(order);
  const pictures = order.images?.length ?? 0;
  const routes = (order.routes ?? []).filter((r) => r.project !== "" || r.place !== "");
  let answer: string;
  if (state === "thinking") answer = text || words.hqThinking;
  else if (state === "running") answer = text ? `${text}\n${words.hqRunRunning}` : words.hqRunRunning;
  else if (state === "failed") answer = text || words.hqRunFailed;
  else answer = text;
  return (
    <li className="hq-order" data-order={order.id}>
      <div className="hq-said" aria-label={words.hqYou}>
        {order.text}
        {pictures > 0 && <div className="hq-note">{words.hqPictures(pictures)}</div>}
      </div>
      <div className="hq-answer" data-state={state} aria-label={words.alerts}>
        {answer}
        {state === "held" && <div className="hq-note">{words.hqHeld}</div>}
        {order.fallback && state === "answered" && <div className="hq-note">{words.hqRules}</div>}
        {routes.length > 0 && (
          <ul className="hq-routes" data-tutorial="hq.2">
            {routes.map((r, i) => (
              <li key={`${r.project}-${i}`}>
                {r.place || r.project}
                {typeof r.mission === "number" ? ` · ${words.hqMission(r.mission)}` : ""}
              </li>
            ))}
          </ul>
        )}
      </div>
    </li>
  );
}

function Overview({ overview, words }: { overview: HqOverview; words: Words }) {
  const schedule = overview.workflowSchedule;
  const model = overview.chatModel;
  const tav = overview.tav;
  const modelText = [model.engine, model.model, model.effort].filter((p) => p !== "").join(" · ");
  return (
    <aside className="hq-side" aria-label={words.hqOverview}>
      <section aria-label={words.hqOverview}>
        <h2>{words.hqOverview}</h2>
        {overview.sections.length === 0 ? (
          <p className="hq-quiet">{words.hqNoProjects}</p>
        ) : (
          <ul>
            {overview.sections.map((s) => (
              <li key={`${s.id}|${s.commander}`} data-section={s.id}>
                <div className="hq-section-name">{s.commander === "king" && s.id === "" ? words.alerts : s.name}</div>
                {s.purpose && <div className="hq-purpose">{s.purpose}</div>}
                <div className="hq-counts">{words.hqCounts(s.running, s.waiting, s.blocked)}</div>
                <ul>
                  {s.projects.map((p, i) => (
                    <li key={`${p.key}-${i}`} className="hq-project">
                      <span>{p.name}</span>
                      <span className="hq-counts">{words.hqCounts(p.running, p.waiting, p.blocked)}</span>
                    </li>
                  ))}
                </ul>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section aria-label={words.hqMemory}>
        <h2>{words.hqMemory}</h2>
        {overview.memory.length === 0 ? (
          <p className="hq-quiet">{words.hqNoMemory}</p>
        ) : (
          <ul>
            {overview.memory.map((m) => (
              <li key={m.id}>{m.text}</li>
            ))}
          </ul>
        )}
      </section>
      <section aria-label={words.hqSchedule}>
        <h2>{words.hqSchedule}</h2>
        <p className="hq-quiet">{words.hqScheduleLine(schedule.totalDaily, schedule.pinnedCount)}</p>
        <p className="hq-quiet">{schedule.balanced ? words.hqBalanced : words.hqCrowded}</p>
        {schedule.lastRunAt !== null && (
          <p className="hq-quiet">
            {words.hqLastSpread(new Date(schedule.lastRunAt).toLocaleString(words.language), schedule.lastMoved)}
          </p>
        )}
        {schedule.pinned.length > 0 && (
          <ul>
            {schedule.pinned.map((p) => (
              <li key={`${p.project}-${p.workflowId}`} className="hq-project">
                <span>{`${p.place} · ${p.name}`}</span>
                <span className="hq-counts">{clock(p.hour, p.minute)}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section aria-label={words.hqChatModel}>
        <h2>{words.hqChatModel}</h2>
        <p className="hq-quiet">{modelText || words.hqDefaultModel}</p>
      </section>
      <section aria-label={words.hqAgent}>
        <h2>{words.hqAgent}</h2>
        <p className="hq-quiet">
          {!tav.enabled ? words.hqAgentOff : tav.available ? words.hqAgentOn : words.hqAgentMissing}
          {tav.llm ? ` · ${[tav.llm, tav.model].filter((p) => p).join(" ")}` : ""}
        </p>
        {tav.pendingQuestion && <p className="hq-quiet">{words.hqPending(tav.pendingQuestion)}</p>}
      </section>
    </aside>
  );
}

export function Hq() {
  const words = useWords();
  const [overview, setOverview] = useState<HqOverview | null>(null);
  const [older, setOlder] = useState<HqOrder[]>([]);
  const [given, setGiven] = useState<HqOrder[]>([]);
  const [hasMore, setHasMore] = useState<boolean | null>(null);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  const last = useRef("");
  const asked = useRef(0);
  const log = useRef<HTMLDivElement>(null);
  const stickToEnd = useRef(true);
  const keepFromBottom = useRef<number | null>(null);
  // Scroll events come faster than a render: one page is asked for at a time.
  const asking = useRef(false);

  const read = useCallback(() => {
    const mine = ++asked.current;
    hqOverview().then(
      (next) => {
        if (mine !== asked.current) return;
        const seen = JSON.stringify(next);
        // Redrawn only when something changed, so a scrolled chat stays where it is.
        if (seen === last.current) return;
        last.current = seen;
        setOverview(next);
      },
      (err: unknown) => setError(errorText(err)),
    );
  }, []);

  useEffect(() => {
    read();
    const timer = window.setInterval(read, REFRESH_MS);
    const onFocus = () => read();
    window.addEventListener("focus", onFocus);
    let soon: number | undefined;
    let stop: (() => void) | null = null;
    let gone = false;
    void subscribe("hub-changed", (payload) => {
      const change = payload as unknown as HubChange;
      if (!concernsHq(change.areas ?? [])) return;
      window.clearTimeout(soon);
      soon = window.setTimeout(read, CHANGE_DELAY_MS);
    }).then((unsubscribe) => {
      if (gone) unsubscribe();
      else stop = unsubscribe;
    });
    return () => {
      gone = true;
      window.clearInterval(timer);
      window.clearTimeout(soon);
      window.removeEventListener("focus", onFocus);
      stop?.();
    };
  }, [read]);

  const newest = overview?.orders ?? [];
  const orders = mergeOrders(mergeOrders(older, given), newest);
  const more = hasMore ?? overview?.hasMoreOrders ?? false;

  const loadOlder = useCallback(() => {
    const before = oldestId(orders);
    if (before === null || asking.current) return;
    asking.current = true;
    setLoadingOlder(true);
    const box = log.current;
    keepFromBottom.current = box ? box.scrollHeight - box.scrollTop : null;
    hqHistory(before, HISTORY_PAGE).then(
      (page) => {
        setOlder((kept) => mergeOrders(kept, page.orders));
        setHasMore(page.hasMore);
        asking.current = false;
        setLoadingOlder(false);
      },
      (err: unknown) => {
        setError(errorText(err));
        asking.current = false;
        setLoadingOlder(false);
      },
    );
  }, [orders]);

  useLayoutEffect(() => {
    const box = log.current;
    if (!box) return;
    if (keepFromBottom.current !== null) {
      box.scrollTop = box.scrollHeight - keepFromBottom.current;
      keepFromBottom.current = null;
    } else if (stickToEnd.current) {
      box.scrollTop = box.scrollHeight;
    }
  }, [orders.length, orders[orders.length - 1]?.id]);

  const send = useCallback(() => {
    const order = sendable(text, [], false);
    if (order === null || sending) return;
    setSending(true);
    setError("");
    setText("");
    stickToEnd.current = true;
    hqOrder(order).then(
      (answer) => {
        setGiven((kept) => mergeOrders(kept, [answer]));
        setSending(false);
        read();
      },
      (err: unknown) => {
        setError(errorText(err));
        setText(text);
        setSending(false);
      },
    );
  }, [text, sending, read]);

  if (overview === null) return <section className="hq" aria-label={words.alerts} aria-busy="true" />;
  return (
    <section className="hq" aria-label={words.alerts}>
      <div className="hq-chat">
        <div
          ref={log}
          className="hq-log"
          role="log"
          aria-label={words.hqChat}
          onScroll={(e) => {
            const box = e.currentTarget;
            stickToEnd.current = box.scrollHeight - box.scrollTop - box.clientHeight < 24;
            if (box.scrollTop === 0 && more) loadOlder();
          }}
        >
          <ol className="hq-orders">
          {more && (
            <li className="hq-order">
              <button type="button" className="hq-older" onClick={loadOlder} disabled={loadingOlder}>
                {words.hqOlder}
              </button>
            </li>
          )}
          {orders.length === 0 && <li className="hq-empty">{words.hqNoOrders}</li>}
          {orders.map((order) => (
            <OrderItem key={order.id} order={order} words={words} />
          ))}
          </ol>
        </div>
        {error && (
          <div className="hq-error" role="alert">
            {error}
          </div>
        )}
        <form
          className="hq-composer"
          data-tutorial="hq.1"
          onSubmit={(e) => {
            e.preventDefault();
            send();
          }}
        >
          <textarea
            aria-label={words.hqAsk}
            placeholder={words.hqAsk}
            value={text}
            rows={1}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              // Enter sends, Shift+Enter breaks the line; an input method's Enter is its own.
              if (e.key !== "Enter" || e.shiftKey || isComposing(e)) return;
              e.preventDefault();
              send();
            }}
          />
          <button type="submit" disabled={sending || sendable(text, [], false) === null}>
            {words.hqSend}
          </button>
        </form>
      </div>
      <Overview overview={overview} words={words} />
    </section>
  );
}
