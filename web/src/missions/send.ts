// What sending a request does: schedule it, save it as a workflow, or start it now.
import type { Routine } from "./schedule";

export type StartMode = "ask" | "auto" | "goal";

const GOAL_WORD = /(^|\s)\/goal(?=\s|$)/;

export function hasGoalWord(text: string): boolean {
  return GOAL_WORD.test(text);
}

/** The request without its "/goal" words, white space made single; the text when nothing is left. */
export function withoutGoalWord(text: string): string {
  const stripped = text.replace(/(^|\s)\/goal(?=\s|$)/g, " ").replace(/\s+/g, " ").trim();
  return stripped === "" ? text : stripped;
}

export interface SendInput {
  text: string;
  mode: StartMode;
  effort: string;
  agent: string;
  project: string;
  later: { at: number } | null;
  routine: Routine | null;
  attachments: string[];
  newWorkflowName: string;
}

export type SendPlan =
  | { kind: "schedule"; at: number; text: string; project: string }
  | {
      kind: "workflow";
      project: string;
      name: string;
      steps: { kind: "agent"; engine: string; prompt: string; effort: string; goalLoop: boolean }[];
      routine: Routine;
    }
  | {
      kind: "launch";
      project: string;
      goal: string;
      agent: string;
      effort: string;
      autoMode: boolean;
      attachments: string[];
      goalLoop: true | undefined;
    };

export function planSend(input: SendInput): SendPlan | null {
  const text = input.text.trim();
  if (text === "") return null;
  const goalWord = hasGoalWord(text);
  const goal = input.mode === "goal" || goalWord;
  const automatic = input.mode !== "ask" || goal;
  if (input.later) return { kind: "schedule", at: input.later.at, text, project: input.project };
  if (input.routine) {
    const prompt = goalWord ? withoutGoalWord(text) : text;
    const name = prompt.split("\n")[0].trim().slice(0, 80) || input.newWorkflowName;
    return {
      kind: "workflow",
      project: input.project,
      name,
      steps: [{ kind: "agent", engine: input.agent, prompt, effort: input.effort, goalLoop: goal }],
      routine: input.routine,
    };
  }
  return {
    kind: "launch",
    project: input.project,
    goal: text,
    agent: input.agent,
    effort: input.effort,
    autoMode: automatic,
    attachments: input.attachments,
    goalLoop: goal ? true : undefined,
  };
}
