// Texts of the sidebar's foot beside the shared momentum and memory lines: its tips.
import { L, type TextTable } from "../i18n/pairs";
import { addWords, sayAll } from "../i18n/words";

export const FOOT_TEXTS = {
  footOpenStats: L("누르면 작업 통계가 열립니다.", "Click to open work stats."),
  footShortOfMemory: L("이 컴퓨터의 메모리가 부족합니다.", "This computer is running short of memory."),
  footMemoryBySession: L("누르면 세션별 메모리 사용량이 보입니다.", "Click to see memory use by session."),
} satisfies TextTable;

addWords((_language, look) => sayAll(FOOT_TEXTS, look));
