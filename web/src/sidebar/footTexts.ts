// Texts of the sidebar's foot: today's momentum and the program's memory and processor use.
import { L, type TextTable } from "../i18n/pairs";
import { addWords, sayAll } from "../i18n/words";

export const FOOT_TEXTS = {
  footMissionsToday: L("오늘 미션 %@개", "%@ missions today"),
  footMissionToday: L("오늘 미션 %@개", "%@ mission today"),
  footMergedToday: L("오늘 %@개 병합", "%@ merged today"),
  footSomeMergedToday: L("오늘 %2$@개 중 %1$@개 병합", "%1$@ of %2$@ merged today"),
  footWorkflows: L("워크플로 %@개", "%@ workflows"),
  footWorkflow: L("워크플로 %@개", "%@ workflow"),
  footStreak: L("%@일 연속", "%@-day streak"),
  footInAll: L(
    "지금까지 미션 %@개, 워크플로 %@개, 병합 %@개 · 오늘 에이전트 작업 %@",
    "%@ missions, %@ workflows and %@ merged in all · agents worked %@ today",
  ),
  footMinutes: L("%@분", "%@m"),
  footHours: L("%@시간", "%@h"),
  footHoursMinutes: L("%1$@시간 %2$@분", "%1$@h %2$@m"),
  footOpenStats: L("누르면 작업 통계가 열립니다.", "Click to open work stats."),
  footMemory: L("메모리 %@", "Memory %@"),
  footMemoryLargest: L("메모리 %@, 가장 큰 것 %@ %@", "Memory %@, largest %@ %@"),
  footCpu: L("CPU %@", "CPU %@"),
  footShortOfMemory: L("이 컴퓨터의 메모리가 부족합니다.", "This computer is running short of memory."),
  footMemoryBySession: L("누르면 세션별 메모리 사용량이 보입니다.", "Click to see memory use by session."),
} satisfies TextTable;

addWords((_language, look) => sayAll(FOOT_TEXTS, look));
