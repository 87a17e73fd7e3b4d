// The MCP servers page: the servers every agent session gets, the ones the user added
// and the unified MCP hub with the servers it runs.
import { useCallback, useEffect, useState } from "react";
import {
  mcpHubToggle,
  mcpServerAdd,
  mcpServerCheck,
  mcpServerRemove,
  mcpServerToggle,
  mcpServersPage,
  type McpServersPage,
  type McpServerState,
  type RegistryServer,
} from "../api/mcp";
import { useWords, type Words } from "../i18n";
import "../i18n/mcpTexts";
import "./mcp.css";

function modeText(words: Words, mode: string): string {
  if (mode === "perSession") return words.mcpModePerSession;
  if (mode === "shared") return words.mcpModeShared;
  return words.mcpModeOff;
}

function kindText(words: Words, server: RegistryServer): string {
  if (server.isShared) return words.mcpKindShared;
  if (server.isRemote) return words.mcpKindRemote;
  return words.mcpKindLocal;
}

function stateText(words: Words, state: McpServerState | "checking"): string {
  if (state === "checking") return words.mcpChecking;
  if (state.state === "connected") return words.mcpConnected(state.server);
  if (state.state === "failed") return words.mcpCheckFailed(state.reason);
  return words.mcpNeedsLogin;
}

export function McpServers() {
  const words = useWords();
  const [page, setPage] = useState<McpServersPage | null>(null);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(() => {
    mcpServersPage().then(
      (answer) => {
        setPage(answer);
        setError(null);
      },
      (failure) => setError(String(failure)),
    );
  }, []);
  useEffect(load, [load]);
  const [form, setForm] = useState({ name: "", target: "", extra: "", start: "" });
  const [checks, setChecks] = useState<Record<string, McpServerState | "checking">>({});

  // Every change answers with the whole page; a refusal is its sentence.
  const change = (work: Promise<McpServersPage>, after?: () => void) =>
    work.then(
      (answer) => {
        setPage(answer);
        setError(null);
        after?.();
      },
      (failure) => setError(String(failure)),
    );
  const check = (name: string) => {
    setChecks((c) => ({ ...c, [name]: "checking" }));
    mcpServerCheck(name).then(
      (state) => setChecks((c) => ({ ...c, [name]: state })),
      (failure) => setChecks((c) => ({ ...c, [name]: { state: "failed", reason: String(failure) } })),
    );
  };
  const field = (key: keyof typeof form) => ({
    value: form[key],
    onChange: (e: { target: { value: string } }) => setForm((f) => ({ ...f, [key]: e.target.value })),
  });

  if (error && !page) {
    return (
      <div className="mcp-page" data-testid="mcp-page">
        <p role="alert">{words.mcpPageFailed(error)}</p>
      </div>
    );
  }
  if (!page) return <div className="mcp-page mcp-loading" data-testid="mcp-page">{words.mcpPageLoading}</div>;
  const hub = page.hub;
  return (
    <div className="mcp-page" data-testid="mcp-page">
      <header className="mcp-head">
        <h1>{words.mcpPageTitle}</h1>
        <button type="button" onClick={load}>{words.mcpRefresh}</button>
      </header>
      {error ? <p role="alert" className="mcp-error">{error}</p> : null}

      <section aria-label={words.mcpBuiltIn}>
        <h2>{words.mcpBuiltIn}</h2>
        <ul className="mcp-list" data-tutorial="mcp.1">
          {page.builtIn.map((b) => (
            <li key={b.name} className="mcp-row" data-server={b.name}>
              <span className="mcp-name">{b.name}</span>
              <span className={`mcp-badge mcp-mode-${b.mode}`}>{modeText(words, b.mode)}</span>
            </li>
          ))}
        </ul>
      </section>

      <section aria-label={words.mcpRegistry}>
        <h2>{words.mcpRegistry}</h2>
        {page.servers.length === 0 ? (
          <p className="mcp-empty">{words.mcpRegistryEmpty}</p>
        ) : (
          <ul className="mcp-list">
            {page.servers.map((s) => (
              <li key={s.name} className={`mcp-row${s.enabled ? "" : " mcp-disabled"}`} data-server={s.name}>
                <span className="mcp-name">{s.name}</span>
                <span className="mcp-badge">{kindText(words, s)}</span>
                <span className="mcp-summary" title={s.summary}>{s.summary}</span>
                <button
                  type="button"
                  className={`mcp-badge ${s.enabled ? "mcp-on" : "mcp-off"}`}
                  aria-label={s.enabled ? words.mcpTurnOff(s.name) : words.mcpTurnOn(s.name)}
                  onClick={() => change(mcpServerToggle(s.name, !s.enabled))}
                >
                  {s.enabled ? words.mcpOn : words.mcpOff}
                </button>
                <span className="mcp-actions">
                  <button type="button" onClick={() => check(s.name)}>{words.mcpCheck}</button>
                  <button type="button" onClick={() => change(mcpServerRemove(s.name))}>{words.mcpRemove}</button>
                </span>
                {checks[s.name] ? (
                  <span role="status" className="mcp-check">{stateText(words, checks[s.name])}</span>
                ) : null}
              </li>
            ))}
          </ul>
        )}
        <form
          className="mcp-add"
          aria-label={words.mcpAddTitle}
          onSubmit={(e) => {
            e.preventDefault();
            change(mcpServerAdd(form.name, form.target, form.extra, form.start), () =>
              setForm({ name: "", target: "", extra: "", start: "" }),
            );
          }}
        >
          <h3>{words.mcpAddTitle}</h3>
          <label>{words.mcpAddName}<input name="name" {...field("name")} /></label>
          <label>{words.mcpAddTarget}<input name="target" {...field("target")} /></label>
          <label>{words.mcpAddExtra}<textarea name="extra" rows={2} {...field("extra")} /></label>
          <label>{words.mcpAddStart}<input name="start" {...field("start")} /></label>
          <button type="submit">{words.mcpAdd}</button>
        </form>
      </section>

      <section aria-label={words.mcpHub}>
        <div className="mcp-hub-switch">
          <h2>{words.mcpHub}</h2>
          <button
            type="button"
            role="switch"
            aria-checked={hub.enabled}
            aria-label={words.mcpHub}
            className={`mcp-badge ${hub.enabled ? "mcp-on" : "mcp-off"}`}
            title={hub.enabled ? words.mcpHubTurnOff : words.mcpHubTurnOn}
            onClick={() => change(mcpHubToggle(!hub.enabled))}
          >
            {hub.enabled ? words.mcpOn : words.mcpOff}
          </button>
        </div>
        <p className="mcp-hub-state">{hub.enabled ? words.mcpHubOn : words.mcpHubOff}</p>
        <dl className="mcp-hub-facts">
          <dt>{words.mcpHubInstalled}</dt>
          <dd>
            {hub.installed ? words.mcpHubInstalled : words.mcpHubNotInstalled}
            {!hub.installed && hub.npxAvailable ? ` · ${words.mcpHubNpx}` : ""}
          </dd>
          <dt>{words.mcpHubRunning}</dt>
          <dd>{hub.daemonRunning ? words.mcpHubRunning : words.mcpHubStopped}</dd>
          {hub.commandSummary ? (
            <>
              <dt>{words.mcpHubCommand}</dt>
              <dd><code>{hub.commandSummary}</code></dd>
            </>
          ) : null}
          <dt>{words.mcpHubConfig}</dt>
          <dd><code>{hub.configPath}</code></dd>
        </dl>
        <h3>{words.mcpHubServers}</h3>
        {hub.subMcps.length === 0 ? (
          <p className="mcp-empty">{words.mcpHubServersEmpty}</p>
        ) : (
          <ul className="mcp-list">
            {hub.subMcps.map((h) => (
              <li key={h.name} className={`mcp-row${h.enabled ? "" : " mcp-disabled"}`} data-server={h.name}>
                <span className="mcp-name">{h.name}</span>
                <span className="mcp-badge">{h.transport}</span>
                <span className="mcp-summary" title={h.summary}>{h.summary}</span>
                <span className="mcp-badge">{modeText(words, h.sessionMode === "shared" ? "shared" : "perSession")}</span>
                {h.autoUpdate ? <span className="mcp-badge">{words.mcpAutoUpdate}</span> : null}
                <span className={`mcp-badge ${h.enabled ? "mcp-on" : "mcp-off"}`}>{h.enabled ? words.mcpOn : words.mcpOff}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
