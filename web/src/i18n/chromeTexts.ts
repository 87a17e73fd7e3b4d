// Texts of the agent browser panel; they join every words object when it first loads.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const CHROME_TEXTS = {
  chromeScreen: L("에이전트의 Chrome 화면", "Agent's Chrome screen"),
  chromeIdle: L("에이전트가 Chrome을 열면 여기에 실시간으로 보입니다.", "When an agent opens Chrome, it shows here live."),
  chromeStream: L("조작할 수 있는 Chrome 화면", "Interactive Chrome stream"),
  chromeLoading: L("화면을 불러오는 중…", "Loading the screen…"),
  chromeYourTurn: L("내 차례", "Your turn"),
  chromeOpenInChrome: L("Chrome에서 열기", "Open in Chrome"),
  chromeCloseWindow: L("창 닫기", "Close window"),
  chromeDone: L("완료", "Done"),
  chromeShare: L("가상 디스플레이 화면 공유", "Virtual display screen share"),
  chromeWayland: L(
    "Dezuraz Eve는 아직 Wayland에서 동작하지 않습니다. X11 세션으로 로그인하면 쓸 수 있습니다.",
    "Dezuraz Eve does not work on Wayland yet. Sign in to an X11 session to use it.",
  ),
  chromeNeeded: L("Google Chrome이 필요합니다.", "Google Chrome is needed."),
  chromeDownload: L("Google Chrome 내려받기", "Download Google Chrome"),
} satisfies TextTable;

addWords((_language, look) => sayAll(CHROME_TEXTS, look));
