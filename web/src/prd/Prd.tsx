// The PRD page of a project: its requirement documents (docs/prd in the repository) in a
// list that also creates one from a title, and the open document, read rendered or edited
// as text, deleted after a confirmation, and pointed at from AGENTS.md and CLAUDE.md.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { api } from "../api";
import { CodeEditor } from "../docs/CodeEditor";
import { DOC_AGENT_ENGINES } from "../docs/DocAgentLauncher";
import { useWords } from "../i18n";
import "../i18n/prdTexts";
import { renderMarkdown } from "../lib/markdown";
import { useAgentChoice } from "../missions/useAgentChoice";
import { sentence } from "../lib/vocab/sentence";
import "../docs/docs.css";
import "./prd.css";

export interface PrdEntry {
  slug: string;
  title: string;
  path: string;
  updated: number;
  bytes: number;
  agentsMd: boolean;
  claudeMd: boolean;
}

export interface PrdDocument extends PrdEntry {
  content: string;
}

export type PrdProps = {
  project: string;
  /** The PRD to open first (the page's target); the newest when none is given. */
  focus?: string | null;
  /** A planning session was started on a PRD: its terminal opens. */
  onSessionStarted?(id: string): void;
};

type Target = "agents" | "claude";
type Busy = "save" | "create" | "delete" | "reference" | "session" | null;

const TARGETS: { target: Target; file: string; flag: "agentsMd" | "claudeMd" }[] = [
  { target: "agents", file: "AGENTS.md", flag: "agentsMd" },
  { target: "claude", file: "CLAUDE.md", flag: "claudeMd" },
];

export function Prd({ project, focus = null, onSessionStarted }: PrdProps) {
  const words = useWords();
  const choice = useAgentChoice(project);
  const [engine, setEngine] = useState<string | null>(null);
  const chosenEngine = engine ?? choice.agent;
  const [planAfter, setPlanAfter] = useState(false);
  const [list, setList] = useState<PrdEntry[] | null>(null);
  const [selected, setSelected] = useState<string | null>(focus);
  const [doc, setDoc] = useState<PrdDocument | null>(null);
  const [draft, setDraft] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [creating, setCreating] = useState(false);
  const [title, setTitle] = useState("");
  const [idea, setIdea] = useState("");
  const [targets, setTargets] = useState<Record<Target, boolean>>({ agents: false, claude: false });
  const [confirmDelete, setConfirmDelete] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const readList = useCallback(
    () =>
      api.prds<PrdEntry[]>(project).then(
        (rows) => {
          if (mounted.current) setList(rows);
        },
        (err: unknown) => {
          if (!mounted.current) return;
          setError(sentence(err));
          setList((held) => held ?? []);
        },
      ),
    [project],
  );
  useEffect(() => {
    void readList();
  }, [readList]);

  const shown = selected ?? list?.[0]?.slug ?? null;
  useEffect(() => {
    setConfirmDelete(false);
    setDraft(null);
    if (!shown) {
      setDoc(null);
      return;
    }
    let live = true;
    api.readPrd<PrdDocument>(project, shown).then(
      (read) => {
        if (live && mounted.current) setDoc(read);
      },
      (err: unknown) => {
        if (!live || !mounted.current) return;
        setDoc(null);
        setError(sentence(err));
      },
    );
    return () => {
      live = false;
    };
  }, [project, shown]);

  // Every action clears the last error, and its own failure is the one sentence shown.
  const act = useCallback(
    (kind: Exclude<Busy, null>, work: () => Promise<void>) => {
      setError(null);
      setBusy(kind);
      work()
        .catch((err: unknown) => {
          if (mounted.current) setError(sentence(err));
        })
        .finally(() => {
          if (mounted.current) setBusy(null);
        });
    },
    [],
  );

  const create = (event: FormEvent) => {
    event.preventDefault();
    const chosen = TARGETS.filter((t) => targets[t.target]).map((t) => t.target);
    const note = idea.trim();
    const plan = planAfter;
    act("create", async () => {
      const made = await api.createPrd<PrdDocument>(project, title.trim(), note, chosen);
      console.info(`[prd] created ${made.path}`);
      if (!mounted.current) return;
      setCreating(false);
      setTitle("");
      setIdea("");
      setTargets({ agents: false, claude: false });
      setPlanAfter(false);
      setSelected(made.slug);
      setDoc(made);
      await readList();
      if (plan) await startSession(made.slug, note || undefined);
    });
  };

  const startSession = async (slug: string, note?: string) => {
    const id = await api.startPrdSession<string>(project, slug, chosenEngine, note);
    console.info(`[prd] started planning session ${id} on ${slug} with ${chosenEngine}`);
    if (mounted.current) onSessionStarted?.(id);
  };

  const plan = () => {
    if (!doc) return;
    const slug = doc.slug;
    act("session", () => startSession(slug));
  };

  const engineMenu = (testId: string) => (
    <select aria-label={words.prdAgent} data-testid={testId} value={chosenEngine} onChange={(event) => setEngine(event.target.value)}>
      {DOC_AGENT_ENGINES.map(([value, name]) => (
        <option key={value} value={value}>
          {name}
        </option>
      ))}
    </select>
  );

  const save = () => {
    if (!doc || draft === null) return;
    const slug = doc.slug;
    act("save", async () => {
      const saved = await api.savePrd<PrdDocument>(project, slug, draft);
      if (!mounted.current) return;
      setDoc(saved);
      setDraft(null);
      await readList();
    });
  };

  const remove = () => {
    if (!doc) return;
    const slug = doc.slug;
    act("delete", async () => {
      await api.deletePrd(project, slug);
      console.info(`[prd] deleted ${slug}`);
      if (!mounted.current) return;
      setConfirmDelete(false);
      setDoc(null);
      // The list is read first, so the next document shown is one that still exists.
      await readList();
      if (mounted.current) setSelected(null);
    });
  };

  const toggleReference = (target: Target, on: boolean) => {
    if (!doc) return;
    const slug = doc.slug;
    act("reference", async () => {
      const changed = await api.setPrdReference<PrdDocument>(project, slug, target, !on);
      if (!mounted.current) return;
      // A draft in progress stays; only the flags come from the answer.
      setDoc((held) => (held && held.slug === changed.slug ? { ...changed, content: held.content } : held));
      await readList();
    });
  };

  const html = useMemo(() => (doc && draft === null ? renderMarkdown(doc.content) : ""), [doc, draft]);
  const editing = draft !== null;
  const dirty = editing && doc !== null && draft !== doc.content;

  const createForm = (
    <form className="prd-new" data-testid="prd-new-form" onSubmit={create}>
      <label htmlFor="prd-new-title">{words.prdTitleLabel}</label>
      <input
        id="prd-new-title"
        data-testid="prd-new-title"
        placeholder={words.prdTitlePlaceholder}
        value={title}
        autoFocus
        onChange={(event) => setTitle(event.target.value)}
      />
      <label htmlFor="prd-new-idea">{words.prdIdeaLabel}</label>
      <textarea
        id="prd-new-idea"
        data-testid="prd-new-idea"
        rows={3}
        placeholder={words.prdIdeaPlaceholder}
        value={idea}
        onChange={(event) => setIdea(event.target.value)}
      />
      <fieldset>
        <legend>{words.prdReferTo}</legend>
        {TARGETS.map((t) => (
          <label key={t.target}>
            <input
              type="checkbox"
              data-testid={`prd-new-${t.target}`}
              checked={targets[t.target]}
              onChange={(event) => setTargets((held) => ({ ...held, [t.target]: event.target.checked }))}
            />
            {t.file}
          </label>
        ))}
      </fieldset>
      <label className="prd-plan-after">
        <input type="checkbox" data-testid="prd-new-plan" checked={planAfter} onChange={(event) => setPlanAfter(event.target.checked)} />
        {words.prdPlanAfter}
        {planAfter && engineMenu("prd-new-engine")}
      </label>
      <div className="prd-new-actions">
        <button type="button" onClick={() => setCreating(false)}>
          {words.prdCancel}
        </button>
        <button type="submit" className="primary" data-testid="prd-create" disabled={busy === "create"} aria-busy={busy === "create"}>
          {busy === "create" ? words.prdCreating : words.prdCreate}
        </button>
      </div>
    </form>
  );

  const view = (
    <article className="doc-view" data-testid="prd-view">
      {error && (
        <p className="doc-error" role="alert" data-testid="prd-error">
          {error}
        </p>
      )}
      {doc ? (
        <>
          <header className="doc-head">
            <div className="doc-title">
              <b className="doc-name" data-testid="prd-title">
                {doc.title}
              </b>
              <span className="prd-path">
                {doc.path}
                {dirty ? ` · ${words.prdUnsaved}` : ""}
              </span>
            </div>
            <div className="doc-actions">
              {!editing ? (
                <>
                  <button type="button" data-testid="prd-edit" onClick={() => setDraft(doc.content)}>
                    {words.prdEdit}
                  </button>
                  <span className="doc-agent">
                    {engineMenu("prd-engine")}
                    <button type="button" data-testid="prd-plan" disabled={busy === "session"} aria-busy={busy === "session"} onClick={plan}>
                      {words.prdPlan}
                    </button>
                  </span>
                  <button type="button" data-testid="prd-delete" onClick={() => setConfirmDelete(true)}>
                    {words.prdDelete}
                  </button>
                </>
              ) : (
                <>
                  <button type="button" onClick={() => setDraft(null)}>
                    {words.prdCancel}
                  </button>
                  <button
                    type="button"
                    className="primary"
                    data-testid="prd-save"
                    disabled={busy === "save" || !dirty}
                    aria-busy={busy === "save"}
                    onClick={save}
                  >
                    {busy === "save" ? words.prdSaving : words.prdSave}
                  </button>
                </>
              )}
            </div>
          </header>
          <div className="prd-refs" data-testid="prd-refs">
            <span>{words.prdReferences}</span>
            {TARGETS.map((t) => (
              <label key={t.target} title={words.prdReferenceTip}>
                <input
                  type="checkbox"
                  role="switch"
                  data-testid={`prd-ref-${t.target}`}
                  checked={doc[t.flag]}
                  disabled={busy === "reference"}
                  onChange={() => toggleReference(t.target, doc[t.flag])}
                />
                {t.file}
              </label>
            ))}
          </div>
          <div className="doc-body">
            {confirmDelete && (
              <div className="prd-confirm" role="alertdialog" data-testid="prd-confirm">
                <p>{words.prdDeleteAsk(doc.title)}</p>
                <button type="button" onClick={() => setConfirmDelete(false)}>
                  {words.prdCancel}
                </button>
                <button type="button" data-testid="prd-confirm-delete" disabled={busy === "delete"} onClick={remove}>
                  {words.prdDelete}
                </button>
              </div>
            )}
            {editing ? (
              <CodeEditor key={doc.slug} value={draft} onChange={setDraft} label={doc.title} wrap />
            ) : (
              <div className="markdown doc-column" data-testid="prd-body" dangerouslySetInnerHTML={{ __html: html }} />
            )}
          </div>
        </>
      ) : list && list.length > 0 && shown ? (
        <p className="doc-loading">…</p>
      ) : list ? (
        <p className="doc-empty">{words.prdPick}</p>
      ) : null}
    </article>
  );

  return (
    <section className="split docs-page" data-testid="prd-page">
      <nav className="doc-list" aria-label={words.prdList}>
        {creating ? (
          createForm
        ) : (
          <button
            type="button"
            className="doc-create"
            data-testid="prd-new"
            onClick={() => {
              setError(null);
              setCreating(true);
            }}
          >
            + {words.prdNew}
          </button>
        )}
        {list && list.length === 0 && <p className="doc-empty">{words.prdNothing}</p>}
        <ul className="doc-rows">
          {(list ?? []).map((entry) => (
            <li key={entry.slug}>
              <button
                type="button"
                className={entry.slug === shown ? "doc-row selected" : "doc-row"}
                data-testid={`prd-row-${entry.slug}`}
                title={entry.path}
                onClick={() => {
                  setError(null);
                  setSelected(entry.slug);
                }}
              >
                <span className="prd-row-title">{entry.title}</span>
                {(entry.agentsMd || entry.claudeMd) && (
                  <span className="doc-badge kept">
                    {[entry.agentsMd ? "AGENTS" : "", entry.claudeMd ? "CLAUDE" : ""].filter(Boolean).join(" · ")}
                  </span>
                )}
              </button>
            </li>
          ))}
        </ul>
      </nav>
      {view}
    </section>
  );
}
