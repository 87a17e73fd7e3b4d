// Texts of the memory popover; they join every words object when the popover first loads.
import { L, counted, type TextTable } from "./pairs";
import { addWords, sayAll } from "./words";

export const MEMORY_TEXTS = {
  memoryTitle: L("메모리", "Memory"),
  memoryLoading: L("메모리 사용량을 읽는 중…", "Reading the memory use…"),
  memoryFailed: L("메모리 사용량을 읽지 못했습니다. (%@)", "The memory use could not be read. (%@)"),
  memoryTotal: L("에이전트와 앱: %@", "Agents and app: %@"),
  memoryShareOf: L("이 컴퓨터 %2$@의 %1$@", "%@ of this computer's %@"),
  memoryMachineUsed: L("컴퓨터 전체 사용: %@", "Whole computer in use: %@"),
  memoryApp: counted("Brindlemor: %@, 프로세스 %@개", "Brindlemor: %@ in %@ processes", "Brindlemor: %@ in %@ process", 1),
  memoryAlarmHeavy: L("에이전트가 이 컴퓨터 메모리의 %@%를 쓰고 있습니다.", "Agents hold %@% of this computer's memory."),
  memoryAlarmWarning: L("이 컴퓨터의 메모리가 부족합니다.", "This computer is running short of memory."),
  memoryAlarmCritical: L("이 컴퓨터의 메모리가 매우 부족합니다.", "This computer is critically short of memory."),
  memorySessions: L("세션", "Sessions"),
  memoryNoSessions: L("실행 중인 에이전트 세션이 없습니다.", "No agent session is running."),
  memoryProcesses: counted("프로세스 %@개", "%@ processes", "%@ process"),
  memoryTopProcess: L("가장 큰 프로세스 %@: %@", "Largest process %@: %@"),
  memoryIdle: L("쉬는 중", "Idle"),
  memorySleep: L("재우기", "Sleep"),
  memorySleepNamed: L("%@ 재우기", "Put %@ to sleep"),
  memorySleepIdle: counted("쉬는 세션 %@개 재우기", "Put %@ idle sessions to sleep", "Put %@ idle session to sleep"),
  memorySleptIdle: counted("세션 %@개를 재웠습니다.", "%@ sessions put to sleep.", "%@ session put to sleep."),
  memoryToday: L("오늘", "Today"),
  memoryTodayPeak: L("최고 %@ (%@)", "Peak %@ at %@"),
  memoryPeakBy: L("가장 큰 세션: %@", "Largest session: %@"),
  memorySleptToday: L("오늘 재워서 돌려받은 메모리: %@", "Freed today by sleeping sessions: %@"),
  memoryWeek: L("이번 주", "This week"),
  memoryBestWeek: L("이번 주 최고: %@ (%@ %@)", "Week's peak: %@ on %@ at %@"),
  memoryDayRow: L("%@: %@", "%@: %@"),
  memoryRising: L("쉬는 동안의 메모리가 %@일 동안 %@에서 %@로 늘었습니다.", "Memory at rest rose over %@ days from %@ to %@."),
  memoryClose: L("닫기", "Close"),
} satisfies TextTable;

addWords((_language, look) => sayAll(MEMORY_TEXTS, look));
