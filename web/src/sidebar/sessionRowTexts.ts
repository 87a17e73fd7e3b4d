// Texts of the sidebar's session rows, their menu and a mission row's tip.
import { L, type TextTable } from "../i18n/pairs";
import { addWords, sayAll } from "../i18n/words";

export const SESSION_ROW_TEXTS = {
  sideResolveTip: L("클릭하면 'AI로 해결'이 있는 페이지가 열립니다.", "Click to open its page with 'Resolve with AI'."),
  sideAsleep: L("잠듦", "Asleep"),
  sideSessionOpen: L("열기", "Open"),
  sideCopyName: L("이름 복사", "Copy name"),
  sideCopyFolderPath: L("폴더 경로 복사", "Copy folder path"),
  sideSendDm: L("DM 보내기", "Send a DM"),
  sideCloseSession: L("%@ 세션 닫기", "Close the session %@"),
} satisfies TextTable;

addWords((_language, look) => sayAll(SESSION_ROW_TEXTS, look));
