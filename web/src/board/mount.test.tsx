// The frame shows the board, an opened issue in the board's place, and the new-mission
// screen, and a launch moves on to the session's terminal.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { click, stage, type, key, type Stage } from "./pageTest";
import { forgetBoardSnapshotsForTesting } from "./Board";
import { Root } from "../shell/Root";

describe("the work screens in the frame", () => {
  let s: Stage;
  beforeEach(async () => {
    localStorage.clear();
    forgetBoardSnapshotsForTesting();
    s = await stage();
    s.fw.answers.set("board", () => ({
      issues: [{ id: 5, title: "Broken cart", status: "todo", updated: 1 }],
      archived: 0, keyPrefix: "SHOP", filter: "all", assignee: "all",
    }));
    s.fw.answers.set("issue", (a) => ({
      issue: { id: a.id, title: "Broken cart", status: "todo" }, commentList: [], attachments: [], session: null, keyPrefix: "SHOP",
    }));
    s.fw.answers.set("launch_mission", () => ({ mission: { id: 9 }, sessionId: "AB12", directory: "/w" }));
  });
  afterEach(() => s.done());

  const first = {
    info: { platform: "linux" },
    projects: [{ key: "shop-1", name: "shop", path: "/src/shop" }],
    hidden: null,
    words: undefined,
  };
  // The center page, or its busy place while the session list is read.
  const page = () => s.host.querySelector(".center-body [data-page]")!.getAttribute("data-page");

  it("opens an issue from the board, goes back, and starts a mission", async () => {
    await s.render(<Root first={first as never} />);
    const card = await s.waitFor(() => s.host.querySelector('[data-issue="5"]'));
    await click(card);
    const issue = await s.waitFor(() => s.host.querySelector('[data-testid="issue-page"] .issue-title'));
    expect(issue.textContent).toBe("Broken cart");
    expect(localStorage.getItem("target")).toBe("issue:5");
    await click(s.button("Back"));
    await s.waitFor(() => s.host.querySelector('[data-testid="board"]'));

    await click(s.button("New mission"));
    const box = await s.waitFor(() => s.host.querySelector<HTMLTextAreaElement>('textarea[aria-label="What you want done"]'));
    await type(box, "fix the cart");
    await key(box, { key: "Enter" });
    await s.waitFor(() => page() === "tab");
    expect(s.calls("launch_mission")[0]).toMatchObject({ project: "shop-1", goal: "fix the cart" });
    // The mission's worktree is the tree in front, so its session's tab sits in that bar.
    expect(localStorage.getItem("worktree")).toBe("/w");
  });
});
