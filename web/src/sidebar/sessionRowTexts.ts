// Texts of the sidebar's session rows, their menu and a worktree row's details.
import { L, type TextTable } from "../i18n/pairs";
import { addWords, sayAll } from "../i18n/words";

export const SESSION_ROW_TEXTS = {
  sideUncommitted: L("커밋하지 않은 파일 %@개", "%@ uncommitted files"),
  sideCommitsAhead: L("기준 브랜치보다 %@커밋 앞섬", "%@ commits ahead of base branch"),
  sideCommitsBehind: L("기준 브랜치보다 %@커밋 뒤처짐", "%@ commits behind base branch"),
  sideHouseTip: L("기본: 저장소 자체 폴더", "Default: the repository's own folder"),
  sideTargetTip: L("새 미션이 시작하고 병합되는 브랜치", "The branch new missions start from and merge into"),
  sideBaseTip: L("'%@'에서 시작해 '%@'(으)로 병합", "Started from '%@', merges into '%@'"),
  sideResolveTip: L("클릭하면 'AI로 해결'이 있는 페이지가 열립니다.", "Click to open its page with 'Resolve with AI'."),
  sideAsleep: L("잠듦", "Asleep"),
  sideSessionOpen: L("열기", "Open"),
  sideCopyName: L("이름 복사", "Copy name"),
  sideCopyFolderPath: L("폴더 경로 복사", "Copy folder path"),
  sideSendDm: L("DM 보내기", "Send a DM"),
  sideCloseSession: L("%@ 세션 닫기", "Close the session %@"),
} satisfies TextTable;

addWords((_language, look) => sayAll(SESSION_ROW_TEXTS, look));
