// The later clock of a project head: its waiting one-off missions with run, move and
// cancel, and preset times that open the new-mission page.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { later } from "../api/later";
import { useWords } from "../i18n";
import "./laterTexts";
import type { SideProject } from "./model";
import { laterPresets, localInput, taskTitle, tasksOf, timeLabel, type LaterTask } from "./laterModel";
import { useDismiss, within } from "../lib/hooks/small";

const READ_TIMEOUT_MS = 20_000;
const FOCUS_GAP_MS = 3_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

/** The waiting tasks of every project, read one at a time while `on`. */
export function useScheduledTasks(on: boolean, onHub: (handler: (areas: string[]) => void) => Promise<() => void>) {
  const [tasks, setTasks] = useState<LaterTask[]>([]);
  const state = useRef({ running: false, again: false, seq: 0, last: 0, putOff: false });
  const read = useRef<() => void>(() => undefined);
  read.current = () => {
    const s = state.current;
    if (s.running) {
      s.again = true;
      return;
    }
    s.running = true;
    s.last = Date.now();
    const seq = ++s.seq;
    const now = Date.now();
    let done = false;
    const release = () => {
      if (done) return;
      done = true;
      s.running = false;
      if (s.again) {
        s.again = false;
        read.current();
      }
    };
    const timer = setTimeout(() => {
      console.warn(`[sidebar] scheduledTasks() timed out after ${READ_TIMEOUT_MS}ms; releasing lock`);
      s.seq++;
      release();
    }, READ_TIMEOUT_MS);
    later.scheduledTasks(now - HOUR, now + 400 * DAY).then(
      (rows: unknown) => {
        clearTimeout(timer);
        if (seq === s.seq && Array.isArray(rows)) setTasks((rows as LaterTask[]).filter((t) => t.state === "waiting"));
        release();
      },
      (err: unknown) => {
        clearTimeout(timer);
        console.warn(`[sidebar] scheduled tasks not read: ${String(err)}`);
        release();
      },
    );
  };
  useEffect(() => {
    if (!on) return;
    read.current();
    const away = () => document.visibilityState === "hidden" || !document.hasFocus();
    const back = () => {
      const s = state.current;
      if (away()) return;
      if (s.putOff || Date.now() - s.last >= FOCUS_GAP_MS) {
        s.putOff = false;
        read.current();
      }
    };
    let soon: ReturnType<typeof setTimeout> | undefined;
    let off: (() => void) | undefined;
    let gone = false;
    void onHub((areas) => {
      if (areas.length > 0 && !areas.includes("calendar")) return;
      clearTimeout(soon);
      soon = setTimeout(() => {
        if (away()) state.current.putOff = true;
        else read.current();
      }, 150);
    }).then((unlisten) => (gone ? unlisten() : (off = unlisten)));
    window.addEventListener("focus", back);
    document.addEventListener("visibilitychange", back);
    return () => {
      gone = true;
      off?.();
      clearTimeout(soon);
      window.removeEventListener("focus", back);
      document.removeEventListener("visibilitychange", back);
    };
  }, [on, onHub]);
  return { tasks, reread: () => read.current() };
}

interface ClockProps {
  project: SideProject;
  tasks: LaterTask[];
  reread(): void;
  /** Opens the project's new-mission page. */
  onNewMission(): void;
  onOpenChange(open: boolean): void;
}

export function LaterClock({ project, tasks, reread, onNewMission, onOpenChange }: ClockProps) {
  const w = useWords();
  const mine = tasksOf(tasks, project);
  const [open, setOpen] = useState(false);
  const [moving, setMoving] = useState<string | null>(null);
  const [typed, setTyped] = useState("");
  const button = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const now = Date.now();

  const close = () => {
    setOpen(false);
    setMoving(null);
  };
  useDismiss(open, (target) => within(target, box, button), close);
  const toldOpen = useRef(false);
  useEffect(() => {
    if (toldOpen.current === open) return;
    toldOpen.current = open;
    onOpenChange(open);
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => {
    if (toldOpen.current) onOpenChange(false);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // Below the clock, or above when there is no room, 8 px inside the window.
  useLayoutEffect(() => {
    if (!open) return;
    const put = () => {
      const at = button.current?.getBoundingClientRect();
      const size = box.current?.getBoundingClientRect();
      if (!at || !size) return;
      const below = at.bottom + 4;
      const top = below + size.height > window.innerHeight - 8 ? Math.max(8, at.top - 4 - size.height) : below;
      const left = Math.min(Math.max(8, at.left), Math.max(8, window.innerWidth - 8 - size.width));
      setPlace({ left, top });
    };
    put();
    window.addEventListener("resize", put);
    window.addEventListener("scroll", put, true);
    return () => {
      window.removeEventListener("resize", put);
      window.removeEventListener("scroll", put, true);
    };
  }, [open, moving]);

  const act = (line: string, call: () => Promise<unknown>) => {
    console.info(`[sidebar] later clock: ${line}`);
    call().then(
      () => reread(),
      (err: unknown) => console.warn(`[sidebar] later clock: ${line} failed: ${String(err)}`),
    );
  };
  const moveTo = (task: LaterTask, at: number) => {
    setMoving(null);
    act(`moving scheduled task ${task.id} to ${new Date(at).toISOString()}`, () => later.updateScheduledTask(task.id, at, task.text));
  };
  const presets = laterPresets(now);
  const presetButtons = (pick: (at: number) => void) =>
    presets.map((at) => (
      <button key={at} type="button" role="menuitem" onClick={() => pick(at)}>
        {w.sideLaterPreset(timeLabel(at, now, w))}
      </button>
    ));

  const tip = mine.length > 0 ? w.sideLaterSome(mine.length, timeLabel(mine[0].at, now, w)) : w.sideLaterNone;
  return (
    <>
      <button
        ref={button}
        type="button"
        className={`side-later${mine.length > 0 ? " active" : ""}`}
        title={tip}
        aria-label={tip}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        ◷
      </button>
      {open && (
        <div
          ref={box}
          className="side-menu side-later-menu"
          role="menu"
          style={{ position: "fixed", left: place?.left ?? 8, top: place?.top ?? 8 }}
        >
          {mine.map((task) => (
            <div key={task.id} className="side-later-task" data-task={task.id}>
              <span className="side-later-title">
                {timeLabel(task.at, now, w)}, {taskTitle(task, w.sideLaterMission)}
              </span>
              <button type="button" role="menuitem" onClick={() => act(`running scheduled task ${task.id} now`, () => later.runScheduledTask(task.id))}>
                {w.sideLaterRunNow}
              </button>
              <button
                type="button"
                role="menuitem"
                aria-expanded={moving === task.id}
                onClick={() => {
                  setMoving(moving === task.id ? null : task.id);
                  setTyped(localInput(task.at > Date.now() ? task.at : Date.now() + HOUR));
                }}
              >
                {w.sideLaterChangeTime}
              </button>
              <button type="button" role="menuitem" onClick={() => act(`canceling scheduled task ${task.id}`, () => later.cancelScheduledTask(task.id))}>
                {w.sideLaterCancel}
              </button>
              {moving === task.id && (
                <div className="side-later-move">
                  {presetButtons((at) => moveTo(task, at))}
                  <input type="datetime-local" aria-label={w.sideLaterChangeTime} value={typed} onChange={(e) => setTyped(e.target.value)} />
                  <button
                    type="button"
                    onClick={() => {
                      const at = new Date(typed).getTime();
                      if (!Number.isFinite(at) || at <= Date.now()) return;
                      moveTo(task, at);
                    }}
                  >
                    {w.sideLaterDone}
                  </button>
                </div>
              )}
            </div>
          ))}
          {mine.length > 0 && <hr />}
          {presetButtons((at) => {
            close();
            console.info(`[sidebar] later clock preset picked for ${project.key}: ${new Date(at).toISOString()}`);
            onNewMission();
          })}
        </div>
      )}
    </>
  );
}
