// The shell's top level: home information, the project list, the active project,
// the current page and the words, with the frame around the center.
import { useEffect, useRef, useState } from "react";
import { api, inMainWindow, type HubChange } from "../api";
import { browserLanguages, chooseLanguage, platformToOs, WordsContext, wordsAtOnce, type Words } from "../i18n";
import { CenterBoundary } from "./CenterBoundary";
import { lazyScreen } from "./chunks";
import type { BoardProps } from "../board/Board";
import type { IssuePageProps } from "../issue/IssuePage";
import type { LaunchAnswer, MissionStartProps } from "../missions/MissionStart";
import {
  applyHome, chooseActiveProject, languageWords, readHome, type FirstAnswers, type HomeInfo, type ProjectRow,
} from "./firstAnswers";
import { isPageName, type CurrentPage, type PageName } from "./pages";
import { readStored, writeStored } from "./storage";
import { SessionTerminal } from "../terminal/sessionTab";
import { Sidebar } from "../sidebar";
import { OnboardingLayer } from "../onboarding/OnboardingLayer";
import { ChangesDock } from "../changes/ChangesDock";
import { AddProject } from "../setup/AddProject";

export function storedPage(): CurrentPage {
  const page = readStored("page");
  if (!isPageName(page)) return { page: "board", target: null, tab: null };
  return { page, target: readStored("target") || null, tab: page === "tab" ? readStored("barTab") || null : null };
}

/** Whether the alerts page opens in front at launch; every refusal is logged. */
export function alertsAtLaunch(info: HomeInfo, project: string | null, hidden: string[] | null): boolean {
  if (info.measure || !info.openAlerts) return false;
  if (!project) {
    console.info("[briefing] not opened at launch: there is no project");
    return false;
  }
  if (hidden?.includes("alerts")) {
    console.info("[briefing] not opened at launch: the alerts page is hidden");
    return false;
  }
  console.info("[briefing] opened in front at launch");
  return true;
}

export function firstPage(info: HomeInfo, project: string | null, hidden: string[] | null): CurrentPage {
  if (info.measure) return { page: "board", target: null, tab: null };
  if (alertsAtLaunch(info, project, hidden)) return { page: "alerts", target: null, tab: null };
  return storedPage();
}

function sameProjects(a: ProjectRow[], b: ProjectRow[]): boolean {
  return (
    a.length === b.length &&
    a.every((p, i) => p.key === b[i].key && p.name === b[i].name && p.path === b[i].path && p.keyPrefix === b[i].keyPrefix)
  );
}

// Folded projects keep their sub-entries as "<key>/...": a vanished project takes them along.
function dropFolded(vanished: string[]): void {
  try {
    const folded: unknown = JSON.parse(readStored("collapsedProjects") ?? "null");
    if (!Array.isArray(folded)) return;
    const kept = folded.filter(
      (entry) => typeof entry !== "string" || !vanished.some((key) => entry === key || entry.startsWith(`${key}/`)),
    );
    if (kept.length !== folded.length) writeStored("collapsedProjects", JSON.stringify(kept));
  } catch {
    // An unreadable list is left as it is.
  }
}

const PAGE_TITLES: Partial<Record<PageName, string>> = {
  board: "board", channels: "channels", docs: "docs", prd: "prd", archmap: "archmap", missions: "missions",
  newMission: "uiNewMissionPlain", workflows: "workflows", sessions: "sessions", mail: "mail", calendar: "calendar",
  crm: "crm", bots: "bots", alerts: "alerts",
};

// The pages the sidebar offers while a project is open.
const SCREEN_PAGES: PageName[] = ["board", "newMission"];

const BoardScreen = lazyScreen<BoardProps>("board", () => import("../board/Board").then((m) => m.Board), "part");

const FileScreen = lazyScreen<import("../desk/FileTab").FileTabProps>("file", () => import("../desk/FileTab").then((m) => m.FileTab), "part");

const IssueScreen = lazyScreen<IssuePageProps>("issue", () => import("../issue/IssuePage").then((m) => m.IssuePage), "part");

const MissionStartScreen = lazyScreen<MissionStartProps>(
  "newMission",
  () => import("../missions/MissionStart").then((m) => m.MissionStart),
  "part",
);

/** An issue opened from the board shows in the board's place: its target is "issue:<number>". */
export function openedIssue(current: CurrentPage): number | null {
  if (current.page !== "board" || !current.target?.startsWith("issue:")) return null;
  const id = Number(current.target.slice("issue:".length));
  return Number.isInteger(id) && id > 0 ? id : null;
}

interface CenterProps {
  current: CurrentPage;
  words: Words;
  project: string | null;
  projects: ProjectRow[];
  go(next: CurrentPage): void;
  chooseProject(key: string): void;
}

function CenterScreen({ current, project, projects, go, chooseProject }: CenterProps) {
  if (!project) return null;
  const issue = openedIssue(current);
  if (issue !== null) {
    return (
      <IssueScreen
        key={`${project}|${issue}`}
        project={project}
        id={issue}
        onBack={() => go({ page: "board", target: null, tab: null })}
        onOpenSession={(session: string) => go({ page: "tab", target: null, tab: session })}
      />
    );
  }
  if (current.page === "newMission") {
    return (
      <MissionStartScreen
        project={project}
        projects={projects.map((p) => ({ key: p.key, name: p.name, path: p.path ?? null }))}
        worktree={null}
        onProjectChange={chooseProject}
        // A mission with a session opens on its terminal; without one, in the missions page.
        onLaunched={(answer: LaunchAnswer) =>
          go(
            answer.sessionId
              ? { page: "tab", target: String(answer.mission.id), tab: answer.sessionId }
              : { page: "missions", target: String(answer.mission.id), tab: null },
          )
        }
        onWorkflowCreated={(id: string, where: string) => {
          if (where !== project) chooseProject(where);
          go({ page: "workflows", target: id, tab: null });
        }}
      />
    );
  }
  if (current.page === "file" && current.target) {
    return <FileScreen key={project} project={project} path={current.target} onSettle={(file: string | null) => go(file ? { page: "file", target: file, tab: null } : { page: "board", target: null, tab: null })} />;
  }
  if (current.page === "board") {
    return <BoardScreen key={project} project={project} onOpenIssue={(id: number) => go({ page: "board", target: `issue:${id}`, tab: null })} />;
  }
  return null;
}

function CenterPage(props: CenterProps) {
  const { current, words, project } = props;
  const title = PAGE_TITLES[current.page];
  const screen = CenterScreen(props);
  return (
    <section className="center-page" data-testid="center-page" data-page={current.page}>
      {screen ?? (title && <h1>{words[title]}</h1>)}
    </section>
  );
}

export function Root({ first }: { first: FirstAnswers | null }) {
  const [info, setInfo] = useState<HomeInfo | null>(first?.info ?? null);
  const [projects, setProjects] = useState<ProjectRow[]>(first?.projects ?? []);
  const [hidden, setHidden] = useState<string[] | null>(first?.hidden ?? null);
  const [words, setWords] = useState<Words>(() => first?.words ?? wordsAtOnce(chooseLanguage(browserLanguages())));
  const [project, setProject] = useState<string | null>(() =>
    first ? chooseActiveProject(first.info, first.projects) : readStored("project") || null,
  );
  const [current, setCurrent] = useState<CurrentPage>(() =>
    first ? firstPage(first.info, chooseActiveProject(first.info, first.projects), first.hidden) : storedPage(),
  );
  const projectRef = useRef(project);
  projectRef.current = project;
  const projectsRef = useRef(projects);
  projectsRef.current = projects;

  // Without first answers, read home and projects once more.
  useEffect(() => {
    if (first || !inMainWindow()) return;
    let live = true;
    readHome().then(
      ({ info: home, projects: listed, hidden: hiddenPages }) => {
        if (!live) return;
        applyHome(home);
        const active = chooseActiveProject(home, listed);
        setInfo(home);
        setProjects(listed);
        setHidden(hiddenPages);
        setProject(active);
        setCurrent(firstPage(home, active, hiddenPages));
        void languageWords(home).then((w) => live && setWords(w), () => undefined);
      },
      (err: unknown) => console.info(`[app] home and projects not read on the second try: ${String(err)}`),
    );
    return () => {
      live = false;
    };
  }, [first]);

  // The project list changes underneath when settings change.
  useEffect(() => {
    if (!inMainWindow()) return;
    let asked = 0;
    const off = api.onHubChange((change: HubChange) => {
      if (change.project !== "" || (change.areas.length > 0 && !change.areas.includes("settings"))) return;
      const mine = ++asked;
      api.projects<ProjectRow[]>().then(
        (listed) => {
          if (mine !== asked || !Array.isArray(listed) || sameProjects(projectsRef.current, listed)) return;
          const vanished = projectsRef.current.map((p) => p.key).filter((key) => !listed.some((p) => p.key === key));
          if (vanished.length > 0) dropFolded(vanished);
          setProjects(listed);
          const active = projectRef.current;
          if (active && vanished.includes(active)) {
            const next = listed[0]?.key ?? null;
            console.info(`[project] active project ${active} removed externally; switching to ${next ?? "none"}`);
            setProject(next);
          }
        },
        (err: unknown) => console.info(`[project] projects refresh on settings change failed: ${String(err)}`),
      );
    });
    return () => void off.then((stop) => stop(), () => undefined);
  }, []);

  useEffect(() => {
    writeStored("page", current.page);
    writeStored("target", current.target ?? "");
    writeStored("barTab", current.page === "tab" ? (current.tab ?? "") : "");
    if (project) writeStored("project", project);
  }, [current, project]);

  useEffect(() => {
    const root = document.documentElement;
    if (platformToOs(info?.platform)) root.setAttribute("data-platform", String(info?.platform));
    else if (!root.hasAttribute("data-platform")) root.setAttribute("data-platform", "web");
    if (info?.smoke) root.setAttribute("data-smoke", "1");
  }, [info]);

  useEffect(() => {
    document.documentElement.lang = words.language;
    document.documentElement.dir = words.rightToLeft ? "rtl" : "ltr";
  }, [words]);

  return (
    <WordsContext.Provider value={words}>
      <div className="frame" data-testid="frame">
        <aside className="sidebar" aria-label={words.projects}>
          <Sidebar
            projects={projects}
            project={project}
            hiddenPages={hidden}
            onProject={setProject}
            onItem={(_key, page, target) => isPageName(page) && setCurrent({ page, target, tab: null })}
            actions={
              <AddProject
                words={words}
                onAdded={(added) => {
                  if (added.projects) setProjects(added.projects);
                  setProject(added.key);
                  setCurrent({ page: added.page, target: null, tab: null });
                }}
              />
            }
          />
          {project && (
            <nav className="sidebar-pages" aria-label={words.pagesInSidebar}>
              <ul>
                {SCREEN_PAGES.map((page) => (
                  <li key={page}>
                    <button
                      type="button"
                      aria-current={current.page === page ? "page" : undefined}
                      onClick={() => setCurrent({ page, target: null, tab: null })}
                    >
                      {words[PAGE_TITLES[page]!]}
                    </button>
                  </li>
                ))}
              </ul>
            </nav>
          )}
        </aside>
        <main className="center">
          <CenterBoundary resetKey={`${project ?? ""}|${current.page}|${current.tab ?? ""}`}>
            <CenterPage
              current={current}
              words={words}
              project={project}
              projects={projects}
              go={setCurrent}
              chooseProject={setProject}
            />
          </CenterBoundary>
          {current.page === "tab" && current.tab && <SessionTerminal key={current.tab} sessionId={current.tab} />}
        </main>
        {project && <ChangesDock key={project} project={project} />}
      </div>
      <OnboardingLayer hasProject={projects.length > 0} onNewMission={() => setCurrent({ page: "newMission", target: null, tab: null })} />
    </WordsContext.Provider>
  );
}
