// Texts of the headquarters screen; they join every words object when the screen first loads.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const HQ_TEXTS = {
  hqChat: L("명령", "Orders"),
  hqAsk: L("총사령부에 명령하기", "Give the Zoderiz UD an order"),
  hqSend: L("보내기", "Send"),
  hqOlder: L("이전 명령 보기", "Show older orders"),
  hqNoOrders: L("아직 명령이 없습니다. 총사령부에 할 일을 말해 보세요.", "No orders yet. Tell the Zoderiz UD what to do."),
  hqThinking: L("생각 중", "Thinking"),
  hqRunRunning: L("실행 중…", "Running…"),
  hqRunFailed: L("실행이 실패했습니다", "The run failed"),
  hqHeld: L("엔진이 판단할 수 있을 때까지 보류됨", "Held until an engine can decide it"),
  hqRules: L("규칙으로 처리함", "Handled by the rules"),
  hqMission: L("작업 #%@", "mission #%@"),
  hqYou: L("나", "You"),
  hqPictures: L("사진 %@장", "%@ picture(s)"),
  hqOverview: L("사령부", "Headquarters"),
  hqNoProjects: L("아직 프로젝트가 없습니다", "No projects yet"),
  hqCounts: L("진행 %@ · 대기 %@ · 막힘 %@", "%@ running · %@ waiting · %@ blocked"),
  hqMemory: L("기억하는 것", "What it remembers"),
  hqNoMemory: L("아직 기억하는 것이 없습니다", "Nothing remembered yet"),
  hqSchedule: L("매일 워크플로우", "Daily workflows"),
  hqScheduleLine: L("매일 %@개, 시간 고정 %@개", "%@ daily, %@ pinned"),
  hqBalanced: L("하루에 고르게 퍼져 있습니다", "Spread over the day"),
  hqCrowded: L("몇몇이 너무 가까운 시간에 시작합니다", "Some start too close together"),
  hqLastSpread: L("마지막 정리: %@, %@개 옮김", "Last spread: %@, %@ moved"),
  hqChatModel: L("대화 모델", "Chat model"),
  hqDefaultModel: L("기본값", "Default"),
  hqAgent: L("온톨로지 에이전트", "Ontology agent"),
  hqAgentOn: L("켜짐", "On"),
  hqAgentOff: L("꺼짐", "Off"),
  hqAgentMissing: L("설치되지 않음", "Not installed"),
  hqPending: L("답을 기다림: %@", "Waiting for your answer: %@"),
  hqMore: L("전체 %@개 중 일부", "Some of %@"),
} satisfies TextTable;

addWords((_language, look) => sayAll(HQ_TEXTS, look));
