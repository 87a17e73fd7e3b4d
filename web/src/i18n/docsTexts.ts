// Texts of the Documents screen, its editor and its agent launcher; they join every
// words object when the screen first loads.
import { counted, L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const DOCS_TEXTS = {
  docsList: L("문서", "Documents"),
  docsSearchPlaceholder: L("검색하거나 새 문서…", "Search or new document…"),
  docsSearchLabel: L("검색하거나 새 문서 만들기", "Search or new document"),
  docsNew: L("새 문서 '%@'", "New '%@'"),
  docsNothing: L("아직 아무것도 없습니다.", "Nothing here yet."),
  docsNoMatch: L("맞는 문서가 없습니다.", "No document matches."),
  docsKept: L("보관", "Kept"),
  docsKeepForever: L("영구 보관", "Keep forever"),
  docsDeletesToday: L("오늘 삭제됨", "Deletes today"),
  docsDeletesIn: L("%@일 후 삭제", "Deletes in %@ days"),
  docsAutoDeletes: L("%@ 자동 삭제", "Auto-deletes %@"),
  docsTrash: L("휴지통", "Trash"),
  docsRestore: L("복원", "Restore"),
  docsPurge: L("%@ 영구 삭제", "Delete %@ permanently"),
  docsClickToRename: L("클릭하여 이름 바꾸기", "Click to rename"),
  docsWords: counted(", %@단어", ", %@ words", ", %@ word"),
  docsSaving: L("저장 중", "Saving"),
  docsNotSaved: L("저장 안 됨", "Not saved"),
  docsSaved: L("저장됨", "Saved"),
  docsUnsaved: L("저장 안 한 변경", "Unsaved"),
  docsEdit: L("편집", "Edit"),
  docsCancel: L("취소", "Cancel"),
  docsSave: L("저장", "Save"),
  docsMoreActions: L("더 보기", "More actions"),
  docsCopyLink: L("[[링크]] 복사", "Copy [[link]]"),
  docsCopied: L("복사됨", "Copied"),
  docsLinkSymbol: L("링크", "link"),
  docsDelete: L("삭제", "Delete"),
  docsConfirm: L("확인?", "Confirm?"),
  docsNotSavedBecause: L("저장하지 못했습니다: ", "Not saved: "),
  docsTryAgain: L("다시 시도", "Try again"),
  docsChangedElsewhere: L("열어 둔 동안 다른 곳에서 파일이 바뀌었습니다.", "The file was changed somewhere else while it was open."),
  docsUnreadable: L(
    "이 문서를 읽지 못했습니다. 파일 권한이나 디스크 상태를 확인하세요.",
    "This document could not be read. Check file permissions or disk status.",
  ),
  agentAsk: L("에이전트에게 맡기기", "Ask agent to work"),
  agentLabel: L("에이전트", "Agent"),
  agentPrompt: L("이 문서로 에이전트가 무엇을 할까요?", "What should the agent do with this document?"),
  agentStart: L("미션 시작", "Start mission"),
  agentStarting: L("시작하는 중…", "Starting…"),
  agentStarted: L("시작됨: %@", "Started: %@"),
  agentCancel: L("취소", "Cancel"),
} satisfies TextTable;

addWords((_language, look) => sayAll(DOCS_TEXTS, look));
