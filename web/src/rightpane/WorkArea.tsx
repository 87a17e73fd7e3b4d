// The right pane's "work" mode: the issue board as a compact list with a quick entry,
// and the channels with a small message view.
import { botReach } from "../api/search";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../api";
import { createIssue, messages, postMessage, projectTree, type ChannelMessage } from "../api/rightpane";
import { EMPTY_BOARD, type BoardView } from "../board/cards";
import { useWords, type Words } from "../i18n";
import "../i18n/rightpaneTexts";
import { isCenterChannel } from "../lib/hooks/presence";
import { enterSubmits } from "../lib/keys";
import { sharedBoard, forgetBoard } from "../lib/hooks/sharedBoard";
import { sentence } from "../lib/vocab/sentence";
import type { SidebarTree } from "../sidebar/model";
import { onProjectBurst } from "./hubEvents";
import { ChannelContext, type ContextOpeners } from "./WorkContext";
import { WorkDocs, type DocReach } from "./WorkDocs";
import { issueGroups, issueKey, messageTime, workRows, type WorkGroup } from "./workModel";

const IssuePage = lazy(() => import("../issue/IssuePage").then((m) => ({ default: m.IssuePage })));

export type WorkSection = "issues" | "messages" | "docs";
export const WORK_SECTIONS: WorkSection[] = ["issues", "messages", "docs"];

export interface WorkFocus {
  section: WorkSection;
  seq: number;
  issueId?: number;
  channelName?: string;
  docName?: string;
}

export interface WorkAreaProps {
  project: string;
  tree?: SidebarTree | null;
  alerts?: { unread: number; review: number } | null;
  focus?: WorkFocus | null;
  onOpenSession?(id: string): void;
  /** The document commands; without them the Documents section is not offered. */
  docs?: DocReach;
  /** The document the center shows, whose mentions the Documents section lists. */
  centerDoc?: string | null;
  onOpenMission?(id: number): void;
  onOpenFile?(path: string): void;
  /** The channel the center shows, whose mentions the Messages section lists. */
  centerChannel?: CenterChannel | null;
  /** Opens a channel in the center as well. */
  onOpenChannel?(name: string): void;
}

const ROW = 27;
const OVERSCAN = 12;
const SHOWN_MESSAGES = 40;

function statusWord(words: Words, status: WorkGroup): string {
  return { review: words.workReview, doing: words.workDoing, todo: words.workTodo, waiting: words.workWaiting, done: words.workDone }[status];
}

function Issues({ project, onOpenSession, openId }: { project: string; onOpenSession?(id: string): void; openId: number | null }) {
  const words = useWords();
  const [board, setBoard] = useState<BoardView | null>(null);
  const [allDone, setAllDone] = useState(false);
  const [open, setOpen] = useState<number | null>(openId);
  const [title, setTitle] = useState("");
  const [making, setMaking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(500);
  const list = useRef<HTMLDivElement | null>(null);

  useEffect(() => setOpen(openId), [openId]);

  const read = useCallback(() => {
    let live = true;
    sharedBoard(project, (p) => api.board<BoardView>(p)).then(
      (b) => live && setBoard(b ?? EMPTY_BOARD),
      (err: unknown) => {
        console.info(`[work] board of ${project} not read: ${sentence(err)}`);
        if (live) setBoard(EMPTY_BOARD);
      },
    );
    return () => {
      live = false;
    };
  }, [project]);
  useEffect(() => read(), [read]);
  useEffect(() => onProjectBurst(project, ["issues", "missions"], () => void read()), [project, read]);
  useEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const o = new ResizeObserver(() => setHeight(el.clientHeight || 500));
    o.observe(el);
    return () => o.disconnect();
  }, [board === null, open]);

  const rows = useMemo(() => workRows(issueGroups(board?.issues ?? [], board?.archived ?? 0), allDone), [board, allDone]);

  if (open !== null) {
    return (
      <Suspense fallback={null}>
        <IssuePage project={project} id={open} pane="right" onBack={() => setOpen(null)} onOpenSession={onOpenSession} bots={botReach} />
      </Suspense>
    );
  }

  const submit = async () => {
    const text = title.trim();
    if (text === "" || making) return;
    setMaking(true);
    setError(null);
    try {
      await createIssue(project, text);
      console.info(`[work] issue created in ${project}: ${text}`);
      setTitle("");
      forgetBoard(project);
      read();
    } catch (err) {
      setError(sentence(err));
    } finally {
      setMaking(false);
    }
  };

  const first = Math.max(0, Math.floor(top / ROW) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((top + height) / ROW) + OVERSCAN);
  const prefix = board?.keyPrefix ?? "";
  return (
    <div className="work-issues">
      <input
        className="work-quick"
        type="text"
        aria-label={words.workNewIssue}
        placeholder={words.workNewIssue}
        value={title}
        onChange={(e) => setTitle(e.target.value)}
        onKeyDown={enterSubmits(submit)}
      />
      {error && <p role="alert" className="work-error">{error}</p>}
      <div className="work-list" ref={list} onScroll={(e) => setTop((e.currentTarget as HTMLDivElement).scrollTop)}>
        {board !== null && rows.length === 0 && <p className="work-empty">{words.workNothingYet}</p>}
        <div style={{ height: first * ROW }} />
        {rows.slice(first, last).map((row, i) => {
          if (row.kind === "head")
            return (
              <h4 key={`h-${row.status}`} className="work-head" style={{ height: ROW }}>
                {statusWord(words, row.status)} <span>{row.count}</span>
              </h4>
            );
          if (row.kind === "more")
            return (
              <button key="more" type="button" className="work-more" style={{ height: ROW }} onClick={() => setAllDone(true)}>
                {words.workShowMoreDone(row.left)}
              </button>
            );
          const { issue } = row;
          return (
            <button
              key={`${issue.id}-${first + i}`}
              type="button"
              className={`work-issue${row.done ? " done" : ""}${issue.unseen && issue.status === "review" ? " unseen" : ""}`}
              style={{ height: ROW }}
              onClick={() => setOpen(issue.id)}
            >
              <span className="work-key">{issueKey(prefix, issue.id)}</span>
              <span className="work-title">{issue.title}</span>
              {issue.assignee && <span className="work-assignee">{issue.assignee}</span>}
            </button>
          );
        })}
        <div style={{ height: (rows.length - last) * ROW }} />
      </div>
    </div>
  );
}

/** A channel the center shows, with the messages it has read. */
export interface CenterChannel {
  name: string;
  messages: ChannelMessage[];
}

function Messages({ project, tree, openChannel, centerChannel, openers, onOpenChannel }: {
  project: string;
  tree?: SidebarTree | null;
  openChannel: string | null;
  centerChannel: CenterChannel | null;
  openers: ContextOpeners;
  onOpenChannel?(name: string): void;
}) {
  const words = useWords();
  const [own, setOwn] = useState<SidebarTree | null>(null);
  const [open, setOpen] = useState<string | null>(openChannel);
  const [list, setList] = useState<ChannelMessage[]>([]);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const feed = useRef<HTMLDivElement | null>(null);
  const turn = useRef(0);

  useEffect(() => setOpen(openChannel), [openChannel]);

  // The channel list: the desk's tree, else the pane reads its own.
  const readTree = useCallback(() => {
    if (tree) return;
    projectTree(project).then(
      (t) => setOwn(t as SidebarTree),
      () => setOwn(null),
    );
  }, [project, tree]);
  useEffect(() => readTree(), [readTree]);
  useEffect(() => onProjectBurst(project, ["channels"], readTree), [project, readTree]);
  const channels = (tree ?? own)?.channels ?? [];

  // The center's channel is listed by what it mentions, from the center's own messages.
  const mirrored = centerChannel !== null && open === centerChannel.name;
  const read = useCallback(() => {
    // The center may hold the channel before its messages reach this pane.
    if (!open || mirrored || isCenterChannel(project, open)) return;
    const mine = ++turn.current;
    messages(project, open, 50).then(
      (got) => mine === turn.current && setList(Array.isArray(got) ? got : []),
      () => mine === turn.current && setList([]),
    );
  }, [project, open, mirrored]);
  useEffect(() => {
    setList([]);
    read();
  }, [read]);
  useEffect(() => onProjectBurst(project, ["channels"], read), [project, read]);
  useEffect(() => {
    if (feed.current) feed.current.scrollTop = feed.current.scrollHeight;
  }, [list]);

  if (!open) {
    return (
      <ul className="work-channels">
        {channels.map((c) => (
          <li key={c.name}>
            <button
              type="button"
              className={centerChannel?.name === c.name ? "work-channel-center" : undefined}
              aria-current={centerChannel?.name === c.name ? "true" : undefined}
              onClick={() => {
                setOpen(c.name);
                onOpenChannel?.(c.name);
              }}
            >
              {c.name.startsWith("@") ? (
                <>
                  <span aria-hidden="true">🤖</span> {c.name.slice(1)}
                </>
              ) : (
                `#${c.name}`
              )}
              {c.unread > 0 && <span className="work-badge">{c.unread}</span>}
            </button>
          </li>
        ))}
      </ul>
    );
  }

  const send = async () => {
    const body = text.trim();
    if (body === "" || sending) return;
    setSending(true);
    setError(null);
    try {
      const posted = await postMessage(project, open, body);
      turn.current += 1;
      setList((l) => [...l, posted]);
      setText("");
    } catch (err) {
      setError(sentence(err));
    } finally {
      setSending(false);
    }
  };

  if (mirrored) {
    return (
      <div className="work-channel">
        <div className="work-channel-head">
          <button type="button" onClick={() => setOpen(null)}>
            ‹ {words.workChannels}
          </button>
          <span>{open.startsWith("@") ? open : `#${open}`}</span>
        </div>
        <ChannelContext project={project} channel={open} messages={centerChannel.messages} tree={tree} open={openers} />
      </div>
    );
  }

  const authors = [...new Set(list.map((m) => m.author).filter(Boolean))];
  const options = channels.some((c) => c.name === open) ? channels : [...channels, { name: open, unread: 0, updated: 0 }];
  const shown = list.slice(-SHOWN_MESSAGES);
  return (
    <div className="work-channel">
      <div className="work-channel-head">
        <button type="button" onClick={() => setOpen(null)}>
          ‹ {words.workChannels}
        </button>
        <select aria-label={words.workChannels} value={open} onChange={(e) => setOpen(e.target.value)}>
          {options.map((c) => (
            <option key={c.name} value={c.name}>
              {`${c.name.startsWith("@") ? c.name : `#${c.name}`}${c.unread > 0 ? ` (${c.unread})` : ""}`}
            </option>
          ))}
        </select>
      </div>
      <p className="work-channel-count">
        {list.length === 1 ? words.workMessageCount(list.length) : words.workMessagesCount(list.length)}
        {authors.length > 0 && `, ${words.workActive(authors.length)}`}
      </p>
      {authors.length > 0 && (
        <div className="work-authors">
          {authors.slice(0, 8).map((a) => (
            <span key={a} className="work-author-chip">
              {a}
            </span>
          ))}
        </div>
      )}
      <div className="work-feed" ref={feed}>
        {shown.length === 0 ? (
          <p className="work-empty">{words.workNoMessages}</p>
        ) : (
          shown.map((m) => (
            <div key={m.id} className="work-message">
              <span className="work-message-author">{m.author}</span> <time>{messageTime(m.time)}</time>
              <p>{m.text}</p>
            </div>
          ))
        )}
      </div>
      <input
        type="text"
        aria-label={words.workSendPlaceholder}
        placeholder={words.workSendPlaceholder}
        value={text}
        disabled={sending}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={enterSubmits(send)}
      />
      {error && <p role="alert" className="work-error">{error}</p>}
    </div>
  );
}

export function WorkArea({
  project, tree, alerts, focus, onOpenSession, docs, centerDoc = null, onOpenMission, onOpenFile, centerChannel = null,
  onOpenChannel,
}: WorkAreaProps) {
  const words = useWords();
  const [section, setSection] = useState<WorkSection>(focus?.section ?? "issues");
  // An issue opened from a document's mentions.
  const [mentioned, setMentioned] = useState<number | null>(null);
  // A document opened from a channel's mentions.
  const [mentionedDoc, setMentionedDoc] = useState<string | null>(null);
  const lastSeq = useRef<number | null>(null);
  useEffect(() => {
    if (!focus || focus.seq === lastSeq.current) return;
    lastSeq.current = focus.seq;
    setMentioned(null);
    setMentionedDoc(null);
    setSection(focus.section === "docs" && !docs ? "issues" : focus.section);
    console.info(`[work] section ${focus.section} by request ${focus.seq}`);
  }, [focus]);
  useEffect(() => setSection(focus?.section ?? "issues"), [project]); // eslint-disable-line react-hooks/exhaustive-deps

  const offered = WORK_SECTIONS.filter((s) => s !== "docs" || docs);
  const badge = (s: WorkSection) => (s === "issues" ? alerts?.review : s === "messages" ? alerts?.unread : 0) ?? 0;
  const title = (s: WorkSection) => (s === "issues" ? words.workIssues : s === "messages" ? words.workMessages : words.workDocuments);
  return (
    <div className="work-area" data-tutorial="rightWork.1">
      <div className="work-sections" role="tablist" aria-label={words.workSections}>
        {offered.map((s) => (
          <button key={s} type="button" role="tab" aria-selected={section === s} onClick={() => setSection(s)}>
            {title(s)}
            {badge(s) > 0 && <span className="work-badge">{badge(s) > 99 ? "99+" : badge(s)}</span>}
          </button>
        ))}
      </div>
      {section === "issues" && (
        <Issues
          key={project}
          project={project}
          onOpenSession={onOpenSession}
          openId={mentioned ?? (focus?.section === "issues" ? (focus.issueId ?? null) : null)}
        />
      )}
      {section === "messages" && (
        <Messages
          key={project}
          project={project}
          tree={tree}
          openChannel={focus?.section === "messages" ? (focus.channelName ?? null) : (centerChannel?.name ?? null)}
          centerChannel={centerChannel}
          onOpenChannel={onOpenChannel}
          openers={{
            onOpenIssue: (id) => {
              setMentioned(id);
              setSection("issues");
            },
            onOpenMission,
            onOpenFile,
            onOpenDoc: (target, byId) => {
              if (!docs) return;
              // A "doc:" id is looked up for its name first.
              const named = byId ? docs.docMeta(project, target).then((m) => m.name) : Promise.resolve(target);
              named.then(
                (name) => {
                  setMentionedDoc(name);
                  setSection("docs");
                },
                (err: unknown) => console.info(`[work] ${target} not found: ${sentence(err)}`),
              );
            },
          }}
        />
      )}
      {section === "docs" && docs && (
        <WorkDocs
          key={project}
          project={project}
          reach={docs}
          tree={tree}
          openName={mentionedDoc ?? (focus?.section === "docs" ? (focus.docName ?? null) : null)}
          centerDoc={centerDoc}
          openers={{
            onOpenIssue: (id) => {
              setMentioned(id);
              setSection("issues");
            },
            onOpenMission,
            onOpenFile,
          }}
        />
      )}
    </div>
  );
}
