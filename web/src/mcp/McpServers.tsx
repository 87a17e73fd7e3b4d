// The MCP servers page: the servers every agent session gets, the ones the user added
// and the unified MCP hub with the servers it runs.
import { useCallback, useEffect, useState } from "react";
import { mcpServersPage, type McpServersPage, type RegistryServer } from "../api/mcp";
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
                <span className={`mcp-badge ${s.enabled ? "mcp-on" : "mcp-off"}`}>{s.enabled ? words.mcpOn : words.mcpOff}</span>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section aria-label={words.mcpHub}>
        <h2>{words.mcpHub}</h2>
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
