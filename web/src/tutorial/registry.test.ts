import { afterEach, describe, expect, it } from "vitest";
import {
  FEATURE_TUTORIAL_STORAGE_KEY, claimTutorial, dismissTutorial, keepControlsWhole, markActedPane, readDismissedTutorials,
  reopenTutorial, resetAllTutorials, resolveFeatureTutorialId, winningClaim,
} from "./registry";

const NB = "\u00a0";

describe("the quick guides' registry", () => {
  afterEach(() => localStorage.clear());

  it.each([
    ["not JSON", "{oops", []],
    ["not an array", '{"board":true}', []],
    ["unknown ids and non-strings dropped", '["board", "nope", 3, "mail"]', ["board", "mail"]],
  ])("reads a stored value that is %s", (_what, stored, ids) => {
    localStorage.setItem(FEATURE_TUTORIAL_STORAGE_KEY, stored);
    expect([...readDismissedTutorials()]).toEqual(ids);
  });

  it("keeps dismissals, replays one and resets all, removing the key when empty", () => {
    dismissTutorial("board");
    dismissTutorial("mail");
    expect(JSON.parse(localStorage.getItem(FEATURE_TUTORIAL_STORAGE_KEY)!)).toEqual(["board", "mail"]);
    reopenTutorial("board");
    expect([...readDismissedTutorials()]).toEqual(["mail"]);
    resetAllTutorials();
    expect(localStorage.getItem(FEATURE_TUTORIAL_STORAGE_KEY)).toBeNull();
  });

  it.each([
    ["board", null, "board"],
    ["db", null, "data"],
    ["info", null, "vault"],
    ["alerts", null, "hq"],
    ["diff", null, "files"],
    ["tab", { session: true }, "sessions"],
    ["tab", { session: false }, "browser"],
    ["tab", null, null],
    ["threads", null, null],
  ])("gives page %s (tab %j) the guide %s", (page, tab, id) => {
    expect(resolveFeatureTutorialId(page, tab)).toBe(id);
  });

  it("keeps a plus and its two words, and a middle dot, from breaking", () => {
    expect(keepControlsWhole("Click + New workflow at the top of the list and add steps in order.")).toBe(
      `Click +${NB}New${NB}workflow at the top of the list and add steps in order.`,
    );
    expect(keepControlsWhole("Use Completion criteria · Edit on a card")).toBe(`Use Completion criteria${NB}·${NB}Edit on a card`);
    expect(keepControlsWhole("1+ 2 3")).toBe("1+ 2 3");
  });

  it("lets the pane the user acted in show its guide first", () => {
    const center = claimTutorial("center", "board");
    const right = claimTutorial("right", "rightFiles");
    expect(winningClaim()).toBe(center.claim);
    markActedPane("right");
    expect(winningClaim()).toBe(right.claim);
    right.release();
    expect(winningClaim()).toBe(center.claim);
    center.release();
    markActedPane("center");
    expect(winningClaim()).toBeNull();
  });
});
