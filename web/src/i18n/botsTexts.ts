// Texts of the Bots page; they join every words object when the page first loads.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const BOTS_TEXTS = {
  botsTitle: L("봇", "Bots"),
  botsLead: L(
    "봇은 한 가지 역할에 집중하는 팀원입니다. Claude나 Codex 같은 에이전트 위에서 일하며, 그 바탕 에이전트는 언제든 바꿀 수 있습니다. 채널에서 @이름으로 부르세요.",
    "A bot is a teammate focused on one role. It runs on an agent such as Claude or Codex, and that backbone can be swapped anytime. Call it with @name in a channel.",
  ),
  botsAutonomousWatch: L("자율 감시", "Autonomous watch"),
  botsFilterAll: L("전체", "All"),
  botsFilterWatching: L("감시 중", "Watching"),
  botsFilterWorkflow: L("워크플로 트리거", "Workflow trigger"),
  botsFilterNamed: L("호출 시에만", "Named only"),
  botsNoneYet: L(
    "아직 봇이 없습니다. 역할 하나와 바탕 에이전트를 골라 첫 봇을 만드세요.",
    "No bots yet. Pick one role and a backbone agent to make your first.",
  ),
  botsNoneInFilter: L("이 필터에 맞는 봇이 없습니다.", "No bots match this filter."),
  botRunsOn: L("%@ 위에서 동작", "Runs on %@"),
  botRunsOnTip: L(
    "이 봇이 함께 일하는 에이전트입니다. 바꿔도 봇의 이름과 역할은 그대로입니다.",
    "The agent this bot works with. Swap it and the bot keeps its name and role.",
  ),
  botShared: L("공유됨", "Shared"),
  botMuted: L("알림 꺼짐", "Alerts muted"),
  botActsOnItsOwn: L("%@ 스스로 행동", "%@ acts on its own"),
  botAutonomousTip: L(
    "켜면: 이름이 불리지 않아도 스스로 판단해 행동합니다.",
    "On: it acts on its own judgment without being named.",
  ),
  botAskPlaceholder: L("@%@에게 부탁할 일…", "Ask @%@ to…"),
  botAsk: L("부탁", "Ask"),
  botSending: L("보내는 중…", "Sending…"),
  botSentTo: L("#general에서 @%@에게 보냈습니다", "Sent to @%@ in #general"),
  botDelete: L("삭제", "Delete"),
  botRemoveConfirm: L("삭제할까요?", "Remove?"),
  botLastRequest: L("마지막 요청 %@", "Last request %@"),
  botNoRequests: L("아직 요청이 없습니다", "No requests yet"),
  botStateWorking: L("진행 중", "In progress"),
  botStateMerged: L("병합됨", "Merged"),
  botStateBlocked: L("병합 안 됨", "Not merged"),
  botStateStuck: L("중지됨", "Stopped"),
  botStateGone: L("삭제됨", "Removed"),
  botStopSharing: L("%@와(과) 공유 중지", "Stop sharing with %@"),
  botYesStopSharing: L("예, 공유 중지", "Yes, stop sharing"),
  botCancel: L("취소", "Cancel"),
  botRunNow: L("지금 실행", "Run now"),
  botHeld: L("다른 앱이 이 프로젝트의 봇을 감시하고 있습니다.", "Another app watches this project's bots."),
  botRan: L("실행함: %@", "Ran: %@"),
  botQuiet: L("조용함", "quiet"),
  busTitle: L("이벤트 버스", "Event Bus"),
  busFilter: L("토픽 필터 (예: deploy.*)", "Filter topic (e.g. deploy.*)"),
  busFilterLabel: L("토픽으로 이벤트 거르기", "Filter events by topic"),
  busNone: L("아직 프로젝트 이벤트가 없습니다.", "No project events yet."),
  busTopic: L("토픽 (예: deploy.failed)", "Topic (e.g. deploy.failed)"),
  busMessage: L("무슨 일이 있었는지 한 줄로", "What happened, in a line"),
  busRef: L("참조 (선택)", "Ref (optional)"),
  busEmit: L("발행", "Emit"),
  busPublished: L("이벤트 #%1$@ (%2$@) 발행됨", "Published event #%1$@ (%2$@)"),
} satisfies TextTable;

addWords((_language, look) => sayAll(BOTS_TEXTS, look));
