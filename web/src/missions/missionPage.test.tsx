import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, stage, type Stage } from "../board/pageTest";
import { MissionPage, type MissionPageEntry } from "./MissionPage";

const RUNNING: MissionPageEntry & Record<string, unknown> = {
  id: 4,
  title: "Make the checkout speak every language",
  status: "running",
  phase: "working",
  finished: false,
  directory: "/src/shop/worktrees/SHOP-4",
  branch: "SHOP-4",
  agent: "claude",
  checks: [
    { text: "Every label comes from the table", check: "npm test -- labels", passed: true, output: "12 passed" },
    { text: "The German page renders", check: "npm run e2e", passed: false, output: "1 failed: de/checkout" },
    { text: "Nothing else breaks", check: null, passed: null, output: null },
  ],
  progress: "Translating the payment step",
  progressAt: Date.UTC(2026, 11, 29, 10, 0),
  blocked: null,
  summary: null,
};

describe("a mission's page", () => {
  let s: Stage;
  let list: Record<string, unknown>[];
  beforeEach(async () => {
    s = await stage();
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    list = [{ ...RUNNING }];
    s.fw.answers.set("missions", () => list);
    s.fw.answers.set("finish_mission", () => (list = [{ ...RUNNING, finished: true }]));
    s.fw.answers.set("cancel_mission", () => (list = []));
  });
  afterEach(() => {
    s.done();
    vi.restoreAllMocks();
  });

  const show = async () => {
    await s.render(<MissionPage project="shop-1" id={4} />);
    await s.waitFor(() => s.host.querySelector(".mission-checks"));
  };
  const buttons = () => [...s.host.querySelectorAll<HTMLButtonElement>(".mission-page-actions button")].map((b) => b.textContent);

  it("shows its criteria with their verdicts and outputs, and its log", async () => {
    await show();
    const rows = [...s.host.querySelectorAll<HTMLElement>(".mission-check")];
    expect(rows.map((r) => r.dataset.verdict)).toEqual(["passed", "failed", "pending"]);
    expect(rows.map((r) => r.querySelector(".mission-check-verdict")!.textContent)).toEqual(["Passed", "Failed", "Not run yet"]);
    expect(rows[1].querySelector(".mission-check-command")!.textContent).toBe("npm run e2e");
    expect(rows[1].querySelector(".mission-check-output")!.textContent).toBe("1 failed: de/checkout");
    expect(rows[2].querySelector(".mission-check-command")).toBeNull();
    const log = s.host.querySelector(".mission-log")!;
    expect(log.textContent).toContain("Translating the payment step");
    expect(log.querySelector("time")!.getAttribute("dateTime")).toBe("2026-12-29T10:00:00.000Z");
    expect(buttons()).toEqual(["Finish", "Abort"]);
  });

  it("finishes the mission through its command and then offers only to abort", async () => {
    await show();
    await click(s.button("Finish"));
    await s.settle();
    expect(s.calls("finish_mission")).toEqual([{ project: "shop-1", id: 4 }]);
    expect(buttons()).toEqual(["Abort"]);
  });

  it("asks before aborting, can be kept, and aborts keeping the ticket", async () => {
    await show();
    await click(s.button("Abort"));
    expect(s.host.querySelector(".mission-page-ask")!.textContent).toContain(
      "Abort mission #4? Its worktree and branch are removed; its ticket stays on the board.",
    );
    await click(s.button("Keep it"));
    expect(s.host.querySelector(".mission-page-ask")).toBeNull();
    expect(s.calls("cancel_mission")).toEqual([]);

    await click(s.button("Abort"));
    await click(s.button("Abort it"));
    await s.settle();
    expect(s.calls("cancel_mission")).toEqual([{ project: "shop-1", id: 4, keepTicket: true }]);
    expect(s.host.querySelector('.mission-page-note[role="status"]')!.textContent).toBe(
      "Mission #4 was aborted; its ticket stays on the board.",
    );
    expect(s.host.querySelector(".mission-page-actions")).toBeNull();
  });

  it("shows the refusal of a finish and keeps the buttons", async () => {
    s.fw.answers.set("finish_mission", () => {
      throw "Start the mission and set its criteria first.";
    });
    await show();
    await click(s.button("Finish"));
    await s.settle();
    expect(s.host.querySelector('[role="alert"]')!.textContent).toBe("Start the mission and set its criteria first.");
    expect(buttons()).toEqual(["Finish", "Abort"]);
  });

  it.each([
    ["a merged mission", { status: "merged" }, []],
    ["a mission without criteria", { checks: [] }, ["Abort"]],
    ["a mission not started", { directory: null }, ["Abort"]],
  ])("offers for %s only what it can take", async (_name, change, offered) => {
    list = [{ ...RUNNING, ...change }];
    await s.render(<MissionPage project="shop-1" id={4} />);
    await s.waitFor(() => s.host.querySelector(".mission-page-part"));
    expect(buttons()).toEqual(offered);
  });
});
