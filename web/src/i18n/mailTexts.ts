// Texts of the Mail screen; they join every words object when the screen first loads.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const MAIL_TEXTS = {
  mailCompose: L("새 메일", "New mail"),
  mailInbox: L("받은편지함", "Inbox"),
  mailStarred: L("별표", "Starred"),
  mailSent: L("보낸편지함", "Sent"),
  mailArchive: L("보관함", "Archive"),
  mailTrash: L("휴지통", "Trash"),
  mailAllAccounts: L("모든 계정", "All accounts"),
  mailSync: L("동기화", "Sync"),
  mailSynced: L("메일 %@통을 새로 받았습니다", "%@ new mail"),
  mailNoAccount: L(
    "연결된 메일 계정이 없습니다. 계정을 추가하면 여기에 메일이 보입니다.",
    "No mail account is connected. Mail shows here once an account is added.",
  ),
  mailEmpty: L("메일이 없습니다", "No mail here"),
  mailPickMessage: L("읽을 메일을 고르세요", "Pick a mail to read"),
  noSubjectShort: L("(제목 없음)", "(no subject)"),
  mailTo: L("받는 사람", "To"),
  mailCc: L("참조", "Cc"),
  mailSubject: L("제목", "Subject"),
  mailBody: L("내용", "Message"),
  mailFrom: L("보내는 계정", "From"),
  mailSend: L("보내기", "Send"),
  mailSending: L("보내는 중…", "Sending…"),
  mailSentNotice: L("메일을 보냈습니다", "Mail sent"),
  mailDiscard: L("닫기", "Close"),
  mailAttach: L("파일 첨부", "Attach files"),
  mailRemoveFile: L("%@ 빼기", "Remove %@"),
  mailAttachments: L("첨부 파일", "Attached files"),
  mailPreviewAttachment: L("%@ 미리 보기", "Preview %@"),
  mailOpenAttachment: L("%@ 열기", "Open %@"),
  mailOpenInApp: L("앱에서 열기", "Open in app"),
  mailSaveAs: L("다른 이름으로 저장", "Save as"),
  mailPreviewLoading: L("불러오는 중…", "Loading…"),
  mailPreviewFailed: L("미리 볼 수 없습니다: %@", "Cannot preview: %@"),
  mailAttachmentSaved: L("%@ 파일로 저장했습니다", "Saved as %@"),
  mailAttachmentSaveFailed: L("저장하지 못했습니다: %@", "Not saved: %@"),
  mailAttachmentShown: L("첨부 파일을 열었습니다", "Attached file opened"),
  mailAttachmentFailed: L("첨부 파일을 열지 못했습니다: %@", "The attached file did not open: %@"),
  mailClose: L("닫기", "Close"),
} satisfies TextTable;

addWords((_language, look) => sayAll(MAIL_TEXTS, look));
