import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Briefing, ScreenQuestion, WaitingRow } from "../api/rightpane";
import { click, key, stage, type, type Stage } from "../board/pageTest";
import { resetSharedBoardForTesting } from "../lib/hooks/sharedBoard";
import { RightPane, type RightPaneProps } from "./RightPane";
import { answerWords, keepDismissed, screensView } from "./screensModel";

const pick: ScreenQuestion = {
  text: "Do you want to run npm test?", command: "npm test", writes: true, approval: true, several: false, step: null, key: "k1",
  choices: [{ number: 1, label: "Yes", recommended: true }, { number: 2, label: "No", recommended: false }],
};
const several: ScreenQuestion = {
  text: "Which parts?", command: "", writes: false, approval: false, several: true, step: "2/3", key: "k2",
  choices: [{ number: 1, label: "Cart", recommended: false }, { number: 2, label: "Login", recommended: false }, { number: 3, label: "Mail", recommended: false }],
};
const row = (extra: Partial<WaitingRow>): WaitingRow => ({
  why: "asking", project: "shop", place: "Shop", title: "Claude Ada", session: "s1", mission: null, question: null, at: 0, ...extra,
});
const alert = (id: string, bot: string, project = "shop") => ({ id, project, place: "Shop", bot, headline: `${bot} says`, body: "", kind: "info", at: 0 });

describe("the screens' rules", () => {
  it("splits the project's items into question cards and the waiting list", () => {
    const b: Briefing = {
      waiting: [
        row({ question: pick }),
        row({ session: "s9", question: null }), // asking, its screen not read yet: it waits in the list
        row({ why: "stuck", session: null, mission: 4, title: "Login" }),
        row({ project: "other", question: pick, session: "s5" }),
      ],
      botAlerts: [alert("a1", "scout"), alert("a2", "ops", "other")],
    };
    const view = screensView(b, "shop");
    expect(view.cards.map((c) => c.session)).toEqual(["s1"]);
    expect(view.waiting.map((w) => [w.why, w.session ?? w.mission])).toEqual([["asking", "s9"], ["stuck", 4]]);
    expect(view.alerts.map((a) => a.id)).toEqual(["a1"]);
    expect(screensView(null, "shop")).toEqual({ cards: [], waiting: [], alerts: [] });
  });

  it("forgets a dismissed bot once it leaves the list and repeats the words of an answer", () => {
    const kept = keepDismissed(new Set(["shop|scout", "shop|gone"]), [alert("a1", "scout")]);
    expect([...kept]).toEqual(["shop|scout"]);
    expect(answerWords(pick, { choice: 1 })).toBe("Yes");
    expect(answerWords(several, { choices: [1, 3] })).toBe("Cart, Mail");
    expect(answerWords(pick, { text: "only unit tests" })).toBe("only unit tests");
  });
});

describe("the Screens mode", () => {
  let s: Stage;
  let brief: Briefing;
  let outcome: string | Error;
  const props = (extra: Partial<RightPaneProps> = {}): RightPaneProps => ({
    project: "shop", worktree: null, projectPath: "/p", centerFile: null,
    onOpenFile: () => undefined, onOpenDiff: () => undefined, onOpenSession: () => undefined, ...extra,
  });
  const cards = () => [...s.host.querySelectorAll("[data-testid=question-card]")] as HTMLElement[];
  const button = (root: ParentNode, text: string) =>
    [...root.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;

  beforeEach(async () => {
    localStorage.clear();
    resetSharedBoardForTesting();
    s = await stage();
    outcome = "sent";
    brief = { waiting: [row({ question: pick }), row({ why: "stuck", session: null, mission: 4, title: "Login" })] };
    s.fw.answers.set("briefing", () => brief);
    s.fw.answers.set("question_answer", () => {
      if (outcome instanceof Error) throw outcome;
      return outcome;
    });
    s.fw.answers.set("worktree_changes", () => []);
    s.fw.answers.set("sessions", () => [
      { id: "s1", kind: "claude", directory: "/p", project: "/p", author: "Claude Ada", alive: true, asleep: false, lastReply: null },
      { id: "s3", kind: "codex", directory: "/p", project: "/p", author: "Codex Bo", alive: true, asleep: false, lastReply: "ok" },
    ]);
    localStorage.setItem("rightMode", "screens");
  });
  afterEach(() => s.done());

  it("shows the cards, the waiting list and a tile only for the sessions without a card, and counts them on the pill", async () => {
    const missions: number[] = [];
    await s.render(<RightPane {...props({ onOpenMission: (id) => missions.push(id) })} />);
    await s.waitFor(() => cards().length === 1);
    expect(s.calls("briefing")[0]).toEqual({ screens: true });
    expect(cards()[0].textContent).toContain("Do you want to run npm test?");
    expect(cards()[0].querySelector("pre")?.textContent).toBe("npm test");
    await s.waitFor(() => s.host.querySelectorAll(".right-tile").length === 1);
    expect(s.host.querySelector(".right-tile")?.textContent).toContain("Codex Bo");
    const pill = s.host.querySelector('[data-mode="screens"][role="tab"]') as HTMLButtonElement;
    expect(pill.title).toBe("Screens (2)");
    await click(s.host.querySelector('[data-why="stuck"]') as HTMLElement);
    expect(missions).toEqual([4]);
  });

  it("answers one question with its key and says how it went", async () => {
    await s.render(<RightPane {...props()} />);
    await s.waitFor(() => cards().length === 1);
    await click(button(cards()[0], "Yes"));
    await s.waitFor(() => s.calls("question_answer").length === 1);
    expect(s.calls("question_answer")[0]).toEqual({ id: "s1", key: "k1", choice: 1 });
    await s.waitFor(() => cards()[0]?.textContent?.includes("Answered: Yes") ?? false);

    // A question that changed on the screen meanwhile.
    brief = { waiting: [row({ question: { ...pick, key: "k3" } })] };
    outcome = "changed";
    window.dispatchEvent(new Event("focus"));
    await s.waitFor(() => cards()[0]?.querySelector("button.recommended") !== null);
    const field = cards()[0].querySelector("input[type=text]") as HTMLInputElement;
    await type(field, "only the unit tests");
    await key(field, { key: "Enter" });
    await s.waitFor(() => s.calls("question_answer").length === 2);
    expect(s.calls("question_answer")[1]).toEqual({ id: "s1", key: "k3", text: "only the unit tests" });
    await s.waitFor(() => cards()[0]?.textContent?.includes("This question was already answered or has changed.") ?? false);

    outcome = new Error("choice 7 does not answer this question");
    await click(button(cards()[0], "No"));
    await s.waitFor(() => cards()[0]?.querySelector("[role=alert]")?.textContent === "choice 7 does not answer this question");
  });

  it("ticks several choices and submits them together", async () => {
    brief = { waiting: [row({ question: several })] };
    await s.render(<RightPane {...props()} />);
    await s.waitFor(() => cards().length === 1);
    const submit = button(cards()[0], "Submit");
    expect(submit.disabled).toBe(true);
    const boxes = [...cards()[0].querySelectorAll("input[type=checkbox]")] as HTMLInputElement[];
    await click(boxes[0]);
    await click(boxes[2]);
    await click(submit);
    await s.waitFor(() => s.calls("question_answer").length === 1);
    expect(s.calls("question_answer")[0]).toEqual({ id: "s1", key: "k2", choices: [1, 3] });
    await s.waitFor(() => cards()[0]?.textContent?.includes("Answered: Cart, Mail") ?? false);
  });

  it("keeps a dismissed bot alert hidden until that bot leaves the list", async () => {
    brief = { waiting: [], botAlerts: [alert("a1", "scout")] };
    await s.render(<RightPane {...props()} />);
    await s.waitFor(() => s.host.querySelector(".right-alert") !== null);
    await click(s.host.querySelector('.right-alert [aria-label="Dismiss"]') as HTMLElement);
    expect(s.host.querySelector(".right-alert")).toBeNull();
    brief = { waiting: [], botAlerts: [alert("a2", "scout")] };
    const before = s.calls("briefing").length;
    window.dispatchEvent(new Event("focus"));
    await s.waitFor(() => s.calls("briefing").length > before);
    expect(s.host.querySelector(".right-alert")).toBeNull();
    brief = { waiting: [] };
    window.dispatchEvent(new Event("focus"));
    await s.waitFor(() => s.calls("briefing").length > before + 1);
    brief = { waiting: [], botAlerts: [alert("a3", "scout")] };
    window.dispatchEvent(new Event("focus"));
    await s.waitFor(() => s.host.querySelector(".right-alert") !== null);
  });
});
