// The memory popover: what the agent sessions and the program hold, which sessions may be
// put to sleep now, how the day and the week went, and the machine's alarm.
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import {
  memoryDetail,
  memorySleepIdleSessions,
  memorySleepSession,
  type MemoryDetail,
  type MemorySession,
} from "../api/memory";
import { useWords, type Words } from "../i18n";
import "../i18n/memoryTexts";
import "./memory.css";

// While open the figures follow the machine.
const REFRESH_MS = 5000;

export function alarmText(w: Words, detail: MemoryDetail): string | null {
  if (detail.alarm === "critical") return w.memoryAlarmCritical;
  if (detail.alarm === "warning") return w.memoryAlarmWarning;
  if (detail.alarm === "heavy") return w.memoryAlarmHeavy(detail.alarmPercent ?? 0);
  return null;
}

function SessionRow({ w, row, busy, onSleep }: { w: Words; row: MemorySession; busy: boolean; onSleep: () => void }) {
  return (
    <li className="memory-session" data-session={row.id}>
      <span className="memory-session-name">{row.name}</span>
      {row.idle && row.canSleep && <span className="memory-tag">{w.memoryIdle}</span>}
      <span className="memory-amount">{row.amount}</span>
      {row.canSleep && (
        <button type="button" className="memory-sleep" disabled={busy} aria-label={w.memorySleepNamed(row.name)} onClick={onSleep}>
          {w.memorySleep}
        </button>
      )}
      <span className="memory-session-facts">
        {w.memoryProcesses(row.processes)}
        {row.topProcess && row.topProcessAmount ? ` · ${w.memoryTopProcess(row.topProcess, row.topProcessAmount)}` : ""}
      </span>
    </li>
  );
}

export function MemoryPopover({ onClose }: { onClose: () => void }) {
  const w = useWords();
  const [detail, setDetail] = useState<MemoryDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  const take = useCallback((work: Promise<MemoryDetail>) => {
    return work.then(
      (answer) => {
        setDetail(answer);
        setError(null);
      },
      (failure) => setError(String(failure)),
    );
  }, []);

  useEffect(() => {
    void take(memoryDetail());
    const timer = window.setInterval(() => void take(memoryDetail()), REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [take]);

  useEffect(() => {
    box.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    const onDown = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (target && box.current && !box.current.contains(target) && !(target as Element).closest?.(".side-foot-memory"))
        onClose();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onDown);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onDown);
    };
  }, [onClose]);

  const sleep = (id: string) => {
    setBusy(true);
    setNotice(null);
    void take(memorySleepSession(id)).finally(() => setBusy(false));
  };
  const sleepIdle = () => {
    setBusy(true);
    setNotice(null);
    memorySleepIdleSessions()
      .then(
        (count) => {
          setNotice(w.memorySleptIdle(count));
          return take(memoryDetail());
        },
        (failure) => setError(String(failure)),
      )
      .finally(() => setBusy(false));
  };

  const alarm = detail ? alarmText(w, detail) : null;
  // Drawn on the page itself, so the sidebar's flat list styles do not reach it.
  return createPortal(
    <div className="memory-popover" role="dialog" aria-labelledby="memory-title" ref={box} tabIndex={-1} data-testid="memory-popover">
      <div className="memory-head">
        <h2 id="memory-title">{w.memoryTitle}</h2>
        <button type="button" className="memory-close" onClick={onClose}>
          {w.memoryClose}
        </button>
      </div>
      {error && <p className="memory-error" role="alert">{w.memoryFailed(error)}</p>}
      {!detail && !error && <p>{w.memoryLoading}</p>}
      {detail && (
        <>
          {alarm && (
            <p className={`memory-alarm memory-alarm-${detail.alarm}`} role="status" data-alarm={detail.alarm}>
              {alarm}
            </p>
          )}
          <p className="memory-total">
            <strong>{w.memoryTotal(detail.totalAmount)}</strong>
            {detail.shareText && detail.physicalGb && <span> · {w.memoryShareOf(detail.shareText, detail.physicalGb)}</span>}
          </p>
          {detail.macUsedAmount && <p className="memory-fact">{w.memoryMachineUsed(detail.macUsedAmount)}</p>}
          <p className="memory-fact">{w.memoryApp(detail.appAmount, detail.appProcesses)}</p>

          <section aria-labelledby="memory-sessions">
            <h3 id="memory-sessions">{w.memorySessions}</h3>
            {detail.sessions.length === 0 ? (
              <p className="memory-empty">{w.memoryNoSessions}</p>
            ) : (
              <ul className="memory-list">
                {detail.sessions.map((row) => (
                  <SessionRow key={row.id} w={w} row={row} busy={busy} onSleep={() => sleep(row.id)} />
                ))}
              </ul>
            )}
            {detail.idleSessionCount > 0 && (
              <button type="button" className="memory-sleep-idle" disabled={busy} onClick={sleepIdle}>
                {w.memorySleepIdle(detail.idleSessionCount)}
              </button>
            )}
            {notice && <p className="memory-notice" role="status">{notice}</p>}
          </section>

          <section aria-labelledby="memory-today">
            <h3 id="memory-today">{w.memoryToday}</h3>
            {detail.todayPeak && (
              <p className="memory-fact memory-today-peak">
                {w.memoryTodayPeak(detail.todayPeak.amount, detail.todayPeak.time)}
                {detail.todayPeak.session && ` · ${w.memoryPeakBy(detail.todayPeak.session)}`}
              </p>
            )}
            {detail.sleptTodayAmount && <p className="memory-fact">{w.memorySleptToday(detail.sleptTodayAmount)}</p>}
          </section>

          {detail.bestWeek && detail.weekDays.length > 0 && (
            <section aria-labelledby="memory-week">
              <h3 id="memory-week">{w.memoryWeek}</h3>
              <p className="memory-fact">{w.memoryBestWeek(detail.bestWeek.amount, detail.bestWeek.day, detail.bestWeek.time)}</p>
              <ul className="memory-week">
                {detail.weekDays.map((day) => (
                  <li key={`${day.day}-${day.time}`} className="memory-day" data-day={day.day}>
                    <span className="memory-day-label">{w.memoryDayRow(day.day, day.amount)}</span>
                    <span className="memory-bar" aria-hidden="true">
                      <span style={{ width: `${Math.round(Math.max(0, Math.min(1, day.share)) * 100)}%` }} />
                    </span>
                  </li>
                ))}
              </ul>
            </section>
          )}
          {detail.baseline?.rising && (
            <p className="memory-fact memory-rising">
              {w.memoryRising(detail.baseline.days, detail.baseline.firstAmount, detail.baseline.lastAmount)}
            </p>
          )}
        </>
      )}
    </div>,
    document.body,
  );
}
