// Texts of the MCP servers page; they join every words object when the page first loads.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const MCP_TEXTS = {
  mcpPageTitle: L("MCP 서버", "MCP servers"),
  mcpPageLoading: L("MCP 서버를 읽는 중…", "Reading the MCP servers…"),
  mcpPageFailed: L("MCP 서버 목록을 읽지 못했습니다. (%@)", "The MCP servers could not be read. (%@)"),
  mcpBuiltIn: L("기본 서버", "Built-in servers"),
  mcpModePerSession: L("세션마다", "Per session"),
  mcpModeShared: L("공유", "Shared"),
  mcpModeOff: L("꺼짐", "Off"),
  mcpRegistry: L("추가한 서버", "Added servers"),
  mcpRegistryEmpty: L("추가한 MCP 서버가 없습니다.", "No MCP servers added yet."),
  mcpKindLocal: L("로컬 프로그램", "Local program"),
  mcpKindRemote: L("원격", "Remote"),
  mcpKindShared: L("공유 프로세스", "Shared process"),
  mcpOn: L("켜짐", "On"),
  mcpOff: L("꺼짐", "Off"),
  mcpHub: L("MCP 허브", "MCP hub"),
  mcpHubOn: L("에이전트가 허브를 통해 서버를 받습니다", "Agents get their servers through the hub"),
  mcpHubOff: L("허브를 쓰지 않습니다", "The hub is not used"),
  mcpHubInstalled: L("설치됨", "Installed"),
  mcpHubNotInstalled: L("설치되지 않음", "Not installed"),
  mcpHubNpx: L("npx로 실행할 수 있음", "Can run through npx"),
  mcpHubRunning: L("실행 중", "Running"),
  mcpHubStopped: L("실행 중이 아님", "Not running"),
  mcpHubCommand: L("명령", "Command"),
  mcpHubConfig: L("설정 파일", "Config file"),
  mcpHubServers: L("허브의 서버", "Servers in the hub"),
  mcpHubServersEmpty: L("허브에 서버가 없습니다.", "The hub has no servers."),
  mcpAutoUpdate: L("자동 업데이트", "Auto update"),
  mcpRefresh: L("새로 고침", "Refresh"),
} satisfies TextTable;

addWords((_language, look) => sayAll(MCP_TEXTS, look));
