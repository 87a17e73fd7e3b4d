// The workflow commands of a project: the listing with run state, editing, and the
// runs. Records arrive as the workflow store keeps them; absent optional keys stay absent.
import type { Json } from "../shell/bridge";
import { invokeCommand } from "./framework";

export interface WorkflowStep {
  kind: string;
  command?: string;
  engine?: string;
  bot?: string;
  prompt?: string;
  effort?: string;
  unless?: string;
  wait?: boolean;
  goalLoop?: boolean;
  [key: string]: unknown;
}

export interface WorkflowRoutine {
  kind: "none" | "daily" | "weekly" | "every" | string;
  weekdays?: number[];
  hour?: number;
  minute?: number;
  minutes?: number;
  from?: number;
  to?: number;
}

export interface Workflow {
  id: number;
  name: string;
  steps: WorkflowStep[];
  routine: WorkflowRoutine;
  created: number;
  folder?: string;
  suggests?: boolean;
  retries?: boolean;
  pin_time?: boolean;
  notify?: string;
  onFail?: string;
  [key: string]: unknown;
}

export interface WorkflowListEntry extends Workflow {
  running: boolean;
  lastOutcome: string | null;
  lastStarted: number | null;
  triggerSummary: string | null;
  triggerPaused?: boolean;
  triggerWatcher?: string;
  triggerLastAt?: number;
  triggerLast?: string;
  triggerFollowUpLines?: number;
}

export interface StepResult {
  step: WorkflowStep;
  state: string;
  exitCode?: number;
  output: string;
  truncated: boolean;
  started?: number;
  ended?: number;
  [key: string]: unknown;
}

export interface WorkflowRun {
  id: number;
  workflow: number;
  source: string;
  started: number;
  ended?: number;
  stopped: boolean;
  steps: StepResult[];
  bot?: string;
  trigger?: string;
  [key: string]: unknown;
}

const steps = (list: WorkflowStep[]) => list as unknown as Json;
const routineJson = (routine: WorkflowRoutine | null) => routine as unknown as Json;

export function listWorkflows(project: string): Promise<WorkflowListEntry[]> {
  return invokeCommand("workflows", { project }) as Promise<WorkflowListEntry[]>;
}

/** What a new workflow carries besides its steps; each left out is sent as null. */
export interface WorkflowExtras {
  trigger?: Json | null;
  triggerPaused?: boolean | null;
  notify?: string | null;
  onFail?: string | null;
  pinTime?: boolean | null;
}

export function createWorkflow(
  project: string, name: string, list: WorkflowStep[], routine: WorkflowRoutine | null, extras: WorkflowExtras = {},
): Promise<Workflow> {
  return invokeCommand("create_workflow", {
    project, name, steps: steps(list), routine: routineJson(routine), trigger: extras.trigger ?? null,
    triggerPaused: extras.triggerPaused ?? null, notify: extras.notify ?? null, onFail: extras.onFail ?? null,
    pinTime: extras.pinTime ?? null,
  }) as Promise<Workflow>;
}

export function saveWorkflowSteps(project: string, id: number, list: WorkflowStep[]): Promise<Workflow> {
  return invokeCommand("save_workflow_steps", { project, id, steps: steps(list) }) as Promise<Workflow>;
}

export interface WorkflowEdit {
  name: string;
  steps: WorkflowStep[];
  routine: WorkflowRoutine;
  suggests: boolean | null;
  retries: boolean | null;
  pinTime: boolean | null;
  // null keeps the stored trigger, {} removes it.
  trigger?: Json | null;
  triggerPaused?: boolean | null;
  // null keeps the stored bot, "" removes it.
  notify?: string | null;
  onFail?: string | null;
}

export function saveWorkflow(project: string, id: number, edit: WorkflowEdit): Promise<Workflow> {
  return invokeCommand("save_workflow", { project, id, name: edit.name, steps: steps(edit.steps), routine: routineJson(edit.routine), suggests: edit.suggests, retries: edit.retries, trigger: edit.trigger ?? null, triggerPaused: edit.triggerPaused ?? null, notify: edit.notify ?? null, onFail: edit.onFail ?? null, pinTime: edit.pinTime }) as Promise<Workflow>;
}

export interface WatchCheck {
  held: boolean;
  outcomes: { name: string; outcome: string }[];
}

export function triggerWorkflowWatch(project: string, workflowId: number): Promise<WatchCheck> {
  return invokeCommand("trigger_workflow_watch", { project, workflowId }) as Promise<WatchCheck>;
}

export function removeWorkflow(project: string, id: number): Promise<void> {
  return invokeCommand("remove_workflow", { project, id }) as Promise<void>;
}

export function runWorkflow(project: string, id: number): Promise<void> {
  return invokeCommand("run_workflow", { project, id }) as Promise<void>;
}

export function workflowRuns(project: string, id: number, limit: number): Promise<WorkflowRun[]> {
  return invokeCommand("workflow_runs", { project, id, limit }) as Promise<WorkflowRun[]>;
}

export function stopWorkflow(project: string, id: number): Promise<boolean> {
  return invokeCommand("stop_workflow", { project, id }) as Promise<boolean>;
}

export function forceStopWorkflow(project: string, id: number): Promise<boolean> {
  return invokeCommand("force_stop_workflow", { project, id }) as Promise<boolean>;
}
