// The shell's top level: home information, the project list, the active project,
// the current page and the words, with the frame around the center.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { api, inMainWindow, type HubChange } from "../api";
import { browserLanguages, chooseLanguage, isMac, platformToOs, WordsContext, wordsAtOnce, type Words } from "../i18n";
import "../i18n/frameTexts";
import { UsageFooter } from "../usage/UsageFooter";
import { CenterBoundary } from "./CenterBoundary";
import { areaOpened } from "./diagnostics";
import { useDeepLinks, useOpenLinks } from "./deepLinks";
import { startWindowDrag, useFrameLayout } from "./useFrameLayout";
import { useCenterTabs } from "./useCenterTabs";
import { useSessionList, type SessionRow } from "./useSessionList";
import { Resizer } from "./Resizer";
import { SidebarHead } from "./SidebarHead";
import { TipLayer } from "./Tips";
import { SideTop, topPages } from "../sidebar/SideTop";
import { LazyFeatureTutorial } from "../tutorial/SurfaceTutorial";
import { holdBackTutorials, reopenTutorial, resetAllTutorials, resolveFeatureTutorialId } from "../tutorial/registry";
import { useShellCounters } from "./readers/useShellCounters";
import { useActiveRows } from "./readers/activeRows";
import { TopBar } from "./TopBar";
import { WindowControls } from "./WindowControls";
import "./frame.css";
import { lazyScreen } from "./chunks";
import type { BoardProps } from "../board/Board";
import type { IssuePageProps } from "../issue/IssuePage";
import { botReach } from "../api/search";
import type { LaunchAnswer, MissionStartProps } from "../missions/MissionStart";
import { askSuggestion } from "../missions/draftStore";
import {
  applyHome, chooseActiveProject, dropBoardPreload, languageWords, readHome, type FirstAnswers, type HomeInfo, type ProjectRow,
} from "./firstAnswers";
import { isBuiltPlace, isPageName, missionPageId, type CurrentPage, type PageName } from "./pages";
import { readStored, writeStored } from "./storage";
import { modalOpen } from "../lib/hooks";
import { forgetBoard, sharedBoard } from "../lib/hooks/sharedBoard";
import { viewSwitched, type View } from "../lib/timing";
import { dropSavedState, splitDiffTarget } from "../lib/hooks/savedStates";
import { gridColumns, rightDrawerWidth, shortcutOf, tabIndexFor, tabShortcutText } from "./layout";
import { SearchPalette } from "./SearchPalette";
import { useAppSettings } from "./appSettings";
import { applyLook, chooseLook, insertDesignTokens, readLook, toggleLook, type Look } from "./look";
import { pageTabKey, sameScope, scopeOf, sessionTabKey } from "./tabs";
import { sessionPlace, withCheckout } from "./sessionPlace";
import { askBotReference, attachedLabel, composeDraftOf, composerLine, deletedDocPage, renamedDocPage, mailtoOfClick, referenceRoute, rightRequestFor, sidebarClick, unseenReviewIssue } from "./routing";
import { parseMailto, type MailDraft } from "../lib/vocab/mail";
import { parseReference, type Reference } from "../lib/markdown/dom";
import type { ModeRequest } from "../rightpane/RightPane";
import type { RightMode } from "../rightpane/paneModel";

/** The most live terminal sessions kept mounted at a time. */
export const KEPT_TERMINALS = 1;
import { SessionTerminal } from "../terminal/sessionTab";
import { Sidebar } from "../sidebar";
import { HELMET_PICTURE as helmet } from "../lib/symbols";
import { OnboardingLayer } from "../onboarding/OnboardingLayer";
import { RightPane } from "../rightpane/RightPane";
import { useCenterMission } from "../rightpane/useCenterMission";
import { useCenterChannel } from "../rightpane/useCenterChannel";
import { showsKeyringNotice } from "../vault/keyringShown";
import { AgentMissingNotice } from "./AgentInstall";
import { AddProject, requestAddProject } from "../setup/AddProject";
import { CloneProject } from "../setup/CloneProject";
import { FirstProject, showsFirstProject } from "../setup/FirstProject";
import { LazyTemplateSheet } from "../templates/LazyTemplateSheet";

/** What the right pane is asked for: a mode, and in the work mode a section and what to show in it. */
export interface RightRequest {
  mode: RightMode;
  section?: "issues" | "docs" | "messages";
  issueId?: number;
  docName?: string;
  channelName?: string;
  reason: string;
}

export function storedPage(): CurrentPage {
  const page = readStored("page");
  const target = readStored("target") || null;
  if (!isPageName(page) || !isBuiltPlace(page, target)) return { page: "board", target: null, tab: null };
  return { page, target, tab: page === "tab" ? readStored("barTab") || null : null };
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
const SCREEN_PAGES: PageName[] = ["board", "newMission", "docs"];

const BoardScreen = lazyScreen<BoardProps>("board", () => import("../board/Board").then((m) => m.Board), "part");

const FileScreen = lazyScreen<import("../desk/FileTab").FileTabProps>("file", () => import("../desk/FileTab").then((m) => m.FileTab), "part");

const DocsScreen = lazyScreen<import("../docs/Docs").DocsProps>("docs", () => import("../docs/Docs").then((m) => m.Docs), "part");
const PrdScreen = lazyScreen<import("../prd/Prd").PrdProps>("prd", () => import("../prd/Prd").then((m) => m.Prd), "part");
const DiffScreen = lazyScreen<import("../diff/DiffTab").DiffTabProps & Record<string, unknown>>("diff", () => import("../diff/DiffTab").then((m) => m.DiffTab), "part");
const WorkflowsScreen = lazyScreen<import("../workflows/Workflows").WorkflowsProps & Record<string, unknown>>("workflows", () => import("../workflows/Workflows").then((m) => m.Workflows), "part");
const BotsScreen = lazyScreen<import("../bots/Bots").BotsProps & Record<string, unknown>>("bots", () => import("../bots/Bots").then((m) => m.Bots), "part");
const McpScreen = lazyScreen<Record<string, never>>("mcp", () => import("../mcp/McpServers").then((m) => m.McpServers), "part");
const StatsScreen = lazyScreen<Record<string, never>>("stats", () => import("../stats/StatsPage").then((m) => m.StatsPage), "part");
const InfoScreen = lazyScreen<Record<string, never>>("info", () => import("../vault/Vault").then((m) => m.Vault), "part");
const ChannelScreen = lazyScreen<import("../channels/ChannelPage").ChannelPageProps & Record<string, unknown>>("channels", () => import("../channels/ChannelPage").then((m) => m.ChannelPage), "part");
const NewChannelScreen = lazyScreen<import("../channels/ChannelPage").NewChannelProps & Record<string, unknown>>("new channel", () => import("../channels/ChannelPage").then((m) => m.NewChannel), "part");
const MailScreen = lazyScreen<import("../mail/Mail").MailProps & Record<string, unknown>>("mail", () => import("../mail/Mail").then((m) => m.Mail), "part");
const HqScreen = lazyScreen<Record<string, never>>("alerts", () => import("../hq/Hq").then((m) => m.Hq), "part");

const IssueScreen = lazyScreen<IssuePageProps>("issue", () => import("../issue/IssuePage").then((m) => m.IssuePage), "part");

const MissionScreen = lazyScreen<import("../missions/MissionPage").MissionPageProps & Record<string, unknown>>(
  "missions",
  () => import("../missions/MissionPage").then((m) => m.MissionPage),
  "part",
);

const MissionsScreen = lazyScreen<import("../missions/Missions").MissionsProps & Record<string, unknown>>(
  "Missions",
  () => import("../missions/Missions").then((m) => m.Missions),
  "part",
);

const SessionsScreen = lazyScreen<import("../sessions/Sessions").SessionsProps & Record<string, unknown>>(
  "Sessions",
  () => import("../sessions/Sessions").then((m) => m.Sessions),
  "part",
);

const ArchMapScreen = lazyScreen<import("../archmap/ArchMap").ArchMapProps & Record<string, unknown>>(
  "ArchMap",
  () => import("../archmap/ArchMap").then((m) => m.ArchMap),
  "part",
);

// The keyring's toast waits for mail calls long after the first page is up.
const KeyringNoticeScreen = lazyScreen<Record<string, never>>(
  "keyring notice",
  () => import("../vault/KeyringNotice").then((m) => m.KeyringNotice),
  "plain",
);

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
  worktree: string | null;
  projects: ProjectRow[];
  go(next: CurrentPage): void;
  // A mission or workflow came from the new-mission page: its tab leaves the bar, and a
  // mission's own worktree becomes the tree in front.
  launched(next: CurrentPage, folder?: string | null, branch?: string | null): void;
  chooseProject(key: string): void;
  // Opens a live session in its project and checkout.
  openSession(id: string): void;
  // Opens the tab of a session just started, held until the session list names it.
  openStarted(id: string): void;
  // A reference a screen did not follow itself.
  follow(ref: Reference): void;
  // The draft a mailto link asked the composer for.
  mailDraft: { draft: MailDraft; n: number } | null;
  // The shell's session list and a way to read it again.
  sessions: SessionRow[];
  readSessions(): Promise<void>;
  // Makes a worktree of the project the scope.
  openWorktree(path: string): void;
  // Makes the whole project the scope again.
  clearTree(): void;
  // The architecture map's switch as the shell keeps it, and turning it on.
  archMapEnabled: boolean;
  enableArchMap(): void;
  // Whether the session list has answered.
  sessionsReady: boolean;
  // A document of the documents page was renamed or deleted.
  docRenamed(from: string, to: string): void;
  docDeleted(name: string): void;
  // The workflow the workflows page showed was removed.
  workflowRemoved(id: number): void;
}

function CenterScreen({
  current, project, worktree, projects, go, launched, chooseProject, openSession, openStarted, follow, mailDraft, sessions, readSessions,
  openWorktree, clearTree, archMapEnabled, enableArchMap, docRenamed, docDeleted, workflowRemoved,
}: CenterProps) {
  if (current.page === "mcp") return <McpScreen />;
  if (current.page === "stats") return <StatsScreen />;
  if (current.page === "info") return <InfoScreen />;
  if (current.page === "mail")
    return (
      <MailScreen
        focusMailId={current.target}
        composeDraft={mailDraft}
        project={project}
        projects={projects}
        onOpenBoard={(key: string) => {
          if (key !== project && projects.some((p) => p.key === key)) chooseProject(key);
          go({ page: "board", target: null, tab: null });
        }}
      />
    );
  if (current.page === "alerts") return <HqScreen />;
  if (!project) return null;
  const issue = openedIssue(current);
  if (issue !== null) {
    return (
      <IssueScreen
        key={`${project}|${issue}`}
        project={project}
        id={issue}
        onBack={() => go({ page: "board", target: null, tab: null })}
        onOpenSession={openSession}
        bots={botReach}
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
          launched(
            answer.sessionId
              ? { page: "tab", target: String(answer.mission.id), tab: answer.sessionId }
              : { page: "missions", target: String(answer.mission.id), tab: null },
            answer.directory,
            typeof answer.mission.branch === "string" ? answer.mission.branch : null,
          )
        }
        onWorkflowCreated={(id: string, where: string) => {
          if (where !== project) chooseProject(where);
          launched({ page: "workflows", target: id, tab: null });
        }}
      />
    );
  }
  const mission = missionPageId(current.page, current.target);
  if (mission !== null) return <MissionScreen key={`${project}|${mission}`} project={project} id={mission} />;
  if (current.page === "missions") {
    return (
      <MissionsScreen
        key={project}
        project={project}
        sessions={sessions}
        onOpenMission={(id: number) => go({ page: "missions", target: String(id), tab: null })}
        onOpenSession={openSession}
        onOpenIssue={(id: number) => go({ page: "board", target: `issue:${id}`, tab: null })}
        onOpenWorktree={openWorktree}
        onOpenDoc={(name: string) => go({ page: "docs", target: name, tab: null })}
      />
    );
  }
  if (current.page === "archmap")
    return <ArchMapScreen key={project} project={project} enabled={archMapEnabled} onEnable={enableArchMap} />;
  if (current.page === "sessions") {
    return (
      <SessionsScreen
        key={project}
        project={project}
        projectPath={projects.find((p) => p.key === project)?.path ?? null}
        sessions={sessions}
        readSessions={readSessions}
      />
    );
  }
  if (current.page === "file" && current.target) {
    return <FileScreen key={project} project={project} worktree={worktree} path={current.target} onSettle={(file: string | null) => go(file ? { page: "file", target: file, tab: null } : { page: "board", target: null, tab: null })} />;
  }
  if (current.page === "diff" && current.target) {
    const named = splitDiffTarget(current.target);
    const tree = named.worktree ?? worktree;
    return (
      <DiffScreen
        key={`${project}|${tree ?? ""}|${named.path}`}
        project={project}
        worktree={tree}
        projectPath={projects.find((p) => p.key === project)?.path ?? null}
        path={named.path}
        onViewFile={(file: string) => go({ page: "file", target: file, tab: null })}
      />
    );
  }
  if (current.page === "docs") {
    return (
      // A document opened from the sidebar is a tab of that one document.
      <DocsScreen
        key={`${project}|${current.target ?? ""}`}
        project={project}
        only={current.target}
        onReference={follow}
        onDocRenamed={docRenamed}
        onDocDeleted={docDeleted}
      />
    );
  }
  if (current.page === "prd") {
    return (
      <PrdScreen
        key={`${project}|${current.target ?? ""}`}
        project={project}
        focus={current.target}
        // A planning session joins the session list and opens on its terminal, project-wide.
        onSessionStarted={(id: string) => {
          void readSessions();
          clearTree();
          openStarted(id);
        }}
      />
    );
  }
  if (current.page === "workflows") {
    return (
      <WorkflowsScreen
        key={`${project}|${current.target ?? ""}`}
        project={project}
        only={current.target}
        onSwitchToBotWatch={(id: number) => {
          console.info(`[pages] workflow #${id} sent to the bots page to be watched by a bot`);
          go({ page: "bots", target: `wf:${id}`, tab: null });
        }}
        onOpenBot={(name: string | null) => {
          if (name) console.info(`[pages] bot ${name} opened from the workflows page`);
          go({ page: "bots", target: name, tab: null });
        }}
        onOpenMission={(id: number) => go({ page: "missions", target: String(id), tab: null })}
        onWorkflowRemoved={workflowRemoved}
      />
    );
  }
  if (current.page === "bots") {
    // "wf:<number>": the page opens prepared for a bot that runs that workflow.
    const workflow = /^wf:(\d+)$/.exec(current.target ?? "");
    return (
      <BotsScreen
        key={`${project}|${workflow ? current.target : ""}`}
        project={project}
        focusBot={workflow ? null : current.target}
        fromWorkflow={workflow ? Number(workflow[1]) : null}
        openMission={(where: string, id: number) => {
          if (where !== project) chooseProject(where);
          go({ page: "missions", target: String(id), tab: null });
        }}
        openWorkflow={(where: string, id: number) => {
          console.info(`[pages] workflow #${id} of ${where} opened from the bots page`);
          if (where !== project) chooseProject(where);
          go({ page: "workflows", target: String(id), tab: null });
        }}
      />
    );
  }
  if (current.page === "channels") {
    const channel = current.target || "general";
    // The project menu's "New channel": a name first, then the channel it made.
    if (channel === "new")
      return (
        <NewChannelScreen
          key={`${project}|new`}
          project={project}
          onMade={(name: string) => go({ page: "channels", target: name, tab: null })}
        />
      );
    return <ChannelScreen key={`${project}|${channel}`} project={project} channel={channel} />;
  }
  if (current.page === "board") {
    return (
      <BoardScreen
        key={project}
        project={project}
        onOpenIssue={(id: number) => go({ page: "board", target: `issue:${id}`, tab: null })}
        bots={botReach}
      />
    );
  }
  return null;
}

function CenterPage(props: CenterProps) {
  const { current, words } = props;
  const title = PAGE_TITLES[current.page];
  // With no session in front, the place is busy until the session list first answers.
  const opening = current.page === "tab" && !current.tab && !props.sessionsReady;
  if (opening) {
    return (
      <section className="center-page center-opening" data-testid="center-opening" data-page="tab" aria-busy="true">
        <span className="center-spinner" aria-hidden="true" />
      </section>
    );
  }
  if (current.page === "tab") {
    return (
      // With a session in front its terminal takes the center; the page keeps no room of its own.
      <section className={current.tab ? "center-page" : "center-page center-empty"} data-testid="center-page" data-page="tab">
        {current.tab ? null : (
          <>
            <img src={helmet} width={64} height={64} alt="" />
            <p>{words.centerEmptyHint}</p>
          </>
        )}
      </section>
    );
  }
  const screen = CenterScreen(props);
  return (
    <section className="center-page" data-testid="center-page" data-page={current.page}>
      {screen ?? (title && <h1>{words[title]}</h1>)}
    </section>
  );
}

// What the center shows, for the log: a session, the place of one being opened, or a page.
function centerShows(current: CurrentPage, frontListed: boolean): string {
  if (current.page === "tab") {
    if (!current.tab) return "nothing";
    return frontListed ? `session ${current.tab}` : `the place of ${current.tab} while the list of sessions is read`;
  }
  return `page ${current.page}${current.target ? ` ${current.target}` : ""}`;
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
  // The worktree in front; the worktree reader that sets it belongs to the sidebar.
  const [worktree, setWorktree] = useState<string | null>(() => readStored("worktree") || null);
  const [look, setLook] = useState<Look>(readLook);
  const [searchOpen, setSearchOpen] = useState(false);
  const projectRef = useRef(project);
  projectRef.current = project;
  const projectsRef = useRef(projects);
  projectsRef.current = projects;

  // Each page change tells the diagnostics which area was opened (counted once a day).
  useEffect(() => {
    if (inMainWindow()) areaOpened(current.page);
  }, [current.page]);

  const rightExists = info !== null && !(info.measure && !info.measureReal);
  const layout = useFrameLayout({ mailInFront: current.page === "mail", rightExists, rtl: words.rightToLeft });
  const projectName = projects.find((p) => p.key === project)?.name ?? null;
  const projectPath = projects.find((p) => p.key === project)?.path ?? null;
  const pathOfProject = (key: string) => projectsRef.current.find((p) => p.key === key)?.path ?? null;
  const sessionList = useSessionList();
  // The look and the map's switch follow the app settings; the map's page shows when they have it off.
  // A language the user picks in the settings: the desktop program's home facts name it
  // (or the system's, for "system"), and the page's words follow without a restart.
  const languageAsked = useRef(0);
  const followLanguage = useCallback((setting: string) => {
    const mine = ++languageAsked.current;
    api.homeInfo<HomeInfo>()
      .then((home) => languageWords(home ?? {}))
      .then(
        (next) => {
          if (mine !== languageAsked.current) return;
          setWords(next);
          console.info(`[i18n] language set to ${setting}: the page speaks ${next.language}`);
        },
        (err: unknown) => console.info(`[i18n] language ${setting} not applied: ${String(err)}`),
      );
  }, []);
  const { archMapOn, enableArchMap } = useAppSettings(
    look,
    (l) => {
      chooseLook(l);
      setLook(l);
    },
    followLanguage,
  );
  // Every project's rows as the sidebar last drew them, for the counters and the tab titles.
  const [sideRows, setSideRows] = useState<ReadonlyMap<string, unknown>>(() => new Map());
  const takenRows = useActiveRows(project, sideRows);
  // An opened board shows its oldest unseen issue waiting for review on the right; the
  // read is the one the right pane's issues share.
  const reviewOnRight = (key: string) => {
    sharedBoard(key, (p) => api.board<unknown>(p)).then(
      (board) => {
        const id = unseenReviewIssue(board);
        if (id === null || projectRef.current !== key) return;
        console.info(`[board] board of ${key} opened with unseen review issue #${id}: opening on the right`);
        syncRightRef.current?.({ mode: "work", section: "issues", issueId: id, reason: `issue #${id} waits for review` }, true);
      },
      () => undefined,
    );
  };
  // The right pane follows the page in front; its asking is set up further down.
  const syncRightRef = useRef<((request: RightRequest, open?: boolean) => void) | null>(null);
  const centerTabs = useCenterTabs({
    scope: scopeOf(worktree, project, projectPath), current, go: setCurrent, words, projectName, project, worktree, projectPath,
    sessionList,
    rows: project ? takenRows.get(project) : undefined,
    syncRight: (page, target, reason) => {
      const request = rightRequestFor(page, target, reason);
      if (request) syncRightRef.current?.(request);
      if (page === "board" && !target && projectRef.current) reviewOnRight(projectRef.current);
    },
  });
  const mac = isMac();
  const askBotInFront = askBotReference(
    { page: current.page, target: current.target, tab: current.tab, project: projects.find((p) => p.key === project) ?? null },
    (target) => splitDiffTarget(target).path,
  );
  const centerMission = useCenterMission(project, current);
  const centerChannel = useCenterChannel(project);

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

  // The project list changes underneath when settings change, and when a project's menu
  // took the project off the list.
  const projectsAsked = useRef(0);
  const readProjectsAgain = useCallback(() => {
    const mine = ++projectsAsked.current;
    api.projects<ProjectRow[]>().then(
      (listed) => {
        if (mine !== projectsAsked.current || !Array.isArray(listed) || sameProjects(projectsRef.current, listed)) return;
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
  }, []);
  useEffect(() => {
    if (!inMainWindow()) return;
    const off = api.onHubChange((change: HubChange) => {
      if (change.project !== "" || (change.areas.length > 0 && !change.areas.includes("settings"))) return;
      readProjectsAgain();
    });
    return () => void off.then((stop) => stop(), () => undefined);
  }, [readProjectsAgain]);

  useEffect(() => {
    writeStored("page", current.page);
    writeStored("target", current.target ?? "");
    writeStored("barTab", current.page === "tab" ? (current.tab ?? "") : "");
    if (project) writeStored("project", project);
    if (worktree) writeStored("worktree", worktree);
  }, [current, project, worktree]);

  // A switch of view lets go of what only the old one needed, and asks for memory back.
  const lastView = useRef<View | null>(null);
  const switchTimers = useRef<(() => void)[]>([]);
  const barTab = current.page === "tab" ? current.tab : null;
  useEffect(() => {
    const view = { project, page: current.page, tab: barTab };
    const before = lastView.current;
    lastView.current = view;
    if (!before || !inMainWindow()) return;
    switchTimers.current.push(
      viewSwitched(before, view, {
        collect: (clearUndo) => api.collectUiGarbage(clearUndo),
        forgetBoard: () => before.project && forgetBoard(before.project),
        dropPreloaded: () => void dropBoardPreload(),
      }),
    );
    // Older switches' timers have run out long before sixteen more come.
    if (switchTimers.current.length > 16) switchTimers.current.splice(0, switchTimers.current.length - 16);
  }, [project, current.page, barTab]);
  useEffect(() => () => switchTimers.current.splice(0).forEach((cancel) => cancel()), []);

  // The center log: every change of route, and what the center then shows.
  const route = `${project ?? ""}:${current.page}:${current.target ?? ""}:${current.page === "tab" ? (current.tab ?? "") : ""}`;
  const lastRoute = useRef<string | null>(null);
  const lastShows = useRef<string | null>(null);
  const routeBegan = useRef(0);
  const frontRow = current.page === "tab" && current.tab ? sessionList.sessions.find((s) => s.id === current.tab) : undefined;
  const frontListed = !!frontRow;
  const shows = centerShows(current, frontListed);
  useEffect(() => {
    if (lastRoute.current !== route) {
      console.info(`[center] ${lastRoute.current ?? "start"} -> ${route}: shows ${shows}`);
      lastRoute.current = route;
      routeBegan.current = performance.now();
    } else if (lastShows.current !== shows) {
      console.info(`[center] ${route}: now shows ${shows}`);
    } else return;
    lastShows.current = shows;
    if (shows.startsWith("session "))
      console.info(`[center] ${shows} shown ${Math.round(performance.now() - routeBegan.current)} ms after it was opened`);
  }, [route, shows]);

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

  // The look is applied before paint whenever it changes.
  useLayoutEffect(() => {
    insertDesignTokens();
    applyLook(look);
  }, [look]);

  // Files dragged over the window never make the web view open them.
  useEffect(() => {
    const guard = (e: DragEvent) => {
      if (e.dataTransfer && Array.from(e.dataTransfer.types).includes("Files")) e.preventDefault();
    };
    window.addEventListener("dragover", guard);
    window.addEventListener("drop", guard);
    return () => {
      window.removeEventListener("dragover", guard);
      window.removeEventListener("drop", guard);
    };
  }, []);

  // The shell's keyboard shortcuts.
  const [askBotSignal, setAskBotSignal] = useState(0);
  const keys = useRef({ layout, centerTabs, projectPath, project });
  keys.current = { layout, centerTabs, projectPath, project };
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      const cut = shortcutOf(e, mac);
      if (!cut) return;
      const { layout: l, centerTabs: t, projectPath: folder } = keys.current;
      switch (cut.kind) {
        case "escape":
          if (!l.drawer || modalOpen()) return;
          l.closeDrawer("Escape");
          break;
        case "look":
          setLook(toggleLook());
          break;
        case "sidebar":
          console.info(`[layout] sidebar toggled by ${cut.label}`);
          l.toggleSidebar("shortcut");
          break;
        case "right":
          console.info(`[layout] right panel toggled by ${cut.label}`);
          l.toggleRight("shortcut");
          break;
        case "tab": {
          const i = tabIndexFor(cut.n, t.tabs.length);
          if (i === null) return;
          const key = t.tabs[i].key;
          console.info(`[tabs] ${key} opened by its shortcut ${cut.n}`);
          t.openTab(key);
          break;
        }
        case "search":
          setSearchOpen((open) => {
            console.info(`[search] ${open ? "closed" : "opened"} by ${cut.label}`);
            return !open;
          });
          break;
        case "terminal":
          if (!folder) return;
          t.startSession("shell");
          break;
        case "askBot":
          if (!keys.current.project) return;
          console.info(`[ask-bot] bar shortcut in ${keys.current.project}`);
          setAskBotSignal((n) => n + 1);
          break;
        default:
          return;
      }
      e.preventDefault();
    };
    window.addEventListener("keydown", down);
    return () => window.removeEventListener("keydown", down);
  }, [mac]);

  useOpenLinks();

  // A screen asks for a live session's tab: it opens, and session readers read again.
  useEffect(() => {
    const open = (e: Event) => {
      const id = (e as CustomEvent).detail;
      if (typeof id !== "string" || id === "") return;
      keys.current.centerTabs.openSession(id);
      window.dispatchEvent(new Event("bm-sessions-changed"));
    };
    window.addEventListener("brindlemor-open-live-session", open);
    return () => window.removeEventListener("brindlemor-open-live-session", open);
  }, []);

  // Opening a live session shows it in its own project and checkout; one the live list
  // does not name is looked up in the history.
  const worktreeLists = useRef<Record<string, unknown>>({});
  const openListed = useCallback(
    (session: SessionRow) => {
      const id = session.id;
      const place = sessionPlace(session, projectsRef.current, worktreeLists.current, projectRef.current);
      if (session.directory && !place.tree)
        console.info(`[tabs] session ${id} directory is not a listed checkout; keeping the open one`);
      console.info(`[tabs] opening session ${id} (project=${place.project ?? "none"}, tree=${place.tree ?? "current"})`);
      if (place.project && place.project !== projectRef.current) {
        console.info(`[tabs] switching project to ${place.project} for session ${id}`);
        setProject(place.project);
      }
      if (place.tree) setWorktree(place.tree);
      else if (session.directory && place.project) {
        // The folder may be a checkout made since the project's worktrees were read.
        const owner = place.project;
        api.worktrees<unknown>(owner).then(
          (list) => {
            worktreeLists.current = { ...worktreeLists.current, [owner]: list };
            const again = sessionPlace(session, projectsRef.current, worktreeLists.current, owner);
            if (again.tree && projectRef.current === owner) setWorktree(again.tree);
          },
          () => undefined,
        );
      }
      centerTabs.openSession(id);
    },
    [centerTabs],
  );
  const openSession = useCallback(
    (id: string) => {
      const session = sessionList.sessions.find((s) => s.id === id);
      if (session) {
        openListed(session);
        return;
      }
      // The shell's list may lag behind the screen that named the session: ask once more.
      api.sessions<SessionRow[]>().then(
        (rows) => {
          const fresh = Array.isArray(rows) ? rows.find((s) => s?.id === id) : undefined;
          if (fresh) {
            void sessionList.read();
            openListed(fresh);
            return;
          }
          // A session that has only just started may not be listed yet: its tab holds its
          // place for a while, and the history opens only when the list cannot be read.
          centerTabs.openSession(id);
        },
        () => {
          console.info(`[tabs] session ${id} not in live list, opening sessions history`);
          centerTabs.openItem("sessions", null);
        },
      );
    },
    [sessionList, centerTabs, openListed],
  );

  // A project or worktree chosen in the sidebar becomes the scope of the center.
  const showTree = useCallback((nextProject: string, tree: string | null) => {
    const next = centerTabs.frontOfScope(scopeOf(tree, nextProject, pathOfProject(nextProject)));
    setProject(nextProject);
    setWorktree(tree);
    setCurrent(next);
  }, [centerTabs]);

  // What the right pane was last asked to show; every request counts up.
  const [rightRequest, setRightRequest] = useState<ModeRequest | null>(null);
  const rightSeq = useRef(0);
  const askRight = useCallback(
    (request: RightRequest, open: boolean) => {
      const seq = ++rightSeq.current;
      const { mode, section, issueId, docName, channelName, reason } = request;
      setRightRequest({ mode, seq, reason, focus: section ? { section, seq, issueId, docName, channelName } : undefined });
      if (open && !(layout.shown.right || layout.drawer === "right")) layout.showRight("request");
    },
    [layout],
  );
  syncRightRef.current = (request, open = false) => askRight(request, open);
  const openIssueInRight = useCallback(
    (id: number, reason: string) => askRight({ mode: "work", section: "issues", issueId: id, reason }, true),
    [askRight],
  );

  // A project head or worktree row clicked in the sidebar. On the scope whose session is in
  // front, the head folds the project and the worktree row flips the right pane instead.
  const chooseTree = (key: string, tree: string | null, kind: "project" | "worktree", folded: boolean) => {
    const here = key === project && (kind === "project" ? !worktree || !tree || sameScope(tree, worktree) : sameScope(scopeOf(tree, key, pathOfProject(key)), scopeOf(worktree, project, projectPath)));
    const click = sidebarClick({
      kind, project: key, tree, folded, onFrontSession: here && current.page === "tab" && !!current.tab,
      rightShown: layout.shown.right || layout.drawer === "right", rightMode: readStored("rightMode"),
    });
    if (click.action === "fold") {
      console.info(click.line);
      return click.action;
    }
    if (click.action === "right") {
      console.info(click.line);
      askRight({ mode: click.mode, reason: `worktree ${tree} clicked in the sidebar` }, true);
      window.dispatchEvent(new CustomEvent("brindlemor-worktree-changes", { detail: { project: key, worktree: tree, source: "sidebar" } }));
      return click.action;
    }
    showTree(key, tree);
    askRight({ mode: "files", reason: `${kind} ${tree ?? key} chosen in the sidebar` }, false);
    return click.action;
  };

  // A reference clicked anywhere in the shell opens its page, or its issue on the right.
  const followReference = useCallback(
    (ref: Reference) => {
      const to = referenceRoute(ref);
      if (!to) return;
      console.info(`[ref] opening ${ref.kind}:${ref.id}`);
      if (to.to === "issue") {
        openIssueInRight(to.id, to.reason);
        return;
      }
      if (to.clearTree) setWorktree(null);
      centerTabs.openItem(to.page, to.target);
    },
    [centerTabs, openIssueInRight],
  );

  // A mailto link, in the window or from the app, opens the mail page with a composed draft.
  const [mailDraft, setMailDraft] = useState<{ draft: MailDraft; n: number } | null>(null);
  const openMailDraft = useCallback(
    (draft: MailDraft, from: "in the window" | "from the app") => {
      console.info(composerLine(draft, from));
      setMailDraft((held) => ({ draft, n: (held?.n ?? 0) + 1 }));
      centerTabs.openItem("mail", null);
    },
    [centerTabs],
  );
  const routed = useRef({ followReference, openMailDraft });
  routed.current = { followReference, openMailDraft };
  useEffect(() => {
    // Screens that follow a reference themselves mark the click as handled.
    const click = (e: MouseEvent) => {
      if (e.defaultPrevented || e.button !== 0) return;
      const ref = parseReference(e.target);
      if (ref) {
        e.preventDefault();
        routed.current.followReference(ref);
        return;
      }
      const link = mailtoOfClick(e.target);
      const draft = link ? parseMailto(link) : null;
      if (!draft) return;
      e.preventDefault();
      routed.current.openMailDraft(draft, "in the window");
    };
    document.addEventListener("click", click);
    return () => document.removeEventListener("click", click);
  }, []);

  // A template link the window was asked to open: previewed in the sheet, for the project in front.
  const [templateLink, setTemplateLink] = useState<{ url: string; n: number } | null>(null);
  const notice = useDeepLinks(words, {
    openBot: (botProject) => {
      if (botProject && projectsRef.current.some((p) => p.key === botProject)) setProject(botProject);
    },
    openTemplate: (url) => setTemplateLink((held) => ({ url, n: (held?.n ?? 0) + 1 })),
    openMailto: (link) => {
      const draft = composeDraftOf(link);
      if (draft) routed.current.openMailDraft(draft, "from the app");
    },
  });

  // Pressing, typing or input in the center keeps a preview tab that is in front.
  const keepPreviewFromCenter = (e: { target: EventTarget | null; metaKey?: boolean; ctrlKey?: boolean }, why: string) => {
    const preview = centerTabs.preview;
    if (!preview || preview !== centerTabs.front) return;
    if ((e.target as Element | null)?.closest?.(".top-bar")) return;
    if (e.metaKey || e.ctrlKey) return;
    centerTabs.keep(preview, why);
  };

  const windows = info?.platform === "windows" || (!info?.platform && navigator.userAgent.includes("Windows"));
  const { shown, widths, drawer, cls } = layout;
  const sidebarHere = shown.sidebar || drawer === "sidebar";
  const rightHere = rightExists && (shown.right || drawer === "right");
  const tabShortcut = useCallback(
    (key: string) => tabShortcutText(centerTabs.tabs.findIndex((t) => t.key === key), mac),
    [centerTabs.tabs, mac],
  );
  const launched = useCallback((next: CurrentPage, folder?: string | null, branch?: string | null) => {
    centerTabs.removeTab("item newMission");
    const owner = projectRef.current;
    if (folder && owner) {
      // The mission's own checkout is listed at once, then the list is read again.
      worktreeLists.current = { ...worktreeLists.current, [owner]: withCheckout(worktreeLists.current[owner], folder, branch ?? null) };
      api.worktrees<unknown>(owner).then(
        (list) => {
          worktreeLists.current = { ...worktreeLists.current, [owner]: list };
        },
        () => undefined,
      );
    }
    if (folder) setWorktree(folder);
    // The new session's tab holds its place until the session list names it.
    if (next.page === "tab" && next.tab) centerTabs.openSession(next.tab);
    else setCurrent(next);
  }, [centerTabs]);

  // A renamed document's tabs and page follow the new name; a deleted one's tabs go.
  const docRenamed = useCallback((from: string, to: string) => {
    centerTabs.renameItem(pageTabKey("docs", from), pageTabKey("docs", to));
    setCurrent((c) => renamedDocPage(c, from, to));
    askRight({ mode: "work", section: "docs", docName: to, reason: `document renamed to ${to}` }, false);
  }, [centerTabs, askRight]);
  const docDeleted = useCallback((name: string) => {
    centerTabs.dropItem(pageTabKey("docs", name));
    setCurrent((c) => deletedDocPage(c, name));
  }, [centerTabs]);
  // A removed workflow takes its page's saved state along, and the page goes back to the list.
  const workflowRemoved = useCallback((id: number) => {
    if (project) dropSavedState(project, worktree, "workflows", String(id));
    console.info(`[center] dropped the saved state of removed workflow ${id}`);
    setCurrent({ page: "workflows", target: null, tab: null });
  }, [project, worktree]);

  const counters = useShellCounters(project, takenRows, {
    firstAlerts: first?.alerts,
    homeKnown: info !== null,
    measuringOnly: !!info?.measure && !info.measureReal,
    showsToday: topPages().includes("calendar"),
  });

  // The center's quick guide: held back until the home is known and in measuring or smoke runs.
  const noGuides = !info || !!info.measure || !!info.smoke;
  useEffect(() => {
    holdBackTutorials(noGuides);
  }, [noGuides]);
  useEffect(() => () => holdBackTutorials(true), []);
  const [replayNonce, setReplayNonce] = useState(0);
  const centerGuide = resolveFeatureTutorialId(current.page, current.page === "tab" && current.tab ? { session: true } : null);
  const firstProjectShown = showsFirstProject(projects.length, current.page);

  // The last live terminal stays mounted while another page is in front.
  const [keptSession, setKeptSession] = useState<string | null>(null);
  // The session in front mounts at once, listed or not: the list may lag behind the screen
  // that opened it, and the terminal tells itself whether its host answers.
  const shownSession = current.page === "tab" && !frontRow?.asleep ? current.tab : null;
  useEffect(() => {
    if (shownSession) setKeptSession(shownSession);
  }, [shownSession]);
  // A kept session that fell asleep or left the list is let go.
  const keptAlive = !!keptSession && sessionList.sessions.some((s) => s.id === keptSession && !s.asleep);
  const terminals = useMemo(
    () => [...new Set([keptAlive ? keptSession : null, shownSession].filter((s): s is string => !!s))].slice(-KEPT_TERMINALS),
    [keptSession, keptAlive, shownSession],
  );

  return (
    <WordsContext.Provider value={words}>
      <div
        className="frame"
        data-testid="frame"
        data-sidebar={shown.sidebar ? "open" : "folded"}
        data-right={shown.right ? "open" : "folded"}
        data-drawer={drawer ?? undefined}
        data-width={cls}
        style={{ gridTemplateColumns: cls === "veryNarrow" ? undefined : gridColumns(shown, widths) }}
        onMouseDown={startWindowDrag}
      >
        {sidebarHere ? (
          <aside
            className={drawer === "sidebar" ? "sidebar drawer" : "sidebar"}
            aria-label={words.projects}
            style={drawer === "sidebar" ? { width: Math.min(widths.sidebar || 328, layout.width - 56) } : undefined}
          >
            <SidebarHead
              onReplayTutorial={
                centerGuide && !noGuides
                  ? () => {
                      reopenTutorial(centerGuide);
                      setReplayNonce((n) => n + 1);
                    }
                  : undefined
              }
              onResetTutorials={() => {
                resetAllTutorials();
                setReplayNonce((n) => n + 1);
              }}
              look={look}
              onLook={(l) => {
                chooseLook(l);
                setLook(l);
              }}
            />
            <SideTop
              selected={current.page}
              hidden={hidden}
              mailUnread={counters.mailUnread}
              today={counters.today}
              waiting={counters.waiting}
              onOpen={(page) => centerTabs.openItem(page, null)}
            />
            {/* The sidebar's content: projects, their rows and the pages list. */}
            <Sidebar
              projects={projects}
              project={project}
              hiddenPages={hidden}
              archMapEnabled={archMapOn}
              onProject={(key) => showTree(key, null)}
              onTree={chooseTree}
              tree={worktree}
              open={centerTabs.front}
              onItem={(_key, page, target) => isPageName(page) && centerTabs.openItem(page, target)}
              onProjectsChanged={readProjectsAgain}
              onRows={(rows) => setSideRows(rows)}
              sessions={sessionList.sessions}
              onOpenSession={(id, asleep) => (asleep ? centerTabs.openSession(id) : openSession(id))}
              onWorktreeLists={(lists) => {
                worktreeLists.current = lists;
              }}
              onCloseSession={(id) => centerTabs.closeTab(sessionTabKey(id))}
              underHeading={<CloneProject onFixAddress={(url) => void requestAddProject("clone", url)} />}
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
                        onClick={() => centerTabs.openItem(page, null)}
                        onDoubleClick={() => centerTabs.keep(pageTabKey(page, null), "double-clicked")}
                      >
                        {words[PAGE_TITLES[page]!]}
                      </button>
                    </li>
                  ))}
                </ul>
              </nav>
            )}
            <UsageFooter />
          </aside>
        ) : null}
        {shown.sidebar ? (
          <Resizer
            column="sidebar"
            width={widths.sidebar}
            min={layout.limits.sidebar.min}
            max={layout.limits.sidebar.max}
            rtl={words.rightToLeft}
            onDrag={(w) => layout.resize("sidebar", w)}
            onDone={layout.save}
            onKey={(k, shift) => layout.resizeByKey("sidebar", k, shift)}
          />
        ) : null}
        <main
          className="center"
          onPointerDown={(e) => keepPreviewFromCenter(e, "pointer")}
          onKeyDown={(e) => keepPreviewFromCenter(e, "typing")}
          onInput={(e) => keepPreviewFromCenter(e, "input")}
        >
          <div className="center-head" data-drag-region="">
            {!shown.sidebar ? (
              <button
                type="button"
                className="bar-button"
                data-testid="open-sidebar"
                aria-label={words.showSidebar}
                title={words.showSidebar}
                onClick={() => layout.toggleSidebar("button")}
              >
                ☰
              </button>
            ) : null}
            <TopBar
              tabs={centerTabs.tabs}
              selected={centerTabs.front}
              onOpen={centerTabs.openTab}
              onClose={centerTabs.closeTab}
              onMove={centerTabs.moveTab}
              onKeep={(key) => centerTabs.keep(key, "double-clicked")}
              onNewMission={project ? () => centerTabs.openItem("newMission", null) : undefined}
              onNewSession={project && projectPath ? centerTabs.startSession : undefined}
              shortcutOf={tabShortcut}
              project={project}
              bots={botReach}
              askBotSignal={askBotSignal}
              askBotReference={askBotInFront}
              askBotReferenceLabel={
                askBotInFront &&
                attachedLabel(askBotInFront, (id) => centerTabs.tabs.find((t) => t.key === sessionTabKey(id))?.title ?? null)
              }
            />
            {rightExists && !shown.right ? (
              <button
                type="button"
                className="bar-button"
                data-testid="open-right"
                aria-label={words.showRightPanel}
                title={words.showRightPanel}
                onClick={() => {
                  // The mail page takes the right pane's place: the board comes first.
                  if (layout.cls === "wide" && current.page === "mail") centerTabs.openItem("board", null);
                  layout.showRight("button");
                }}
              >
                ◨
              </button>
            ) : null}
            {windows && !shown.right ? <WindowControls /> : null}
          </div>
          {/* The card's module loads with the first page that has a guide to show. */}
          {centerGuide && !noGuides && !firstProjectShown ? (
            <LazyFeatureTutorial
              feature={centerGuide}
              currentPage={current.page}
              replayNonce={replayNonce}
              actions={{
                onNewMission: project ? () => centerTabs.openItem("newMission", null) : undefined,
                onNewSession: project && projectPath ? () => centerTabs.startSession("claude") : undefined,
                // The same naming step the project menu's "New channel" opens.
                onNewChannel: project ? () => centerTabs.openItem("channels", "new") : undefined,
              }}
            />
          ) : null}
          <div className="center-body">
            <CenterBoundary resetKey={route} route={route}>
              {showsFirstProject(projects.length, current.page) ? (
                <FirstProject words={words} />
              ) : (
                <CenterPage
                  current={current}
                  words={words}
                  project={project}
                  worktree={worktree}
                  projects={projects}
                  go={setCurrent}
                  launched={launched}
                  chooseProject={setProject}
                  openSession={openSession}
                  openStarted={centerTabs.openSession}
                  follow={followReference}
                  mailDraft={mailDraft}
                  sessions={sessionList.sessions}
                  readSessions={sessionList.read}
                  archMapEnabled={archMapOn}
                  enableArchMap={enableArchMap}
                  openWorktree={(tree) => {
                    if (project) showTree(project, tree);
                  }}
                  clearTree={() => setWorktree(null)}
                  sessionsReady={sessionList.ready}
                  docRenamed={docRenamed}
                  docDeleted={docDeleted}
                  workflowRemoved={workflowRemoved}
                />
              )}
            </CenterBoundary>
            {terminals.map((id) => (
              <div key={id} className="kept-terminal" hidden={id !== shownSession}>
                <SessionTerminal sessionId={id} />
              </div>
            ))}
          </div>
        </main>
        {shown.right ? (
          <Resizer
            column="right"
            width={widths.right}
            min={layout.limits.right.min}
            max={layout.limits.right.max}
            rtl={words.rightToLeft}
            onDrag={(w) => layout.resize("right", w)}
            onDone={layout.save}
            onKey={(k, shift) => layout.resizeByKey("right", k, shift)}
          />
        ) : null}
        {rightHere ? (
          <aside
            className={drawer === "right" ? "right-pane drawer" : "right-pane"}
            aria-label={words.rightArea}
            data-testid="right-pane"
            style={drawer === "right" ? { width: rightDrawerWidth(layout.width) } : undefined}
          >
            <RightPane
              project={project}
              request={rightRequest}
              worktree={worktree}
              projectPath={projects.find((p) => p.key === project)?.path ?? null}
              centerFile={current.page === "file" ? current.target : null}
              onOpenFile={(file) => centerTabs.openItem("file", file)}
              onOpenDiff={(file) => centerTabs.openItem("diff", file)}
              onOpenSession={(id) => centerTabs.openSession(id)}
              onOpenInfo={() => centerTabs.openItem("info", null)}
              centerMission={centerMission}
              centerChannel={centerChannel}
              onOpenChannel={(name) => centerTabs.openItem("channels", name)}
              centerDoc={current.page === "docs" ? current.target : null}
              onOpenMission={(id) => centerTabs.openItem("missions", String(id))}
              onOpenIssue={(id) => setCurrent({ page: "board", target: `issue:${id}`, tab: null })}
              top={windows && shown.right ? <WindowControls /> : null}
            />
          </aside>
        ) : null}
        {drawer ? (
          <button
            type="button"
            className="drawer-scrim"
            data-testid="drawer-scrim"
            aria-label={words.closeDrawer}
            onClick={() => layout.closeDrawer("scrim")}
          />
        ) : null}
        {notice ? (
          <div className="frame-notice" role="status" data-testid="frame-notice">
            {notice}
          </div>
        ) : null}
      </div>
      <AgentMissingNotice project={project ?? ""} />
      {showsKeyringNotice() && <KeyringNoticeScreen />}
      {templateLink && (
        <LazyTemplateSheet
          key={templateLink.n}
          mode="import"
          project={projects.find((p) => p.key === project) ?? null}
          initialLink={templateLink.url}
          onClose={() => setTemplateLink(null)}
        />
      )}
      {searchOpen && (
        <SearchPalette
          project={project}
          projects={projects}
          onClose={() => setSearchOpen(false)}
          openPage={(page, target) => centerTabs.openItem(page, target)}
          chooseProject={setProject}
        />
      )}
      <OnboardingLayer
        hasProject={projects.length > 0}
        onNewMission={() => {
          // The tour ends on the New mission tab of a chosen project, its suggestion filled in.
          const key = project ?? projects[0]?.key ?? null;
          if (key === null) return;
          if (key !== project) setProject(key);
          askSuggestion();
          centerTabs.openItem("newMission", null);
        }}
        onAddProject={() => void requestAddProject()}
      />
      <TipLayer />
    </WordsContext.Provider>
  );
}
