// Texts of the first-run dialog, its sandbox demo and the tour; they join every words
// object when the onboarding screen loads.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const ONBOARDING_TEXTS = {
  obTitle: L("Brindlemor 시작하기", "Get started with Brindlemor"),
  obLeadFound: L(
    "가져올 프로젝트를 고르세요. 대화는 복사되지 않고, 각 에이전트의 기록을 그대로 엽니다.",
    "Choose the projects to import. Conversations are not copied; each agent's own record is opened as it is.",
  ),
  obLeadNone: L(
    "이 컴퓨터에서 기존 프로젝트 폴더를 찾지 못했습니다. 프로젝트는 나중에 직접 추가할 수 있습니다.",
    "No existing project folders were found on this computer. You can add projects yourself later.",
  ),
  obBundled: L("내장 도구 (brindlemor-zor)", "Bundled tools (brindlemor-zor)"),
  obAvailable: L("사용 가능", "Available"),
  obNotInstalled: L("설치되지 않음", "Not installed"),
  obAgents: L("에이전트", "Agents"),
  obProjects: L("프로젝트", "Projects"),
  obAlreadyAdded: L("이미 추가됨", "Already added"),
  obSelectAll: L("모두 선택", "Select all"),
  obClose: L("닫기", "Close"),
  obSkip: L("건너뛰기", "Skip"),
  obStartWithout: L("가져오지 않고 시작", "Start without importing"),
  obImportOne: L("프로젝트 1개 가져오기", "Import 1 project"),
  obImportMany: L("프로젝트 %@개 가져오기", "Import %@ projects"),
  obFailed: L("마치지 못했습니다: %@", "Could not finish: %@"),
  obDemoLabel: L("3분 격리 샌드박스", "3-minute isolated sandbox"),
  obDemoTitle: L("3분 안에 첫 결과 보기 (격리 샌드박스)", "See your first result in 3 minutes (Isolated Sandbox)"),
  obDemoBadge: L("격리됨 · 실제 데이터는 건드리지 않음", "Isolated · No real data touched"),
  obDemoChoose: L("가상 시나리오 고르기", "Choose virtual scenario"),
  obDemoRun: L("격리 데모 실행", "Run isolated demo"),
  obDemoReady: L("첫 결과 준비됨 (%@초 · 실제 전송 없음)", "First result ready (%@s · No real send)"),
  obScenarioInquiry: L("가상 고객 문의", "Virtual Customer Inquiry"),
  obScenarioBug: L("가상 개발 버그 보고", "Virtual Dev Bug Report"),
  obFlowInquiry: L("문의 -> CRM 딜, 이슈, 노트, 초안, 후속 일정", "Inquiry -> CRM Deal, Issue, Note, Draft, Follow-up"),
  obFlowBug: L("버그 보고 -> 이슈, 작업, 검증 노트, 답장 초안", "Bug Report -> Issue, Mission, Verification Note, Reply Draft"),
  obIssueMission: L("이슈 %1$@ · 작업 %2$@", "Issue %1$@ · Mission %2$@"),
  obInquiryNote: L("가상 제안서와 조사 근거 (v1)", "Virtual Proposal & Research Evidence (v1)"),
  obInquiryDeal: L("가상 기업 엔터프라이즈 딜 · 내일 10:00 후속 일정", "Virtual Corp Enterprise Deal · Tomorrow 10:00 Follow-up"),
  obInquiryDraft: L("Re: 엔터프라이즈 가격과 보안 문의", "Re: Enterprise Pricing & Security Inquiry"),
  obInquiryDone: L(
    "제안서 저장, 초안과 후속 일정 연결 (실제 메일은 보내지 않음)",
    "Proposal saved, draft & follow-up linked (no real email sent)",
  ),
  obBugNote: L("버그 재현과 검증 노트 (v1)", "Bug Repro & Verification Note (v1)"),
  obBugDraft: L("Re: 세션 만료 버그 보고", "Re: Session Expiry Bug Report"),
  obBugDone: L("재현, 수정 검증, 답장 초안 완료 (격리 실행)", "Reproduced, fix verified & reply drafted (isolated run)"),
  tourTitle: L("Brindlemor 둘러보기", "Brindlemor Tour"),
  tourStepOf: L("%@ / 6", "%@ / 6"),
  tourSkip: L("건너뛰기", "Skip"),
  tourBack: L("이전", "Back"),
  tourNext: L("다음", "Next"),
  tourStartMission: L("첫 작업 시작하기", "Start my first mission"),
  tourAddProject: L("프로젝트 추가", "Add a project"),
  tourMissionTitle: L("한 문장으로 맡기세요", "Hand it over in one sentence"),
  tourMissionBody: L(
    "새 작업 탭에 원하는 것을 적으세요. 에이전트가 자기 작업 트리에서 바로 시작합니다.",
    "Write what you want in the New mission tab. An agent starts at once, in a worktree of its own.",
  ),
  tourGradingTitle: L("앱이 결과를 확인합니다", "The app checks the work"),
  tourGradingBody: L(
    "완료 기준마다 테스트가 붙습니다. 모두 통과하면 작업이 brindlemor 브랜치에 머지됩니다.",
    "Each completion criterion comes with a test. When all of them pass, the work is merged into the brindlemor branch.",
  ),
  tourScreensTitle: L("에이전트가 보는 것을 보세요", "See what agents see"),
  tourScreensBody: L(
    "에이전트가 여는 페이지와 앱은 터미널 옆에 타일로 나타납니다. 하나를 누르면 크게 보고 직접 조작할 수 있습니다.",
    "Pages and apps an agent opens show as tiles beside its terminal. Click one to see it full size and take over.",
  ),
  tourHubTitle: L("이슈, 채널, 문서를 함께", "Issues, channels and docs, shared"),
  tourHubBody: L(
    "왼쪽의 이슈 보드, #general, 문서는 나와 모든 에이전트가 함께 씁니다. @이름을 적어 일을 넘기세요.",
    "The Issue Board, #general and docs in the left column are shared by you and every agent. Write @name to hand off work.",
  ),
  tourSettingsTitle: L("말로 설정하세요", "Set it up by asking"),
  tourSettingsBody: L(
    "에이전트에게 \"다크 모드로 바꿔 줘\"라고 말하면 바로 바뀝니다. 언어, 알림 소리, 작업의 생각 깊이도 똑같이 됩니다.",
    "Tell an agent \"switch to dark mode\" and it changes at once. Language, alert sounds and mission effort work the same way.",
  ),
  tourStartTitle: L("정복할 준비가 되었습니다", "Ready to conquer"),
  tourStartWithProject: L(
    "추천 첫 작업이 새 작업 탭에 들어갑니다. 거기서 Return을 누르면 시작합니다.",
    "A suggested first mission goes into the New mission tab. Press Return there to start it.",
  ),
  tourStartWithout: L(
    "먼저 작업할 폴더를 프로젝트로 추가하세요. 그다음 첫 작업을 맡기세요.",
    "First add a folder to work in as a project. Then hand over your first mission.",
  ),
} satisfies TextTable;

addWords((_language, look) => sayAll(ONBOARDING_TEXTS, look));
