// A project's channel in the center: its messages and a field to write in it. The center
// holds the channel's presence, so the right pane lists what its messages mention.
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand } from "../api/framework";
import { messages, type ChannelMessage } from "../api/rightpane";
import { useWords } from "../i18n";
import "../i18n/rightpaneTexts";
import { enterSubmits, swallowComposingEnter } from "../lib/keys";
import "../i18n/sidebarTexts";
import { setCenterChannelView, showCenterChannel } from "../lib/hooks/presence";
import { sentence } from "../lib/vocab/sentence";
import { onProjectBurst } from "../rightpane/hubEvents";
import { messageTime } from "../rightpane/workModel";
import "./channel.css";

export const CHANNEL_READ_LIMIT = 50;

export interface ChannelPageProps {
  project: string;
  channel: string;
}

export function ChannelPage({ project, channel }: ChannelPageProps) {
  const words = useWords();
  const [list, setList] = useState<ChannelMessage[] | null>(null);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const feed = useRef<HTMLDivElement | null>(null);
  const turn = useRef(0);

  useEffect(() => showCenterChannel(project, channel), [project, channel]);

  const read = useCallback(() => {
    const mine = ++turn.current;
    messages(project, channel, CHANNEL_READ_LIMIT).then(
      (got) => {
        if (mine !== turn.current) return;
        setList(Array.isArray(got) ? got : []);
        invokeCommand("mark_channel_read", { project, channel }).catch((err: unknown) =>
          console.info(`[channel] #${channel} not marked read: ${sentence(err)}`),
        );
      },
      (err: unknown) => {
        if (mine !== turn.current) return;
        setList([]);
        setError(sentence(err));
      },
    );
  }, [project, channel]);
  useEffect(() => read(), [read]);
  useEffect(() => onProjectBurst(project, ["channels"], read), [project, read]);

  // The right pane works from the messages shown here, not from a read of its own.
  useEffect(() => {
    if (list) setCenterChannelView({ project, channel, messages: list });
  }, [project, channel, list]);
  useEffect(() => {
    if (feed.current) feed.current.scrollTop = feed.current.scrollHeight;
  }, [list]);

  const send = async () => {
    const body = text.trim();
    if (body === "" || sending) return;
    setSending(true);
    setError(null);
    try {
      const posted = (await invokeCommand("send_message", { project, channel, text: body, replyTo: null })) as ChannelMessage;
      turn.current += 1;
      setList((l) => [...(l ?? []), posted]);
      setText("");
    } catch (err) {
      setError(sentence(err));
    } finally {
      setSending(false);
    }
  };

  const direct = channel.startsWith("@");
  return (
    <section className="channel-page" data-testid="channel-page" aria-label={direct ? channel : `#${channel}`}>
      <h2 className="channel-title">{direct ? channel : `#${channel}`}</h2>
      <div className="channel-feed" ref={feed}>
        {list !== null && list.length === 0 && <p className="channel-empty">{words.workNoMessages}</p>}
        {(list ?? []).map((m) => (
          <article key={m.id} className={m.notice ? "channel-message notice" : "channel-message"} data-id={m.id}>
            <header>
              <span className="channel-author">{m.author}</span> <time>{messageTime(m.time)}</time>
            </header>
            <p>{m.text}</p>
          </article>
        ))}
      </div>
      <input
        type="text"
        className="channel-input"
        data-tutorial="channels.1"
        aria-label={words.workSendPlaceholder}
        placeholder={words.workSendPlaceholder}
        value={text}
        disabled={sending}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={enterSubmits(send)}
      />
      {error && (
        <p role="alert" className="channel-error">
          {error}
        </p>
      )}
    </section>
  );
}

export interface NewChannelProps {
  project: string;
  /** The channel was made (or already there): the host shows it. */
  onMade(name: string): void;
}

// The channels page opened on a new channel: a name, then the channel once it exists.
export function NewChannel({ project, onMade }: NewChannelProps) {
  const words = useWords();
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const make = async () => {
    const wanted = name.trim();
    if (wanted === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      const names = (await invokeCommand("create_channel", { project, name: wanted })) as string[];
      // The command keeps the name it files the channel under; a leading "#" is not part of it.
      const bare = wanted.replace(/^#/, "");
      const made = names.find((n) => n === bare) ?? bare;
      console.info(`[channel] #${made} made in ${project}`);
      onMade(made);
    } catch (err) {
      setError(sentence(err));
      setBusy(false);
    }
  };

  return (
    <section className="channel-page channel-new" data-testid="channel-new" aria-label={words.menuNewChannel}>
      <h2 className="channel-title">{words.menuNewChannel}</h2>
      <form
        className="channel-new-form"
        onSubmit={(e) => {
          e.preventDefault();
          void make();
        }}
      >
        <input
          type="text"
          className="channel-input"
          aria-label={words.channelNewName}
          placeholder={words.channelNewName}
          value={name}
          disabled={busy}
          autoFocus
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            swallowComposingEnter(e);
          }}
        />
        <button type="submit" className="primary" disabled={busy || name.trim() === ""}>
          {words.channelMake}
        </button>
      </form>
      {error && (
        <p role="alert" className="channel-error">
          {error}
        </p>
      )}
    </section>
  );
}
