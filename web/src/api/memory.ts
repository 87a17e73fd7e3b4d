// The memory popover's commands, with the record they answer.
import { invokeCommand } from "./framework";

export interface MemorySession {
  id: string;
  name: string;
  bytes: number;
  amount: string;
  canSleep: boolean;
  idle: boolean;
  processes: number;
  topProcess?: string;
  topProcessAmount?: string;
}

export interface MemoryPeakView {
  total: number;
  amount: string;
  time: string;
  day: string;
  session: string | null;
  process: string | null;
  processAmount: string | null;
}

export interface MemoryDay {
  day: string;
  amount: string;
  total: number;
  share: number;
  session: string | null;
  time: string;
}

export interface MemoryBaseline {
  days: number;
  firstAmount: string;
  lastAmount: string;
  rising: boolean;
}

export type MemoryAlarm = "none" | "heavy" | "warning" | "critical";

export interface MemoryDetail {
  total: number;
  totalAmount: string;
  appBytes: number;
  appAmount: string;
  appProcesses: number;
  sessions: MemorySession[];
  sleptTodayBytes: number;
  sleptTodayAmount: string | null;
  todayPeak: MemoryPeakView | null;
  bestWeek: MemoryPeakView | null;
  weekDays: MemoryDay[];
  idleSessionCount: number;
  awakePageCount: number;
  physicalBytes: number;
  physicalGb?: string;
  macUsedBytes: number;
  macUsedAmount?: string;
  shareText?: string;
  alarm: MemoryAlarm;
  alarmPercent?: number;
  baseline?: MemoryBaseline;
}

export function memoryDetail(): Promise<MemoryDetail> {
  return invokeCommand("memory_detail", {}) as Promise<MemoryDetail>;
}

/** Puts one session to sleep; answers the record read after it. */
export function memorySleepSession(id: string): Promise<MemoryDetail> {
  return invokeCommand("memory_sleep_session", { id }) as Promise<MemoryDetail>;
}

/** Puts every idle session to sleep; answers how many went. */
export function memorySleepIdleSessions(): Promise<number> {
  return invokeCommand("memory_sleep_idle_sessions", {}) as Promise<number>;
}
