// Texts of the quick guides: the card's own words and each guide's title, summary and
// three steps.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const TUTORIAL_TEXTS = {
  tutorialBadge: L("빠른 가이드", "Quick guide"),
  tutorialGotIt: L("알겠어요", "Got it"),
  tutorialSteps: L("단계", "Steps"),
  tutorialShowMe: L("보여 주기", "Show me"),
  tutorialNext: L("다음", "Next"),
  tutorialBack: L("이전", "Back"),
  tutorialFinish: L("마치기", "Finish"),
  tutorialOffScreen: L("그 컨트롤은 지금 화면에 없습니다.", "That control is not on screen right now."),
  tutorialActionNewMission: L("새 미션 열기", "Open new mission"),
  tutorialActionNewSession: L("에이전트 시작", "Start agent"),
  tutorialActionNewChannel: L("채널 만들기", "Create channel"),
  tutorialReplayCurrent: L("이 화면의 튜토리얼 다시 보기", "Replay this screen's tutorial"),
  tutorialResetAll: L("모든 기능 튜토리얼 초기화", "Reset all feature tutorials"),

  tutorialBoardTitle: L("이슈 보드 기본", "Issue Board basics"),
  tutorialBoardSummary: L("프로젝트 이슈를 할 일부터 완료까지 추적하고 열 사이로 옮기세요.", "Track project issues from to-do to done and move them across columns."),
  tutorialBoardStep1: L("할 일 맨 위의 점선 + New issue 카드를 눌러 작업을 추가하세요.", "Click the dashed + New issue card at the top of To do to add a task."),
  tutorialBoardStep2: L("카드를 열 사이로 끌어 할 일부터 완료까지 상태를 바꾸세요.", "Drag cards between columns to update status from to-do to done."),
  tutorialBoardStep3: L("이슈를 열어 자세히 보거나 거기서 에이전트 미션을 시작하세요.", "Open an issue to view details or launch an agent mission from it."),

  tutorialSessionsTitle: L("에이전트 터미널 세션", "Agent terminal sessions"),
  tutorialSessionsSummary: L("Claude, Codex, Antigravity 같은 에이전트와 바로 대화하고 지난 실행을 이어 가세요.", "Chat directly with agents like Claude, Codex, or Antigravity and resume past runs."),
  tutorialSessionsStep1: L("탭 막대의 + 옆 새 탭 버튼으로 터미널이나 에이전트 세션을 여세요.", "Use the New tab button next to + in the tab bar to open a terminal or agent session."),
  tutorialSessionsStep2: L("터미널에서 바로 후속 지시를 보내거나 권한 요청에 답하세요.", "Send follow-up instructions or answer permission prompts right in the terminal."),
  tutorialSessionsStep3: L("기록에서 지난 세션을 골라 새 탭에서 이어 가세요.", "Pick any past session from History to continue it in a new tab."),

  tutorialDocsTitle: L("프로젝트 문서 정리", "Organize project docs"),
  tutorialDocsSummary: L("에이전트가 읽고 고칠 수 있는 사양, 메모, 보고서를 Markdown으로 쓰세요.", "Write specs, notes, and reports in Markdown that agents can read and update."),
  tutorialDocsStep1: L("문서를 만들어 메모, 계획, 보고서를 Markdown으로 남기세요.", "Create a document to capture notes, plans, or reports in Markdown."),
  tutorialDocsStep2: L("문서 안의 이슈, 문서, 미션 참조를 누르면 바로 그곳으로 갑니다.", "Click issue, doc, or mission references in a doc to jump straight there."),
  tutorialDocsStep3: L("문서를 빠르게 찾거나 에이전트에게 맡겨 초안을 쓰고 다듬으세요.", "Search docs quickly, or use Ask agent to work to draft or refine them."),

  tutorialMailTitle: L("메일 연결과 답장", "Connect and reply in Mail"),
  tutorialMailSummary: L("받은 메일을 읽고, 에이전트와 답장 초안을 쓰고, 스레드를 이슈나 CRM에 연결하세요.", "Read incoming mail, draft replies with agents, and link threads to issues or CRM."),
  tutorialMailStep1: L("메일 계정을 연결해 Brindlemor 안에서 받은편지함을 읽으세요.", "Connect a mail account to read your inbox inside Brindlemor."),
  tutorialMailStep2: L("메시지를 골라 읽고, 첨부 파일을 살피거나 답장을 쓰세요.", "Select a message to read, inspect attachments, or compose a reply."),
  tutorialMailStep3: L("메일을 프로젝트 이슈로 만들거나 나중에 알림을 설정하세요.", "Turn mail into a project issue, or set Remind me to follow up later."),

  tutorialHqTitle: L("총사령부에 명령하기", "Give orders to the Zoderiz UD"),
  tutorialHqSummary: L("명령 하나면 총사령부가 HQ와 프로젝트에 나누고, 당신이 필요한 것만 여기 모읍니다.", "Give one order and the Zoderiz UD splits it across its HQs and projects, gathering here only what needs you."),
  tutorialHqStep1: L("무엇을 정복할까요?에 할 일을 쓰고 명령을 누르세요.", "Write the work in What shall we conquer? and press Order."),
  tutorialHqStep2: L("명령은 맞는 HQ와 프로젝트로 가고, 그 경로가 아래에 보입니다.", "The order goes to the right HQs and projects; its route shows under it."),
  tutorialHqStep3: L("에이전트의 질문에 답을 고르고 모두 보내기를 눌러 한 번에 보내세요.", "Pick answers to agents' questions and press Send all to send them at once."),
} satisfies TextTable;

addWords((_language, look) => sayAll(TUTORIAL_TEXTS, look));
