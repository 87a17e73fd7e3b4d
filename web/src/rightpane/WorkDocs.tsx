// The work area's Documents section: the project's document tree with a search that
// names new documents, and an open document's details, place in the tree and links.
import { useCallback, useEffect, useRef, useState } from "react";
import { useWords } from "../i18n";
import "../i18n/rightpaneTexts";
import { sentence } from "../lib/vocab/sentence";
import type { SidebarTree } from "../sidebar/model";
import { onProjectBurst } from "./hubEvents";
import { docRowLabel, matchDocs, newDocText, type OutlineEntry } from "./docsModel";
import { DocContext, type ContextOpeners } from "./WorkContext";
import { isComposing } from "../lib/keys";

export interface DocMeta {
  name: string;
  id?: string;
  modified: number;
  words: number;
  path: string[];
  parent?: string;
  children: string[];
  links: { name: string; exists: boolean }[];
  backlinks: string[];
  uses: { kind: string; key: string; title: string; ticketKey?: string }[];
  parentChoices: { name: string; depth: number }[];
  pinned: boolean;
  expiresAt?: number;
}

/** How the section reaches the project's documents: the document commands by their names. */
export interface DocReach {
  docOutline(project: string): Promise<OutlineEntry[]>;
  docMeta(project: string, name: string): Promise<DocMeta>;
  readDoc(project: string, name: string): Promise<string>;
  writeDoc(project: string, name: string, text: string): Promise<unknown>;
  setDocParent(project: string, name: string, parent: string | null): Promise<unknown>;
  renameDoc(project: string, name: string, to: string): Promise<string>;
  deleteDoc(project: string, name: string): Promise<unknown>;
  setDocPinned(project: string, name: string, pinned: boolean): Promise<{ pinned: boolean; expiresAt?: number }>;
}

const ROW = 26;
const OVERSCAN = 12;

export interface WorkDocsProps {
  project: string;
  reach: DocReach;
  tree?: SidebarTree | null;
  openName?: string | null;
  /** The document the center shows: it opens here with what it mentions. */
  centerDoc?: string | null;
  openers?: Omit<ContextOpeners, "onOpenDoc">;
}

export function WorkDocs({ project, reach, tree, openName = null, centerDoc = null, openers = {} }: WorkDocsProps) {
  const words = useWords();
  const [list, setList] = useState<OutlineEntry[] | null>(null);
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState<string | null>(openName);
  const [error, setError] = useState<string | null>(null);
  const [top, setTop] = useState(0);
  useEffect(() => {
    if (openName) setOpen(openName);
  }, [openName]);
  useEffect(() => {
    if (centerDoc) setOpen(centerDoc);
  }, [centerDoc]);

  const read = useCallback(() => {
    reach.docOutline(project).then(
      (got) => setList(Array.isArray(got) ? got : []),
      (err: unknown) => {
        console.info(`[work] document tree of ${project} not read, the sidebar's list stands in: ${sentence(err)}`);
        setList((tree?.docs ?? []).map((d) => ({ name: d.name, depth: 0, modified: d.updated, pinned: false, hasChildren: false })));
      },
    );
  }, [project, reach, tree]);
  useEffect(() => read(), [read]);
  useEffect(() => onProjectBurst(project, ["docs"], read), [project, read]);

  const create = async (typed: string, parent: string | null = null) => {
    const name = typed.trim().replace(/\.md$/i, "");
    if (name === "") return;
    setError(null);
    try {
      await reach.writeDoc(project, name, newDocText(name));
      if (parent) await reach.setDocParent(project, name, parent);
      console.info(`[work] document ${name} created${parent ? ` under ${parent}` : ""}`);
      setQuery("");
      read();
      setOpen(name);
    } catch (err) {
      setError(sentence(err));
    }
  };

  if (open) {
    const mentions =
      centerDoc !== null && open.toLowerCase() === centerDoc.toLowerCase()
        ? {
            tree,
            openers: {
              ...openers,
              onOpenDoc: (target: string, byId: boolean) => {
                if (!byId) return setOpen(target);
                // A "doc:" id is looked up for its name first.
                reach.docMeta(project, target).then(
                  (m) => setOpen(m.name),
                  (err: unknown) => console.info(`[work] ${target} not found: ${sentence(err)}`),
                );
              },
            },
          }
        : null;
    return <DocDetails project={project} name={open} reach={reach} onBack={() => (setOpen(null), read())} onOpen={setOpen} onCreate={create} mentions={mentions} />;
  }

  const { shown, exact } = matchDocs(list ?? [], query);
  const first = Math.max(0, Math.floor(top / ROW) - OVERSCAN);
  const last = Math.min(shown.length, first + 40 + 2 * OVERSCAN);
  const searching = query.trim() !== "";
  return (
    <div className="work-docs">
      <input
        type="text"
        aria-label={words.workDocSearch}
        placeholder={words.workDocSearch}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || isComposing(e)) return;
          e.preventDefault();
          if (exact) setOpen(exact.name);
          else void create(query);
        }}
      />
      {error && <p role="alert" className="work-error">{error}</p>}
      {searching && !exact && (
        <button type="button" className="work-doc-new" onClick={() => void create(query)}>
          + {words.workNewDoc(query.trim())}
        </button>
      )}
      {list !== null && list.length === 0 && <p className="work-empty">{words.workNothingYet}</p>}
      {list !== null && list.length > 0 && shown.length === 0 && <p className="work-empty">{words.workNoDocMatch}</p>}
      <div className="work-list" onScroll={(e) => setTop((e.currentTarget as HTMLDivElement).scrollTop)}>
        <div style={{ height: first * ROW }} />
        {shown.slice(first, last).map((d) => {
          const label = docRowLabel(d, Date.now());
          return (
            <button
              key={d.name}
              type="button"
              className="work-doc"
              style={{ height: ROW, paddingInlineStart: searching ? 8 : 8 + 14 * d.depth }}
              onClick={() => setOpen(d.name)}
            >
              <span className="work-title">{d.name}</span>
              <span className={`work-doc-when${label.soon ? " soon" : ""}`}>{label.kind === "kept" ? `★ ${words.workKept}` : label.text}</span>
            </button>
          );
        })}
        <div style={{ height: (shown.length - last) * ROW }} />
      </div>
    </div>
  );
}

function DocDetails({ project, name, reach, onBack, onOpen, onCreate, mentions }: {
  project: string;
  name: string;
  reach: DocReach;
  onBack(): void;
  onOpen(name: string): void;
  onCreate(name: string, parent: string | null): Promise<void>;
  /** Set while the document is open in the center: its mentions take the place of its links. */
  mentions: { tree?: SidebarTree | null; openers: ContextOpeners } | null;
}) {
  const words = useWords();
  const [meta, setMeta] = useState<DocMeta | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [armed, setArmed] = useState(false);
  const [copied, setCopied] = useState(false);
  const [child, setChild] = useState("");
  const turn = useRef(0);

  const read = useCallback(() => {
    const mine = ++turn.current;
    reach.docMeta(project, name).then(
      (m) => mine === turn.current && setMeta(m),
      (err: unknown) => mine === turn.current && setError(sentence(err)),
    );
  }, [project, name, reach]);
  useEffect(() => read(), [read]);
  useEffect(() => onProjectBurst(project, ["issues", "workflows", "bots", "calendar"], read), [project, read]);

  const act = async (what: string, call: () => Promise<unknown>) => {
    setError(null);
    try {
      await call();
      console.info(`[work] ${what} ${name}`);
      read();
    } catch (err) {
      setError(sentence(err));
    }
  };

  const rename = async (to: string) => {
    setRenaming(null);
    const clean = to.trim();
    if (clean === "" || clean === name) return;
    try {
      const renamed = await reach.renameDoc(project, name, clean);
      onOpen(typeof renamed === "string" ? renamed : clean);
    } catch (err) {
      setError(sentence(err));
    }
  };

  const copy = () => {
    const text = meta?.id ? meta.id : `[[${name}]]`;
    void navigator.clipboard?.writeText(text).catch(() => undefined);
    setCopied(true);
    setTimeout(() => setCopied(false), 1400);
  };

  const facts = meta
    ? [words.workDocChanged(new Date(meta.modified).toLocaleDateString()), words.workDocWords(meta.words), meta.pinned ? words.workKept : meta.expiresAt ? docRowLabel({ name, depth: 0, modified: meta.modified, pinned: false, hasChildren: false, expiresAt: meta.expiresAt }, Date.now()).text : ""]
        .filter(Boolean)
        .join(" · ")
    : "";
  return (
    <div className="work-doc-open">
      <div className="work-channel-head">
        <button type="button" onClick={onBack}>
          ‹ {words.workDocuments}
        </button>
        <button type="button" title={meta?.pinned ? words.workKept : words.workKeepForever} onClick={() => void act("pin switched for", () => reach.setDocPinned(project, name, !meta?.pinned))}>
          {meta?.pinned ? "★" : "☆"}
        </button>
        <button type="button" title={words.treeRename} onClick={() => setRenaming(name)}>
          ✎
        </button>
        <button type="button" title={meta?.id ? words.workCopyId : words.workCopyLink} onClick={copy}>
          {copied ? "✓" : "⧉"}
        </button>
        <button
          type="button"
          title={armed ? words.workDeleteAgain : words.workDelete}
          onBlur={() => setArmed(false)}
          onMouseLeave={() => setArmed(false)}
          onClick={() => {
            if (!armed) return setArmed(true);
            void reach.deleteDoc(project, name).then(onBack, (err: unknown) => setError(sentence(err)));
          }}
        >
          {armed ? words.workDeleteArmed : "⌫"}
        </button>
      </div>
      {renaming !== null ? (
        <input
          autoFocus
          aria-label={words.treeRename}
          value={renaming}
          onChange={(e) => setRenaming(e.target.value)}
          onBlur={() => void rename(renaming)}
          onKeyDown={(e) => {
            if (isComposing(e)) return;
            if (e.key === "Enter") void rename(renaming);
            if (e.key === "Escape") setRenaming(null);
          }}
        />
      ) : (
        <h4 className="work-doc-title">{name}</h4>
      )}
      {meta && meta.path.length > 1 && <p className="work-doc-path">{meta.path.join(" › ")}</p>}
      {facts && <p className="work-doc-facts">{facts}</p>}
      {error && <p role="alert" className="work-error">{error}</p>}
      {meta && (
        <>
          <h5>{words.workDocLocation}</h5>
          <select
            aria-label={words.workDocLocation}
            value={meta.parent ?? ""}
            onChange={(e) => void act("moved", () => reach.setDocParent(project, name, e.target.value || null))}
          >
            <option value="">{words.workDocTop}</option>
            {meta.parentChoices.map((c) => (
              <option key={c.name} value={c.name}>
                {`${"  ".repeat(c.depth)}${c.name}`}
              </option>
            ))}
          </select>
          <h5>{words.workDocUnder}</h5>
          <ul className="work-doc-links">
            {meta.children.map((c) => (
              <li key={c}>
                <button type="button" onClick={() => onOpen(c)}>
                  {c}
                </button>
              </li>
            ))}
          </ul>
          <input
            type="text"
            aria-label={words.workDocChild}
            placeholder={words.workDocChild}
            value={child}
            onChange={(e) => setChild(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || isComposing(e)) return;
              e.preventDefault();
              void onCreate(child, name).then(() => setChild(""));
            }}
          />
          {mentions ? (
            <DocContext project={project} name={name} tree={mentions.tree} readDoc={reach.readDoc} open={mentions.openers} />
          ) : (
            <>
          <h5>{words.workDocLinks}</h5>
          {meta.links.length === 0 ? (
            <p className="work-hint">{words.workDocNoLinks}</p>
          ) : (
            <ul className="work-doc-links">
              {meta.links.map((l) => (
                <li key={l.name} className={l.exists ? undefined : "missing"}>
                  <button type="button" onClick={() => (l.exists ? onOpen(l.name) : void onCreate(l.name, null))}>
                    {l.name}
                    {!l.exists && ` · ${words.workDocCreate}`}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <h5>{words.workDocLinkedFrom}</h5>
          {meta.backlinks.length === 0 ? (
            <p className="work-hint">{words.workDocNoBacklinks}</p>
          ) : (
            <ul className="work-doc-links">
              {meta.backlinks.map((b) => (
                <li key={b}>
                  <button type="button" onClick={() => onOpen(b)}>
                    {b}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <h5>{words.workDocUsedIn}</h5>
          {meta.uses.length === 0 ? (
            <p className="work-hint">{words.workDocNoUses}</p>
          ) : (
            <ul className="work-doc-links">
              {meta.uses.map((u) => (
                <li key={`${u.kind}:${u.key}`}>
                  <span className="work-doc-kind">{useWord(words, u.kind)}</span> {u.ticketKey ? `${u.ticketKey} ` : ""}
                  {u.title}
                </li>
              ))}
            </ul>
          )}
            </>
          )}
        </>
      )}
    </div>
  );
}

function useWord(words: ReturnType<typeof useWords>, kind: string): string {
  return ({ issue: words.workUseIssue, workflow: words.workUseWorkflow, bot: words.workUseBot, event: words.workUseEvent } as Record<string, string>)[kind] ?? kind;
}

