// One issue of a project's hub: header, editing, who has it and how it starts,
// why it waits, the work time, the description, files and comments.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { api } from "../api";
import { more } from "../api/apiMore";
import { useWords } from "../i18n";
import "../i18n/workTexts";
import type { IssueView } from "../board/cards";
import { sentence } from "../lib/vocab/sentence";
import { LaunchFailure, agentMissingOf } from "../shell/AgentInstall";
import "../board/board.css";
import { takesEffort, type Effort } from "../missions/agents";
import { AgentMenu, EffortMenu, GoalMenu } from "../missions/StartMenus";
import { useAgentChoice } from "../missions/useAgentChoice";
import {
  CommentDrafts, fileSize, followIssue, headerStatus, pageKey, preselectedAgent, startDraft, startLabel,
  updateFields, waitTitle, workLine, type Draft, type IssuePageData,
} from "./issueLogic";
import type { BotReach } from "../bots/botReach";
import { BotPicker } from "../bots/BotPicker";
import { LimitCard } from "./LimitCard";
import { RightMission } from "./RightMission";
import { Markdown } from "../lib/markdown";
import { SurfaceTutorial } from "../tutorial/SurfaceTutorial";
import "./issue.css";
import { isComposing } from "../lib/keys";
import { BOARD_STATUSES } from "../lib/vocab/agents";


// Kept while the page is away, per project, issue and pane.
interface Snapshot {
  data: IssuePageData;
  draft: Draft | null;
  scroll: number;
}
const snapshots = new Map<string, Snapshot>();
const commentDrafts = new CommentDrafts();

export function forgetIssueSnapshotsForTesting(): void {
  snapshots.clear();
}

export type IssuePageProps = {
  project: string;
  id: number;
  pane?: "center" | "right";
  onBack(): void;
  onOpenSession?(session: string): void;
  /** The project's bots for the picker; the desktop program serves none yet. */
  bots?: BotReach;
};

export function IssuePage({ project, id, pane = "center", onBack, onOpenSession, bots }: IssuePageProps) {
  const words = useWords();
  const snapKey = `${project}|${id}|${pane}`;
  const draftKey = `${project}|${id}`;
  const kept = snapshots.get(snapKey);
  const [data, setData] = useState<IssuePageData | null>(kept?.data ?? null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [draft, setDraft] = useState<Draft | null>(kept?.draft ?? null);
  const [saving, setSaving] = useState(false);
  const [comment, setComment] = useState(() => commentDrafts.get(draftKey));
  const [sending, setSending] = useState(false);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [pickedAgent, setPickedAgent] = useState<string | null>(null);
  const [effort, setEffort] = useState<Effort>("default");
  const choice = useAgentChoice(project);
  // Another issue in the same place starts from that issue's own snapshot.
  const [shownKey, setShownKey] = useState(snapKey);
  if (shownKey !== snapKey) {
    setShownKey(snapKey);
    setData(kept?.data ?? null);
    setDraft(kept?.draft ?? null);
    setLoadError(null);
    setError(null);
    setNotice(null);
    setBusy(false);
    setSaving(false);
    setSending(false);
  }
  const current = useRef(draftKey);
  current.current = draftKey;
  const scroller = useRef<HTMLElement>(null);
  const commentBox = useRef<HTMLTextAreaElement>(null);
  const draftRef = useRef(draft);
  draftRef.current = draft;

  const showData = useCallback(
    (page: IssuePageData) => {
      setData(page);
      setLoadError(null);
      setDraft((d) => (d ? followIssue(d, page.issue) : d));
    },
    [],
  );

  // Only an answer for the issue still shown reaches the page.
  const forThisIssue = (key: string, then: (page: IssuePageData) => void) => (page: IssuePageData) => {
    if (current.current === key && page && typeof page === "object" && page.issue) then(page);
  };

  useEffect(() => {
    const mine = draftKey;
    let asked = 0;
    const read = () => {
      const ask = ++asked;
      api.issue<IssuePageData>(project, id).then(
        (page) => {
          if (ask === asked) forThisIssue(mine, showData)(page);
        },
        (err: unknown) => {
          console.info(`[issue] #${id} of ${project} not read: ${sentence(err)}`);
          if (ask === asked && current.current === mine) setLoadError(sentence(err));
        },
      );
    };
    read();
    const off = api.onHubChange((change) => {
      if (change.project !== project) return;
      if (change.areas.length === 0 || change.areas.some((a) => a === "" || a === "issues")) read();
    });
    return () => {
      asked++;
      void off.then((stop) => stop(), () => undefined);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [project, id]);

  // Everything the page holds goes into its snapshot when it is left.
  useEffect(() => {
    if (data) snapshots.set(snapKey, { data, draft, scroll: snapshots.get(snapKey)?.scroll ?? 0 });
  });
  useLayoutEffect(() => {
    if (kept && scroller.current) scroller.current.scrollTop = kept.scroll;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [snapKey]);

  useEffect(() => setComment(commentDrafts.get(draftKey)), [draftKey]);
  useEffect(() => setPickedAgent(null), [draftKey]);

  useLayoutEffect(() => {
    const box = commentBox.current;
    if (!box) return;
    box.style.height = "auto";
    box.style.height = `${Math.min(box.scrollHeight, 200)}px`;
  }, [comment]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (draftRef.current) {
        setDraft(null);
        return;
      }
      const focused = document.activeElement;
      if (focused === commentBox.current && commentBox.current && commentBox.current.value !== "") return;
      onBack();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onBack]);

  if (!data) {
    return (
      <section className="issue-page" data-testid="issue-page">
        {loadError && <p role="alert">{loadError}</p>}
      </section>
    );
  }

  const issue: IssueView = data.issue;
  const status = issue.status ?? "todo";
  const waits = status !== "done" && Boolean(data.waitReason);
  const agent = pickedAgent ?? preselectedAgent(issue.assignee, choice.agent);
  const key = pageKey(data.keyPrefix, issue.id);
  const shownStatus = headerStatus(status, busy, waits);

  const save = () => {
    if (!draft || draft.value.title.trim() === "" || saving) return;
    const f = updateFields(draft.value);
    const mine = draftKey;
    setSaving(true);
    more.updateIssue<IssuePageData>(project, id, f.title, f.body, f.status, f.due).then(
      forThisIssue(mine, (page) => {
        setSaving(false);
        setError(null);
        setData(page);
        setDraft(null);
      }),
      (err: unknown) => {
        setSaving(false);
        if (current.current === mine) setError(sentence(err));
      },
    );
  };

  const send = () => {
    const text = comment.trim();
    if (text === "" || sending) return;
    const mine = draftKey;
    const typed = comment;
    setSending(true);
    api.commentIssue<IssuePageData>(project, id, text).then(
      (page) => {
        if (current.current === mine) setSending(false);
        if (commentDrafts.get(mine) === typed) commentDrafts.remove(mine);
        forThisIssue(mine, (p) => {
          setData(p);
          setError(null);
          setComment((now) => (now === typed ? "" : now));
        })(page);
      },
      (err: unknown) => {
        if (current.current !== mine) return;
        setSending(false);
        setError(sentence(err));
      },
    );
  };

  const start = () => {
    if (busy) return;
    const mine = draftKey;
    setBusy(true);
    setNotice(null);
    api.assignIssue<IssuePageData>(project, id, agent, takesEffort(agent) ? effort : "default").then(
      (page) => {
        if (current.current !== mine) return;
        setBusy(false);
        forThisIssue(mine, (p) => {
          setData(p);
          setError(null);
          if (p.waitReason) setNotice(words.couldNotStartNow(p.waitReason));
        })(page);
      },
      (err: unknown) => {
        if (current.current !== mine) return;
        setBusy(false);
        setError(sentence(err));
        // A missing agent tool is told with its install above; it is no queued start.
        if (!agentMissingOf(err)) setNotice(sentence(err));
      },
    );
  };

  const setGoal = (on: boolean) => {
    const mine = draftKey;
    api.setIssueGoalLoop<IssuePageData>(project, id, on).then(forThisIssue(mine, setData), (err: unknown) => {
      if (current.current === mine) setError(sentence(err));
    });
  };

  const openFile = (path: string) => {
    api.openAttachment(project, id, path).catch((err: unknown) => setError(sentence(err)));
  };

  const onCommentKey = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.altKey && !isComposing(event)) {
      event.preventDefault();
      send();
    }
  };

  const edit = (field: keyof Draft["value"], value: string) =>
    setDraft((d) => (d ? { ...d, value: { ...d.value, [field]: value } } : d));

  const work = data.workStarted !== undefined ? workLine(data.workStarted, data.workEnded, words.language) : null;
  const dueShown = issue.due;

  return (
    <section
      className="issue-page"
      data-testid="issue-page"
      ref={scroller}
      aria-label={key}
      onScroll={(e) => {
        const kept = snapshots.get(snapKey);
        if (kept) kept.scroll = e.currentTarget.scrollTop;
      }}
    >
      <SurfaceTutorial feature="issue" pane="center" />
      <header className="issue-head">
        <button type="button" onClick={onBack}>
          {words.back}
        </button>
        <span className="issue-key">{key}</span>
        <span className={`status-dot status-${shownStatus}`} />
        <span className="issue-status">{words.status[shownStatus] ?? shownStatus}</span>
        {dueShown && <span className="issue-due">⚑ {dueShown}</span>}
        <span className="spacer" />
        {!draft && (
          <button type="button" data-tutorial="issue.2" onClick={() => setDraft(startDraft(issue))}>
            {words.edit}
          </button>
        )}
        {bots && <BotPicker project={project} reference={key} />}
      </header>

      {error &&
        (agentMissingOf(error) ? (
          <LaunchFailure project={project} error={error} className="issue-error" />
        ) : (
          <p className="issue-error" role="alert">
            {error}
          </p>
        ))}

      {draft ? (
        <form
          className="issue-edit"
          onSubmit={(e) => {
            e.preventDefault();
            save();
          }}
        >
          <input aria-label={words.newIssueTitle} value={draft.value.title} onChange={(e) => edit("title", e.target.value)} />
          <div className="issue-edit-row">
            <select aria-label={words.issueStatusField} value={draft.value.status} onChange={(e) => edit("status", e.target.value)}>
              {BOARD_STATUSES.map((s) => (
                <option key={s} value={s}>
                  {words.status[s]}
                </option>
              ))}
            </select>
            <input type="date" aria-label={words.issueDueField} value={draft.value.due} onChange={(e) => edit("due", e.target.value)} />
            <button type="button" aria-label="×" onClick={() => edit("due", "")}>
              ×
            </button>
            <span className="spacer" />
            <button type="submit" className="primary" disabled={saving || draft.value.title.trim() === ""}>
              {words.save}
            </button>
            <button type="button" onClick={() => setDraft(null)}>
              {words.cancel}
            </button>
          </div>
          <textarea aria-label={words.issueDescription} value={draft.value.body} onChange={(e) => edit("body", e.target.value)} />
        </form>
      ) : (
        <h1 className="issue-title">{issue.title}</h1>
      )}

      {status !== "done" && (
        <div className="issue-start">
          <span>
            {words.assignee}: {issue.assignee || words.nobody}
          </span>
          {data.session && onOpenSession && (
            <button type="button" onClick={() => onOpenSession(data.session!)}>
              {words.openSession}
            </button>
          )}
          <AgentMenu agent={agent} onPick={setPickedAgent} />
          <EffortMenu agent={agent} effort={effort} onPick={setEffort} />
          <GoalMenu goal={Boolean(issue.goalLoop)} disabled={busy} onPick={setGoal} />
          <button
            type="button"
            className={waits ? "secondary" : "primary"}
            data-tutorial="issue.1"
            title={waits ? data.waitReason : undefined}
            disabled={busy}
            onClick={start}
          >
            {words[startLabel(status, busy, waits)]}
          </button>
        </div>
      )}

      {status !== "done" && (waits || notice) && (
        <div className="issue-wait" role="status">
          <strong>{words[waitTitle(data.wait)]}</strong>
          <p>{notice ?? data.waitReason}</p>
        </div>
      )}

      {issue.mission !== undefined && <RightMission project={project} mission={issue.mission} issue={issue.id} />}

      {work && (
        <p className="issue-work">
          {words.aiWork}: {work.start} → {work.end ?? words.inProgress}
          {work.took && ` (${words.took(work.took)})`}
        </p>
      )}

      {!draft && issue.body && <Markdown text={issue.body} />}

      {data.attachments.length > 0 && (
        <div className="issue-files">
          <h2>{words.newIssueAttached}</h2>
          <ul>
            {data.attachments.map((file) => (
              <li key={file.path}>
                <button type="button" onClick={() => openFile(file.path)}>
                  {file.name}
                </button>{" "}
                <span>{fileSize(file.bytes)}</span>
              </li>
            ))}
          </ul>
        </div>
      )}

      <div className="issue-comments">
        <h2>
          {words.comments} {data.commentList.length}
        </h2>
        {data.commentList.length === 0 ? (
          <p>{words.nothingYet}</p>
        ) : (
          <ol>
            {data.commentList.map((c, i) => (
              <li key={i} className={c.waitEnded ? "comment wait-ended" : c.app ? "comment by-app" : "comment"}>
                <span className="comment-author">{c.author}</span>{" "}
                <time dateTime={new Date(c.time).toISOString()}>
                  {new Intl.DateTimeFormat(words.language, { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(
                    new Date(c.time),
                  )}
                </time>
                <p>{c.text}</p>
              </li>
            ))}
          </ol>
        )}
        <LimitCard project={project} onOpenSession={onOpenSession} />
        <div className="comment-box" data-tutorial="issue.3">
          <textarea
            ref={commentBox}
            rows={1}
            aria-label={words.commentBox}
            value={comment}
            onChange={(e) => {
              setComment(e.target.value);
              commentDrafts.set(draftKey, e.target.value);
            }}
            onKeyDown={onCommentKey}
          />
          <button type="button" className="primary" disabled={comment.trim() === "" || sending} onClick={send}>
            {words.send}
          </button>
        </div>
      </div>
    </section>
  );
}

export default IssuePage;
