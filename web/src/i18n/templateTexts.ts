// Texts of the template sheet.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const TEMPLATE_TEXTS = {
  tplTitle: L("시스템 템플릿", "System Template"),
  tplNewProjectTitle: L("템플릿으로 새 프로젝트", "New Project from Template"),
  tplClose: L("닫기", "Close"),
  tplApplyMenu: L("시스템 템플릿 적용…", "Apply system template…"),
  tplAddKind: L("템플릿으로 새 프로젝트…", "New Project from Template…"),
  tplNewProjectName: L("새 프로젝트 이름", "New project name"),
  tplLibrary: L("라이브러리", "Library"),
  tplPasteCode: L("공유 코드 붙여넣기", "Paste share code"),
  tplOpenFile: L("파일 열기", "Open file"),
  tplCurated: L("추천", "Curated"),
  tplSaved: L("저장됨", "Saved"),
  tplDelete: L("삭제", "Delete"),
  tplCodePlaceholder: L(
    "brindlemor-tpl:v2:... 공유 코드나 .brindlemor JSON을 붙여 넣으세요.",
    "Paste a brindlemor-tpl:v2:... share code or .brindlemor JSON.",
  ),
  tplPreview: L("미리 보기", "Preview"),
  tplChooseFile: L(".brindlemor 파일 선택", "Choose .brindlemor file"),
  tplWorkflows: L("워크플로", "Workflows"),
  tplBots: L("봇", "Bots"),
  tplChannels: L("채널", "Channels"),
  tplDocuments: L("문서", "Documents"),
  tplInstructions: L("지침 및 PRD", "Instructions & PRDs"),
  tplIssues: L("시작 이슈", "Starter issues"),
  tplSettings: L("설정", "Settings"),
  tplFolders: L("사이드바 폴더", "Sidebar folders"),
  tplHq: L("사령부 구조", "HQ structure"),
  tplCrm: L("CRM", "CRM"),
  tplHqLabel: L("사령부", "HQ"),
  tplMemberProjects: L("소속 프로젝트", "Member projects"),
  tplOverwrite: L("기존 지침과 문서 덮어쓰기", "Overwrite existing instructions and docs"),
  tplSchedule: L("예약 실행", "Schedule"),
  tplTriggers: L("트리거 켜기", "Enable triggers"),
  tplApply: L("프로젝트에 적용", "Apply to project"),
  tplCreate: L("템플릿으로 프로젝트 만들기", "Create project from template"),
  tplApplied: L("템플릿 '%@'을(를) 적용했습니다.", "Applied template '%@'."),
  tplRenamed: L(
    "이름이 이미 있어 바꾼 봇: %@. 템플릿 안의 @언급도 함께 바꿨습니다.",
    "Bots renamed because the name was taken: %@. Their @mentions in the template were updated too.",
  ),
} satisfies TextTable;

addWords((_language, look) => sayAll(TEMPLATE_TEXTS, look));
