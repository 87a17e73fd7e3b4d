// The Info tab's add and edit form: a card above the list for a new item, or in place
// of the item's card. Secret fields never show a stored value; only typed fields travel.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { api, subscribe, type HubChange } from "../api";
import { vaultDelete, vaultForm, vaultSave, type VaultForm } from "../api/vault";
import { sentence } from "../lib/vocab/sentence";
import { useWords } from "../i18n";
import "../i18n/vaultTexts";
import {
  DOCUMENT_LIMIT, VAULT_KINDS, base64Of, buildDraft, codeText, isFormKind, kindFields, kindHint, kindLabel,
  sameFields, saysLocked, takesFile, type FormKind,
} from "./vaultModel";
import { isComposing } from "../lib/keys";

interface ProjectRow {
  key: string;
  name: string;
  path: string | null;
}

export interface VaultEditorProps {
  /** The item edited; none for a new item. */
  id: string | null;
  onClose(saved: boolean): void;
  /** A refusal that says the tab is locked locks the whole screen. */
  onLocked(): void;
}

export function VaultEditor({ id, onClose, onLocked }: VaultEditorProps) {
  const words = useWords();
  const [form, setForm] = useState<VaultForm | null>(null);
  const [kind, setKind] = useState<FormKind>("login");
  const [typed, setTyped] = useState<Record<string, string>>({});
  const [selected, setSelected] = useState<string[]>([]);
  const [allProjects, setAllProjects] = useState(true);
  const [projects, setProjects] = useState<ProjectRow[] | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [error, setError] = useState("");
  const [armed, setArmed] = useState(false);
  const [busy, setBusy] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  const shownFields = useRef<Record<string, string> | null>(null);

  const refuse = useCallback(
    (err: unknown) => {
      const text = sentence(err);
      if (saysLocked(text)) onLocked();
      else setError(codeText(words, text));
    },
    [onLocked, words],
  );

  const readProjects = useCallback(() => {
    api.projects<ProjectRow[]>().then(
      (rows) => setProjects(rows.filter((row) => row.path)),
      () => undefined,
    );
  }, []);

  useEffect(() => {
    readProjects();
    if (!id) return;
    vaultForm(id).then((answer) => {
      setForm(answer);
      shownFields.current = answer.fields;
      if (isFormKind(answer.kind)) setKind(answer.kind);
      setSelected(answer.projects);
      setAllProjects(answer.allProjects);
    }, refuse);
  }, [id, readProjects, refuse]);

  // A change elsewhere: the project list again, and for an open edit its form; when
  // the stored fields are those shown, only the stamp is taken over.
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    subscribe("hub-changed", (payload) => {
      const change = payload as unknown as HubChange;
      const areas = change.areas ?? [];
      if (areas.length === 0 || areas.includes("settings") || areas.includes("vault")) readProjects();
      if (!id || !areas.includes("vault")) return;
      vaultForm(id).then(
        (answer) => {
          if (shownFields.current && sameFields(answer.fields, shownFields.current))
            setForm((current) => (current ? { ...current, updated: answer.updated } : current));
        },
        () => undefined,
      );
    }).then((unsubscribe) => {
      if (gone) unsubscribe();
      else off = unsubscribe;
    });
    return () => {
      gone = true;
      off?.();
    };
  }, [id, readProjects]);

  // Paths of projects no longer listed are dropped once the list is known.
  useEffect(() => {
    if (!projects) return;
    setSelected((current) =>
      current.filter((path) => projects.some((row) => row.path?.toLowerCase() === path.toLowerCase())),
    );
  }, [projects]);

  const chooseKind = (next: FormKind) => {
    setKind(next);
    setTyped((current): Record<string, string> => (current.name !== undefined ? { name: current.name } : {}));
    setFile(null);
    setError("");
  };

  const save = async () => {
    if (busy) return;
    if (file && file.size > DOCUMENT_LIMIT) {
      setError(words.vaultCodeLarge);
      return;
    }
    setBusy(true);
    setError("");
    try {
      const upload = file && takesFile(kind) ? { name: file.name, data: base64Of(new Uint8Array(await file.arrayBuffer())) } : null;
      const draft = buildDraft({ kind, form, typed, projects: selected, allProjects, file: upload });
      await vaultSave(draft);
      console.info(`[vault] a ${kind} item was ${form ? "changed" : "added"}`);
      setTyped({});
      onClose(true);
    } catch (err) {
      refuse(err);
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    if (!form) return;
    if (!armed) {
      setArmed(true);
      return;
    }
    setBusy(true);
    try {
      await vaultDelete(form.id);
      onClose(true);
    } catch (err) {
      refuse(err);
    } finally {
      setBusy(false);
    }
  };

  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (isComposing(event)) {
      if (event.key === "Enter") event.preventDefault();
      return;
    }
    if (event.key === "Escape" && !busy) {
      event.preventDefault();
      onClose(false);
    } else if (event.key === "Enter" && (event.target as HTMLElement).tagName === "INPUT") {
      event.preventDefault();
      void save();
    }
  };

  if (id && !form) return error ? <div className="vault-card vault-form"><p className="vault-error">{error}</p></div> : null;

  const value = (key: string) => typed[key] ?? (key === "password" || key === "cvc" ? "" : form?.fields[key] ?? "");
  const set = (key: string, text: string) => setTyped((current) => ({ ...current, [key]: text }));
  const fileName = file?.name ?? form?.fileName ?? "";
  const hint = kindHint(words, kind);

  return (
    <section className="vault-card vault-form" aria-label={form ? form.fields.name : words.vaultAddInfo} onKeyDown={onKeyDown}>
      <h3>{form ? form.fields.name : words.vaultAddInfo}</h3>
      {!form && (
        <div className="vault-kinds" role="radiogroup">
          {VAULT_KINDS.map((k) => (
            <button key={k} type="button" role="radio" aria-checked={kind === k} className="vault-chip" onClick={() => chooseKind(k)}>
              {kindLabel(words, k)}
            </button>
          ))}
        </div>
      )}
      <label className="vault-field">
        <span>{kind === "env" ? words.vaultVariableName : words.vaultName}</span>
        <input
          value={value("name")}
          placeholder={kind === "env" ? "OPENAI_API_KEY" : ""}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => set("name", e.target.value)}
        />
      </label>
      {kindFields(words, kind).map((field) => {
        const kept = form?.kept.includes(field.key) ?? false;
        const placeholder = field.secret && kept ? words.vaultKeepSecret : field.hint ?? "";
        return (
          <label key={field.key} className="vault-field">
            <span>{field.label}</span>
            {field.lines ? (
              <textarea value={value(field.key)} autoComplete="off" spellCheck={false} onChange={(e) => set(field.key, e.target.value)} />
            ) : (
              <input
                type={field.secret ? "password" : "text"}
                autoComplete={field.secret ? "new-password" : "off"}
                spellCheck={false}
                value={value(field.key)}
                placeholder={placeholder}
                onChange={(e) => set(field.key, e.target.value)}
              />
            )}
          </label>
        );
      })}
      {takesFile(kind) && (
        <div className="vault-file">
          <button type="button" onClick={() => picker.current?.click()}>
            {words.vaultChooseFile}
          </button>
          <span>{fileName}</span>
          <input
            ref={picker}
            type="file"
            hidden
            data-testid="vault-file"
            onChange={(e) => {
              setFile(e.target.files?.[0] ?? null);
              setError("");
            }}
          />
        </div>
      )}
      {hint && <p className="vault-hint">{hint}</p>}
      <details className="vault-projects">
        <summary>{allProjects ? words.vaultAllProjects : words.vaultProjectsCount(selected.length)}</summary>
        <label>
          <input
            type="checkbox"
            checked={allProjects}
            onChange={(e) => {
              setAllProjects(e.target.checked);
              if (e.target.checked) setSelected([]);
            }}
          />
          {words.vaultAllProjects}
        </label>
        {(projects ?? []).map((row) => {
          const path = row.path as string;
          const checked = selected.some((p) => p.toLowerCase() === path.toLowerCase());
          return (
            <label key={path} title={path}>
              <input
                type="checkbox"
                checked={checked}
                onChange={(e) => {
                  setAllProjects(false);
                  setSelected((current) =>
                    e.target.checked ? [...current, path] : current.filter((p) => p.toLowerCase() !== path.toLowerCase()),
                  );
                }}
              />
              {row.name}
            </label>
          );
        })}
      </details>
      {error && <p className="vault-error" role="alert">{error}</p>}
      <div className="vault-actions">
        {form && (
          <button type="button" className="vault-danger" disabled={busy} onClick={() => void remove()}>
            {armed ? words.vaultDeleteAgain : words.vaultDelete}
          </button>
        )}
        <button type="button" disabled={busy} onClick={() => onClose(false)}>
          {words.vaultCancel}
        </button>
        <button type="button" className="vault-primary" disabled={busy} onClick={() => void save()}>
          {words.vaultSave}
        </button>
      </div>
    </section>
  );
}
