// The project's event bus at the foot of the Bots page: its newest events, a topic
// filter and the form that publishes one.
import { useCallback, useEffect, useRef, useState } from "react";
import { subscribe, type HubChange } from "../api";
import { botEvents, emitBotEvent, type BotEvent } from "../api/bots";
import { useWords } from "../i18n";
import { BotPicker } from "./BotPicker";
import { WebhookPart } from "./WebhookPart";
import { isComposing } from "../lib/keys";

export const EVENTS_SHOWN = 20;

export function EventBusCard({ project }: { project: string }) {
  const words = useWords();
  const [events, setEvents] = useState<BotEvent[]>([]);
  const [filter, setFilter] = useState("");
  const [topic, setTopic] = useState("");
  const [message, setMessage] = useState("");
  const [reference, setReference] = useState("");
  const [sending, setSending] = useState(false);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const messageField = useRef<HTMLInputElement>(null);

  const read = useCallback(() => {
    const pattern = filter.trim();
    botEvents(project, pattern ? pattern : null, EVENTS_SHOWN).then(
      (list) => setEvents([...list].reverse()),
      () => undefined,
    );
  }, [project, filter]);

  useEffect(read, [read]);
  const latest = useRef(read);
  latest.current = read;
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    subscribe("hub-changed", (payload) => {
      const change = payload as unknown as HubChange;
      if (change.project === project && change.areas.includes("events")) latest.current();
    }).then(
      (unsubscribe) => (gone ? unsubscribe() : (off = unsubscribe)),
      () => undefined,
    );
    return () => {
      gone = true;
      off?.();
    };
  }, [project]);

  const emit = () => {
    if (sending || !topic.trim()) return;
    if (!message.trim()) {
      messageField.current?.focus();
      return;
    }
    setSending(true);
    setError("");
    const ref = reference.trim();
    emitBotEvent(project, topic.trim(), message.trim(), ref ? ref : null).then(
      (event) => {
        setSending(false);
        setTopic("");
        setMessage("");
        setReference("");
        setStatus(words.busPublished(event.id, event.topic));
        read();
      },
      (err: unknown) => {
        setSending(false);
        setError(String(err));
      },
    );
  };
  const onEnter = (e: React.KeyboardEvent) => {
    if (e.key === "Enter" && !isComposing(e)) emit();
  };

  return (
    <section className="bus-card" aria-label={words.busTitle}>
      <h2>{words.busTitle}</h2>
      <input
        type="search"
        value={filter}
        placeholder={words.busFilter}
        aria-label={words.busFilterLabel}
        onChange={(e) => setFilter(e.target.value)}
      />
      {events.length === 0 ? (
        <p className="bus-empty">{words.busNone}</p>
      ) : (
        <ul className="bus-events">
          {events.map((e) => (
            <li key={e.id} className="bus-event" data-event={e.id}>
              <span className="bot-chip">event:{e.id}</span>
              <strong>{e.topic}</strong>
              <span className="bus-source">({e.source})</span>
              <span className="bus-message" title={e.message}>
                {e.message}
              </span>
              {e.ref && <span className="bot-chip">{e.ref}</span>}
              <BotPicker project={project} reference={`event:${e.id}`} />
            </li>
          ))}
        </ul>
      )}
      <div className="bus-emit">
        <input value={topic} placeholder={words.busTopic} aria-label={words.busTopic} onChange={(e) => setTopic(e.target.value)} onKeyDown={onEnter} />
        <input ref={messageField} value={message} placeholder={words.busMessage} aria-label={words.busMessage} onChange={(e) => setMessage(e.target.value)} onKeyDown={onEnter} />
        <input value={reference} placeholder={words.busRef} aria-label={words.busRef} onChange={(e) => setReference(e.target.value)} onKeyDown={onEnter} />
        <button disabled={sending || !topic.trim()} onClick={emit}>
          {words.busEmit}
        </button>
      </div>
      <WebhookPart project={project} onError={setError} />
      {status && <p className="bus-status">{status}</p>}
      {error && (
        <p className="bots-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
