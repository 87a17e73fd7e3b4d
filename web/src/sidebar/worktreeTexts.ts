// Texts of a worktree row's catch-up counts.
import { L, type TextTable } from "../i18n/pairs";
import { addWords, sayAll } from "../i18n/words";

export const WORKTREE_ROW_TEXTS = {
  sideAheadBehind: L("앞선 커밋 %@개, 뒤처진 커밋 %@개", "%@ commits ahead, %@ behind"),
  sideMainWorktree: L("기본 작업 폴더", "Main worktree"),
} satisfies TextTable;

addWords((_language, look) => sayAll(WORKTREE_ROW_TEXTS, look));
