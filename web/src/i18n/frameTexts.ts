// Texts of the window frame: its columns, drawers, window buttons and notices.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const FRAME_TEXTS = {
  windowMinimize: L("최소화", "Minimize"),
  windowMaximize: L("최대화", "Maximize"),
  windowRestore: L("이전 크기로 복원", "Restore down"),
  showSidebar: L("사이드바 보기", "Show sidebar"),
  showRightPanel: L("오른쪽 패널 보기", "Show right panel"),
  closeDrawer: L("서랍 닫기", "Close drawer"),
  deepLinkRefused: L("딥 링크가 거부되었습니다", "Deep link refused"),
  centerTryAgain: L("다시 시도", "Try again"),
  openingSession: L("세션을 여는 중…", "Opening the session…"),
  centerTabs: L("열린 탭", "Open tabs"),
  sidebarSettings: L("사이드바 설정", "Sidebar settings"),
  look_system: L("시스템 설정 따르기", "Match the system"),
  look_light: L("밝게", "Light"),
  look_dark: L("어둡게", "Dark"),
} satisfies TextTable;

addWords((_language, look) => sayAll(FRAME_TEXTS, look));
