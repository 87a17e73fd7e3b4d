// Texts of the desk's Changes pane; they join every words object when the pane first loads.
import { counted, L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const CHANGES_TEXTS = {
  changesPane: L("변경 사항", "Changes"),
  changesNotRepository: L(
    "git 저장소가 아니어서 변경 사항을 비교할 수 없습니다.",
    "This is not a git repository, so changes cannot be compared.",
  ),
  changesRebasePaused: L("리베이스 일시 정지", "Rebase paused"),
  changesMergePaused: L("병합 일시 정지", "Merge paused"),
  changesCherryPickPaused: L("체리픽 일시 정지", "Cherry-pick paused"),
  changesRevertPaused: L("되돌리기 일시 정지", "Revert paused"),
  changesConflictsLeft: L("남은 충돌: %@", "Conflicts left: %@"),
  changesAllResolved: L("모든 충돌을 해결했습니다", "All conflicts resolved"),
  changesAbortAsk: L("진행 중인 작업을 중단할까요?", "Abort the operation in progress?"),
  changesAbortDetail: L(
    "워크트리가 작업을 시작하기 전 커밋으로 돌아갑니다. 지금까지 해결한 충돌은 사라집니다.",
    "The worktree goes back to the commit before it started. Conflicts resolved so far are lost.",
  ),
  changesCancel: L("취소", "Cancel"),
  changesHandToAgent: L("충돌을 에이전트에게 맡기기", "Hand the conflicts to the agent"),
  changesContinue: L("계속", "Continue"),
  changesAbort: L("중단", "Abort"),
  changesNone: L("커밋하지 않은 변경 사항이 없습니다", "No uncommitted changes"),
  changesSummary: counted("변경된 파일 %@개, +%@ -%@", "%@ changed files, +%@ -%@", "%@ changed file, +%@ -%@"),
  changesViewedCount: L("%@/%@ 확인함", "%@/%@ viewed"),
  changesViewedFold: L("확인함", "Viewed"),
  changesAndMore: L("외 %@개.", "and %@ more."),
  changesCommitMessage: L("커밋 메시지", "Commit message"),
  changesCommitAll: L("모두 커밋", "Commit all"),
  changesMarkViewed: L("%@을(를) 확인함으로 표시", "Mark %@ as viewed"),
  changesMarkNotViewed: L("%@을(를) 확인 안 함으로 표시", "Mark %@ as not viewed"),
  changesChangedAgain: L("다시 바뀜", "Changed again"),
  changesBinary: L("바이너리", "binary"),
  changesDiscardFile: L("%@ 되돌리기", "Discard %@"),
  changesDiscard: L("되돌리기", "Discard"),
  changesDiscardAsk: L("%@의 변경 사항을 되돌릴까요?", "Discard the change in %@?"),
  changesDiscardNew: L(
    "마지막 커밋 이후 새로 생긴 파일이므로 휴지통으로 옮깁니다.",
    "The file is new since the last commit, so it is moved to the Trash.",
  ),
  changesDiscardOld: L(
    "마지막 커밋의 내용으로 돌아갑니다. 그 뒤에 바뀐 내용은 되살릴 수 없습니다.",
    "It goes back to what the last commit holds. What changed after that cannot be recovered.",
  ),
  changesConflicted: L("충돌이 남아 있어 계속할 수 없습니다.", "Conflicts are left, so it cannot go on."),
  changesCommitFailed: L("커밋하지 못했습니다. (%@)", "The commit did not go through. (%@)"),
} satisfies TextTable;

addWords((_language, look) => sayAll(CHANGES_TEXTS, look));
