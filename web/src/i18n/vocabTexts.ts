// Texts of the shared vocabulary: why a mission waits, the short note a card shows,
// elapsed times, schedules, today's momentum and a bot's status; they join every words
// object when the vocabulary loads.
import { counted, countedEach, L, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const VOCAB_TEXTS = {
  waitReasonCpuHigh: L(
    "컴퓨터가 바쁩니다 (코어당 부하 %1$@, 기준 %2$@)",
    "The computer is busy (load %1$@ per core, limit %2$@)",
  ),
  waitReasonCoreLimit: L(
    "에이전트 %1$@개가 실행 중입니다 (코어 %3$@개에 최대 %2$@개)",
    "%1$@ agents are running (at most %2$@ on %3$@ cores)",
  ),
  waitReasonMemoryCap: L(
    "에이전트 %1$@개가 실행 중입니다 (메모리 %3$@에 최대 %2$@개)",
    "%1$@ agents are running (at most %2$@ with %3$@ of memory)",
  ),
  waitReasonMemoryPressureWarning: L("메모리가 빠듯합니다", "Memory is getting tight"),
  waitReasonMemoryPressureCritical: L("메모리가 매우 부족합니다", "Memory is critically short"),
  waitReasonMemoryLow: L("메모리 %1$@ 남음, %2$@ 필요", "%1$@ of memory free, %2$@ needed"),
  waitReasonMemoryLowSettling: L(
    "메모리 %1$@ 남음, %2$@ 필요 (막 시작한 에이전트 %3$@개가 자리 잡는 중)",
    "%1$@ of memory free, %2$@ needed (%3$@ just-started agents settling)",
  ),
  waitReasonQueueAhead: L("앞에 %1$@개가 기다립니다 (빈자리 %2$@개)", "%1$@ waiting ahead (room for %2$@)"),
  waitReasonAfter: L("%@ 다음에 시작합니다", "Starts after %@"),
  waitReasonPlaceFallback: L("빈자리를 기다리는 중", "Waiting for a free place"),
  waitReasonMemoryFallback: L("메모리를 기다리는 중", "Waiting for memory"),
  notePaused: L("일시 정지", "Paused"),
  noteStuck: L("멈춤", "Stuck"),
  noteBlocked: L("병합 안 됨", "Not merged"),
  noteWaiting: L("대기 중", "Waiting"),
  noteInLine: L("병합 대기, #%@", "Waiting to merge, #%@"),
  noteMemory: L("메모리 대기 중", "Waiting for memory"),
  notePlace: L("빈자리 대기 중", "Waiting for a place"),
  noteQueued: L("순서 대기", "Queued"),
  notePreparing: L("준비 중", "Preparing"),
  noteTesting: L("테스트 중", "Testing"),
  noteDrafting: L("기준 작성 중", "Drafting criteria"),
  noteWorking: L("작업 중", "Working"),
  uiHoursMinutes: L("%1$@시간 %2$@분", "%1$@h %2$@m"),
  uiMinutesSeconds: L("%1$@분 %2$@초", "%1$@m %2$@s"),
  uiSeconds: L("%@초", "%@s"),
  uiMinutes: L("%@분", "%@m"),
  uiHours: L("%@시간", "%@h"),
  daily: L("매일 %@", "Daily %@"),
  uiWeeklyAt: L("매주 %1$@ %2$@", "%1$@ at %2$@"),
  everyHours: L("%@시간마다", "Every %@h"),
  everyMinutes: L("%@분마다", "Every %@m"),
  todayMissions: counted("오늘 미션 %@개", "%@ missions today", "%@ mission today"),
  todayAllMerged: L("오늘 %@개 병합", "%@ merged today"),
  todayMerged: L("오늘 %2$@개 중 %1$@개 병합", "%1$@ of %2$@ merged today"),
  todayWorkflows: counted("워크플로 %@개", "%@ workflows", "%@ workflow"),
  dayStreak: L("%@일 연속", "%@-day streak"),
  momentumDetailLine: countedEach(
    "지금까지 미션 %@개, 워크플로 %@개, 병합 %@개 · 오늘 에이전트 작업 %@",
    "%@ missions, %@ workflows and %@ merged in all · agents worked %@ today",
    [["missions", "mission"], ["workflows", "workflow"]],
  ),
  memoryUsed: L("메모리 %@", "Memory %@"),
  memoryLargest: L("메모리 %@, 가장 큰 것 %@ %@", "Memory %@, largest %@ %@"),
  cpuUsed: L("CPU %@", "CPU %@"),
  botActs: L("감시 중: 새 소식이 오면 스스로 판단합니다.", "Watching: it decides on its own when something new comes up."),
  botCalled: L("@로 불릴 때만 동작합니다.", "Acts only when named with @."),
  botWaitsQuiet: counted("조용해지길 기다림: 일이 없는 %@분 뒤에 할 일을 맡습니다.", "Waiting for quiet: after %@ minutes without work it takes on work to do.", "Waiting for quiet: after %@ minute without work it takes on work to do."),
} satisfies TextTable;

addWords((_language, look) => sayAll(VOCAB_TEXTS, look));
