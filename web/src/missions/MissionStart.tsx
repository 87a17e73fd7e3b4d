// The new-mission screen: one box for what an agent should do in a project, with
// files, and menus for when it runs, how it starts, the effort, agent and project.
import { useEffect, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from "react";
import { api, inMainWindow } from "../api";
import { more } from "../api/apiMore";
import { useWords } from "../i18n";
import "../i18n/pages";
import "../i18n/workTexts";
import { mayTakeFocus } from "../lib/vocab/elements";
import { droppedFiles, droppedPaths, hasFiles, onOsFileDrag } from "../lib/vocab/files";
import { sentence } from "../lib/vocab/sentence";
import "../board/board.css";
import { isEffort, takesEffort, type Effort } from "./agents";
import * as store from "./draftStore";
import {
  addPaths, baseName, isNativeDuplicate, nfc, preferNative, rememberNative, wholeDropIsNative, NATIVE_DROP_MS, type NativeDrop,
} from "./files";
import { laterLabel, routineLabel } from "./labels";
import { ROUTINE_PRESETS, readSchedule, sameRoutine, type LaterStart, type Routine } from "./schedule";
import { planSend, type StartMode } from "./send";
import { AgentMenu, EffortMenu, FileChooser, ModeMenu, PaperclipIcon } from "./StartMenus";
import { useAgentChoice } from "./useAgentChoice";
import "./missions.css";
import { isComposing } from "../lib/keys";

const log = (text: string) => console.info(`[mission-start] ${text}`);
const warn = (text: string) => console.warn(`[mission-start] ${text}`);

// Drops the screen took itself, so that the window's listener leaves them alone.
const handledDrops = new WeakSet<Event>();

const SUGGESTIONS = ["missionSuggestion1", "missionSuggestion2", "missionSuggestion3", "missionSuggestion4"];
const HOUR_MS = 3_600_000;

export interface ProjectEntry {
  key: string;
  name: string;
  path: string | null;
}

export interface LaunchAnswer {
  mission: { id: number; [key: string]: unknown };
  sessionId: string | null;
  directory: string | null;
}

export interface ScheduleReach {
  addScheduledTask(kind: string, at: number, text: string, project: string): Promise<unknown>;
  createWorkflow(project: string, name: string, steps: unknown, routine: unknown): Promise<{ id: string }>;
}

export type MissionStartProps = {
  project: string;
  projects: ProjectEntry[];
  worktree: string | null;
  onProjectChange(key: string): void;
  onLaunched(answer: LaunchAnswer, project: string): void;
  onWorkflowCreated(id: string, project: string): void;
  /** Keeps later starts and saves routines as workflows; without it (the desktop program has neither yet)
   * the screen offers no schedule. */
  schedules?: ScheduleReach;
};

/** The efforts the project's defaults give for an agent, when they name a known one. */
export function defaultsEffort(defaults: Record<string, unknown> | null, agent: string): Effort | null {
  if (!defaults) return null;
  const perAgent = defaults.efforts as Record<string, unknown> | undefined;
  const effort = perAgent && typeof perAgent === "object" ? perAgent[agent] : defaults.agent === agent ? defaults.effort : undefined;
  return isEffort(effort) ? effort : null;
}

/** The later choices of the routine menu, worked out when it opens. */
export function laterChoices(current: LaterStart | null, now: Date): { id: string; at: number }[] {
  const fixed: { id: string; at: number }[] = [{ id: "in-an-hour", at: now.getTime() + HOUR_MS }];
  if (now.getHours() < 17) fixed.push({ id: "today-18", at: new Date(now.getFullYear(), now.getMonth(), now.getDate(), 18).getTime() });
  fixed.push({ id: "tomorrow-9", at: new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 9).getTime() });
  const apart = current !== null && fixed.every((f) => Math.abs(f.at - current.at) >= 60_000);
  return apart ? [{ id: current.id, at: current.at }, ...fixed] : fixed;
}

interface Notice {
  text: string;
  error: boolean;
}

export function MissionStart(props: MissionStartProps) {
  const words = useWords();
  const [text, setText] = useState(store.readDraft);
  const [files, setFiles] = useState<string[]>(store.readFiles);
  const [project, setProject] = useState(props.project);
  const [mode, setMode] = useState<StartMode>(store.readMode);
  const [effort, setEffort] = useState<Effort>(store.readEffort);
  const [effortPicked, setEffortPicked] = useState(false);
  const [routine, setRoutine] = useState<Routine | null>(null);
  const [later, setLater] = useState<LaterStart | null>(null);
  const [handChosen, setHandChosen] = useState(false);
  const [sending, setSending] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [overlay, setOverlay] = useState(false);
  const [turn, setTurn] = useState(store.takeSuggestionTurn);
  const [composing, setComposing] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const choice = useAgentChoice(project);
  const agent = choice.agent;
  const input = useRef<HTMLTextAreaElement>(null);
  const screen = useRef<HTMLElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const enters = useRef(0);
  const nativeDrop = useRef<NativeDrop | null>(null);
  const webCopies = useRef<{ at: number; copies: Map<string, string> } | null>(null);
  const sendingRef = useRef(false);
  const takeWebDropRef = useRef<(data: DataTransfer) => void>(() => undefined);
  const inAreaRef = useRef<(x: number, y: number) => boolean>(() => false);

  const entry = props.projects.find((p) => p.key === project);

  useEffect(() => setProject(props.project), [props.project]);

  useEffect(() => {
    if (mayTakeFocus(input.current)) input.current!.focus();
  }, [project]);

  // File drags over the whole window: the overlay shows while one is over the screen,
  // and a drop inside the screen that the screen did not take is taken here.
  useEffect(() => {
    const over = (event: globalThis.DragEvent) => {
      if (!hasFiles(event.dataTransfer)) return;
      const here = Boolean(screen.current?.contains(event.target as Node)) || inAreaRef.current(event.clientX, event.clientY);
      if (here && event.dataTransfer) {
        event.preventDefault();
        event.dataTransfer.dropEffect = "copy";
      }
      setOverlay(here);
    };
    const leave = (event: globalThis.DragEvent) => {
      const { clientX: x, clientY: y } = event;
      const out = x <= 0 || y <= 0 || x >= window.innerWidth || y >= window.innerHeight || !inAreaRef.current(x, y);
      if (event.relatedTarget === null && out) setOverlay(false);
    };
    const end = () => {
      enters.current = 0;
      setOverlay(false);
    };
    const drop = (event: globalThis.DragEvent) => {
      end();
      if (handledDrops.has(event) || !event.dataTransfer || !inAreaRef.current(event.clientX, event.clientY)) return;
      event.preventDefault();
      takeWebDropRef.current(event.dataTransfer);
    };
    window.addEventListener("dragover", over);
    window.addEventListener("dragenter", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("dragend", end);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragenter", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("dragend", end);
      window.removeEventListener("drop", drop);
    };
  }, []);

  useEffect(() => store.writeDraft(text), [text]);
  // Opened at the tour's end: the suggestion becomes the draft, so Return starts it.
  useEffect(() => {
    if (store.takeSuggestionAsk() && store.readDraft() === "") setText(words[SUGGESTIONS[turn % SUGGESTIONS.length]] as string);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => store.writeFiles(files), [files]);

  // The effort follows the project's defaults until the user picks one.
  useEffect(() => {
    if (effortPicked) return;
    setEffort(defaultsEffort(choice.defaults, agent) ?? store.storedEffort() ?? "default");
  }, [choice.defaults, agent, effortPicked]);

  const schedules = props.schedules;
  const offerSchedules = schedules !== undefined;
  // The text names a schedule or a later start until the user chooses by hand.
  useEffect(() => {
    if (handChosen || !offerSchedules) return;
    const now = new Date();
    const read = readSchedule(text, now);
    setRoutine((r) => (sameRoutine(r, read.routine) ? r : read.routine));
    setLater((l) => {
      if (read.later === null) return null;
      const seconds = Math.floor(read.later.getTime() / 1000);
      if (l && Math.floor(l.at / 1000) === seconds) return l;
      return { id: `guessed-${seconds}`, at: read.later.getTime(), label: laterLabel(read.later, now, words) };
    });
  }, [text, handChosen, words, offerSchedules]);

  const attachPaths = (paths: string[]) => {
    if (paths.length === 0) return;
    setFiles((now) => addPaths(now, paths));
    setNotice(null);
    log(`attached ${paths.length} path(s)`);
  };

  // Reads and saves each file that is not the native drop's own; gives the saved paths.
  const readFileList = async (list: File[], dropPaths: string[], forDrop: boolean) => {
    const gained: string[] = [];
    const copies = new Map<string, string>();
    let failure: string | null = null;
    for (const [i, file] of list.entries()) {
      const local = dropPaths[i] ?? (list.length === 1 ? dropPaths[0] : undefined);
      const dup = () => isNativeDuplicate(nativeDrop.current, Date.now(), { name: file.name, path: local });
      if (dup()) {
        log(`skipped ${file.name}: the desktop shell attached it`);
        continue;
      }
      try {
        const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
        if (dup()) continue;
        const name = file.name ? nfc(file.name) : `Image-${Date.now()}.png`;
        const saved = await api.saveTerminalDrop<string>(name, bytes);
        if (dup()) continue;
        gained.push(saved);
        copies.set(nfc(name), saved);
      } catch (err) {
        if (local) {
          log(`took the dropped path of ${file.name} instead`);
          gained.push(local);
        } else {
          warn(`could not attach ${file.name}: ${sentence(err)}`);
          failure ??= sentence(err);
        }
      }
    }
    if (gained.length > 0) {
      if (forDrop) webCopies.current = { at: Date.now(), copies };
      attachPaths(gained);
    } else if (failure) {
      setNotice({ text: failure, error: true });
    }
    input.current?.focus();
  };

  const baseFolder = props.worktree ?? entry?.path ?? null;

  // The screen's area: the box of the page element that holds it, when not empty.
  const inArea = (x: number, y: number) => {
    const box = (screen.current?.parentElement ?? screen.current)?.getBoundingClientRect();
    return Boolean(box && box.width > 0 && x >= box.left && x <= box.right && y >= box.top && y <= box.bottom);
  };

  const onWebDrop = (event: DragEvent) => {
    event.preventDefault();
    handledDrops.add(event.nativeEvent);
    takeWebDrop(event.dataTransfer);
  };

  const takeWebDrop = (data: DataTransfer) => {
    enters.current = 0;
    setOverlay(false);
    const list = droppedFiles(data);
    const paths = droppedPaths(data, baseFolder);
    if (list.length === 0 && paths.length === 0) {
      warn(`a drop carried nothing readable (${[...(data.types ?? [])].join(", ") || "none"})`);
      return;
    }
    if (wholeDropIsNative(nativeDrop.current, Date.now(), paths, list.map((f) => f.name))) {
      log("skipped a web drop the desktop shell already attached");
      return;
    }
    if (list.length > 0) void readFileList(list, paths, true);
    else attachPaths(paths);
  };

  takeWebDropRef.current = takeWebDrop;
  inAreaRef.current = inArea;

  // The desktop shell's own file drags.
  useEffect(() => {
    const inside = inArea;
    const onNative = (payload: unknown) => {
      const drag = payload as { kind?: string; x?: number; y?: number; paths?: string[] } | null;
      if (!drag) return;
      const there = inside(drag.x ?? -1, drag.y ?? -1);
      if (drag.kind === "leave") setOverlay(false);
      else if (drag.kind === "enter" || drag.kind === "over") setOverlay(there);
      else if (drag.kind === "drop") {
        setOverlay(false);
        const paths = (drag.paths ?? []).filter((p) => typeof p === "string");
        if (!there || paths.length === 0) return;
        nativeDrop.current = rememberNative(paths, Date.now());
        const web = webCopies.current;
        if (web && Date.now() - web.at < NATIVE_DROP_MS) {
          setFiles((now) => preferNative(now, web.copies, paths));
          webCopies.current = null;
          log("the desktop shell's paths replace the web view's copies");
        } else attachPaths(paths);
      }
    };
    return onOsFileDrag(onNative);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onPaste = (event: ClipboardEvent) => {
    const data = event.clipboardData;
    if (data.getData("text/plain") !== "") return;
    const list = Array.from(data.files ?? []);
    if (list.length === 0) return;
    event.preventDefault();
    void readFileList(list, [], false);
  };

  const paperclip = () => {
    log("paperclip pressed");
    if (!inMainWindow()) {
      fileInput.current?.click();
      return;
    }
    more.pickMissionFiles<unknown>().then(
      (paths) => {
        if (Array.isArray(paths)) attachPaths(paths.filter((p): p is string => typeof p === "string"));
        input.current?.focus();
      },
      (err: unknown) => {
        warn(`the desktop file picker failed: ${sentence(err)}`);
        fileInput.current?.click();
      },
    );
  };

  const clearAfterSend = () => {
    store.clearDraft();
    setText("");
    setFiles([]);
    setRoutine(null);
    setLater(null);
    setHandChosen(false);
    setTurn((t) => t + 1);
  };

  const send = async () => {
    if (text.trim() === "" || sendingRef.current) return;
    const plan = planSend({
      text, mode, agent, project, later, routine, attachments: files,
      effort: takesEffort(agent) ? effort : "default", newWorkflowName: words.newWorkflowName,
    });
    if (!plan) return;
    sendingRef.current = true;
    setSending(true);
    setNotice(null);
    store.writeMode(mode);
    if (effortPicked) store.writeEffort(effort);
    log(`send: ${plan.kind}`);
    try {
      // A later start or a routine is only ever picked where the screen was given schedules.
      if (plan.kind === "schedule") {
        await schedules!.addScheduledTask("mission", plan.at, plan.text, plan.project);
        const label = later?.label ?? "";
        clearAfterSend();
        setNotice({ text: words.scheduledNotice(label), error: false });
      } else if (plan.kind === "workflow") {
        const made = await schedules!.createWorkflow(plan.project, plan.name, plan.steps, plan.routine);
        clearAfterSend();
        props.onWorkflowCreated(String(made?.id ?? ""), plan.project);
      } else {
        const answer = await more.launchMission<LaunchAnswer>(
          plan.project, plan.goal, plan.agent, plan.effort, plan.autoMode, plan.attachments, plan.goalLoop,
        );
        clearAfterSend();
        window.dispatchEvent(new Event("bm-sessions-changed"));
        props.onLaunched(answer, plan.project);
      }
    } catch (err) {
      warn(`send failed: ${sentence(err)}`);
      setNotice({ text: sentence(err), error: true });
    } finally {
      sendingRef.current = false;
      setSending(false);
    }
  };

  const suggestion = words[SUGGESTIONS[turn % SUGGESTIONS.length]] as string;
  const fillSuggestion = () => {
    if (composing || text !== "") return;
    setText(suggestion);
  };

  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (composing || isComposing(event) || event.defaultPrevented) return;
    const plain = !event.shiftKey && !event.altKey && !event.metaKey && !event.ctrlKey;
    if (event.key === "Enter" && plain) {
      event.preventDefault();
      void send();
    } else if (event.key === "Tab" && plain && text === "") {
      event.preventDefault();
      fillSuggestion();
    }
  };

  const pickRoutine = (next: Routine | null, nextLater: LaterStart | null) => {
    setRoutine(next);
    setLater(nextLater);
    setHandChosen(true);
    setMenuOpen(false);
    log(`schedule picked: ${nextLater ? nextLater.label : routineLabel(next, words)}`);
    input.current?.focus();
  };

  const now = new Date();
  const laters = menuOpen ? laterChoices(later, now) : [];
  const routineButton = later ? later.label : routineLabel(routine, words);
  const routineTip = later ? words.routineTipLater(later.label) : routine ? words.routineTipRoutine : words.routineTipOnce;
  const extraRoutine = routine && routine.kind !== "none" && !ROUTINE_PRESETS.some((p) => sameRoutine(p, routine)) ? routine : null;
  const shownMode = routine && mode === "ask" ? "auto" : mode;
  const ready = text.trim() !== "" && !sending;
  const parts = words.uiMissionParts as { before: string; after: string };

  return (
    <section
      className="mission-start"
      data-testid="mission-start"
      ref={screen}
      onDragEnter={(e) => {
        if (!hasFiles(e.dataTransfer)) return;
        enters.current++;
        setOverlay(true);
      }}
      onDragOver={(e) => {
        if (!hasFiles(e.dataTransfer)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "copy";
      }}
      onDragLeave={() => {
        enters.current = Math.max(0, enters.current - 1);
        if (enters.current === 0) setOverlay(false);
      }}
      onDrop={onWebDrop}
    >
      <h1 className="mission-heading" title={entry?.path ?? undefined}>
        <svg className="helmet" role="img" aria-label="Brindlemor" viewBox="0 0 24 24" width="28" height="28">
          <path d="M4 15a8 8 0 0 1 16 0v2H4z M11 4h2v4h-2z" fill="currentColor" />
        </svg>
        <span>
          {parts.before}
          <span className="accent">{entry?.name ?? project}</span>
          {parts.after}
        </span>
      </h1>
      <div className="mission-box" data-tutorial="newMission.1">
        {files.length > 0 && (
          <ul className="mission-files">
            {files.map((path) => (
              <li key={path} title={path}>
                {baseName(path)}
                <button
                  type="button"
                  title={words.newIssueUnattach}
                  aria-label={`${words.missionRemove} ${baseName(path)}`}
                  onClick={() => setFiles((now) => now.filter((p) => p !== path))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="mission-input">
          <textarea
            ref={input}
            rows={2}
            aria-label={words.missionWhatYouWant}
            value={text}
            placeholder={composing ? "" : suggestion}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onKey}
            onPaste={onPaste}
            onCompositionStart={() => setComposing(true)}
            onCompositionEnd={() => setComposing(false)}
          />
          {text === "" && !composing && (
            <button type="button" className="keycap" title={words.missionTabTip} onClick={fillSuggestion}>
              Tab
            </button>
          )}
        </div>
        <div className="mission-tools" data-tutorial="newMission.2">
          <button type="button" aria-label={words.newIssueAttach} title={words.newIssueAttach} onClick={paperclip}>
            <PaperclipIcon />
          </button>
          {offerSchedules && (
          <div className="routine-menu">
            <button
              type="button"
              aria-label={words.routineMenu}
              aria-haspopup="menu"
              aria-expanded={menuOpen}
              className={later || routine ? "accent" : undefined}
              title={routineTip}
              onClick={() => setMenuOpen((o) => !o)}
            >
              {routineButton}
            </button>
            {menuOpen && (
              <div role="menu" className="menu">
                <button type="button" role="menuitemradio" aria-checked={!later && !routine} onClick={() => pickRoutine(null, null)}>
                  {words.routineOnce}
                </button>
                {laters.map((l) => {
                  const label = laterLabel(new Date(l.at), now, words);
                  return (
                    <button
                      key={l.id}
                      type="button"
                      role="menuitemradio"
                      aria-checked={later !== null && Math.abs(later.at - l.at) < 60_000}
                      onClick={() => pickRoutine(null, { id: l.id, at: l.at, label })}
                    >
                      {words.routineLater(label)}
                    </button>
                  );
                })}
                <button type="button" role="menuitemradio" aria-checked={routine?.kind === "none"} onClick={() => pickRoutine({ kind: "none" }, null)}>
                  {words.routineWorkflow}
                </button>
                {[...(extraRoutine ? [extraRoutine] : []), ...ROUTINE_PRESETS].map((r, i) => (
                  <button key={i} type="button" role="menuitemradio" aria-checked={sameRoutine(r, routine)} onClick={() => pickRoutine(r, null)}>
                    {routineLabel(r, words)}
                  </button>
                ))}
              </div>
            )}
          </div>
          )}
          {!later && (
            <ModeMenu
              mode={shownMode}
              offerAsk={!routine}
              onPick={(picked) => {
                setMode(picked);
                log(`mode ${picked}`);
              }}
            />
          )}
          {!routine && (
            <EffortMenu
              agent={agent}
              effort={effort}
              className={effort !== "default" ? "accent" : undefined}
              title={effort === "default" ? words.effortDefaultTip : words.effortHigherTip}
              onPick={(picked) => {
                setEffort(picked);
                setEffortPicked(true);
                log(`effort ${picked}`);
              }}
            />
          )}
          <AgentMenu
            agent={agent}
            onPick={(picked) => {
              choice.pick(picked);
              log(`agent ${picked}`);
            }}
          />
          <span className="spacer" />
          <button
            type="button"
            className="primary"
            data-tutorial="newMission.3"
            title={words.startMissionTip}
            disabled={!ready}
            onClick={() => void send()}
          >
            {sending ? words.startingNow : words.startMission}
          </button>
        </div>
      </div>
      <div className="mission-under">
        <select
          aria-label={words.projectMenu}
          title={entry?.path ?? words.projectMenu}
          value={project}
          onChange={(e) => {
            setProject(e.target.value);
            props.onProjectChange(e.target.value);
            log(`project ${e.target.value}`);
          }}
        >
          {props.projects.map((p) => (
            <option key={p.key} value={p.key} title={p.path ?? undefined}>
              {p.name}
            </option>
          ))}
        </select>
        {sending && (
          <span role="status" className="sending">
            ⟳ {later ? words.missionScheduling : routine ? words.missionCreatingWorkflow : words.missionStartingSession}
          </span>
        )}
      </div>
      {notice &&
        (notice.error ? (
          <p role="alert" className="notice error" title={notice.text}>
            {notice.text}
          </p>
        ) : (
          <p role="status" className="notice" title={notice.text}>
            {notice.text}
          </p>
        ))}
      <FileChooser ref={fileInput} onFiles={(chosen) => void readFileList(chosen, [], false)} />
      {overlay && <div className="drop-overlay">{words.missionDropFiles}</div>}
    </section>
  );
}

export default MissionStart;
