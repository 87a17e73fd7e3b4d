// The add-project button with its menu, and the flow that brings a project in: a new
// one from a name, a chosen or typed folder, or a clone of a repository address.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { setupCommands } from "../api/setup";
import type { Words } from "../i18n";
import type { ProjectRow } from "../shell/firstAnswers";
import { AddProjectSheet } from "./AddProjectSheet";
import { portal } from "../lib/hooks/small";
import { startClone } from "./CloneProject";
import "../i18n/templateTexts";
import { LazyTemplateSheet } from "../templates/LazyTemplateSheet";
import {
  landingPage, openSheet, PROJECTS_FOLDER_UNTIL_READ, sentence, typed, type AddKind, type SheetState,
} from "./setup";

export interface AddedProject {
  key: string;
  kind: AddKind;
  page: "prd" | "board";
  /** The project list read again; null when it could not be read. */
  projects: ProjectRow[] | null;
}

export type AddProjectProps = {
  words: Words;
  onAdded: (added: AddedProject) => void;
};

// The projects folder is read once per page load and shared.
let projectsFolder: Promise<string> | null = null;
function readProjectsFolder(): Promise<string> {
  projectsFolder ??= setupCommands.projectsHome<string>().then(
    (shown) => (typeof shown === "string" && shown !== "" ? shown : PROJECTS_FOLDER_UNTIL_READ),
    () => PROJECTS_FOLDER_UNTIL_READ,
  );
  return projectsFolder;
}

// Other screens (the tour's last step, the first-project page) start the same flow as
// the sidebar's button; the button is the one place that holds it.
const ADD_PROJECT_EVENT = "bm-add-project";

/** Opens the add-project menu, or with a kind starts that kind's flow at once. False
 *  when no add-project button is on the page to take it. */
export function requestAddProject(kind?: AddKind, value?: string): boolean {
  const detail: AddRequest = { kind: kind ?? null, value: value ?? "" };
  const request = new CustomEvent<AddRequest>(ADD_PROJECT_EVENT, { detail, cancelable: true });
  return !window.dispatchEvent(request);
}

type AddRequest = { kind: AddKind | null; value: string };

export function resetProjectsFolderForTesting(): void {
  projectsFolder = null;
}

const ICONS: Record<AddKind, ReactNode> = {
  folder: <path d="M2 4.5h4l1.5 1.5H14v6.5H2z" />,
  clone: <path d="M5 3v7M5 10a2 2 0 1 0 0 .1M11 6a2 2 0 1 0 0-.1M11 6c0 3-6 2-6 4" />,
  new: <path d="M8 3v10M3 8h10" />,
  template: <path d="M3 3h10v3H3zM3 8h4v5H3zM9 8h4v5H9z" />,
};

export function KindIcon({ kind }: { kind: AddKind }) {
  return (
    <svg className="add-kind-icon" viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor"
      strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {ICONS[kind]}
    </svg>
  );
}

/** The ways to bring a project in, in the order every screen offers them. */
export function addKinds(words: Words): [AddKind, string][] {
  return [
    ["folder", words.chooseFolder],
    ["clone", words.cloneFromUrlMenu],
    ["new", words.newProjectMenu],
    ["template", words.tplAddKind],
  ];
}

export function AddProject({ words, onAdded }: AddProjectProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [sheet, setSheet] = useState<SheetState | null>(null);
  const [fromTemplate, setFromTemplate] = useState(false);
  const [folder, setFolder] = useState(PROJECTS_FOLDER_UNTIL_READ);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    void readProjectsFolder().then((shown) => live.current && setFolder(shown));
    return () => {
      live.current = false;
    };
  }, []);

  const finish = useCallback(
    (key: string, kind: AddKind) => {
      const page = landingPage(kind);
      setupCommands.projects<ProjectRow[]>().then(
        (listed) => {
          console.info(`[project] added project ${key} (${kind}): opening ${page}`);
          onAdded({ key, kind, page, projects: Array.isArray(listed) ? listed : null });
        },
        (err: unknown) => {
          console.info(`[project] added project ${key} but the project list was not read: ${sentence(err)}`);
          onAdded({ key, kind, page, projects: null });
        },
      );
    },
    [onAdded],
  );

  const chooseFolder = useCallback(async () => {
    let chosen: string | null;
    try {
      chosen = await setupCommands.pickFolder<string | null>(words.addProject, words.addAsProject);
    } catch (err) {
      // No chooser here: the user can still type the path.
      if (live.current) setSheet(openSheet("path", "", sentence(err)));
      return;
    }
    if (typeof chosen !== "string" || chosen === "") return;
    try {
      const key = await setupCommands.addProjectFolder<string>(chosen);
      finish(key, "folder");
    } catch (err) {
      console.info(`[project] folder could not be added: ${sentence(err)}`);
      if (live.current) setSheet(openSheet("path", chosen, sentence(err)));
    }
  }, [finish, words]);

  const start = useCallback((kind: AddKind, value = "") => {
    setMenuOpen(false);
    if (kind === "folder") void chooseFolder();
    else if (kind === "template") setFromTemplate(true);
    else setSheet(openSheet(kind, value));
  }, [chooseFolder]);

  useEffect(() => {
    const take = (e: Event) => {
      e.preventDefault();
      const { kind, value } = (e as CustomEvent<AddRequest>).detail;
      if (kind) start(kind, value);
      else setMenuOpen(true);
    };
    window.addEventListener(ADD_PROJECT_EVENT, take);
    return () => window.removeEventListener(ADD_PROJECT_EVENT, take);
  }, [start]);

  const submit = async () => {
    const current = sheet;
    if (!current) return;
    const value = current.value.trim();
    if (current.kind === "clone") {
      // The sheet closes at once; the clone's row shows its progress and its failure.
      setSheet(null);
      const key = await startClone(value);
      if (key !== null && live.current) finish(key, "clone");
      return;
    }
    setSheet({ ...current, busy: true, error: null });
    try {
      const key =
        current.kind === "new"
          ? await setupCommands.createProject<string>(value)
          : await setupCommands.addProjectFolder<string>(value);
      if (!live.current) return;
      setSheet(null);
      finish(key, current.kind === "new" ? "new" : "folder");
    } catch (err) {
      if (live.current) setSheet((s) => s && { ...s, busy: false, error: sentence(err) });
    }
  };

  const kinds = addKinds(words);

  return (
    <div className="add-project">
      <button
        type="button"
        className="add-project-button"
        title={words.addProject}
        aria-label={words.addProject}
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        onClick={() => setMenuOpen((open) => !open)}
      >
        +
      </button>
      {menuOpen && (
        <ul className="add-project-menu" role="menu" aria-label={words.addProject}>
          {kinds.map(([kind, label]) => (
            <li key={kind} role="none">
              <button type="button" role="menuitem" data-kind={kind} onClick={() => start(kind)}>
                <KindIcon kind={kind} />
                {label}
              </button>
            </li>
          ))}
        </ul>
      )}
      {fromTemplate && (
        <LazyTemplateSheet
          mode="new-project"
          onClose={() => setFromTemplate(false)}
          onCreated={(key) => finish(key, "template")}
        />
      )}
      {sheet &&
        // The sheet covers the whole window, so it lives at the body, above the columns.
        portal(
          <AddProjectSheet
            words={words}
            sheet={sheet}
            projectsFolder={folder}
            onType={(value) => setSheet((s) => s && typed(s, value))}
            onSubmit={() => void submit()}
            onClose={() => setSheet(null)}
          />,
          document.body,
        )}
    </div>
  );
}
