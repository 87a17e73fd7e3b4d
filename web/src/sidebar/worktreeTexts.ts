// Texts of a worktree row's signs and counts.
import { counted, L, type TextTable } from "../i18n/pairs";
import { addWords, sayAll } from "../i18n/words";

export const WORKTREE_ROW_TEXTS = {
  sideUncommitted: counted("커밋하지 않은 파일 %@개", "%@ uncommitted files", "%@ uncommitted file"),
  sideCommitsAhead: counted("기준 브랜치보다 %@커밋 앞섬", "%@ commits ahead of base branch", "%@ commit ahead of base branch"),
  sideCommitsBehind: counted("기준 브랜치보다 %@커밋 뒤처짐", "%@ commits behind base branch", "%@ commit behind base branch"),
  sideHouseTip: L("기본: 저장소 자체 폴더", "Default: the repository's own folder"),
  sideTargetTip: L("새 미션이 시작하고 병합되는 브랜치", "The branch new missions start from and merge into"),
  sideBaseTip: L("'%@'에서 시작해 '%@'(으)로 병합", "Started from '%@', merges into '%@'"),
} satisfies TextTable;

addWords((_language, look) => sayAll(WORKTREE_ROW_TEXTS, look));
