// The column at the right edge of the desk: the worktree's files, the project's running
// sessions, the worktree's uncommitted changes and the project's work, with a live count
// of changed files for the Changes pill.
import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import * as docsApi from "../api/docs";
import { useWords } from "../i18n";
import "../i18n/rightpaneTexts";
import "../i18n/changesTexts";
import { readStored, writeStored } from "../shell/storage";
import type { SidebarTree } from "../sidebar/model";
import { FileTree } from "./FileTree";
import {
  BUILT_MODES, MODE_KEY, badgeText, followsFile, missionBranchLabel, pillTitle, storedMode, worktreeFile,
  type CenterMission, type RightMode,
} from "./paneModel";
import { useChangeCount } from "./useChangeCount";
import { useScreens } from "./useScreens";
import type { CenterChannel, WorkFocus } from "./WorkArea";
import { SurfaceTutorial } from "../tutorial/SurfaceTutorial";
import { rightPaneTutorialId } from "../tutorial/registry";
import "./rightpane.css";
import { ticketNumber } from "../lib/vocab/missions";

const Changes = lazy(() => import("../changes/Changes").then((m) => ({ default: m.Changes })));
const WorkArea = lazy(() => import("./WorkArea").then((m) => ({ default: m.WorkArea })));
const Vault = lazy(() => import("../vault/Vault").then((m) => ({ default: m.Vault })));
const RightMission = lazy(() => import("../issue/RightMission").then((m) => ({ default: m.RightMission })));
const Screens = lazy(() => import("./Screens").then((m) => ({ default: m.Screens })));

export interface ModeRequest {
  mode: RightMode;
  seq: number;
  reason?: string;
  focus?: WorkFocus;
}

export interface RightPaneProps {
  project: string | null;
  worktree: string | null;
  /** The project's folder: the main checkout's files live there. */
  projectPath: string | null;
  tree?: SidebarTree | null;
  alerts?: { unread: number; review: number } | null;
  request?: ModeRequest | null;
  /** The file the center shows (relative, or absolute inside the worktree), if any. */
  centerFile: string | null;
  onOpenFile(path: string): void;
  onOpenDiff(path: string): void;
  onOpenSession(id: string): void;
  /** Drawn at the top when the pane is the topmost column (window controls). */
  top?: ReactNode;
  /** Opens the Info tab wide, in the center. */
  onOpenInfo?: () => void;
  /** The mission whose page the center shows, if any. */
  centerMission?: CenterMission | null;
  /** Opens an issue of the project by its number. */
  onOpenIssue?: (id: number) => void;
  /** The document the center shows, if any. */
  centerDoc?: string | null;
  /** Something covers the pane: the browser panel fetches no pictures. */
  browserObscured?: boolean;
  /** The channel the center shows, with the messages it has read, if any. */
  centerChannel?: CenterChannel | null;
  /** Opens a channel in the center. */
  onOpenChannel?: (name: string) => void;
  /** Opens a mission's page in the center. */
  onOpenMission?: (id: number) => void;
}

const ICONS: Record<RightMode, string> = { files: "📁", screens: "▦", changes: "±", work: "🔔", info: "ⓘ" };

export function RightPane(props: RightPaneProps) {
  const { project, worktree, projectPath, tree, alerts, request, centerFile, onOpenFile, onOpenDiff, onOpenSession, top } = props;
  const words = useWords();
  const centerMission = props.centerMission ?? null;
  const [mode, setModeState] = useState<RightMode>(() => {
    if (centerMission) return "changes";
    return request ? storedMode(request.mode) : storedMode(readStored(MODE_KEY));
  });
  const [compact, setCompact] = useState(false);
  const [changesKey, setChangesKey] = useState(0);
  const [workFocus, setWorkFocus] = useState<WorkFocus | null>(request?.focus ?? null);
  const bar = useRef<HTMLDivElement | null>(null);
  const lastSeq = useRef<number | null>(request?.seq ?? null);
  const picked = useRef(false);
  const hadFile = useRef(false);

  const setMode = (next: RightMode, reason: string) => {
    if (!BUILT_MODES.includes(next)) return;
    setModeState((old) => {
      if (old !== next) console.info(`[right-pane] mode ${old} -> ${next} (${reason})`);
      return next;
    });
    writeStored(MODE_KEY, next);
  };

  // A request with a new number sets its mode.
  useEffect(() => {
    if (!request || request.seq === lastSeq.current) return;
    lastSeq.current = request.seq;
    setMode(storedMode(request.mode), request.reason ?? "request");
    if (request.focus) setWorkFocus(request.focus);
  }, [request]);

  // A file of this worktree opened in the center shows in the tree, unless the user
  // picked another mode since the last file.
  const folder = worktree ?? projectPath;
  const shown = centerFile ? worktreeFile(centerFile, folder) : null;
  useEffect(() => {
    if (!centerFile) {
      hadFile.current = false;
      picked.current = false;
      return;
    }
    if (!shown) return;
    if (followsFile(hadFile.current, picked.current)) setMode("files", `the center opened ${shown}`);
    hadFile.current = true;
  }, [centerFile, shown]); // eslint-disable-line react-hooks/exhaustive-deps

  // A mission page in the center shows its changes here.
  const missionId = centerMission?.id ?? null;
  const seenMission = useRef<number | null>(missionId);
  useEffect(() => {
    if (missionId === seenMission.current) return;
    seenMission.current = missionId;
    if (missionId !== null) setMode("changes", `the center opened mission ${missionId}`);
  }, [missionId]); // eslint-disable-line react-hooks/exhaustive-deps

  // Changing the project or worktree starts afresh.
  useEffect(() => {
    setWorkFocus(null);
  }, [project, worktree]);

  // While a mission page is open, its worktree is the one counted and listed.
  const changesTree = centerMission?.directory ?? worktree;
  const counting = useChangeCount(project, changesTree, mode !== "changes");
  const [paneCount, setPaneCount] = useState<number | null>(null);
  useEffect(() => setPaneCount(null), [project, changesTree]);
  const changeCount = mode === "changes" ? paneCount : counting.count;

  // The pills turn to icons when their words do not fit.
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const measure = () => {
      setCompact(false);
      requestAnimationFrame(() => setCompact(el.scrollWidth > el.clientWidth + 1));
    };
    measure();
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    void document.fonts?.ready.then(measure, () => undefined);
    return () => observer?.disconnect();
  }, [words]);

  const screens = useScreens(project);

  const badge = (m: RightMode): number | null => {
    if (m === "changes") return changeCount || null;
    if (m === "work") return alerts?.unread || null;
    if (m === "screens") return screens.view.cards.length + screens.view.waiting.length || null;
    return null;
  };
  const word = (m: RightMode) =>
    ({ files: words.rightFiles, screens: words.rightScreens, changes: words.rightChanges, work: words.rightWork, info: words.rightInfo })[m];

  const reload = () => {
    console.info(`[right-pane] reload in ${mode}`);
    if (mode === "changes") setChangesKey((k) => k + 1);
    else counting.reload();
  };

  const body = () => {
    // The Info tab is the user's own, with or without a project.
    if (mode === "info")
      return (
        <Suspense fallback={null}>
          <div className="right-body-fill">
            <Vault onOpenWide={props.onOpenInfo} />
          </div>
        </Suspense>
      );
    if (!project) return <p className="right-empty">{words.rightPickProject}</p>;
    switch (mode) {
      case "files":
        return (
          <div className="right-body-fill">
            <FileTree
              key={`${project}|${worktree ?? ""}`}
              project={project}
              worktree={worktree}
              folder={folder}
              changes={counting.changes}
              turn={counting.filesTurn}
              active={shown}
              onOpen={onOpenFile}
              onChanged={counting.reload}
            />
          </div>
        );
      case "screens":
        return (
          <Suspense fallback={null}>
            <Screens
              project={project}
              projectPath={projectPath}
              view={screens.view}
              onOpenSession={onOpenSession}
              onOpenMission={props.onOpenMission}
              onAnswered={screens.reload}
              obscured={props.browserObscured ?? false}
            />
          </Suspense>
        );
      case "changes": {
        const label = centerMission ? missionBranchLabel(centerMission) : "";
        const issue = ticketNumber(label);
        return (
          <>
            {/* The sidebar's worktree of an unmerged mission shows that mission first; a
                mission page in the center shows itself. */}
            {!centerMission && worktree && (
              <Suspense fallback={null}>
                <RightMission key={`${project}|${worktree}`} project={project} worktree={worktree} />
              </Suspense>
            )}
            {centerMission?.workflow && (
              <Suspense fallback={null}>
                <RightMission key={`${project}|${centerMission.id}`} project={project} mission={centerMission.id} />
              </Suspense>
            )}
            {centerMission && !centerMission.workflow && (
              <div className="right-mission-row" data-testid="right-mission-row">
                <span>{words.rightChangesIn(label)}</span>
                {issue !== null && props.onOpenIssue && (
                  <button type="button" onClick={() => props.onOpenIssue?.(issue)}>
                    {words.rightIssue}
                  </button>
                )}
              </div>
            )}
            <Suspense fallback={null}>
              <Changes
                key={`${project}|${changesTree ?? ""}|${changesKey}`}
                project={project}
                worktree={changesTree}
                onOpenDiff={
                  centerMission?.directory ? (path: string) => onOpenDiff(`${centerMission.directory} :: ${path}`) : onOpenDiff
                }
                onOpenSession={onOpenSession}
                onCount={setPaneCount}
              />
            </Suspense>
          </>
        );
      }
      case "work":
        return (
          <Suspense fallback={null}>
            <WorkArea
              project={project}
              tree={tree}
              alerts={alerts}
              focus={workFocus}
              onOpenSession={onOpenSession}
              docs={docsApi}
              centerDoc={props.centerDoc ?? null}
              centerChannel={props.centerChannel ?? null}
              onOpenChannel={props.onOpenChannel}
              onOpenMission={props.onOpenMission}
              onOpenFile={onOpenFile}
            />
          </Suspense>
        );
      default:
        return null;
    }
  };

  return (
    <div className="right-pane-body" data-testid="right-pane-body" data-mode={mode}>
      {top}
      <div className={`right-bar${compact ? " compact" : ""}`} ref={bar}>
        <div className="right-pills" role="tablist" aria-label={words.rightModes}>
          {BUILT_MODES.map((m) => {
            const n = badge(m);
            return (
              <button
                key={m}
                type="button"
                role="tab"
                aria-selected={mode === m}
                title={pillTitle(word(m), n)}
                data-mode={m}
                data-tutorial={m === "files" ? "files.1" : m === "changes" ? "files.3" : undefined}
                onClick={() => {
                  picked.current = true;
                  setMode(m, "picked");
                }}
              >
                {/* The pill is named by its word alone; the count is told by its tip. */}
                <span aria-hidden="true" className="right-pill-icon">
                  {ICONS[m]}
                </span>
                <span className="right-pill-word">{word(m)}</span>
                {n !== null && (
                  <span className="right-pill-badge" aria-hidden="true">
                    {badgeText(n)}
                  </span>
                )}
              </button>
            );
          })}
        </div>
        {project && (mode === "files" || mode === "changes") && (
          <button
            type="button"
            className="right-reload"
            data-tutorial={mode === "files" ? "rightFiles.3" : undefined}
            aria-label={mode === "files" ? words.rightReloadFiles : words.rightReloadChanges}
            title={mode === "files" ? words.rightReloadFiles : words.rightReloadChanges}
            onClick={reload}
          >
            ↻
          </button>
        )}
      </div>
      <SurfaceTutorial feature={rightPaneTutorialId(mode)} pane="right" />
      <div className="right-body" data-tour={`right${mode[0].toUpperCase()}${mode.slice(1)}`}>
        {body()}
      </div>
    </div>
  );
}
