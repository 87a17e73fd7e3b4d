// Texts of sending marked video frames from a file tab to an agent's session.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const SESSIONS_TEXTS = {
  markFrames: L("프레임 표시", "Mark frames"),
  framesSentTo: L("%@에 보냈습니다.", "Sent to %@."),
  noAgentConversation: L("이 폴더에 열린 에이전트 대화가 없습니다.", "No agent conversation is open in this folder."),
} satisfies TextTable;

addWords((_language, look) => sayAll(SESSIONS_TEXTS, look));
