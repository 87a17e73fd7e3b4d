// Texts of the project menu's worktree, boost, merge and name settings, and of their dialogs.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const TUNING_TEXTS = {
  tuneNewWorktree: L("새 워크트리", "New worktree"),
  tuneBoostMode: L("부스트 모드", "Boost mode"),
  tuneMergeSettings: L("병합 설정", "Merge settings"),
  tuneFinishMerge: L("끝나면: 병합", "When done: merge"),
  tuneFinishPr: L("끝나면: PR 열기", "When done: open a PR"),
  tuneFinishPush: L("끝나면: 브랜치만 푸시", "When done: push the branch only"),
  tuneTarget: L("대상 브랜치", "Target branch"),
  tuneTargetDefault: L("%@ (기본)", "%@ (default)"),
  tuneTargetCheckedOut: L("체크아웃된 브랜치", "The checked-out branch"),
  tuneMergeWork: L("작업 브랜치 병합", "Merge the work branch"),
  tuneNothingYet: L("아직 없습니다.", "Nothing here yet."),
  tunePassWait: L("병합 줄의 맨 앞 기다리기", "Wait for the merge line's head"),
  tuneUntilDone: L("끝날 때까지", "Until it is done"),
  tuneMinutes: L("%@분", "%@ minutes"),
  tuneStack: L("함께 준비", "Prepared together"),
  tuneOneAtATime: L("하나씩", "One at a time"),
  tuneAtOnce: L("%@개 한꺼번에", "%@ at once"),
  tuneMissionsToKeep: L("유지할 미션 수…", "Missions to keep…"),
  tuneWorktreeTitle: L("%@에 새 워크트리", "New worktree in %@"),
  tuneBranchName: L("브랜치 이름", "Branch name"),
  tuneBranchPlaceholder: L("예: feature/login", "Example: feature/login"),
  tuneStartFrom: L("시작할 브랜치", "Branch to start from"),
  tuneCreate: L("만들기", "Create"),
  tuneKeepTitle: L("유지할 미션 수", "Missions to keep"),
  tuneBoostText: L(
    "미션을 몇 개까지 열어 둘까요? 하나가 끝나면 할 일의 다음 티켓이 시작됩니다.",
    "How many missions should stay open? When one ends, the next ticket in to do starts.",
  ),
  tuneTurnOn: L("켜기", "Turn on"),
  tuneChange: L("바꾸기", "Change"),
  tuneClose: L("닫기", "Close"),
  tuneCancel: L("취소", "Cancel"),
  tuneRename: L("이름 바꾸기…", "Rename…"),
  tuneRenameTitle: L("프로젝트 이름 바꾸기", "Rename project"),
  tuneRenameTickets: L("기존 티켓 번호는 그대로입니다.", "Existing ticket numbers stay the same."),
  tuneRenamePlaceholder: L("새 프로젝트 이름", "New project name"),
  tuneSave: L("저장", "Save"),
} satisfies TextTable;

addWords((_language, look) => sayAll(TUNING_TEXTS, look));
