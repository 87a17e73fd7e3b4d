// Texts of the channel page in the center: threads, search, sharing, reminders and choices.
import { L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const CHANNEL_TEXTS = {
  channelSearch: L("이 채널 검색", "Search this channel"),
  channelSearchClear: L("검색 닫기", "Close search"),
  channelSearchNone: L("일치하는 메시지가 없습니다.", "No message matches."),
  channelSearchFound: L("%@개 찾음", "%@ found"),
  channelReplyTo: L("답장: %@", "In reply to %@"),
  channelThread: L("스레드", "Thread"),
  channelOpenThread: L("스레드 열기", "Open thread"),
  channelThreadClose: L("스레드 닫기", "Close thread"),
  channelThreadReply: L("스레드에 답장", "Reply in thread"),
  channelShare: L("공유", "Share"),
  channelShareTo: L("공유할 채널", "Share to"),
  channelShareNote: L("덧붙일 말 (선택)", "Add a note (optional)"),
  channelShareSend: L("공유하기", "Share"),
  channelShareCancel: L("취소", "Cancel"),
  channelShareNoChannel: L("공유할 다른 채널이 없습니다.", "There is no other channel to share to."),
  channelShared: L("#%@에 공유했습니다", "Shared to #%@"),
  channelRemind: L("다시 알림", "Remind me"),
  channelReminded: L("%@에 다시 알려 드립니다", "This message comes back %@"),
  channelWithdrawn: L("질문을 거두었습니다", "The question was withdrawn"),
  channelAnswered: L("답: %@", "Answered: %@"),
} satisfies TextTable;

addWords((_language, look) => sayAll(CHANNEL_TEXTS, look));
