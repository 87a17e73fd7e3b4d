// Texts of the desk's file tab; they join every words object when the tab first loads.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const DESK_TEXTS = {
  refusalOutside: L("이 파일은 프로젝트 밖에 있습니다.", "This file is outside the project."),
  refusalMissing: L(
    "파일이 있던 곳에 없습니다. 옮겨졌거나 삭제되었을 수 있습니다.",
    "The file is not where it was. It may have been moved or deleted.",
  ),
  refusalChanged: L("파일을 여는 동안 다른 곳에서 바뀌었습니다.", "The file was changed somewhere else while it was open."),
  refusalLocked: L(
    "이 파일을 읽거나 쓸 수 없습니다. 다른 앱이 쓰고 있거나 권한이 없습니다.",
    "This file cannot be read or written. Another app is using it, or you do not have permission.",
  ),
  refusalLarge: L("파일이 너무 커서 열 수 없습니다.", "The file is too large to open."),
  refusalBinary: L("텍스트 파일이 아니라서 내용을 보여 주지 않습니다.", "It is not a text file, so its content is not shown."),
  refusalFailed: L("파일을 읽거나 쓰지 못했습니다.", "The file could not be read or written."),
  fileNotSaved: L("%@ 파일을 저장하지 못했습니다. (%@)", "%@ could not be saved. (%@)"),
  fileReadAgain: L("다시 읽기", "Read again"),
  fileOverwrite: L("덮어쓰기", "Overwrite"),
  fileSave: L("저장", "Save"),
  filePreview: L("미리 보기", "Preview"),
  fileEdit: L("편집", "Edit"),
  fileWordWrap: L("줄 바꿈", "Word wrap"),
  fileWordWrapTip: L("줄 바꿈 (⌥Z)", "Word wrap (⌥Z)"),
  fileCursor: L("줄 %@, 열 %@", "Ln %@, Col %@"),
  fileFind: L("파일에서 찾기…", "Find in file…"),
  filePrevious: L("이전 결과", "Previous match"),
  fileNext: L("다음 결과", "Next match"),
  fileClose: L("닫기", "Close"),
  fileGoTo: L("줄로 이동…", "Go to line…"),
  fileGo: L("이동", "Go"),
  fileImagePreview: L("이미지 미리 보기", "Image preview"),
  fileResize: L("분할 창 크기 조절", "Resize split panes"),
  fileAdd: L("추가", "Add"),
  fileClosePane: L("이 창 닫기", "Close this pane"),
  filePaneOf: L("%@ 창", "Pane of %@"),
  fileLoading: L("불러오는 중…", "Loading…"),
} satisfies TextTable;

addWords((_language, look) => sayAll(DESK_TEXTS, look));
