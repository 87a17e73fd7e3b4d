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
  tutorialMissionsTitle: L("미션 맡기기", "Delegate missions"),
  tutorialMissionsSummary: L("목표를 적으면 에이전트가 기준을 정하고, 따로 떨어진 곳에서 만들고 확인합니다.", "Describe your goal; an agent sets its criteria, then builds and verifies in isolation."),
  tutorialMissionsStep1: L("새 미션에 필요한 것을 적고 에이전트를 고르세요.", "Enter what you need and pick an agent in New Mission."),
  tutorialMissionsStep2: L("미션 카드의 Completion criteria · Edit로 에이전트의 확인 항목을 살피세요.", "Use Completion criteria · Edit on a mission card to review the agent's checks."),
  tutorialMissionsStep3: L("실행 중이거나 기다리는 미션을 골라 진행을 보고 병합하세요.", "Select any running or waiting mission to inspect progress and merge."),

  tutorialNewMissionTitle: L("새 미션 시작", "Start a new mission"),
  tutorialNewMissionSummary: L("필요한 것을 적고 에이전트와 일정을 골라 미션이나 워크플로를 시작하세요.", "Describe what you need, pick an agent and schedule, and launch a mission or workflow."),
  tutorialNewMissionStep1: L("입력 상자에 할 일을 쓰고 클립이나 끌어 놓기로 파일을 붙이세요.", "Write your task in the input box and attach files with the paperclip or drag and drop."),
  tutorialNewMissionStep2: L("아래 옵션 막대에서 에이전트, 시작 시점, 반복 일정을 고르세요.", "Pick an agent, start timing, and repeat schedule from the option bar below."),
  tutorialNewMissionStep3: L("시작 버튼을 눌러 미션이나 반복 워크플로를 바로 시작하세요.", "Press the start button to launch the mission or repeating workflow right away."),

  tutorialChannelsTitle: L("채널에서 함께 일하기", "Collaborate in channels"),
  tutorialChannelsSummary: L("스레드가 있는 채널로 조율하고 @이름으로 에이전트나 봇을 부르세요.", "Use threaded channels to coordinate and call agents or bots with @name."),
  tutorialChannelsStep1: L("메시지에 @이름을 넣어 에이전트나 봇에게 일을 맡기세요.", "Mention @name in a message to assign work to an agent or bot."),
  tutorialChannelsStep2: L("스레드로 답해 주제마다 깔끔하게 정리하세요.", "Reply in threads to keep each topic organized without clutter."),
  tutorialChannelsStep3: L("중요한 메시지는 한 번에 보드 이슈로 만드세요.", "Turn any important message into a board issue in one click."),

  tutorialPrdTitle: L("PRD로 제품 사양 정하기", "Define product specs in PRD"),
  tutorialPrdSummary: L("제품 요구 사항을 여기 두면 모든 에이전트가 같은 사양으로 만듭니다.", "Keep product requirements here so every agent builds against the same spec."),
  tutorialPrdStep1: L("있는 PRD를 열거나 새 사양 문서를 만드세요.", "Open an existing PRD or create a new specification document."),
  tutorialPrdStep2: L("목표와 예외 상황을 분명히 적어 에이전트가 기준을 따르게 하세요.", "Write clear goals and edge cases so agents follow your standards."),
  tutorialPrdStep3: L("AGENTS.md나 CLAUDE.md를 켜서 모든 에이전트가 이 PRD를 읽게 하세요.", "Turn on AGENTS.md or CLAUDE.md so every agent reads this PRD."),

  tutorialWorkflowsTitle: L("워크플로로 자동화", "Automate with workflows"),
  tutorialWorkflowsSummary: L("셸 명령과 에이전트 단계를 이어 필요할 때나 일정에 따라 실행하세요.", "Chain shell commands and agent steps to run on demand or on a schedule."),
  tutorialWorkflowsStep1: L("목록 맨 위의 + New workflow를 눌러 단계를 차례로 더하세요.", "Click + New workflow at the top of the list and add steps in order."),
  tutorialWorkflowsStep2: L("일정을 정해 자동으로 돌리고, Skip if로 실행을 건너뛰세요.", "Set a Schedule to run it automatically; use Skip if to skip runs."),
  tutorialWorkflowsStep3: L("실행 기록에서 단계 로그를 보고 언제든 다시 실행하세요.", "Check step logs in the run history and rerun whenever needed."),

  tutorialBotsTitle: L("전용 봇 만들기", "Build dedicated bots"),
  tutorialBotsSummary: L("채널, 이슈, 메일을 지켜보다 알아서 움직이는 역할별 봇을 돌리세요.", "Run role-focused bots that watch channels, issues, or mail and act automatically."),
  tutorialBotsStep1: L("봇을 더하고 역할을 정한 뒤 바탕이 될 에이전트를 고르세요.", "Add a bot, define its role, and choose its underlying agent backbone."),
  tutorialBotsStep2: L("감시나 워크플로 트리거를 켜서 새 활동에 반응하게 하세요.", "Enable watches or workflow triggers so the bot reacts to new activity."),
  tutorialBotsStep3: L("채널에서 @봇이름을 부르거나 Run now를 눌러 바로 시험하세요.", "Call @botname in a channel or click Run now to test it immediately."),

  tutorialVaultTitle: L("금고에 키와 계정 보관", "Store keys and accounts in Vault"),
  tutorialVaultSummary: L("환경 변수, API 키, 로그인을 에이전트를 위해 안전하게 보관하세요.", "Keep environment variables, API keys, and logins stored securely for agents."),
  tutorialVaultStep1: L("Add info를 눌러 환경 변수, 로그인, 키 파일을 저장하세요.", "Click Add info to save an environment variable, login, or key file."),
  tutorialVaultStep2: L("에이전트와 워크플로가 쉽게 가리키도록 이름을 분명히 지으세요.", "Use clear names so agents and workflows can reference entries easily."),
  tutorialVaultStep3: L("민감한 값은 필요할 때만 드러내고 키는 한곳에서 바꾸세요.", "Reveal sensitive values only when needed and rotate keys in one place."),

  tutorialMcpTitle: L("MCP 서버로 에이전트 넓히기", "Extend agents with MCP servers"),
  tutorialMcpSummary: L("MCP로 바깥 도구와 서비스를 이어 모든 에이전트가 쓰게 하세요.", "Connect external tools and services via MCP so every agent can use them."),
  tutorialMcpStep1: L("MCP 서버마다 연결 상태와 실패 이유를 확인하세요.", "Check each MCP server's connection status and any failure reason."),
  tutorialMcpStep2: L("맨 위의 Add Server를 쓰고 서버마다 켜거나 끄세요.", "Use Add Server at the top, then toggle each server on or off."),
  tutorialMcpStep3: L("서버가 실패하면 이유를 읽고 로그인하거나 다시 켜 보세요.", "If a server fails, read its reason, then sign in or toggle it again."),

  tutorialArchmapTitle: L("아키텍처 지도 살피기", "Explore Architecture Map"),
  tutorialArchmapSummary: L("프로젝트 폴더와 모듈 의존성을 도표나 표로 한눈에 보세요.", "See project folders and module dependencies at a glance in diagram or table view."),
  tutorialArchmapStep1: L("도표와 표 보기를 오가고 확대 도구로 크기를 맞추세요.", "Switch between Diagram and Table views and use the zoom controls to adjust scale."),
  tutorialArchmapStep2: L("검색, 그룹 필터, Include tests 토글로 지도를 좁히세요.", "Narrow the map with search, group filters, and the Include tests toggle."),
  tutorialArchmapStep3: L("Refresh를 눌러 지도를 새로 하고 노드를 골라 연결을 살피세요.", "Click Refresh to update the map, then select any node to inspect its connections."),

  tutorialFilesTitle: L("파일과 변경", "Files and changes"),
  tutorialFilesSummary: L("오른쪽 창에서 파일을 열어 고치고, 에이전트가 바꾼 것을 줄마다 검토하세요.", "Open files from the right pane, edit them, and review what agents changed line by line."),
  tutorialFilesStep1: L("오른쪽 창의 Files 탭에서 파일을 눌러 여기서 여세요.", "Click a file in the right pane's Files tab to open it here."),
  tutorialFilesStep2: L("Edit에서 고치고 Save를 누른 뒤 Preview에서 결과를 보세요.", "Change it in Edit, press Save, then check the result in Preview."),
  tutorialFilesStep3: L("Changes 탭에서 파일을 골라 바뀐 줄을 보고 Viewed로 표시하세요.", "Pick a file in the Changes tab to see its changed lines, then mark it Viewed."),
} satisfies TextTable;

addWords((_language, look) => sayAll(TUTORIAL_TEXTS, look));
