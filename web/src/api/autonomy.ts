// The autonomy panel's commands, with the snapshot they all answer.
import { invokeCommand } from "./framework";

export interface GoalProgress {
  id: string;
  label: string;
  current: number | null;
  target: number;
  gap: number | null;
  higherIsBetter: boolean;
  met: boolean | null;
  status: "measured" | "observing" | "unmeasurable" | string;
  targetSource: "project_config" | "default" | string;
  evidenceSource: string;
}

export interface WorkScorecard {
  totalTasks: number;
  measurableTasks: number;
  oneShotSuccesses: number;
  oneShotCompletionRate: number | null;
  failedOrAbortedCount: number;
  reopenedWithin7dCount: number;
  observingCount: number;
  unmeasurableCount: number;
  evidenceSource: string;
  goals: GoalProgress[];
}

export interface FeatureProposal {
  id: string;
  dateKey: string;
  capabilities: string[];
  title: string;
  hypothesis: string;
  targetMetric: string;
  estimatedTimeSavedMins: number;
  riskLevel: string;
}

export interface AutonomyChange {
  changeId: string;
  timestamp: number;
  subsystem: string;
  action: string;
  summary: string;
  beforeState: unknown;
  afterState: unknown;
  isolated: boolean;
  rolledBack: boolean;
  rolledBackAt?: number;
}

export interface AutonomySnapshot {
  paused: boolean;
  pauseReason?: string;
  executionMode: string;
  evidenceSource: string;
  budgetUsedUsd: number;
  budgetCapUsd: number;
  scorecard: WorkScorecard;
  topGoalGaps: GoalProgress[];
  frictionClusterCount: number;
  failureLessonsCount: number;
  regressionTestsCount: number;
  dailyProposals: FeatureProposal[];
  recentDeployVerdicts: unknown[];
  recentChanges: AutonomyChange[];
}

export function autonomySnapshot(): Promise<AutonomySnapshot> {
  return invokeCommand("autonomy_snapshot", {}) as Promise<AutonomySnapshot>;
}

/** Pauses (with the reason, or the program's own when null) or resumes automation. */
export function autonomySetPaused(paused: boolean, reason: string | null): Promise<AutonomySnapshot> {
  return invokeCommand("autonomy_set_paused", { paused, reason }) as Promise<AutonomySnapshot>;
}

/** Marks one autonomous change rolled back; a refusal is its sentence. */
export function autonomyRollbackChange(changeId: string): Promise<AutonomySnapshot> {
  return invokeCommand("autonomy_rollback_change", { changeId }) as Promise<AutonomySnapshot>;
}

/** Seconds since 2001-01-01 UTC, as the autonomy records keep time, in milliseconds since 1970. */
export function recordTimeMs(seconds: number): number {
  return (seconds + 978307200) * 1000;
}
