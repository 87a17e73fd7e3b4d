// Texts of the global search palette; they join every words object when the palette first loads.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const SEARCH_TEXTS = {
  searchLabel: L("전체 검색", "Search everything"),
  searchPlaceholder: L("이슈, 문서, 일정 검색…", "Search issues, documents, events…"),
  searchSearching: L("검색 중…", "Searching…"),
  searchNothing: L("일치하는 기록이 없습니다.", "No matching records."),
  searchPage: L("페이지", "Page"),
  searchKindIssue: L("이슈", "Issue"),
  searchKindDoc: L("문서", "Doc"),
  searchKindChannel: L("채널", "Channel"),
  searchKindMission: L("작업", "Mission"),
  searchKindWorkflow: L("워크플로우", "Workflow"),
  searchKindBot: L("봇", "Bot"),
  searchKindEvent: L("캘린더", "Calendar"),
  searchKindCrm: L("CRM", "CRM"),
  searchKindMail: L("메일", "Mail"),
  searchNoBots: L("봇이 없습니다", "No bots"),
  searchOrder: L("총사령부에 명령: %@", "Order the Zoderiz UD: %@"),
  searchOrderKeys: L("⌘↩", "⌘↩"),
  searchThinking: L("생각 중", "Thinking"),
  searchOrderFailed: L("명령을 전달하지 못했습니다: %@", "The order could not be given: %@"),
} satisfies TextTable;

addWords((_language, look) => sayAll(SEARCH_TEXTS, look));
