// The template sheet: exports a project's working system (share code, file, web link,
// library), or picks a template from the library, a link, a pasted share code or a file,
// shows its preview and applies it to a project or makes a new project from it.
import { useEffect, useRef, useState } from "react";
import { templates as more } from "../api/templates";
import { copyToClipboard } from "../lib/clipboard";
import { useWords } from "../i18n";
import "../i18n/templateTexts";
import { portal } from "../lib/hooks/small";
import { useFocusTrap } from "../lib/hooks/focusTrap";
import { isComposing } from "../lib/keys";
import { SurfaceTutorial } from "../tutorial/SurfaceTutorial";
import "./templateSheet.css";

export interface TemplateCounts {
  workflows: number;
  bots: number;
  channels: number;
  docs: number;
  instructions: number;
  prds: number;
  issues: number;
  settings: boolean;
  folders: number;
  hq: boolean;
  crmDeals: number;
  vaultKeys: number;
}

export interface TemplateListEntry {
  id: string;
  name: string;
  description: string;
  builtin: boolean;
  counts: TemplateCounts;
  filePath?: string;
}

export interface TemplatePreview {
  meta: { id: string; name: string; description: string };
  counts: TemplateCounts;
  hqName: string | null;
  hqProjects: string[];
  hasSchedules: boolean;
  hasTriggers: boolean;
  warnings: string[];
}

export interface TemplateApplyReport {
  templateName: string;
  projectKey: string;
  firstWorkflowId: number | null;
  botsRenamed?: { from: string; to: string }[];
}

export type SectionKey = "workflows" | "bots" | "channels" | "docs" | "instructions" | "issues" | "settings" | "folders" | "hq" | "crm";
export const SECTION_KEYS: SectionKey[] = ["workflows", "bots", "channels", "docs", "instructions", "issues", "settings", "folders", "hq", "crm"];

/** The count a module row shows for a section. */
export function sectionCount(counts: TemplateCounts, key: SectionKey): number {
  switch (key) {
    case "instructions":
      return counts.instructions + counts.prds;
    case "settings":
      return counts.settings ? 1 : 0;
    case "hq":
      return counts.hq ? 1 : 0;
    case "crm":
      return counts.crmDeals;
    default:
      return counts[key];
  }
}

export interface ProjectTemplateInspection {
  projectKey: string;
  projectName: string;
  hasFolder: boolean;
  counts: TemplateCounts;
  hqName: string | null;
  hqProjects?: string[];
}

export interface UploadedTemplateShare {
  id: string;
  url: string;
  downloadUrl: string;
  deepLink: string;
  expiresAtIso: string;
}

type Source = "library" | "url" | "code" | "file";
type Selected = { kind: "builtin" | "library" | "url" | "code" | "file"; source: string };

/** What an export sends: blank name and description left out, tags split at commas. */
export function exportOptions(name: string, description: string, tags: string, sections: Record<SectionKey, boolean>) {
  const options: Record<string, unknown> = {};
  if (name.trim() !== "") options.name = name.trim();
  if (description.trim() !== "") options.description = description.trim();
  options.tags = tags.split(",").map((t) => t.trim()).filter((t) => t !== "");
  options.sections = { ...sections };
  return options;
}

export interface ApplyChoices {
  sections: Record<SectionKey, boolean>;
  overwrite: boolean;
  schedules: boolean;
  triggers: boolean;
}

/** The options an apply sends: schedules and triggers only where the preview has them and workflows are on. */
export function applyOptions(preview: TemplatePreview, choices: ApplyChoices) {
  const workflows = choices.sections.workflows;
  return {
    sections: { ...choices.sections },
    overwriteExisting: choices.overwrite,
    enableSchedules: preview.hasSchedules && workflows && choices.schedules,
    enableTriggers: preview.hasTriggers && workflows && choices.triggers,
  };
}

function sentence(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

const ALL_ON = Object.fromEntries(SECTION_KEYS.map((k) => [k, true])) as Record<SectionKey, boolean>;
const EXPORT_ON = { ...ALL_ON, crm: false };

export interface TemplateSheetProps {
  mode: "export" | "import" | "new-project";
  project?: { key: string; name: string } | null;
  /** A template link to preview at once (a link the window was asked to open). */
  initialLink?: string | null;
  onClose(): void;
  onApplied?(report: TemplateApplyReport): void;
  onCreated?(key: string, report: TemplateApplyReport): void;
}

export function TemplateSheet({ mode, project, initialLink, onClose, onApplied, onCreated }: TemplateSheetProps) {
  const w = useWords();
  const newProject = mode === "new-project";
  const target = newProject ? null : (project ?? null);
  const link0 = (initialLink ?? "").trim();
  const [tab, setTab] = useState<"export" | "import">(link0 === "" && mode === "export" && target ? "export" : "import");
  const [source, setSource] = useState<Source>(link0 === "" ? "library" : "url");
  const [link, setLink] = useState("");
  const [inspection, setInspection] = useState<ProjectTemplateInspection | null>(null);
  const [tplName, setTplName] = useState(project && !newProject ? `${project.name} System` : "");
  const [description, setDescription] = useState("");
  const [tags, setTags] = useState("");
  const [exportSections, setExportSections] = useState<Record<SectionKey, boolean>>(EXPORT_ON);
  const [shareCode, setShareCode] = useState<string | null>(null);
  const [share, setShare] = useState<UploadedTemplateShare | null>(null);
  const [list, setList] = useState<TemplateListEntry[]>([]);
  const [selected, setSelected] = useState<Selected | null>(null);
  const [preview, setPreview] = useState<TemplatePreview | null>(null);
  const [code, setCode] = useState("");
  const [file, setFile] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [choices, setChoices] = useState<ApplyChoices>({ sections: ALL_ON, overwrite: false, schedules: false, triggers: false });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [renamed, setRenamed] = useState<string | null>(null);
  const counter = useRef(0);
  const live = useRef(true);
  const tabRef = useRef(tab);
  tabRef.current = tab;
  const selectedRef = useRef<Selected | null>(null);
  selectedRef.current = selected;
  const sheet = useRef<HTMLDivElement>(null);
  useFocusTrap(sheet, true);

  const clearMessages = () => {
    setError(null);
    setNotice(null);
    setRenamed(null);
  };
  const switchesOff = () => setChoices((c) => ({ ...c, overwrite: false, schedules: false, triggers: false }));

  useEffect(() => {
    live.current = true;
    const opened = ++counter.current;
    setChoices((c) => ({ ...c, schedules: false, triggers: false }));
    if (target) {
      more.inspectProjectTemplate(target.key)
        .then((answer) => {
          if (!live.current) return;
          const seen = answer as ProjectTemplateInspection;
          setInspection(seen);
          setTplName((held) => (held === "" ? `${seen.projectName} System` : held));
        })
        .catch((err) => live.current && setError(sentence(err)));
    }
    more.listSystemTemplates()
      .then((answer) => {
        if (!live.current) return;
        const entries = answer as TemplateListEntry[];
        setList(entries);
        if (counter.current !== opened || entries.length === 0 || tabRef.current !== "import" || link0 !== "") return;
        if (selectedRef.current) return;
        const first = entries[0];
        const kind = first.builtin ? "builtin" : "library";
        setSelected({ kind, source: first.id });
        more.previewSystemTemplate(kind, first.id, target?.key ?? null)
          .then((p) => {
            if (live.current && counter.current === opened) setPreview(p as TemplatePreview);
          })
          .catch(() => undefined);
      })
      .catch((err) => live.current && setError(sentence(err)));
    return () => {
      live.current = false;
    };
    // The sheet reads its list again only when it is opened for another project.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target?.key]);

  useEffect(() => {
    if (link0 === "") return;
    setTab("import");
    setSource("url");
    setLink(link0);
    setBusy(true);
    setError(null);
    setNotice(null);
    setRenamed(null);
    const asked = ++counter.current;
    more.previewSystemTemplate("url", link0, target?.key ?? null)
      .then((p) => {
        if (!live.current || counter.current !== asked) return;
        setSelected({ kind: "url", source: link0 });
        setPreview(p as TemplatePreview);
      })
      .catch((err) => {
        if (!live.current || counter.current !== asked) return;
        setPreview(null);
        setError(sentence(err));
      })
      .finally(() => live.current && counter.current === asked && setBusy(false));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [link0, target?.key]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || isComposing(e)) return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onClose]);

  const previewWith = (next: Selected) => {
    counter.current += 1;
    switchesOff();
    setPreview(null);
    setSelected(next);
    clearMessages();
    setBusy(true);
    more.previewSystemTemplate(next.kind, next.source, target?.key ?? null)
      .then((p) => live.current && setPreview(p as TemplatePreview))
      .catch((err) => {
        if (!live.current) return;
        setPreview(null);
        setError(sentence(err));
      })
      .finally(() => live.current && setBusy(false));
  };

  const choose = (entry: TemplateListEntry) => {
    if (busy) return;
    previewWith({ kind: entry.builtin ? "builtin" : "library", source: entry.id });
  };

  const pickFile = () => {
    if (busy) return;
    counter.current += 1;
    switchesOff();
    clearMessages();
    setBusy(true);
    more.pickTemplateFile(target?.key ?? null)
      .then((answer) => {
        if (!live.current || answer === null) return;
        const picked = answer as { filePath: string; preview: TemplatePreview };
        setFile(picked.filePath);
        setSelected({ kind: "file", source: picked.filePath });
        setPreview(picked.preview);
      })
      .catch((err) => live.current && setError(sentence(err)))
      .finally(() => live.current && setBusy(false));
  };

  const remove = (entry: TemplateListEntry) => {
    setError(null);
    counter.current += 1;
    setChoices((c) => ({ ...c, schedules: false, triggers: false }));
    more.deleteSavedTemplate(entry.id)
      .then(() => {
        if (!live.current) return;
        setList((l) => l.filter((e) => e.builtin || e.id !== entry.id));
        if (selected?.kind === "library" && selected.source === entry.id) {
          setSelected(null);
          setPreview(null);
        }
      })
      .catch((err) => live.current && setError(sentence(err)));
  };

  const apply = () => {
    if (!selected || !preview || busy) return;
    const options = applyOptions(preview, choices);
    if (newProject) {
      const wanted = name.trim();
      if (wanted === "") return;
      setBusy(true);
      setError(null);
      more.createProjectFromTemplate(wanted, selected.kind, selected.source, options)
        .then((answer) => {
          const made = answer as { projectKey: string; report: TemplateApplyReport };
          console.info(`[template] created project ${made.projectKey} from template ${made.report.templateName}`);
          onCreated?.(made.projectKey, made.report);
          onClose();
        })
        .catch((err) => live.current && setError(sentence(err)))
        .finally(() => live.current && setBusy(false));
      return;
    }
    if (!target) return;
    setBusy(true);
    clearMessages();
    more.applySystemTemplate(target.key, selected.kind, selected.source, options)
      .then((answer) => {
        const report = answer as TemplateApplyReport;
        console.info(`[template] applied '${report.templateName}' into ${target.key}`);
        if (!live.current) return;
        setNotice(w.tplApplied(report.templateName));
        const renames = report.botsRenamed ?? [];
        if (renames.length > 0) {
          console.info(`[template] renamed bots in ${target.key}: ${renames.map((r) => `${r.from}->${r.to}`).join(", ")}`);
          setRenamed(w.tplRenamed(renames.map((r) => `@${r.from} → @${r.to}`).join(", ")));
        }
        onApplied?.(report);
      })
      .catch((err) => live.current && setError(sentence(err)))
      .finally(() => live.current && setBusy(false));
  };

  // Export actions share their start: a project, not busy, messages cleared.
  const exporting = (run: (key: string, options: Record<string, unknown>) => Promise<void>) => {
    if (!target || busy) return;
    setBusy(true);
    clearMessages();
    run(target.key, exportOptions(tplName, description, tags, exportSections))
      .catch((err) => live.current && setError(sentence(err)))
      .finally(() => live.current && setBusy(false));
  };
  const copyCode = () =>
    exporting(async (key, options) => {
      const made = (await more.exportProjectTemplateCode(key, options)) as { shareCode: string };
      if (!live.current) return;
      setShareCode(made.shareCode);
      await copyToClipboard(made.shareCode, "share code");
      setNotice(w.tplCodeCopied);
      console.info(`[template] copied share code for ${key} (${made.shareCode.length} chars)`);
    });
  const saveFile = () =>
    exporting(async (key, options) => {
      const saved = (await more.exportProjectTemplateFile(key, options)) as { path: string } | null;
      if (!live.current || saved === null) return;
      setNotice(w.tplFileSaved(saved.path));
      console.info(`[template] saved template file ${saved.path}`);
    });
  const webLink = () =>
    exporting(async (key, options) => {
      const made = (await more.uploadProjectTemplateWeb(key, options)) as { share: UploadedTemplateShare };
      if (!live.current) return;
      setShare(made.share);
      await copyToClipboard(made.share.url, "template web url");
      setNotice(w.tplLinkMade);
      console.info(`[template] uploaded web share ${made.share.url} (expires ${made.share.expiresAtIso})`);
    });
  const saveLibrary = () =>
    exporting(async (key, options) => {
      const entry = (await more.saveProjectTemplate(key, options)) as TemplateListEntry;
      if (!live.current) return;
      setList((l) => [...l.filter((e) => e.builtin || e.id !== entry.id), entry]);
      setNotice(w.tplSavedLibrary);
      console.info(`[template] saved '${entry.id}' to local library`);
    });
  const copyLinkAgain = async () => {
    if (!share) return;
    await copyToClipboard(share.url, "template web url");
    setRenamed(null);
    setNotice(w.tplLinkCopied);
  };
  const switchTab = (next: "export" | "import") => {
    setTab(next);
    clearMessages();
  };

  const labels: Record<SectionKey, string> = {
    workflows: w.tplWorkflows,
    bots: w.tplBots,
    channels: w.tplChannels,
    docs: w.tplDocuments,
    instructions: w.tplInstructions,
    issues: w.tplIssues,
    settings: w.tplSettings,
    folders: w.tplFolders,
    hq: w.tplHq,
    crm: w.tplCrm,
  };
  const toggle = (key: SectionKey) =>
    setChoices((c) => ({
      ...c,
      sections: { ...c.sections, [key]: !c.sections[key] },
      ...(key === "workflows" ? { schedules: false, triggers: false } : {}),
    }));
  const blocked = busy || !preview || !selected || (newProject && name.trim() === "");
  const sourceTabs: [Source, string][] = [
    ["library", w.tplLibrary],
    ["url", w.tplWebUrl],
    ["code", w.tplPasteCode],
    ["file", w.tplOpenFile],
  ];

  return portal(
    <div className="template-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="template-sheet" role="dialog" aria-modal="true" aria-label={newProject ? w.tplNewProjectTitle : w.tplTitle} ref={sheet}>
        <header className="template-head">
          <span className="template-icon" aria-hidden="true">≡</span>
          <h2>{newProject ? w.tplNewProjectTitle : w.tplTitle}</h2>
          {target && <span className="template-pill">{target.name}</span>}
          <button type="button" className="template-close" onClick={onClose}>
            {w.tplClose}
          </button>
        </header>
        <SurfaceTutorial feature="templates" pane="center" takeTurn />
        <div className="template-body">
          {target && (
            <div className="template-tabs template-main-tabs" role="tablist" data-tutorial="templates.1">
              <button type="button" role="tab" aria-selected={tab === "export"} onClick={() => switchTab("export")}>
                {w.tplExportTab}
              </button>
              <button type="button" role="tab" aria-selected={tab === "import"} onClick={() => switchTab("import")}>
                {w.tplImportTab}
              </button>
            </div>
          )}
          {tab === "export" && target && (
            <section className="template-export" aria-label={w.tplExportTab}>
              <div className="template-fields">
                <label className="template-field">
                  {w.tplTemplateName}
                  <input value={tplName} onChange={(e) => setTplName(e.target.value)} />
                </label>
                <label className="template-field">
                  {w.tplTags}
                  <input value={tags} placeholder="engineering, ops" onChange={(e) => setTags(e.target.value)} />
                </label>
                <label className="template-field template-wide">
                  {w.tplDescription}
                  <input value={description} onChange={(e) => setDescription(e.target.value)} />
                </label>
              </div>
              <div className="template-modules" data-tutorial="templates.2">
                {SECTION_KEYS.map((key) => (
                  <label key={key} className={exportSections[key] ? "checked" : undefined}>
                    <input
                      type="checkbox"
                      checked={exportSections[key]}
                      disabled={busy}
                      onChange={() => setExportSections((held) => ({ ...held, [key]: !held[key] }))}
                    />
                    {labels[key]}
                    <span className="template-count">{inspection ? sectionCount(inspection.counts, key) : "-"}</span>
                  </label>
                ))}
              </div>
              {exportSections.hq && inspection?.hqName && (inspection.hqProjects?.length ?? 0) > 0 && (
                <div className="template-hq">
                  <span>{w.tplHqLabel}</span> <strong>{inspection.hqName}</strong>
                  <div className="template-chips">
                    <span>{w.tplMemberProjects}</span>
                    {inspection.hqProjects!.map((p) => (
                      <span key={p}>{p}</span>
                    ))}
                  </div>
                </div>
              )}
              <p className="template-privacy">
                <span aria-hidden="true">🔒</span> {w.tplPrivacy}
              </p>
              {share && (
                <div className="template-share">
                  <input readOnly value={share.url} aria-label={w.tplWebLink} onFocus={(e) => e.currentTarget.select()} />
                  <button type="button" disabled={busy} onClick={() => void copyLinkAgain()}>
                    {w.tplCopyLink}
                  </button>
                  <p>{w.tplExpires(share.expiresAtIso.slice(0, 10))}</p>
                </div>
              )}
              {shareCode && (
                <textarea className="template-share-code" readOnly value={shareCode} aria-label={w.tplCopyCode} onFocus={(e) => e.currentTarget.select()} />
              )}
            </section>
          )}
          {tab === "import" && newProject && (
            <label className="template-field">
              {w.tplNewProjectName}
              <input autoFocus value={name} placeholder="my-team-workspace" onChange={(e) => setName(e.target.value)} />
            </label>
          )}
          {tab === "import" && (
          <>
          <div className="template-tabs" role="tablist" data-tutorial="templates.1">
            {sourceTabs.map(([key, label]) => (
              <button key={key} type="button" role="tab" aria-selected={source === key} onClick={() => setSource(key)}>
                {label}
              </button>
            ))}
          </div>
          {source === "library" && (
            <div className="template-gallery" data-tutorial="templates.2">
              {list.map((entry) => {
                const kind = entry.builtin ? "builtin" : "library";
                const chosen = selected?.kind === kind && selected.source === entry.id;
                return (
                  <div
                    key={`${kind}:${entry.id}`}
                    className={chosen ? "template-card selected" : "template-card"}
                    role="button"
                    tabIndex={0}
                    aria-pressed={chosen}
                    onClick={() => choose(entry)}
                    onKeyDown={(e) => {
                      if (e.target !== e.currentTarget || isComposing(e.nativeEvent)) return;
                      if ((e.key === "Enter" || e.key === " ") && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) {
                        e.preventDefault();
                        choose(entry);
                      }
                    }}
                  >
                    <div className="template-card-head">
                      <strong>{entry.name}</strong>
                      <span className="template-badge">{entry.builtin ? w.tplCurated : w.tplSaved}</span>
                    </div>
                    {entry.description && <p>{entry.description}</p>}
                    <div className="template-chips">
                      {entry.counts.workflows > 0 && <span>{`${w.tplWorkflows} ${entry.counts.workflows}`}</span>}
                      {entry.counts.bots > 0 && <span>{`${w.tplBots} ${entry.counts.bots}`}</span>}
                      {entry.counts.docs > 0 && <span>{`${w.tplDocuments} ${entry.counts.docs}`}</span>}
                    </div>
                    {!entry.builtin && (
                      <button
                        type="button"
                        onClick={(e) => {
                          e.stopPropagation();
                          remove(entry);
                        }}
                      >
                        {w.tplDelete}
                      </button>
                    )}
                  </div>
                );
              })}
            </div>
          )}
          {source === "url" && (
            <div className="template-code">
              <input
                value={link}
                placeholder="https://brindlemor.app/product/brindlemor/template/...  brindlemor://template?..."
                aria-label={w.tplWebUrl}
                onChange={(e) => setLink(e.target.value)}
              />
              <button type="button" disabled={busy || link.trim() === ""} onClick={() => !busy && link.trim() && previewWith({ kind: "url", source: link.trim() })}>
                {w.tplPreview}
              </button>
            </div>
          )}
          {source === "code" && (
            <div className="template-code">
              <textarea value={code} placeholder={w.tplCodePlaceholder} aria-label={w.tplPasteCode} onChange={(e) => setCode(e.target.value)} />
              <button type="button" disabled={busy || code.trim() === ""} onClick={() => !busy && code.trim() && previewWith({ kind: "code", source: code.trim() })}>
                {w.tplPreview}
              </button>
            </div>
          )}
          {source === "file" && (
            <div className="template-file">
              <button type="button" disabled={busy} onClick={pickFile}>
                {w.tplChooseFile}
              </button>
              {file && (
                <span className="template-pill" title={file}>
                  {file.split("/").pop()}
                </span>
              )}
            </div>
          )}
          {preview && (
            <section className="template-preview" aria-label={preview.meta.name}>
              <h3>{preview.meta.name}</h3>
              {preview.meta.description && <p>{preview.meta.description}</p>}
              <div className="template-modules" data-tutorial="templates.2">
                {SECTION_KEYS.filter((key) => sectionCount(preview.counts, key) > 0).map((key) => (
                  <label key={key}>
                    <input type="checkbox" checked={choices.sections[key]} disabled={busy} onChange={() => toggle(key)} />
                    {labels[key]}
                    <span className="template-count">{sectionCount(preview.counts, key)}</span>
                  </label>
                ))}
              </div>
              {preview.hqName && (
                <div className="template-hq">
                  <span>{w.tplHqLabel}</span> <strong>{preview.hqName}</strong>
                  {preview.hqProjects.length > 0 && (
                    <div className="template-chips">
                      <span>{w.tplMemberProjects}</span>
                      {preview.hqProjects.map((p) => (
                        <span key={p}>{p}</span>
                      ))}
                    </div>
                  )}
                </div>
              )}
              {!newProject && (
                <label>
                  <input type="checkbox" checked={choices.overwrite} disabled={busy} onChange={() => setChoices((c) => ({ ...c, overwrite: !c.overwrite }))} />
                  {w.tplOverwrite}
                </label>
              )}
              {preview.warnings.map((warning) => (
                <div key={warning} className="template-warning">
                  {warning}
                </div>
              ))}
              {preview.hasSchedules && choices.sections.workflows && (
                <label>
                  <input type="checkbox" checked={choices.schedules} disabled={busy} onChange={() => setChoices((c) => ({ ...c, schedules: !c.schedules }))} />
                  {w.tplSchedule}
                </label>
              )}
              {preview.hasTriggers && choices.sections.workflows && (
                <label>
                  <input type="checkbox" checked={choices.triggers} disabled={busy} onChange={() => setChoices((c) => ({ ...c, triggers: !c.triggers }))} />
                  {w.tplTriggers}
                </label>
              )}
            </section>
          )}
          </>
          )}
        </div>
        {error && (
          <div className="template-error" role="alert">
            {error}
          </div>
        )}
        {notice && (
          <div className="template-notice" role="status">
            {notice}
            {renamed && <div>{renamed}</div>}
          </div>
        )}
        <footer className="template-foot" data-tutorial="templates.3">
          <button type="button" onClick={onClose}>
            {w.tplClose}
          </button>
          {tab === "export" && target ? (
            <>
              <button type="button" disabled={busy} onClick={saveLibrary}>
                {w.tplSaveLibrary}
              </button>
              <button type="button" disabled={busy} onClick={saveFile}>
                {w.tplSaveFile}
              </button>
              <button type="button" disabled={busy} onClick={webLink}>
                {w.tplWebLink}
              </button>
              <button type="button" className="template-primary" disabled={busy} onClick={copyCode}>
                {busy ? <span className="template-spinner" aria-hidden="true" /> : w.tplCopyCode}
              </button>
            </>
          ) : (
            <button type="button" className="template-primary" disabled={blocked} onClick={apply}>
              {busy ? <span className="template-spinner" aria-hidden="true" /> : newProject ? w.tplCreate : w.tplApply}
            </button>
          )}
        </footer>
      </div>
    </div>,
    document.body,
  );
}
