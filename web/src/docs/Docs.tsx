// The Documents page of a project: the list with a search box that also creates, the
// document trash, and the open document, read rendered or edited as plain text.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent, type KeyboardEvent, type MouseEvent, type RefObject } from "react";
import {
  deleteDoc,
  docMeta,
  docs as listDocs,
  listDocTrash,
  projectImage,
  purgeDocTrash,
  readDoc,
  renameDoc,
  restoreDoc,
  setDocPinned,
  writeDoc,
  type DocListEntry,
  type DocMetaView,
  type TrashedDoc,
} from "../api/docs";
import { useWords } from "../i18n";
import "../i18n/docsTexts";
import { copyToClipboard } from "../lib/clipboard";
import { useHub, useMenu } from "../lib/hooks";
import { isComposing, enterWhileComposing } from "../lib/keys";
import { loadLocalImages, parseReference, renderMarkdown, toggleTask, type Reference } from "../lib/markdown";
import { sentence } from "../lib/vocab/sentence";
import { CodeEditor } from "./CodeEditor";
import { DocAgentLauncher } from "./DocAgentLauncher";
import { autoDeleteDateLabel, autoDeleteLabel, DOC_AUTO_DELETE_MS, DOC_SOON_MS, docExpiresAt, setCenterDoc, shortDate } from "./docExpiry";
import { docKey, dropDocView, getDocsPage, getDocView, moveDocView, noteDocSaved, setDocsPage, updateDocView, withoutTitleHeading } from "./docViews";
import "./docs.css";

export { CodeEditor } from "./CodeEditor";
export { DocAgentLauncher } from "./DocAgentLauncher";

export type DocsProps = {
  project: string;
  /** A tab of this one document: no list, no rename, no delete. */
  only?: string | null;
  onSelectDoc?(name: string): void;
  onDocRenamed?(from: string, to: string): void;
  onDocDeleted?(name: string): void;
  /** A reference button in the rendered document was clicked. */
  onReference?(reference: Reference): void;
};

interface ReadRecord {
  key: string;
  retry: number;
  startedAt: number;
  modified?: number;
  bytes?: number;
}

interface Save {
  key: string;
  generation: number;
  promise: Promise<void>;
}

const wordCount = (text: string) => (text.trim() ? text.trim().split(/\s+/).length : 0);

export function Docs({ project, only = null, onSelectDoc, onDocRenamed, onDocDeleted, onReference }: DocsProps) {
  const words = useWords();
  const remembered = getDocsPage(project);
  const hub = useHub<DocListEntry[]>(project, ["docs"], listDocs, remembered?.list ?? []);
  const list = hub.value;
  const [open, setOpen] = useState<string | null>(only ? null : (remembered?.open ?? null));
  const [search, setSearch] = useState("");
  const [text, setText] = useState("");
  const [loadedKey, setLoadedKey] = useState<string | null>(null);
  const [draft, setDraft] = useState<string | null>(null);
  const [baseText, setBaseText] = useState<string | null>(null);
  const [meta, setMeta] = useState<DocMetaView | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [renameDraft, setRenameDraft] = useState<string | null>(null);
  const [deleteArmed, setDeleteArmed] = useState(false);
  const [linkCopied, setLinkCopied] = useState(false);
  const menu = useMenu();
  const menuOpen = menu.open;
  const setMenuOpen = menu.setOpen;
  const [trash, setTrash] = useState<TrashedDoc[]>([]);
  const [trashOpen, setTrashOpen] = useState(false);
  const [retry, setRetry] = useState(0);
  const [generation, setGeneration] = useState(0);

  const mounted = useRef(true);
  const inFlight = useRef<Save | null>(null);
  const lastRead = useRef<ReadRecord | null>(null);
  const reads = useRef(0);
  const restoredScroll = useRef<string | null>(null);
  const article = useRef<HTMLElement | null>(null);
  const body = useRef<HTMLDivElement | null>(null);
  // What async answers compare against: the view and generation now on screen.
  const now = useRef({ key: null as string | null, generation: 0, draft: null as string | null });

  const query = search.trim();
  const filtered = useMemo(
    () => (query ? list.filter((d) => d.name.toLowerCase().includes(query.toLowerCase())) : list),
    [list, query],
  );
  const shown = only ?? open ?? filtered[0]?.name ?? list[0]?.name ?? null;
  const viewKey = shown ? docKey(project, shown) : null;
  const entry = shown ? list.find((d) => d.name === shown) : undefined;
  const editing = draft !== null;
  const loading = loadedKey !== viewKey && !readError;
  now.current = { key: viewKey, generation, draft };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      setCenterDoc(null);
    };
  }, []);

  // The trash: at the start and whenever the number of documents changes.
  const loadTrash = useCallback(() => {
    listDocTrash(project).then(
      (answer) => mounted.current && setTrash(Array.isArray(answer) ? answer : []),
      () => undefined,
    );
  }, [project]);
  useEffect(loadTrash, [loadTrash, list.length]);

  // Once the first list is in: a remembered name that is gone is forgotten, unless an
  // edit of it is kept. Later lists may lag behind a name just restored or created.
  const checkedRemembered = useRef(false);
  useEffect(() => {
    if (!hub.loaded || checkedRemembered.current) return;
    checkedRemembered.current = true;
    if (open && draft === null && !list.some((d) => d.name === open)) setOpen(null);
  }, [hub.loaded, list, open, draft]);

  useEffect(() => {
    if (list.length === 0) return;
    setDocsPage(project, only ? { list } : { list, open });
  }, [project, only, list, open]);

  // Another document on screen: its cached view comes back at once, the rest is cleared.
  useEffect(() => {
    setGeneration((g) => g + 1);
    const view = viewKey ? getDocView(viewKey) : undefined;
    setDraft(view?.draft ?? null);
    setBaseText(view?.draft !== undefined ? (view.baseText ?? "") : null);
    const cachedText = view?.snapshot?.text ?? (view?.draft !== undefined ? view.baseText : undefined);
    if (cachedText !== undefined && viewKey) {
      setText(cachedText);
      setLoadedKey(viewKey);
      setMeta(view?.snapshot?.meta ?? null);
      console.info(`[center] restored doc "${shown}" view (${cachedText.length} chars${view?.draft !== undefined ? ", draft" : ""})`);
    }
    setSaving(false);
    setSaveError(null);
    setRenameDraft(null);
    setDeleteArmed(false);
    setActionError(null);
    setReadError(null);
    setMenuOpen(false);
    restoredScroll.current = null;
  }, [viewKey, shown]);

  // Reading the shown document; an unchanged listed document is not read twice.
  useEffect(() => {
    if (!shown || !viewKey) return;
    const listed = list.find((d) => d.name === shown);
    const last = lastRead.current;
    if (listed && last && last.key === viewKey && last.retry === retry) {
      const same =
        last.modified !== undefined
          ? last.modified === listed.modified && last.bytes === listed.bytes
          : listed.modified + 1000 < last.startedAt;
      if (same) {
        last.modified = listed.modified;
        last.bytes = listed.bytes;
        console.info(`[center] skipped duplicate api.readDoc("${shown}"): the list changed, the document did not`);
        return;
      }
    }
    const record: ReadRecord = { key: viewKey, retry, startedAt: Date.now(), modified: listed?.modified, bytes: listed?.bytes };
    lastRead.current = record;
    const mine = ++reads.current;
    readDoc(project, shown).then(
      (answer) => {
        if (!mounted.current || mine !== reads.current || now.current.key !== viewKey) return;
        const fresh = String(answer);
        setText(fresh);
        setLoadedKey(viewKey);
        setReadError(null);
        const current = now.current.draft;
        if (current !== null) {
          setBaseText((base) => {
            if (base === null || base === fresh) return base;
            if (current === base || current === fresh) {
              setDraft(fresh);
              updateDocView(viewKey, { draft: fresh, baseText: fresh });
              return fresh;
            }
            console.info(`[center] kept unsaved draft of doc "${shown}": the file changed elsewhere`);
            return base;
          });
        }
      },
      (err: unknown) => {
        if (!mounted.current || mine !== reads.current || now.current.key !== viewKey) return;
        if (lastRead.current === record) lastRead.current = null;
        setReadError(sentence(err));
      },
    );
  }, [project, shown, viewKey, list, retry]);

  useEffect(() => {
    if (!shown) return;
    let live = true;
    docMeta(project, shown).then(
      (answer) => live && setMeta(answer),
      () => live && setMeta(null),
    );
    return () => {
      live = false;
    };
  }, [project, shown, text]);

  const ready = loadedKey === viewKey && !readError;
  useEffect(() => {
    if (!ready || !viewKey) return;
    updateDocView(viewKey, { snapshot: { text, meta } });
    setCenterDoc({ project, name: shown!, text });
  }, [ready, viewKey, text, meta, project, shown]);

  useEffect(() => {
    if (!ready || editing || !viewKey || restoredScroll.current === viewKey) return;
    restoredScroll.current = viewKey;
    const top = getDocView(viewKey)?.scrollTop ?? 0;
    if (top > 0 && article.current) {
      article.current.scrollTop = top;
      console.info(`[center] restored doc "${shown}" scrollTop=${top}`);
    }
  }, [ready, editing, viewKey, shown]);

  const changeDraft = (next: string) => {
    setDraft(next);
    if (viewKey) updateDocView(viewKey, { draft: next, baseText: baseText ?? text });
  };

  const save = useCallback((): Promise<void> => {
    const key = now.current.key;
    const gen = now.current.generation;
    const content = now.current.draft;
    if (!key || content === null || !shown) return Promise.resolve();
    const running = inFlight.current;
    if (running && running.key === key && running.generation === gen) return running.promise;
    const name = shown;
    setSaving(true);
    setSaveError(null);
    const promise = writeDoc(project, name, content).then(
      () => {
        console.info(`[doc] saved "${name}" (${content.length} chars)`);
        noteDocSaved(key, content);
        if (mounted.current && now.current.key === key && now.current.generation === gen) {
          setText(content);
          setSaveError(null);
          setBaseText(content);
          if (now.current.draft === content) {
            setDraft(null);
            setBaseText(null);
          }
        } else {
          console.info(`[doc] saved "${name}" in background after navigation or session change`);
        }
      },
      (err: unknown) => {
        const why = sentence(err);
        console.warn(`[doc] failed to save "${name}": ${why}`);
        if (mounted.current && now.current.key === key && now.current.generation === gen) setSaveError(why);
        throw new Error(why);
      },
    );
    const mine: Save = { key, generation: gen, promise };
    inFlight.current = mine;
    const settle = () => {
      if (inFlight.current === mine) inFlight.current = null;
      if (mounted.current && now.current.key === key && now.current.generation === gen) setSaving(false);
    };
    promise.then(settle, settle);
    return promise;
  }, [project, shown]);

  // The launcher's flush: saves until nothing unsaved is left, or rejects with the failure.
  const flushDraft = useCallback(async () => {
    const key = now.current.key;
    const gen = now.current.generation;
    for (let round = 0; round < 5; round++) {
      if (now.current.key !== key || now.current.generation !== gen || now.current.draft === null) return;
      const running = inFlight.current;
      try {
        await (running && running.key === key && running.generation === gen ? running.promise : save());
      } catch (err) {
        throw new Error(sentence(err) || words.docsNotSaved);
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }, [save, words]);

  useEffect(() => {
    if (!editing) return;
    const key = (event: globalThis.KeyboardEvent) => {
      if (event.key.toLowerCase() !== "s" || !(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return;
      if (event.defaultPrevented || isComposing(event)) return;
      event.preventDefault();
      save().catch(() => undefined);
    };
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, [editing, save]);

  const startEdit = () => {
    setGeneration((g) => g + 1);
    setSaveError(null);
    setDraft(text);
    setBaseText(text);
    if (viewKey) updateDocView(viewKey, { draft: text, baseText: text });
  };
  const cancelEdit = () => {
    setGeneration((g) => g + 1);
    setDraft(null);
    setBaseText(null);
    setSaveError(null);
    setSaving(false);
    if (viewKey) updateDocView(viewKey, { draft: undefined });
  };

  const select = (name: string) => {
    setOpen(name);
    onSelectDoc?.(name);
  };

  const create = () => {
    const name = query.replace(/\.md$/, "");
    if (!name) return;
    const content = `# ${name}\n\n`;
    setActionError(null);
    writeDoc(project, name, content).then(
      () => {
        if (!mounted.current) return;
        const at = Date.now();
        hub.setValue((old) =>
          old.some((d) => d.name === name)
            ? old
            : [{ name, modified: at, bytes: new TextEncoder().encode(content).length, pinned: false, expiresAt: at + DOC_AUTO_DELETE_MS }, ...old],
        );
        setSearch("");
        updateDocView(docKey(project, name), { snapshot: { text: content, meta: null }, draft: content, baseText: content });
        select(name);
      },
      (err: unknown) => mounted.current && setActionError(sentence(err)),
    );
  };

  const exact = query !== "" && list.some((d) => d.name.toLowerCase() === query.toLowerCase());
  const onSearchSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (query && !exact) create();
    else if (filtered[0]) select(filtered[0].name);
  };

  // Enter and the field's blur both commit; only the first one counts.
  const renameOpen = useRef(false);
  renameOpen.current = renameDraft !== null;
  const commitRename = () => {
    if (!renameOpen.current) return;
    renameOpen.current = false;
    const from = shown;
    const to = (renameDraft ?? "").trim();
    setRenameDraft(null);
    if (!from || !to || to === from) return;
    setActionError(null);
    renameDoc(project, from, to).then(
      (answer) => {
        if (!mounted.current) return;
        const renamed = String(answer);
        moveDocView(project, from, renamed);
        const at = Date.now();
        hub.setValue((old) => old.map((d) => (d.name === from ? { ...d, name: renamed, modified: at } : d)));
        setOpen(renamed);
        onDocRenamed?.(from, renamed);
      },
      (err: unknown) => mounted.current && setActionError(sentence(err)),
    );
  };

  const remove = () => {
    const name = shown;
    if (!name) return;
    setMenuOpen(false);
    setDeleteArmed(false);
    setActionError(null);
    deleteDoc(project, name).then(
      () => {
        if (!mounted.current) return;
        dropDocView(docKey(project, name));
        hub.setValue((old) => old.filter((d) => d.name !== name));
        setOpen(null);
        onDocDeleted?.(name);
      },
      (err: unknown) => mounted.current && setActionError(sentence(err)),
    );
  };

  const togglePin = () => {
    const name = shown;
    if (!name || !entry) return;
    setMenuOpen(false);
    const wanted = !entry.pinned;
    setDocPinned(project, name, wanted).then(
      (state) => {
        if (!mounted.current) return;
        console.info(`[doc] "${name}" ${state.pinned ? "kept forever" : `auto-deletes at ${state.expiresAt}`}`);
        hub.setValue((old) =>
          old.map((d) => {
            if (d.name !== name) return d;
            const next: DocListEntry = { ...d, pinned: state.pinned };
            if (typeof state.expiresAt === "number") next.expiresAt = state.expiresAt;
            else delete next.expiresAt;
            return next;
          }),
        );
      },
      (err: unknown) => mounted.current && setActionError(sentence(err)),
    );
  };

  const copyLink = () => {
    if (!shown) return;
    void copyToClipboard(`[[${shown}]]`, "document link").then(() => {
      console.info("[docs] link copy shows a link symbol named for screen readers, not bare '[[]]'");
      if (!mounted.current) return;
      setLinkCopied(true);
      setTimeout(() => {
        if (!mounted.current) return;
        setLinkCopied(false);
        setMenuOpen(false);
      }, 900);
    });
  };

  const restore = (file: string) => {
    setActionError(null);
    restoreDoc(project, file).then(
      (answer) => {
        if (!mounted.current) return;
        const name = String(answer);
        loadTrash();
        hub.refresh();
        select(name);
        console.info(`[docs] restored "${name}" from trash`);
      },
      (err: unknown) => mounted.current && setActionError(sentence(err)),
    );
  };
  const purge = (file: string) => {
    setActionError(null);
    purgeDocTrash(project, file).then(
      () => mounted.current && loadTrash(),
      (err: unknown) => mounted.current && setActionError(sentence(err)),
    );
  };

  const html = useMemo(() => (shown && ready ? withoutTitleHeading(renderMarkdown(text), shown) : ""), [text, shown, ready]);
  const loadImage = useCallback((path: string) => projectImage(project, path), [project]);
  useEffect(() => {
    if (!body.current || editing || !html) return;
    return loadLocalImages(body.current, loadImage);
  }, [html, editing, loadImage]);

  // A reference to another listed document opens it here; the shell opens the rest.
  const follow = (reference: Reference) => {
    if (reference.kind === "doc" && list.some((d) => d.name === reference.id) && !only) select(reference.id);
    else onReference?.(reference);
  };

  const onBodyClick = (event: MouseEvent<HTMLDivElement>) => {
    const reference = parseReference(event.target);
    if (reference) {
      event.preventDefault();
      follow(reference);
      return;
    }
    const task = event.target instanceof Element ? event.target.closest(".md-task") : null;
    if (!task || !body.current || !shown) return;
    const index = Array.from(body.current.querySelectorAll(".md-task")).indexOf(task);
    const next = toggleTask(text, index);
    if (next === text) return;
    setText(next);
    writeDoc(project, shown, next).catch((err: unknown) => mounted.current && setActionError(sentence(err)));
  };

  const expiry = entry ? docExpiresAt(entry) : null;
  const status: string[] = [];
  if (entry) status.push(shortDate(entry.modified, words.language));
  if (entry && ready && wordCount(text) > 0) status.push(words.docsWords(wordCount(text)));
  if (entry?.pinned) status.push(`, ${words.docsKept}`);
  else if (expiry !== null) status.push(`, ${autoDeleteDateLabel(words, expiry)}`);
  if (editing) {
    const state = saving ? words.docsSaving : saveError ? words.docsNotSaved : draft === text ? words.docsSaved : words.docsUnsaved;
    status.push(entry ? `, ${state}` : state);
  }
  const changedElsewhere = editing && baseText !== null && text !== baseText && draft !== text;

  const badge = (d: DocListEntry) => {
    if (d.pinned)
      return (
        <span className="doc-badge kept" title={words.docsKept} data-testid={`doc-list-expiry-${d.name}`}>
          ★ {words.docsKept}
        </span>
      );
    const at = docExpiresAt(d);
    if (at === null) return null;
    const soon = at - Date.now() <= DOC_SOON_MS;
    return (
      <span className={soon ? "doc-badge soon" : "doc-badge"} title={autoDeleteDateLabel(words, at)} data-testid={`doc-list-expiry-${d.name}`}>
        {autoDeleteLabel(words, at)}
      </span>
    );
  };

  const renameKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (isComposing(event)) return;
    if (event.key === "Enter") {
      event.preventDefault();
      commitRename();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      renameOpen.current = false;
      setRenameDraft(null);
    }
  };

  const docView = shown && (
    <article
      className="doc-view"
      ref={article}
      onScroll={(event) => viewKey && !editing && updateDocView(viewKey, { scrollTop: event.currentTarget.scrollTop })}
    >
      <header className="doc-head">
        <div className="doc-title">
          {renameDraft !== null && !only ? (
            <input
              autoFocus
              data-testid="doc-rename-input"
              value={renameDraft}
              onChange={(event) => setRenameDraft(event.target.value)}
              onKeyDown={renameKey}
              onBlur={commitRename}
            />
          ) : (
            <button
              type="button"
              className="doc-name"
              title={`${shown}, ${words.docsClickToRename}`}
              onClick={() => !only && setRenameDraft(shown)}
            >
              <b>{shown}</b>
            </button>
          )}
          {(entry || editing) && (
            <span className="doc-status" data-testid="doc-status">
              {status.join("")}
            </span>
          )}
        </div>
        <div className="doc-actions">
          <DocAgentLauncher project={project} doc={shown} flushDraft={editing ? flushDraft : undefined} />
          {!editing ? (
            <button type="button" onClick={startEdit} disabled={loading || readError !== null}>
              {words.docsEdit}
            </button>
          ) : (
            <>
              <button type="button" onClick={cancelEdit}>
                {words.docsCancel}
              </button>
              <button type="button" className="primary" disabled={saving} aria-busy={saving} onClick={() => save().catch(() => undefined)}>
                {saving ? words.docsSaving : words.docsSave}
              </button>
            </>
          )}
          <div className="doc-more" ref={menu.box as RefObject<HTMLDivElement>}>
            <button
              type="button"
              data-testid="doc-more"
              aria-label={words.docsMoreActions}
              title={words.docsMoreActions}
              aria-expanded={menuOpen}
              onClick={() => {
                setDeleteArmed(false);
                console.info(`[center] doc "${shown}" '⋯' menu ${menuOpen ? "closed" : "opened"}`);
                setMenuOpen(!menuOpen);
              }}
            >
              ⋯
            </button>
            {menuOpen && (
              <div className="doc-menu" role="menu" aria-label={words.docsMoreActions} ref={menu.pop as RefObject<HTMLDivElement>}>
                <button type="button" role="menuitemcheckbox" aria-checked={entry?.pinned ?? false} data-testid="doc-pin-btn" onClick={togglePin}>
                  {entry?.pinned ? `★ ${words.docsKept}` : `☆ ${words.docsKeepForever}`}
                </button>
                <button type="button" role="menuitem" data-testid="doc-link-btn" onClick={copyLink}>
                  {linkCopied ? (
                    `✓ ${words.docsCopied}`
                  ) : (
                    <>
                      <span role="img" aria-label={words.docsLinkSymbol}>
                        🔗
                      </span>{" "}
                      {words.docsCopyLink}
                    </>
                  )}
                </button>
                {!only && (
                  <button
                    type="button"
                    role="menuitem"
                    data-testid="doc-delete-btn"
                    className={deleteArmed ? "armed" : undefined}
                    onMouseLeave={() => setDeleteArmed(false)}
                    onBlur={() => setDeleteArmed(false)}
                    onClick={() => (deleteArmed ? remove() : setDeleteArmed(true))}
                  >
                    {deleteArmed ? words.docsConfirm : words.docsDelete}
                  </button>
                )}
              </div>
            )}
          </div>
        </div>
      </header>
      <div className="doc-body" data-tutorial="docs.2">
        {actionError && (
          <p className="doc-error" role="alert">
            {actionError}
          </p>
        )}
        {saveError && (
          <p className="doc-error" role="alert">
            {words.docsNotSavedBecause}
            {saveError}{" "}
            <button type="button" disabled={saving} onClick={() => save().catch(() => undefined)}>
              {words.docsTryAgain}
            </button>
          </p>
        )}
        {changedElsewhere && (
          <p className="doc-notice" data-testid="doc-changed-elsewhere">
            {words.docsChangedElsewhere}
          </p>
        )}
        {readError ? (
          <div className="doc-read-failure">
            <p>{words.docsUnreadable}</p>
            <p>{readError}</p>
            <button
              type="button"
              onClick={() => {
                setReadError(null);
                setRetry((r) => r + 1);
              }}
            >
              {words.docsTryAgain}
            </button>
          </div>
        ) : loading ? (
          <p className="doc-loading" data-testid="doc-loading">
            …
          </p>
        ) : editing ? (
          <CodeEditor
            key={viewKey}
            value={draft}
            onChange={changeDraft}
            label={shown}
            wrap
            initialScrollTop={viewKey ? getDocView(viewKey)?.editorScrollTop : undefined}
            onScrollChange={(top) => viewKey && updateDocView(viewKey, { editorScrollTop: top })}
          />
        ) : (
          <>
            <div className="markdown doc-column" ref={body} onClick={onBodyClick} dangerouslySetInnerHTML={{ __html: html }} />
            {meta && (meta.backlinks.length > 0 || meta.uses.length > 0) && (
              <footer className="doc-backlinks" data-testid="doc-backlinks">
                {meta.backlinks.map((name) => (
                  <button key={`b-${name}`} type="button" className="doc-ref" onClick={() => follow({ kind: "doc", id: name })}>
                    ← {name}
                  </button>
                ))}
                {meta.uses.map((use) =>
                  use.kind === "issue" || use.kind === "event" ? (
                    <button
                      key={`${use.kind}-${use.key}`}
                      type="button"
                      className="doc-ref"
                      title={use.title}
                      onClick={() => follow({ kind: use.kind === "issue" ? "issue" : "cal", id: use.key })}
                    >
                      {use.ticketKey ?? use.title}
                    </button>
                  ) : (
                    <span key={`${use.kind}-${use.key}`} className="doc-chip">
                      {use.title}
                    </span>
                  ),
                )}
              </footer>
            )}
          </>
        )}
      </div>
    </article>
  );

  if (only) return <section className="alone docs-page">{docView}</section>;

  return (
    <section className="split docs-page">
      <nav className="doc-list" aria-label={words.docsList} data-tutorial="docs.1">
        <form className="doc-search" onSubmit={onSearchSubmit}>
          <input
            data-testid="doc-search-input"
            data-tutorial="docs.3"
            placeholder={words.docsSearchPlaceholder}
            aria-label={words.docsSearchLabel}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            onKeyDown={(event) => enterWhileComposing(event)}
          />
          {query && !exact && (
            <button type="submit" className="doc-create" data-testid="doc-create-btn">
              + {words.docsNew(query)}
            </button>
          )}
        </form>
        {list.length === 0 && !query && <p className="doc-empty">{words.docsNothing}</p>}
        {query && filtered.length === 0 && <p className="doc-empty">{words.docsNoMatch}</p>}
        <ul className="doc-rows">
          {filtered.map((d) => (
            <li key={d.name}>
              <button type="button" className={d.name === shown ? "doc-row selected" : "doc-row"} onClick={() => select(d.name)}>
                <span className="doc-row-name">{d.name}</span>
                {badge(d)}
              </button>
            </li>
          ))}
        </ul>
        {trash.length > 0 && (
          <div className="doc-trash" data-testid="doc-trash-section">
            <button type="button" data-testid="doc-trash-toggle" aria-expanded={trashOpen} onClick={() => setTrashOpen(!trashOpen)}>
              {words.docsTrash} ({trash.length}) {trashOpen ? "▾" : "▸"}
            </button>
            {trashOpen && (
              <ul>
                {trash.map((t) => (
                  <li key={t.file} data-testid={`doc-trash-${t.name}`}>
                    <span>{t.name}</span>
                    <button type="button" data-testid={`doc-restore-${t.name}`} onClick={() => restore(t.file)}>
                      {words.docsRestore}
                    </button>
                    <button type="button" aria-label={words.docsPurge(t.name)} onClick={() => purge(t.file)}>
                      ×
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
      </nav>
      {docView}
    </section>
  );
}
