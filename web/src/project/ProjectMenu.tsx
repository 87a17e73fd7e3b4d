// A project's menu in the sidebar: starts new things in the project, makes worktrees,
// sets its boost and merge settings, and hides it.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useDismiss, within } from "../lib/hooks";
import * as docsApi from "../api/docs";
import { invokeCommand } from "../api/framework";
import { tuning } from "../api/tuning";
import { useWords } from "../i18n";
import "../i18n/sidebarTexts";
import "../i18n/tuningTexts";
import "./projectMenu.css";
import { isComposing } from "../lib/keys";
import { Modal } from "../sidebar/menus";
import "../i18n/templateTexts";
import { LazyTemplateSheet } from "../templates/LazyTemplateSheet";
import type { TemplateApplyReport } from "../templates/TemplateSheet";
import { EFFORT_LEVELS } from "../lib/vocab/agents";
import { announceDefaults, ENGINES, withAgent, withChoice, type AgentDefaults } from "./defaults";
import {
  assumedState, boostCount, boostToSend, isBoosted, otherTargets, startPoints, type Boost, type MenuState,
} from "./menuModel";

export interface ProjectMenuProps {
  project: { key: string; name: string; path?: string | null };
  onNewMission(): void;
  onNewWorkflow?: () => void;
  onNewChannel?: () => void;
  onNewFolder(): void;
  /** A document was made from the menu: the host reads the tree again and opens it. */
  onDocumentMade?: (name: string) => void;
  onHide?: () => void;
  /** The sidebar's boost of the project, when it shows one. */
  boost?: Boost | null;
  /** Given when the sidebar offers boosting: it turns the boost off, and takes a new one. */
  onBoostOff?: () => void;
  onBoost?: (boost: Boost) => void;
  /** The project's worktrees changed (a new one at `path`, or a new target). */
  onWorktreesChanged?: (path?: string) => void;
  /** A template was applied: the host reads the tree again and opens the first workflow it names. */
  onTemplateApplied?: (report: TemplateApplyReport) => void;
  /** A workflow or bot file was imported: the host reads the tree again and opens what came in. */
  onSharedImported?: (outcome: SharedImport) => void;
  /** The project left the list or was deleted: the project list is to be read again. */
  onProjectsChanged?: () => void;
  /** Told whether any layer of the menu is open, for the window to treat it as an overlay. */
  onLayer?: (open: boolean) => void;
}

/** What an imported workflow or bot file brought in. */
export interface SharedImport {
  workflowId: number | null;
  botsAdded: string[];
}

const MENU_WIDTH = 236;
const MENU_HEIGHT = 520;
const EDGE = 8;
// Engines whose effort the menu sets; the others take only a model.
const EFFORT_ENGINES = ["claude", "codex", "antigravity", "grok"];

/** 4 px below the button, its edge 4 px outside the button's, kept 8 px inside the window. */
export function projectMenuPlace(
  button: { left: number; right: number; bottom: number },
  width: number,
  height: number,
  rightToLeft: boolean,
): { left: number; top: number } {
  const wanted = rightToLeft ? button.right + 4 - MENU_WIDTH : button.left - 4;
  return {
    left: Math.max(EDGE, Math.min(wanted, width - MENU_WIDTH - EDGE)),
    top: Math.max(EDGE, Math.min(button.bottom + 4, height - MENU_HEIGHT - EDGE)),
  };
}

/** Beside the item, 5 px above it, on the side where it fits. */
export function submenuPlace(
  item: { left: number; right: number; top: number },
  width: number,
  height: number,
  size: { width: number; height: number },
): { left: number; top: number } {
  const right = item.right + size.width + EDGE <= width;
  const left = right ? item.right : Math.max(EDGE, item.left - size.width);
  return { left, top: Math.max(EDGE, Math.min(item.top - 5, height - size.height - EDGE)) };
}

type Layer =
  | { kind: "worktree" }
  | { kind: "document" }
  | { kind: "boost"; changing: boolean }
  | { kind: "notice"; text: string }
  | { kind: "rename" }
  | { kind: "remove" }
  | { kind: "delete" }
  | { kind: "template"; mode: "export" | "import" }
  | null;
type Sub = { path: string[]; place: { left: number; top: number }[] };

export function ProjectMenu(props: ProjectMenuProps) {
  const { project, onNewMission, onNewWorkflow, onNewChannel, onNewFolder, onHide, onLayer } = props;
  const w = useWords();
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const [state, setState] = useState<MenuState>(() => assumedState(!!project.path, props.boost));
  const [sub, setSub] = useState<Sub>({ path: [], place: [] });
  const [layer, setLayer] = useState<Layer>(null);
  const button = useRef<HTMLButtonElement>(null);
  const asked = useRef(0);

  const open = !!place || !!layer;
  useEffect(() => {
    onLayer?.(open);
    // A menu that goes away while open tells its host the overlay is gone.
    return () => {
      if (open) onLayer?.(false);
    };
  }, [open, onLayer]);

  const close = () => {
    setPlace(null);
    setSub({ path: [], place: [] });
  };

  useDismiss(!!place, (t) => !!t?.closest?.(".project-menu-layer") || within(t, button), close);

  const readState = () => {
    const mine = ++asked.current;
    tuning.projectMenuState<MenuState>(project.key).then(
      (read) => mine === asked.current && read && setState(read),
      (err: unknown) => console.warn(`[project-menu] state of ${project.key} could not be read: ${String(err)}`),
    );
  };

  const toggle = () => {
    if (place) return close();
    const rect = button.current!.getBoundingClientRect();
    setPlace(projectMenuPlace(rect, window.innerWidth, window.innerHeight, w.rightToLeft));
    readState();
  };

  const notice = (err: unknown) => setLayer({ kind: "notice", text: String(err) });
  /** Shows the change at once, closes the menu and sends it; a failure is shown in the notice. */
  const change = (logged: string, next: Partial<MenuState>, send: () => Promise<unknown>, after?: (answer: unknown) => void) => {
    close();
    setState((held) => ({ ...held, ...next }));
    console.info(`[project-menu] ${logged} in ${project.key}`);
    send().then(after, notice);
  };

  // The chooser is the desktop's own; cancelling it answers nothing.
  const importShared = () => {
    invokeCommand("import_project_shared", { project: project.key }).then((answer) => {
      if (!answer || typeof answer !== "object") return;
      const got = answer as { workflowId?: number | null; botsAdded?: string[] };
      props.onSharedImported?.({ workflowId: got.workflowId ?? null, botsAdded: got.botsAdded ?? [] });
    }, notice);
  };

  const item = (label: string, run: () => void, logged: string) => (
    <button
      key={logged}
      type="button"
      role="menuitem"
      onClick={() => {
        close();
        console.info(`[project-menu] ${logged} in ${project.key}`);
        run();
      }}
    >
      {label}
    </button>
  );
  const choice = (label: string, checked: boolean, run: () => void, key: string) => (
    <button key={key} type="button" role="menuitemradio" aria-checked={checked} onClick={run}>
      {checked ? "✓ " : ""}
      {label}
    </button>
  );
  // An item that opens the submenu `name` at the given depth beside itself.
  const opener = (label: string, name: string, depth: number) => {
    const shown = sub.path[depth] === name;
    return (
      <button
        key={name}
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={shown}
        data-opens={name}
        onClick={(e) => {
          // Beside the layer the item is in, level with the item.
          const item = e.currentTarget.getBoundingClientRect();
          const box = e.currentTarget.parentElement?.getBoundingClientRect() ?? item;
          const at = submenuPlace(
            { left: box.left, right: box.right, top: item.top },
            window.innerWidth,
            window.innerHeight,
            { width: MENU_WIDTH, height: 280 },
          );
          setSub((held) =>
            shown
              ? { path: held.path.slice(0, depth), place: held.place.slice(0, depth) }
              : { path: [...held.path.slice(0, depth), name], place: [...held.place.slice(0, depth), at] },
          );
        }}
      >
        {label} ›
      </button>
    );
  };

  const boosted = isBoosted(props.boost, state);
  const count = boostCount(props.boost, state);
  const canBoost = !!props.onBoostOff && !!props.onBoost;
  const targetOf = (branch: string | null) => () =>
    change(`target ${branch ?? "checked-out"}`, { target: branch }, () => tuning.setProjectTarget(project.key, branch), () =>
      props.onWorktreesChanged?.(),
    );

  // Agent defaults: shown at once, saved, and told to every screen that offers agents.
  const saveDefaults = (logged: string, next: AgentDefaults) =>
    change(logged, { defaults: next }, () => tuning.setProjectAgentDefaults<AgentDefaults>(project.key, next), (stored) => {
      if (stored && typeof stored === "object") setState((held) => ({ ...held, defaults: stored as AgentDefaults }));
      announceDefaults(project.key);
    });
  const effortWord = (effort: string) =>
    ({
      default: w.defaultsOwnSetting, low: w.effortLow, medium: w.effortMedium, high: w.effortHigh, xhigh: w.effortXhigh, max: w.effortMax,
    })[effort] ?? effort;
  const tunedEngines = ENGINES.filter(([id]) => (state.modelChoices[id]?.length ?? 0) > 0 || EFFORT_ENGINES.includes(id));
  const engineSubmenus: Record<string, ReactNode> = {};
  for (const [id] of tunedEngines) {
    const set = state.defaults.agents?.[id] ?? {};
    const offered = state.modelChoices[id] ?? [];
    const models = set.model && !offered.includes(set.model) ? [set.model, ...offered] : offered;
    engineSubmenus[`engine-${id}`] = (
      <>
        <div className="side-menu-heading">{w.defaultsModel}</div>
        {choice(w.defaultsOwnSetting, !set.model, () =>
          saveDefaults(`${id} model own setting`, withChoice(state.defaults, id, { effort: set.effort })), `${id}-model-own`)}
        {models.map((model) =>
          choice(model, set.model === model, () =>
            saveDefaults(`${id} model ${model}`, withChoice(state.defaults, id, { model, effort: set.effort })), `${id}-model-${model}`),
        )}
        {EFFORT_ENGINES.includes(id) && (
          <>
            <div className="side-menu-heading">{w.menuEffort}</div>
            {EFFORT_LEVELS.map((effort) =>
              choice(effortWord(effort), (set.effort ?? "default") === effort, () =>
                saveDefaults(`${id} effort ${effort}`, withChoice(state.defaults, id, { model: set.model, effort })), `${id}-effort-${effort}`),
            )}
          </>
        )}
      </>
    );
  }

  const submenus: Record<string, ReactNode> = {
    template: (
      <>
        {item(w.tplExportMenu, () => setLayer({ kind: "template", mode: "export" }), "export system template")}
        {item(w.tplApplyMenu, () => setLayer({ kind: "template", mode: "import" }), "apply system template")}
      </>
    ),
    agent: (
      <>
        {choice(w.defaultsPriority, !state.defaults.agent, () => saveDefaults("default agent by priority", withAgent(state.defaults, null)), "agent-priority")}
        {ENGINES.map(([id, name]) =>
          choice(name, state.defaults.agent === id, () => saveDefaults(`default agent ${id}`, withAgent(state.defaults, id)), `agent-${id}`),
        )}
      </>
    ),
    engines: (
      <>
        {tunedEngines.map(([id, name]) => {
          const set = state.defaults.agents?.[id];
          const said = [set?.model, set?.effort ? effortWord(set.effort) : undefined].filter(Boolean).join(", ");
          return opener(`${said ? "✓ " : ""}${name}${said ? ` — ${said}` : ""}`, `engine-${id}`, 1);
        })}
      </>
    ),
    ...engineSubmenus,
    merge: (
      <>
        {(["merge", "pr", "push"] as const).map((finish) =>
          choice(
            { merge: w.tuneFinishMerge, pr: w.tuneFinishPr, push: w.tuneFinishPush }[finish],
            state.finish === finish,
            () => change(`finish ${finish}`, { finish }, () => tuning.setProjectFinish(project.key, finish)),
            `finish-${finish}`,
          ),
        )}
        <hr />
        {opener(w.tuneTarget, "target", 1)}
        {opener(w.tuneMergeWork, "mergeWork", 1)}
        {opener(w.tunePassWait, "wait", 1)}
        {opener(w.tuneStack, "stack", 1)}
        {boosted && item(w.tuneMissionsToKeep, () => setLayer({ kind: "boost", changing: true }), "missions to keep")}
      </>
    ),
    target: (
      <>
        {state.workBranch &&
          choice(w.tuneTargetDefault(state.workBranch), state.target === state.workBranch, targetOf(state.workBranch), "t-work")}
        {choice(w.tuneTargetCheckedOut, state.target === null, targetOf(null), "t-checked-out")}
        {otherTargets(state).map((branch) => choice(branch, state.target === branch, targetOf(branch), `t-${branch}`))}
      </>
    ),
    mergeWork:
      state.mergeChoices.length === 0 ? (
        <div className="side-menu-heading">{w.tuneNothingYet}</div>
      ) : (
        <>
          {state.mergeChoices.map((branch) => (
            <button
              key={branch}
              type="button"
              role="menuitem"
              onClick={() =>
                change(`merge the work branch into ${branch}`, {}, () => tuning.mergeProjectWorkBranch<string>(project.key, branch), (note) => {
                  if (typeof note === "string" && note) setLayer({ kind: "notice", text: note });
                  props.onWorktreesChanged?.();
                })
              }
            >
              {branch}
            </button>
          ))}
        </>
      ),
    wait: (
      <>
        {(["off", "5m", "10m", "30m"] as const).map((wait) =>
          choice(
            wait === "off" ? w.tuneUntilDone : w.tuneMinutes(wait.slice(0, -1)),
            state.passWait === wait,
            () => change(`merge line wait ${wait}`, { passWait: wait }, () => tuning.setProjectPassWait(project.key, wait)),
            `wait-${wait}`,
          ),
        )}
      </>
    ),
    stack: (
      <>
        {([1, 2, 4, 8] as const).map((depth) =>
          choice(
            depth === 1 ? w.tuneOneAtATime : w.tuneAtOnce(depth),
            state.stackDepth === depth,
            () => change(`stack depth ${depth}`, { stackDepth: depth }, () => tuning.setProjectStackDepth(project.key, depth)),
            `stack-${depth}`,
          ),
        )}
      </>
    ),
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className="side-more"
        title={w.sideManage(project.name)}
        aria-label={w.sideManage(project.name)}
        aria-expanded={!!place}
        onClick={toggle}
      >
        ⋯
      </button>
      {place && (
        <div className="side-menu project-menu project-menu-layer" role="menu" style={{ position: "fixed", ...place }}>
          {item(w.menuNewMission, onNewMission, "new mission")}
          {onNewWorkflow && item(w.menuNewWorkflow, onNewWorkflow, "new workflow")}
          {opener(w.tplTitle, "template", 0)}
          {props.onSharedImported && item(w.menuImportShared, importShared, "import shared file")}
          {onNewChannel && item(w.menuNewChannel, onNewChannel, "new channel")}
          {props.onDocumentMade && item(w.menuNewDocument, () => setLayer({ kind: "document" }), "new document")}
          {item(w.menuNewFolder, onNewFolder, "new folder")}
          {opener(w.defaultsAgent, "agent", 0)}
          {opener(w.defaultsTitle, "engines", 0)}
          {state.isRepository && item(w.tuneNewWorktree, () => setLayer({ kind: "worktree" }), "new worktree")}
          {state.isRepository && canBoost && (
            <button
              type="button"
              role="menuitemcheckbox"
              aria-checked={boosted}
              onClick={() => {
                close();
                console.info(`[project-menu] boost mode ${boosted ? "off" : "on"} in ${project.key}`);
                if (boosted) props.onBoostOff!();
                else setLayer({ kind: "boost", changing: false });
              }}
            >
              {boosted ? "✓ " : ""}
              {w.tuneBoostMode}
            </button>
          )}
          {state.isRepository && opener(w.tuneMergeSettings, "merge", 0)}
          {item(w.tuneRename, () => setLayer({ kind: "rename" }), "rename")}
          {onHide && item(w.menuHideProject, onHide, "hide project")}
          {item(
            w.tuneRemove,
            () => {
              readState();
              setLayer({ kind: "remove" });
            },
            "remove from list",
          )}
          <button
            type="button"
            role="menuitem"
            className="project-menu-danger"
            onClick={() => {
              close();
              console.info(`[project-menu] delete completely in ${project.key}`);
              readState();
              setLayer({ kind: "delete" });
            }}
          >
            {w.tuneDelete}
          </button>
        </div>
      )}
      {place &&
        sub.path.map((name, depth) => (
          <div
            key={name}
            className="side-menu project-menu-layer"
            role="menu"
            aria-label={name}
            data-submenu={name}
            style={{ position: "fixed", ...sub.place[depth] }}
          >
            {submenus[name]}
          </div>
        ))}
      {layer?.kind === "template" && (
        <LazyTemplateSheet
          mode={layer.mode}
          project={{ key: project.key, name: project.name }}
          onClose={() => setLayer(null)}
          onApplied={(report) => props.onTemplateApplied?.(report)}
        />
      )}
      {layer?.kind === "worktree" && (
        <WorktreeDialog
          projectName={project.name}
          starts={startPoints(state)}
          create={(branch, base) => tuning.createProjectWorktree<string>(project.key, branch, base)}
          onMade={(path) => {
            setLayer(null);
            props.onWorktreesChanged?.(path);
          }}
          onClose={() => setLayer(null)}
        />
      )}
      {layer?.kind === "document" && (
        <DocumentDialog
          projectName={project.name}
          create={(name) => docsApi.writeDoc(project.key, name, `# ${name}\n\n`)}
          onMade={(name) => {
            setLayer(null);
            console.info(`[project-menu] document ${name} made in ${project.key}`);
            props.onDocumentMade?.(name);
          }}
          onClose={() => setLayer(null)}
        />
      )}
      {layer?.kind === "boost" && (
        <BoostDialog
          changing={layer.changing}
          initial={layer.changing ? count : 4}
          send={(target) => tuning.setProjectBoost<Boost>(project.key, true, target)}
          onSent={(boost) => {
            setLayer(null);
            setState((held) => ({ ...held, boost }));
            props.onBoost?.(boost);
          }}
          onClose={() => setLayer(null)}
        />
      )}
      {layer?.kind === "rename" && (
        <RenameDialog
          name={project.name}
          rename={(to) => tuning.renameProject<Renamed>(project.key, to)}
          onRenamed={(renamed) => {
            console.info(`[project-menu] ${project.key} renamed to '${renamed.name}'`);
            if (!renamed.note) setLayer(null);
          }}
          onClose={() => setLayer(null)}
        />
      )}
      {(layer?.kind === "remove" || layer?.kind === "delete") && (
        <LeaveDialog
          deleting={layer.kind === "delete"}
          project={project}
          state={state}
          send={() =>
            layer.kind === "delete"
              ? tuning.deleteProjectCompletely(project.key)
              : tuning.removeProjectFromList(project.key)
          }
          onDone={() => {
            console.info(`[project-menu] ${project.key} ${layer.kind === "delete" ? "deleted completely" : "removed from list"}`);
            setLayer(null);
            props.onProjectsChanged?.();
          }}
          onClose={() => setLayer(null)}
        />
      )}
      {layer?.kind === "notice" && (
        <Modal busy={false} onClose={() => setLayer(null)} label={project.name}>
          <h3>{project.name}</h3>
          <p className="project-notice">{layer.text}</p>
          <div className="side-dialog-buttons">
            <button type="button" onClick={() => setLayer(null)}>
              {w.tuneClose}
            </button>
          </div>
        </Modal>
      )}
    </>
  );
}

// Taking the project off the list, or deleting it: what stays and what goes, and the
// sessions that end with it.
function LeaveDialog(props: {
  deleting: boolean;
  project: { key: string; name: string; path?: string | null };
  state: MenuState;
  send(): Promise<unknown>;
  onDone(): void;
  onClose(): void;
}) {
  const w = useWords();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const { deleting, project, state } = props;
  const folder = project.path ?? "";
  const running = state.runningSessions;
  const submit = () => {
    if (busy) return;
    setBusy(true);
    setError("");
    props.send().then(props.onDone, (err: unknown) => {
      setBusy(false);
      setError(String(err));
    });
  };
  const title = deleting ? w.tuneDeleteTitle(project.name) : w.tuneRemoveTitle(project.name);
  const go = deleting ? w.tuneDeleteButton : running > 0 ? w.tuneRemoveEndButton : w.tuneRemoveButton;
  return (
    <Modal busy={busy} onClose={props.onClose} label={title}>
      <h3>{title}</h3>
      {deleting ? (
        <>
          {folder && <p>{w.tuneDeleteFolder(folder)}</p>}
          {state.outsideWorktrees.length > 0 && <p>{w.tuneDeleteOutside(state.outsideWorktrees.length)}</p>}
          <p>{w.tuneDeleteRecords}</p>
        </>
      ) : (
        <>
          <p>{w.tuneRemoveKept(folder)}</p>
          <p>{w.tuneRemoveBack}</p>
        </>
      )}
      {running > 0 && <p>{w.tuneSessionsEnded(running)}</p>}
      {error && <p role="alert">{error}</p>}
      <div className="side-dialog-buttons">
        <button type="button" autoFocus={deleting} disabled={busy} onClick={props.onClose}>
          {w.tuneCancel}
        </button>
        <button type="button" className={deleting ? "project-menu-danger" : undefined} disabled={busy} onClick={submit}>
          {go}
        </button>
      </div>
    </Modal>
  );
}

// The name of a new document, written with its title as its first line.
function DocumentDialog(props: {
  projectName: string;
  create(name: string): Promise<unknown>;
  onMade(name: string): void;
  onClose(): void;
}) {
  const w = useWords();
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const wanted = name.trim().replace(/\.md$/i, "").trim();
  const submit = () => {
    if (wanted === "" || busy) return;
    setBusy(true);
    setError("");
    props.create(wanted).then(
      () => props.onMade(wanted),
      (err: unknown) => {
        setBusy(false);
        setError(String(err));
      },
    );
  };
  return (
    <Modal busy={busy} onClose={props.onClose} label={w.menuDocumentTitle}>
      <h3>{w.menuDocumentTitle}</h3>
      <p>{w.menuDocumentWhere(props.projectName)}</p>
      <label>
        <input
          autoFocus
          value={name}
          placeholder={w.menuDocumentPlaceholder}
          aria-label={w.menuDocumentTitle}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && !isComposing(e) && submit()}
        />
      </label>
      {error && <p role="alert">{error}</p>}
      <div className="side-dialog-buttons">
        <button type="button" disabled={busy} onClick={props.onClose}>
          {w.tuneCancel}
        </button>
        <button type="button" disabled={wanted === "" || busy} onClick={submit}>
          {w.tuneCreate}
        </button>
      </div>
    </Modal>
  );
}

interface Renamed {
  name: string;
  path: string | null;
  note?: string | null;
}

// The project's new name; a note in the answer (its folder stayed) stays shown.
function RenameDialog(props: {
  name: string;
  rename(to: string): Promise<Renamed>;
  onRenamed(renamed: Renamed): void;
  onClose(): void;
}) {
  const w = useWords();
  const [name, setName] = useState(props.name);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [note, setNote] = useState("");
  const wanted = name.trim();
  const blocked = wanted === "" || wanted === props.name || busy;
  const submit = () => {
    if (blocked) return;
    setBusy(true);
    setError("");
    props.rename(wanted).then(
      (renamed) => {
        setBusy(false);
        if (renamed?.note) setNote(renamed.note);
        props.onRenamed(renamed);
      },
      (err: unknown) => {
        setBusy(false);
        setError(String(err));
      },
    );
  };
  return (
    <Modal busy={busy} onClose={props.onClose} label={w.tuneRenameTitle}>
      <h3>{w.tuneRenameTitle}</h3>
      <p>{w.tuneRenameTickets}</p>
      <label>
        <input
          autoFocus
          value={name}
          placeholder={w.tuneRenamePlaceholder}
          aria-label={w.tuneRenameTitle}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && !isComposing(e) && submit()}
        />
      </label>
      {note && <p className="project-notice">{note}</p>}
      {error && <p role="alert">{error}</p>}
      <div className="side-dialog-buttons">
        <button type="button" disabled={busy} onClick={props.onClose}>
          {w.tuneCancel}
        </button>
        <button type="button" disabled={blocked} onClick={submit}>
          {w.tuneSave}
        </button>
      </div>
    </Modal>
  );
}

function WorktreeDialog(props: {
  projectName: string;
  starts: string[];
  create(branch: string, base: string | null): Promise<string>;
  onMade(path: string): void;
  onClose(): void;
}) {
  const w = useWords();
  const [name, setName] = useState("");
  const [base, setBase] = useState(props.starts[0] ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const blank = name.trim() === "";
  const submit = () => {
    if (blank || busy) return;
    setBusy(true);
    setError("");
    props.create(name.trim(), props.starts.length > 0 && base ? base : null).then(
      (path) => props.onMade(path),
      (err: unknown) => {
        setBusy(false);
        setError(String(err));
      },
    );
  };
  const title = w.tuneWorktreeTitle(props.projectName);
  return (
    <Modal busy={busy} onClose={props.onClose} label={title}>
      <h3>{title}</h3>
      <label>
        {w.tuneBranchName}
        <input
          autoFocus
          value={name}
          placeholder={w.tuneBranchPlaceholder}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && !isComposing(e) && submit()}
        />
      </label>
      {props.starts.length > 0 && (
        <label>
          {w.tuneStartFrom}
          <select value={base} onChange={(e) => setBase(e.target.value)}>
            {props.starts.map((start) => (
              <option key={start} value={start}>
                {start}
              </option>
            ))}
          </select>
        </label>
      )}
      {error && <p role="alert">{error}</p>}
      <div className="side-dialog-buttons">
        <button type="button" disabled={busy} onClick={props.onClose}>
          {w.tuneCancel}
        </button>
        <button type="button" disabled={blank || busy} onClick={submit}>
          {w.tuneCreate}
        </button>
      </div>
    </Modal>
  );
}

function BoostDialog(props: {
  changing: boolean;
  initial: number;
  send(target: number): Promise<Boost>;
  onSent(boost: Boost): void;
  onClose(): void;
}) {
  const w = useWords();
  const [typed, setTyped] = useState(String(props.initial));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const title = props.changing ? w.tuneKeepTitle : w.tuneBoostMode;
  const submit = () => {
    if (busy) return;
    setBusy(true);
    setError("");
    props.send(boostToSend(typed)).then(props.onSent, (err: unknown) => {
      setBusy(false);
      setError(String(err));
    });
  };
  return (
    <Modal busy={busy} onClose={props.onClose} label={title}>
      <h3>{title}</h3>
      <p>{w.tuneBoostText}</p>
      <input
        type="number"
        min={1}
        max={10}
        autoFocus
        value={typed}
        onChange={(e) => setTyped(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && !isComposing(e) && submit()}
      />
      {error && <p role="alert">{error}</p>}
      <div className="side-dialog-buttons">
        <button type="button" disabled={busy} onClick={props.onClose}>
          {w.tuneCancel}
        </button>
        <button type="button" disabled={busy} onClick={submit}>
          {props.changing ? w.tuneChange : w.tuneTurnOn}
        </button>
      </div>
    </Modal>
  );
}
