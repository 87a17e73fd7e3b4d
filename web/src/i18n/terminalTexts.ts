// Texts of the session terminal view.
import { L, type TextTable } from "./pairs";
import { TEXTS } from "./texts";
import { addWords, sayAll } from "./words";

export const TERMINAL_TEXTS = {
  terminalNoReplyYet: L("에이전트가 아직 답하지 않았습니다.", "The agent has not replied yet."),
  terminalLost: L(
    "이 세션의 터미널 연결이 끊겼습니다. 다른 창이 가져갔을 수 있습니다.",
    "This session's terminal was disconnected. Another window may have taken it.",
  ),
  terminalReconnect: L("다시 연결", "Reconnect"),
  terminalEnded: L("프로세스가 끝났습니다 (%@).", "The process ended (%@)."),
  terminalExitCode: L("종료 코드 %@", "exit code %@"),
  terminalBlankTitle: L("아직 화면에 아무것도 없습니다", "Nothing on this screen yet"),
  terminalBlankNoNote: L("아직 기록된 진행 상황이 없습니다.", "No progress was noted yet."),
  terminalBlankStuck: L(
    "%@분째 출력이 없어 멈춘 것 같습니다. 작업 세션은 자동으로 새 세션에 넘겨집니다.",
    "No output for %@ min: it looks stuck. A mission session is handed to a fresh one automatically.",
  ),
  terminalBlankWaiting: L("출력을 기다리는 중입니다.", "Waiting for output."),
  terminalSleep: L("세션 재우기", "Sleep session"),
  terminalSleepTip: L(
    "화면은 그대로 두고 에이전트를 멈춰 메모리를 비웁니다. 화면을 클릭하면 깨어나 멈춘 곳부터 이어 갑니다.",
    "Keeps the screen and stops the agent to free memory. Click the screen to wake it and pick up where it left off.",
  ),
  terminalClipFailed: L("클립을 열지 못했습니다: %@", "The clip could not be opened: %@"),
  markupTitle: L("동영상 프레임 표시", "Mark up video frames"),
  markupPen: L("펜", "Pen"),
  markupBox: L("상자", "Box"),
  markupPin: L("핀", "Pin"),
  markupUndo: L("실행 취소", "Undo"),
  markupAttach: L("첨부", "Attach"),
  markupKeys: L("←→ 1초 · Shift 0.1초 · Page 10초 · Space 재생", "←→ 1 s · Shift 0.1 s · Page 10 s · Space to play"),
  markupPinNote: L("핀 #%@ 메모…", "Note for pin #%@…"),
} satisfies TextTable;

addWords((_language, look) => ({ ...sayAll(TERMINAL_TEXTS, look), terminalDrop: look(TEXTS.newIssueDrop) }));
