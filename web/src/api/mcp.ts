// The MCP servers page's commands, with the shapes they answer.
import { invokeCommand } from "./framework";

export interface BuiltInServer {
  name: string;
  mode: "perSession" | "shared" | "off" | string;
}

export interface RegistryServer {
  name: string;
  command: string;
  args: string[];
  env: Record<string, string>;
  url: string;
  headers: Record<string, string>;
  start: string;
  enabled: boolean;
  isRemote: boolean;
  isShared: boolean;
  summary: string;
}

export interface HubServer {
  name: string;
  transport: string;
  enabled: boolean;
  sessionMode: string;
  summary: string;
  autoUpdate: boolean;
}

export interface HubState {
  enabled: boolean;
  installed: boolean;
  npxAvailable: boolean;
  daemonRunning: boolean;
  configPath: string;
  commandSummary: string;
  subMcps: HubServer[];
}

export interface McpServersPage {
  builtIn: BuiltInServer[];
  servers: RegistryServer[];
  hub: HubState;
}

/** Everything the MCP servers page shows. */
export function mcpServersPage(): Promise<McpServersPage> {
  return invokeCommand("mcp_servers_page", {}) as Promise<McpServersPage>;
}

/** Adds a server from the page's form; answers the refreshed page or the refusal's sentence. */
export function mcpServerAdd(name: string, target: string, extra: string, start: string): Promise<McpServersPage> {
  return invokeCommand("mcp_server_add", { name, target, extra, start }) as Promise<McpServersPage>;
}

export function mcpServerToggle(name: string, enabled: boolean): Promise<McpServersPage> {
  return invokeCommand("mcp_server_toggle", { name, enabled }) as Promise<McpServersPage>;
}

export function mcpServerRemove(name: string): Promise<McpServersPage> {
  return invokeCommand("mcp_server_remove", { name }) as Promise<McpServersPage>;
}

/** Turns the MCP hub on or off for the sessions that start next; answers the refreshed page. */
export function mcpHubToggle(enabled: boolean): Promise<McpServersPage> {
  return invokeCommand("mcp_hub_toggle", { enabled }) as Promise<McpServersPage>;
}

export type McpServerState =
  | { state: "connected"; server: string }
  | { state: "failed"; reason: string }
  | { state: "needsLogin"; metadata: string | null };

/** Whether a registered server answers. */
export function mcpServerCheck(name: string): Promise<McpServerState> {
  return invokeCommand("mcp_server_check", { name }) as Promise<McpServerState>;
}
