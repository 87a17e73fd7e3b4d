import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { click, stage, type, type Stage } from "../board/pageTest";
import type { AutonomyChange, AutonomySnapshot, GoalProgress } from "../api/autonomy";
import { AutonomyPanel } from "./AutonomyPanel";

const goal = (id: string, label: string, extra: Partial<GoalProgress> = {}): GoalProgress => ({
  id, label, current: null, target: 1, gap: null, higherIsBetter: false, met: null, status: "unmeasurable",
  targetSource: "default", evidenceSource: "measured", ...extra,
});

const change = (changeId: string, summary: string, extra: Partial<AutonomyChange> = {}): AutonomyChange => ({
  changeId, timestamp: 820000000, subsystem: "merge", action: "tune", summary, beforeState: {}, afterState: {},
  isolated: false, rolledBack: false, ...extra,
});

const snapshot = (extra: Partial<AutonomySnapshot> = {}): AutonomySnapshot => ({
  paused: false,
  executionMode: "live",
  evidenceSource: "measured",
  budgetUsedUsd: 0,
  budgetCapUsd: 10,
  scorecard: {
    totalTasks: 4, measurableTasks: 4, oneShotSuccesses: 3, oneShotCompletionRate: 0.75, failedOrAbortedCount: 1,
    reopenedWithin7dCount: 0, observingCount: 2, unmeasurableCount: 0, evidenceSource: "measured",
    goals: [
      goal("one_shot_completion_rate", "One-shot autonomous completion", {
        current: 0.75, target: 0.85, gap: 0.1, higherIsBetter: true, met: false, status: "measured" }),
      goal("memory_mb", "Desktop memory (MB)", { current: 200, target: 300, gap: -100, met: true, status: "measured",
        targetSource: "project_config" }),
      goal("bug_recurrence_rate", "Bug recurrence rate", { target: 0.05 }),
    ],
  },
  topGoalGaps: [goal("one_shot_completion_rate", "One-shot autonomous completion"), goal("bug_recurrence_rate", "Bug recurrence rate")],
  frictionClusterCount: 2,
  failureLessonsCount: 1,
  regressionTestsCount: 3,
  dailyProposals: [{
    id: "lab-mail-crm-calendar-followup", dateKey: "2026-12-30", capabilities: ["mail", "crm", "calendar"],
    title: "Inbound Mail -> CRM Deal Update -> Calendar Follow-Up", hypothesis: "Linking mail to deals helps.",
    targetMetric: "one_shot_completion_rate", estimatedTimeSavedMins: 18, riskLevel: "low",
  }],
  recentDeployVerdicts: [],
  recentChanges: [change("c2", "Wait less before merging"), change("c1", "Quieter alerts", { rolledBack: true, rolledBackAt: 820000500 })],
  ...extra,
});

describe("the autonomy panel", () => {
  let s: Stage;
  let state: AutonomySnapshot;
  let refusal: string | null;

  beforeEach(async () => {
    s = await stage();
    state = snapshot();
    refusal = null;
    s.fw.answers.set("autonomy_snapshot", () => state);
    s.fw.answers.set("autonomy_set_paused", (args) => {
      const { paused, reason } = args as { paused: boolean; reason: string | null };
      state = { ...state, paused, pauseReason: paused ? (reason ?? "Paused by user from desktop app").trim() : undefined };
      return state;
    });
    s.fw.answers.set("autonomy_rollback_change", (args) => {
      if (refusal) throw refusal;
      const id = (args as { changeId: string }).changeId;
      state = { ...state, recentChanges: state.recentChanges.map((c) => (c.changeId === id ? { ...c, rolledBack: true, rolledBackAt: 820000900 } : c)) };
      return state;
    });
  });
  afterEach(() => s.done());

  it("shows the state, the scorecard, the proposals and the changes", async () => {
    await s.render(<AutonomyPanel />);
    await s.waitFor(() => s.host.textContent?.includes("Automation is running"));
    expect(s.calls("autonomy_snapshot")).toEqual([{}]);
    const text = s.host.textContent ?? "";
    expect(text).toContain("$0.00 of $10.00");
    expect(text).toContain("4 finished missions · 3 done in one go · 1 failed or stopped · 0 reopened within 7 days · 2 still watched");
    const rows = [...s.host.querySelectorAll(".autonomy-goals tbody tr")].map((r) =>
      [...r.children].map((c) => c.textContent).join("|"));
    expect(rows).toEqual([
      "One-shot autonomous completion|75%|85%|Not met",
      "Desktop memory (MB)|200|300 (project setting)|Met",
      "Bug recurrence rate|—|5%|Nothing to measure",
    ]);
    expect([...s.host.querySelectorAll(".autonomy-gaps li")].map((l) => l.textContent)).toEqual([
      "One-shot autonomous completion", "Bug recurrence rate"]);
    expect(text).toContain("one_shot_completion_rate · saves 18 min · low risk");
    expect(s.host.querySelector('[data-change="c1"] button')).toBeNull();
    expect(s.host.querySelector('[data-change="c1"]')?.textContent).toContain("Rolled back");
    expect(s.host.querySelector('[data-change="c2"] button')?.getAttribute("aria-label")).toBe("Roll back Wait less before merging");
  });

  it("pauses with the typed reason or none, and resumes", async () => {
    await s.render(<AutonomyPanel />);
    const input = await s.waitFor(() => s.host.querySelector<HTMLInputElement>('input[name="reason"]'));
    await type(input, "  lunch ");
    await click(s.button("Pause automation"));
    await s.waitFor(() => s.host.textContent?.includes("Automation is paused"));
    expect(s.calls("autonomy_set_paused")).toEqual([{ paused: true, reason: "  lunch " }]);
    expect(s.host.querySelector(".autonomy-reason")?.textContent).toBe("lunch");

    await click(s.button("Resume automation"));
    await s.waitFor(() => s.host.textContent?.includes("Automation is running"));
    const blank = await s.waitFor(() => s.host.querySelector<HTMLInputElement>('input[name="reason"]'));
    expect(blank.value).toBe("");
    await type(blank, "   ");
    await click(s.button("Pause automation"));
    await s.waitFor(() => s.host.textContent?.includes("Paused by user from desktop app"));
    expect(s.calls("autonomy_set_paused")).toEqual([
      { paused: true, reason: "  lunch " }, { paused: false, reason: null }, { paused: true, reason: null }]);
  });

  it("rolls a change back and shows a refusal without losing the list", async () => {
    await s.render(<AutonomyPanel />);
    await s.waitFor(() => s.host.querySelector('[data-change="c2"] button'));
    refusal = "change record 'c2' already rolled back";
    await click(s.button("Roll back"));
    const alert = await s.waitFor(() => s.host.querySelector('[role="alert"]'));
    expect(alert.textContent).toBe("change record 'c2' already rolled back");
    expect(s.host.querySelectorAll(".autonomy-change")).toHaveLength(2);

    refusal = null;
    await click(s.button("Roll back"));
    await s.waitFor(() => !s.host.querySelector('[data-change="c2"] button'));
    expect(s.calls("autonomy_rollback_change")).toEqual([{ changeId: "c2" }, { changeId: "c2" }]);
    expect(s.host.querySelector('[data-change="c2"]')?.textContent).toContain("Rolled back");
    expect(s.host.querySelector('[role="alert"]')).toBeNull();
  });

  it("says so when the snapshot cannot be read", async () => {
    s.fw.answers.set("autonomy_snapshot", () => { throw "the data folder is gone"; });
    await s.render(<AutonomyPanel />);
    const alert = await s.waitFor(() => s.host.querySelector('[role="alert"]'));
    expect(alert.textContent).toBe("The autonomy state could not be read. (the data folder is gone)");
  });
});
