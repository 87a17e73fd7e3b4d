// A project's channel in the center: its messages and a field to write in it. The center
// holds the channel's presence, so the right pane lists what its messages mention.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../api";
import { more } from "../api/apiMore";
import { invokeCommand } from "../api/framework";
import { messages, projectTree, type ChannelMessage, type SentMessage } from "../api/rightpane";
import { useWords } from "../i18n";
import "../i18n/channelTexts";
import "../i18n/mailTexts";
import "../i18n/rightpaneTexts";
import { enterSubmits, enterWhileComposing } from "../lib/keys";
import "../i18n/sidebarTexts";
import { useDismiss, within } from "../lib/hooks";
import { setCenterChannelView, showCenterChannel } from "../lib/hooks/presence";
import { sentence } from "../lib/vocab/sentence";
import { remindTimes } from "../mail/mailLogic";
import { onProjectBurst } from "../rightpane/hubEvents";
import { messageTime } from "../rightpane/workModel";
import "./channel.css";

export const CHANNEL_READ_LIMIT = 50;

/** How long a read may take before it is made again, and the waits between failed reads. */
export const channelReadTiming = { patienceMs: 8000, retryFirstMs: 250, retryMostMs: 4000, tries: 8 };

export interface ChannelPageProps {
  project: string;
  channel: string;
}

type Words = ReturnType<typeof useWords>;

// The user's posts carry this label in either language of the window.
const SELF = new Set(["Me", "나"]);

// A question stays open until its first deciding reply: a withdrawal, or the user's own
// reply that is one of its choices.
function questionState(m: ChannelMessage, all: ChannelMessage[]): { withdrawn: boolean; answer: string | null } {
  for (const r of all) {
    if (r.reply_to !== m.id) continue;
    if (r.withdraws === true) return { withdrawn: true, answer: null };
    if (SELF.has(r.author) && (m.choices ?? []).includes(r.text)) return { withdrawn: false, answer: r.text };
  }
  return { withdrawn: false, answer: null };
}

function whenShown(at: Date, words: Words): string {
  const lang = (words.language as string | undefined) || "en";
  return at.toLocaleString(lang, { weekday: "short", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

interface RowProps {
  message: ChannelMessage;
  all: ChannelMessage[];
  words: Words;
  onThread(id: number): void;
  onShare(id: number): void;
  onRemind(id: number, at: Date): void;
  onChoose(id: number, choice: string): void;
  remindOpen: boolean;
  onRemindMenu(id: number | null): void;
}

function MessageRow({ message: m, all, words, onThread, onShare, onRemind, onChoose, remindOpen, onRemindMenu }: RowProps) {
  const question = m.choices && m.choices.length > 0 ? questionState(m, all) : null;
  const parent = m.reply_to !== undefined ? all.find((p) => p.id === m.reply_to) : undefined;
  const remind = useRef<HTMLSpanElement>(null);
  const remindButton = useRef<HTMLButtonElement>(null);
  useDismiss(remindOpen, (target) => within(target, remind), () => onRemindMenu(null), {
    onEscape: () => remindButton.current?.focus(),
  });
  return (
    <article className={m.notice ? "channel-message notice" : "channel-message"} data-id={m.id}>
      <header>
        <span className="channel-author">{m.author}</span> <time>{messageTime(m.time)}</time>
        {m.reply_to !== undefined && (
          <button type="button" className="channel-reply-link" onClick={() => onThread(m.id)}>
            {words.channelReplyTo(parent ? parent.author : `[${m.reply_to}]`)}
          </button>
        )}
      </header>
      <p>{m.text}</p>
      {question && (
        <div className="channel-choices" role="group" aria-label={m.text}>
          {question.withdrawn ? (
            <span className="channel-choice-note">{words.channelWithdrawn}</span>
          ) : question.answer !== null ? (
            <span className="channel-choice-note">{words.channelAnswered(question.answer)}</span>
          ) : (
            m.choices!.map((c) => (
              <button type="button" key={c} className="channel-choice" onClick={() => onChoose(m.id, c)}>
                {c}
              </button>
            ))
          )}
        </div>
      )}
      {!m.notice && (
        <div className="channel-actions">
          <button type="button" onClick={() => onThread(m.id)}>
            {words.channelOpenThread}
          </button>
          <button type="button" onClick={() => onShare(m.id)}>
            {words.channelShare}
          </button>
          <span className="channel-remind" ref={remind}>
            <button ref={remindButton} type="button" aria-haspopup="menu" aria-expanded={remindOpen} onClick={() => onRemindMenu(remindOpen ? null : m.id)}>
              {words.channelRemind}
            </button>
            {remindOpen && (
              <span className="channel-remind-menu" role="menu" aria-label={words.channelRemind}>
                {remindTimes(new Date()).map((t) => (
                  <button type="button" role="menuitem" key={t.id} onClick={() => onRemind(m.id, t.at)}>
                    {{ tomorrow: words.mailRemindTomorrow, evening: words.mailRemindEvening, monday: words.mailRemindMonday }[t.id]}
                  </button>
                ))}
              </span>
            )}
          </span>
        </div>
      )}
    </article>
  );
}

interface ShareFormProps {
  project: string;
  channel: string;
  id: number;
  words: Words;
  onDone(to: string | null): void;
}

// Sharing goes to another ordinary channel of the project: never the same one, never a direct one.
function ShareForm({ project, channel, id, words, onDone }: ShareFormProps) {
  const [targets, setTargets] = useState<string[] | null>(null);
  const [to, setTo] = useState("");
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    projectTree(project).then(
      (tree) => {
        if (!live) return;
        const rows = ((tree as { channels?: { name: string }[] })?.channels ?? []).map((c) => c.name.replace(/^#/, ""));
        const names = rows.filter((n) => n !== channel && !n.startsWith("@"));
        setTargets(names);
        setTo(names[0] ?? "");
      },
      (err: unknown) => {
        if (!live) return;
        setTargets([]);
        setError(sentence(err));
      },
    );
    return () => {
      live = false;
    };
  }, [project, channel]);
  const share = async () => {
    if (to === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      await more.shareMessage<ChannelMessage>(project, channel, id, to, note);
      console.info(`[channel] message ${id} of #${channel} shared to #${to}`);
      onDone(to);
    } catch (err) {
      setError(sentence(err));
      setBusy(false);
    }
  };
  return (
    <form
      className="channel-share"
      data-testid="channel-share"
      aria-label={words.channelShare}
      onSubmit={(e) => {
        e.preventDefault();
        void share();
      }}
    >
      {targets !== null && targets.length === 0 && !error && <p>{words.channelShareNoChannel}</p>}
      {targets !== null && targets.length > 0 && (
        <>
          <select aria-label={words.channelShareTo} value={to} disabled={busy} onChange={(e) => setTo(e.target.value)}>
            {targets.map((n) => (
              <option key={n} value={n}>
                #{n}
              </option>
            ))}
          </select>
          <input
            type="text"
            aria-label={words.channelShareNote}
            placeholder={words.channelShareNote}
            value={note}
            disabled={busy}
            onChange={(e) => setNote(e.target.value)}
            onKeyDown={enterWhileComposing}
          />
          <button type="submit" className="primary" disabled={busy || to === ""}>
            {words.channelShareSend}
          </button>
        </>
      )}
      <button type="button" onClick={() => onDone(null)}>
        {words.channelShareCancel}
      </button>
      {error && (
        <p role="alert" className="channel-error">
          {error}
        </p>
      )}
    </form>
  );
}

export function ChannelPage({ project, channel }: ChannelPageProps) {
  const words = useWords();
  const [list, setList] = useState<ChannelMessage[] | null>(null);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [flash, setFlash] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<ChannelMessage[] | null>(null);
  const [thread, setThread] = useState<{ id: number; messages: ChannelMessage[] } | null>(null);
  const [reply, setReply] = useState("");
  const [replying, setReplying] = useState(false);
  const [sharing, setSharing] = useState<number | null>(null);
  const [remindFor, setRemindFor] = useState<number | null>(null);
  const feed = useRef<HTMLDivElement | null>(null);
  const turn = useRef(0);
  const threadTurn = useRef(0);

  useEffect(() => showCenterChannel(project, channel), [project, channel]);
  useEffect(() => {
    setThread(null);
    setFound(null);
    setQuery("");
    setSharing(null);
    setRemindFor(null);
    setFlash(null);
  }, [project, channel]);

  // A read that fails, answers something other than a list, or never answers is made again,
  // so a first read lost while the program is busy does not leave the page empty until the
  // channel next changes. Only a newer read's answer or another channel makes an answer stale.
  const shownKey = useRef("");
  const answered = useRef(0);
  const localPosts = useRef<{ after: number; message: ChannelMessage }[]>([]);
  const keepPosted = (message: ChannelMessage) => {
    localPosts.current.push({ after: turn.current, message });
    setList((l) => [...(l ?? []).filter((m) => m.id !== message.id), message]);
  };
  const failures = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const later = (ms: number, then: () => void) => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      then();
    }, ms);
    timers.current.add(t);
  };
  const read = useCallback(() => {
    const key = `${project}\n${channel}`;
    const mine = ++turn.current;
    let settled = false;
    const current = () => shownKey.current === key && mine > answered.current;
    const again = (why: string) => {
      failures.current += 1;
      // A channel that keeps failing waits for its next change rather than asking forever.
      if (failures.current > channelReadTiming.tries) return;
      const wait = Math.min(channelReadTiming.retryFirstMs * 2 ** (failures.current - 1), channelReadTiming.retryMostMs);
      console.info(`[channel] #${channel} read again in ${wait} ms: ${why}`);
      later(wait, () => {
        if (current()) read();
      });
    };
    later(channelReadTiming.patienceMs, () => {
      if (!settled && current() && mine === turn.current) again("no answer");
    });
    messages(project, channel, CHANNEL_READ_LIMIT).then(
      (got) => {
        settled = true;
        if (!current()) return;
        if (!Array.isArray(got)) {
          again("the answer is not a list of messages");
          return;
        }
        answered.current = mine;
        failures.current = 0;
        setReadError(null);
        // Messages posted here after this read began may be missing from its answer: they stay.
        localPosts.current = localPosts.current.filter((p) => p.after >= mine);
        const found = new Set(got.map((m) => m.id));
        setList([...got, ...localPosts.current.map((p) => p.message).filter((m) => !found.has(m.id))]);
        invokeCommand("mark_channel_read", { project, channel }).catch((err: unknown) =>
          console.info(`[channel] #${channel} not marked read: ${sentence(err)}`),
        );
      },
      (err: unknown) => {
        settled = true;
        if (!current()) return;
        setReadError(sentence(err));
        again(sentence(err));
      },
    );
  }, [project, channel]);
  useEffect(() => {
    shownKey.current = `${project}\n${channel}`;
    answered.current = turn.current;
    failures.current = 0;
    localPosts.current = [];
    setList(null);
    setReadError(null);
    const pending = timers.current;
    return () => {
      // Answers and retries still on their way belong to a page that is gone.
      shownKey.current = "";
      for (const t of pending) clearTimeout(t);
      pending.clear();
    };
  }, [project, channel]);

  const readThread = useCallback(
    (id: number) => {
      const mine = ++threadTurn.current;
      more.channelThread<ChannelMessage[]>(project, channel, id).then(
        (got) => {
          if (mine !== threadTurn.current) return;
          setThread({ id, messages: Array.isArray(got) ? got : [] });
        },
        (err: unknown) => {
          if (mine !== threadTurn.current) return;
          setError(sentence(err));
        },
      );
    },
    [project, channel],
  );
  const threadId = thread?.id ?? null;
  const refresh = useCallback(() => {
    read();
    if (threadId !== null) readThread(threadId);
  }, [read, readThread, threadId]);
  useEffect(() => read(), [read]);
  useEffect(() => onProjectBurst(project, ["channels"], refresh), [project, refresh]);

  // The right pane works from the messages shown here, not from a read of its own.
  useEffect(() => {
    if (list) setCenterChannelView({ project, channel, messages: list });
  }, [project, channel, list]);
  useEffect(() => {
    if (feed.current && found === null) feed.current.scrollTop = feed.current.scrollHeight;
  }, [list, found]);

  const post = async (body: string, replyTo: number | null) => {
    const posted = await more.sendMessage<SentMessage>(project, channel, body, replyTo);
    keepPosted(posted);
    return posted;
  };

  const send = async () => {
    const body = text.trim();
    if (body === "" || sending) return;
    setSending(true);
    setError(null);
    try {
      await post(body, null);
      setText("");
    } catch (err) {
      setError(sentence(err));
    } finally {
      setSending(false);
    }
  };

  const sendReply = async () => {
    const body = reply.trim();
    if (body === "" || replying || thread === null) return;
    setReplying(true);
    setError(null);
    try {
      const posted = await post(body, thread.id);
      threadTurn.current += 1;
      setThread((t) => (t && t.id === thread.id ? { ...t, messages: [...t.messages, posted] } : t));
      setReply("");
    } catch (err) {
      setError(sentence(err));
    } finally {
      setReplying(false);
    }
  };

  const search = () => {
    const words = query.trim();
    if (words === "") {
      setFound(null);
      return;
    }
    more.channelSearch<ChannelMessage[]>(project, channel, words).then(
      (got) => setFound(Array.isArray(got) ? got : []),
      (err: unknown) => setError(sentence(err)),
    );
  };

  const remind = async (id: number, at: Date) => {
    setRemindFor(null);
    setError(null);
    try {
      const task = await more.remindMessage<string>(project, channel, id, Math.floor(at.getTime() / 1000));
      console.info(`[channel] message ${id} of #${channel} comes back at ${at.toISOString()} (task ${task})`);
      setFlash(words.channelReminded(whenShown(at, words)));
    } catch (err) {
      setError(sentence(err));
    }
  };

  const choose = async (id: number, choice: string) => {
    setError(null);
    try {
      const posted = await api.chooseMessage<ChannelMessage>(project, channel, id, choice);
      keepPosted(posted);
      threadTurn.current += 1;
      setThread((t) => (t && t.messages.some((m) => m.id === id) ? { ...t, messages: [...t.messages, posted] } : t));
    } catch (err) {
      setError(sentence(err));
    }
  };

  const all = list ?? [];
  const row = (m: ChannelMessage, among: ChannelMessage[]) => (
    <div key={m.id}>
      <MessageRow
        message={m}
        all={among}
        words={words}
        onThread={(id) => readThread(id)}
        onShare={(id) => {
          setFlash(null);
          setSharing(id);
        }}
        onRemind={(id, at) => void remind(id, at)}
        onChoose={(id, c) => void choose(id, c)}
        remindOpen={remindFor === m.id}
        onRemindMenu={setRemindFor}
      />
      {sharing === m.id && (
        <ShareForm
          project={project}
          channel={channel}
          id={m.id}
          words={words}
          onDone={(to) => {
            setSharing(null);
            if (to !== null) setFlash(words.channelShared(to));
          }}
        />
      )}
    </div>
  );

  const direct = channel.startsWith("@");
  return (
    <section className="channel-page" data-testid="channel-page" aria-label={direct ? channel : `#${channel}`}>
      <div className="channel-head">
        <h2 className="channel-title">{direct ? channel : `#${channel}`}</h2>
        <input
          type="search"
          className="channel-search"
          aria-label={words.channelSearch}
          placeholder={words.channelSearch}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            if (e.target.value.trim() === "") setFound(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              setQuery("");
              setFound(null);
              return;
            }
            enterSubmits(search)(e);
          }}
        />
        {found !== null && (
          <button
            type="button"
            onClick={() => {
              setQuery("");
              setFound(null);
            }}
          >
            {words.channelSearchClear}
          </button>
        )}
      </div>
      {flash && (
        <p role="status" className="channel-flash">
          {flash}
        </p>
      )}
      <div className="channel-body">
        {found !== null ? (
          <div className="channel-feed channel-found" data-testid="channel-found" aria-label={words.channelSearch}>
            <p className="channel-empty">{found.length === 0 ? words.channelSearchNone : words.channelSearchFound(found.length)}</p>
            {found.map((m) => row(m, all))}
          </div>
        ) : (
          <div className="channel-feed" ref={feed}>
            {list !== null && list.length === 0 && <p className="channel-empty">{words.workNoMessages}</p>}
            {all.map((m) => row(m, all))}
          </div>
        )}
        {thread && (
          <aside className="channel-thread" data-testid="channel-thread" aria-label={words.channelThread}>
            <div className="channel-thread-head">
              <h3>{words.channelThread}</h3>
              <button type="button" aria-label={words.channelThreadClose} onClick={() => setThread(null)}>
                ×
              </button>
            </div>
            <div className="channel-feed">{thread.messages.map((m) => row(m, thread.messages))}</div>
            <input
              type="text"
              className="channel-input"
              aria-label={words.channelThreadReply}
              placeholder={words.channelThreadReply}
              value={reply}
              disabled={replying}
              onChange={(e) => setReply(e.target.value)}
              onKeyDown={enterSubmits(sendReply)}
            />
          </aside>
        )}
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
      {(error ?? readError) && (
        <p role="alert" className="channel-error">
          {error ?? readError}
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
            enterWhileComposing(e);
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
