// The centre while there is no project yet: what a project is for, and the ways to
// bring one in. The buttons start the same flow as the sidebar's add-project button.
import type { Words } from "../i18n";
import "../i18n/setupTexts";
import { addKinds, KindIcon, requestAddProject } from "./AddProject";
import "./firstProject.css";

export function FirstProject({ words }: { words: Words }) {
  return (
    <section className="first-project" data-testid="first-project" aria-labelledby="first-project-title">
      <div className="first-project-card">
        <h1 id="first-project-title">{words.firstProjectTitle}</h1>
        <p>{words.firstProjectText}</p>
        <div className="first-project-kinds">
          {addKinds(words).map(([kind, label]) => (
            <button
              key={kind}
              type="button"
              data-kind={kind}
              className={kind === "new" ? "primary" : undefined}
              onClick={() => {
                if (!requestAddProject(kind)) console.info(`[project] no add-project button took the ${kind} request`);
              }}
            >
              <KindIcon kind={kind} />
              {label}
            </button>
          ))}
        </div>
      </div>
    </section>
  );
}

// Pages that stand without a project: they open whatever the project list holds.
const GLOBAL_PAGES: readonly string[] = ["alerts", "mcp", "stats", "info", "mail"];

/** Whether the centre shows the first-project page in place of the current page. */
export function showsFirstProject(projectCount: number, page: string): boolean {
  return projectCount === 0 && !GLOBAL_PAGES.includes(page);
}
