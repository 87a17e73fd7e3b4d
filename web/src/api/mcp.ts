// The MCP servers page's command, with the shape it answers.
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
