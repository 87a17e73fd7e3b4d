// Texts of a project's missions page and sessions page; they join every words object when
// either page first loads.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const MISSION_LIST_TEXTS = {
  mlCriteria: L("기준 %1$@/%2$@ 통과", "Criteria %1$@/%2$@ passed"),
  mlOpenSession: L("세션 열기", "Open session"),
  mlOpenWorktree: L("워크트리 열기", "Open worktree"),
  mlOpenIssue: L("이슈 열기", "Open issue"),
  mlOpenDoc: L("문서 열기", "Open document"),
  sesStart: L("시작", "Start"),
  sesStarting: L("시작하는 중…", "Starting…"),
  sesNone: L(
    "아직 세션이 없습니다. Brindlemor에서 에이전트를 시작하면 여기에 표시됩니다.",
    "No sessions yet. Start an agent in Brindlemor and it shows here.",
  ),
  sesAgentMenu: L("에이전트", "Agent"),
  sesList: L("세션", "Sessions"),
  sesNoKeptScreen: L("잠들 때 남긴 화면이 없습니다.", "No screen was kept when it fell asleep."),
  sesAsleepDesktop: L(
    "이 세션은 잠들어 있습니다. 클릭하거나 Enter를 누르면 깨어나 대화를 이어 갑니다.",
    "This session is asleep. Click it or press Enter to wake it and pick up its conversation.",
  ),
  sesAsleepAgent: L(
    "이 에이전트는 잠들어 있습니다. 채널에서 @%@을(를) 부르면 대화를 이어 갑니다.",
    "This agent is asleep. Mention @%@ in a channel to pick up its conversation.",
  ),
  sesWake: L("깨우기", "Wake"),
  sesWorking: L("작업 중", "Working"),
  sesRoutineTabs: L(
    "에이전트가 여는 브라우저 탭이 여기에 표시됩니다. 루틴 실행이 끝나면 탭과 함께 닫힙니다.",
    "Browser tabs its agent opens show here. It closes with them when the routine's run ends.",
  ),
  sesRunTabs: L(
    "에이전트가 여는 브라우저 탭이 여기에 표시됩니다. 탭 없이 실행이 끝날 때, 다음 실행 때, 또는 앱을 다시 시작할 때 닫힙니다.",
    "Browser tabs its agent opens show here. It closes when the run ends without a tab, at the next run, or when the app restarts.",
  ),
  sesWaking: L("깨우는 중…", "Waking…"),
  sesPast: L("지난 대화", "Past conversations"),
  sesPastSearch: L("지난 대화 검색", "Search past conversations"),
  sesPastNone: L("이 프로젝트의 지난 대화가 없습니다.", "No past conversations of this project."),
  sesPastShown: L("%2$@개 중 %1$@개 표시", "%1$@ of %2$@ shown"),
  sesPastAsleep: L("잠든 세션", "asleep"),
  sesPastOpen: L("열린 세션", "open"),
  sesResume: L("이어 가기", "Resume"),
  sesResuming: L("이어 가는 중…", "Resuming…"),
  subWorking: L("작업 중", "Working"),
  subAsking: L("확인 필요", "Needs you"),
  subDone: L("완료", "Done"),
  subStopped: L("중지됨", "Stopped"),
  subRunning: L("%@개 실행 중", "%@ running"),
  subList: L("하위 에이전트", "Subagents"),
  subClearFinished: L("끝난 항목 지우기", "Clear finished"),
  subStopAll: L("모두 중지", "Stop all"),
  subCommand: L("명령", "Command"),
  subCopy: L("복사", "Copy"),
  subCopied: L("복사됨", "Copied"),
  subClose: L("닫기", "Close"),
} satisfies TextTable;

addWords((_language, look) => sayAll(MISSION_LIST_TEXTS, look));
