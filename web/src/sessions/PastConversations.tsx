// The agent tools' earlier conversations about the project, searchable, each one resumable
// in a session of the app: the session that holds it opens, a sleeping one wakes, or a new
// one starts on it.
import { useEffect, useState } from "react";
import { pastConversations, resumeConversation } from "../api/conversations";
import { engineName } from "../lib/vocab/agents";
import { sentence } from "../lib/vocab/sentence";
import { LaunchFailure } from "../shell/AgentInstall";
import { pastConversationList, type PastConversation } from "./model";

type Words = Record<string, string> & { sesPastShown(shown: number, total: number): string };

export interface PastConversationsProps {
  project: string;
  words: Words;
  /** The session that now holds the resumed conversation. */
  resumed(session: string): void;
}

// Typing settles for this long before the list is asked for again.
const SEARCH_PAUSE_MS = 250;

export function PastConversations({ project, words, resumed }: PastConversationsProps) {
  const [query, setQuery] = useState("");
  const [answer, setAnswer] = useState<{ list: PastConversation[]; total: number } | null>(null);
  const [resuming, setResuming] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // Bumped after a resume, so the rows show the session that now holds the conversation.
  const [reread, setReread] = useState(0);

  useEffect(() => {
    let live = true;
    const timer = setTimeout(
      () =>
        pastConversations(project, query).then(
          (rows) => live && setAnswer(pastConversationList(rows)),
          (err: unknown) => live && setFailure(sentence(err)),
        ),
      query === "" ? 0 : SEARCH_PAUSE_MS,
    );
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [project, query, reread]);

  const resume = (row: PastConversation) => {
    if (resuming) return;
    setResuming(row.id);
    setFailure(null);
    resumeConversation(project, row.engine, row.id).then(
      (session) => {
        setResuming(null);
        setReread((n) => n + 1);
        if (typeof session === "string" && session !== "") resumed(session);
      },
      (err: unknown) => {
        setResuming(null);
        setFailure(sentence(err));
      },
    );
  };

  return (
    <section className="sessions-past" aria-label={words.sesPast}>
      <h3>{words.sesPast}</h3>
      <input
        type="search"
        aria-label={words.sesPastSearch}
        placeholder={words.sesPastSearch}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      {failure && <LaunchFailure project={project} error={failure} />}
      {answer && answer.list.length === 0 && <p className="sessions-none">{words.sesPastNone}</p>}
      {answer && answer.list.length > 0 && (
        <ul className="sessions-past-list">
          {answer.list.map((row) => (
            <li key={`${row.engine}:${row.id}`} data-testid={`past-${row.engine}-${row.id}`} title={row.directory}>
              <span className="sessions-past-title">{row.title}</span>
              <span className="sessions-past-meta">
                {engineName(row.engine)} · {new Date(row.date).toLocaleDateString()}
                {row.session && ` · ${row.asleep ? words.sesPastAsleep : words.sesPastOpen}`}
              </span>
              <button type="button" disabled={resuming !== null} onClick={() => resume(row)}>
                {resuming === row.id ? words.sesResuming : words.sesResume}
              </button>
            </li>
          ))}
        </ul>
      )}
      {answer && answer.total > answer.list.length && (
        <p className="sessions-note">{words.sesPastShown(answer.list.length, answer.total)}</p>
      )}
    </section>
  );
}
