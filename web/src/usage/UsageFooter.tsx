// The usage-limit footer at the foot of the sidebar: which agent takes work now, how much
// of its limit is left and who stands in; opened, the agents' order and their accounts.
// Every change answers the fresh view, and a background read reaches it as a
// "hub-changed" of the area "agents".
import { useCallback, useEffect, useRef, useState } from "react";
import { subscribe, type HubChange } from "../api/events";
import { inMainWindow } from "../api";
import { useWords, type Words } from "../i18n";
import "../i18n/usageTexts";
import { ACCOUNT_ENGINES, readUsageView, type UsageRow, type UsageView } from "./usageView";
import "./usage.css";
import { LaunchFailure } from "../shell/AgentInstall";

// The footer sits in the frame; the commands' chunk loads on its first call.
function more(name: string, ...args: unknown[]): Promise<unknown> {
  return import("../api/apiMore").then((chunk) => chunk.more[name]!(...args));
}

function statusText(words: Words, status: string): string {
  switch (status) {
    case "open":
      return words.usageOpen;
    case "spent":
      return words.usageSpent;
    case "available":
      return words.usageAvailable;
    case "expired":
      return words.usageExpired;
    default:
      return words.usageUnread;
  }
}

function clock(ms: number): string {
  return new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

function leadLine(words: Words, view: UsageView): string {
  const parts = [view.leadAgent ?? words.usageFooterLabel, statusText(words, view.status)];
  if (view.leftPercent !== null) parts.push(words.usageLeft(view.leftPercent));
  if (view.resetsAtMs !== null) parts.push(words.usageResetsAt(clock(view.resetsAtMs)));
  if (view.standIn) parts.push(words.usageStandIn(view.standIn));
  return parts.join(" · ");
}

export function UsageFooter() {
  const words = useWords();
  const [view, setView] = useState<UsageView | null>(null);
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  const take = useCallback((answer: unknown) => {
    const read = readUsageView(answer);
    if (read && live.current) setView(read);
  }, []);
  const act = useCallback(
    (work: Promise<unknown>, pick: (answer: unknown) => unknown = (a) => a) => {
      setError(null);
      work.then(
        (answer) => take(pick(answer)),
        (err: unknown) => {
          if (live.current) setError(String(err instanceof Error ? err.message : err));
          console.warn(`[usage] ${String(err)}`);
        },
      );
    },
    [take],
  );

  useEffect(() => {
    live.current = true;
    // Outside the main window (the demo) the frame asks the desktop program nothing.
    if (!inMainWindow()) return;
    act(more("usageLimitsFooter", false));
    const off = subscribe("hub-changed", (payload) => {
      const change = payload as unknown as HubChange;
      if (change.areas.includes("agents")) act(more("usageLimitsFooter", false));
    });
    return () => {
      live.current = false;
      void off.then((stop) => stop(), () => undefined);
    };
  }, [act]);

  const move = (row: UsageRow, step: number) => act(more("usageLimitsMovePriority", row.engine, step));
  const titleOf = (engine: string) => ACCOUNT_ENGINES.find(([id]) => id === engine)?.[1] ?? engine;

  return (
    <footer className="usage-footer" data-testid="usage-footer" data-status={view?.status ?? ""}>
      <button
        type="button"
        className="usage-lead"
        aria-expanded={open}
        data-shown={view?.shown ? "true" : "false"}
        onClick={() => setOpen(!open)}
      >
        {view?.shown ? leadLine(words, view) : words.usageFooterLabel}
      </button>
      {open && (
        <div className="usage-panel" role="region" aria-label={words.usageAccountsTitle}>
          {error && <LaunchFailure project="" error={error} className="usage-error" />}
          <ol className="usage-rows">
            {(view?.rows ?? []).map((row, i, rows) => (
              <li key={row.engine} data-engine={row.engine} data-status={row.status}>
                <div className="usage-row-head">
                  <span className="usage-rank">{row.rank}</span>
                  <span className="usage-title">{row.title}</span>
                  {row.subtitle && <span className="usage-subtitle">{row.subtitle}</span>}
                  <span className="usage-status">{statusText(words, row.status)}</span>
                  {row.leftPercent !== null && <span className="usage-left">{words.usageLeft(row.leftPercent)}</span>}
                  <button type="button" aria-label={words.usageMoveUp(row.title)} disabled={i === 0} onClick={() => move(row, -1)}>
                    ▲
                  </button>
                  <button
                    type="button"
                    aria-label={words.usageMoveDown(row.title)}
                    disabled={i === rows.length - 1}
                    onClick={() => move(row, 1)}
                  >
                    ▼
                  </button>
                </div>
                {row.windows.length > 0 && (
                  <ul className="usage-windows">
                    {row.windows.map((w) => (
                      <li key={w.label} data-spent={w.spent ? "true" : "false"}>
                        {w.label}: {words.usageLeft(w.leftPercent)}
                        {w.resetsAtMs !== undefined && ` · ${words.usageResetsAt(clock(w.resetsAtMs))}`}
                      </li>
                    ))}
                  </ul>
                )}
                {row.accounts.length > 0 && (
                  <ul className="usage-accounts">
                    {row.accounts.map((account, j, accounts) => (
                      <li key={account.id} data-account={account.id} data-status={account.status}>
                        <span className="usage-account-label">{account.label}</span>
                        <span className="usage-status">
                          {account.inUse ? words.usageInUse : statusText(words, account.status)}
                        </span>
                        <button
                          type="button"
                          aria-label={words.usageMoveUp(account.label)}
                          disabled={j === 0}
                          onClick={() => act(more("agentAccountMove", row.engine, account.id, -1))}
                        >
                          ▲
                        </button>
                        <button
                          type="button"
                          aria-label={words.usageMoveDown(account.label)}
                          disabled={j === accounts.length - 1}
                          onClick={() => act(more("agentAccountMove", row.engine, account.id, 1))}
                        >
                          ▼
                        </button>
                        {account.id !== "default" && (
                          <button
                            type="button"
                            aria-label={words.usageRemoveAccount(account.label)}
                            onClick={() => act(more("agentAccountRemove", row.engine, account.id))}
                          >
                            ✕
                          </button>
                        )}
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            ))}
          </ol>
          <div className="usage-actions">
            {ACCOUNT_ENGINES.map(([engine]) => (
              <button
                key={engine}
                type="button"
                onClick={() => act(more("agentAccountAdd", engine), (answer) => (answer as { footer?: unknown } | null)?.footer)}
              >
                {words.usageAddAccount(titleOf(engine))}
              </button>
            ))}
            <button type="button" onClick={() => act(more("usageLimitsFooter", true))}>
              {words.usageReadAgain}
            </button>
          </div>
        </div>
      )}
    </footer>
  );
}
