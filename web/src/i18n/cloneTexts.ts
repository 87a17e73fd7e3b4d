// Texts of cloning a repository from the window.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const CLONE_TEXTS = {
  cloneSheetTitle: L("URL에서 복제", "Clone from URL"),
  cloneSheetText: L("저장소 주소를 입력하세요. %@ 아래에 복제됩니다.", "Enter the repository's address. It is cloned under %@."),
  clonePlaceholder: L("https://github.com/owner/repository.git", "https://github.com/owner/repository.git"),
  cloneSubmit: L("복제", "Clone"),
  cloneConnecting: L("연결 중", "Connecting"),
  cloneServerPreparing: L("서버 준비 중", "Server preparing"),
  cloneReceiving: L("받는 중", "Receiving"),
  cloneResolving: L("정리 중", "Resolving"),
  cloneWritingFiles: L("파일 쓰는 중", "Writing files"),
  cloneStop: L("복제 중지", "Stop cloning"),
  cloneRunning: L("복제 중", "Cloning"),
  cloneFixAddress: L("주소 고치기", "Fix Address"),
  cloneClose: L("닫기", "Close"),
} satisfies TextTable;

addWords((_language, look) => sayAll(CLONE_TEXTS, look));
