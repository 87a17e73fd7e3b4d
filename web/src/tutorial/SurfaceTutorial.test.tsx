import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountHost, renderInto, settle, waitFor } from "../testing/dom";
import { FeatureTutorial } from "./FeatureTutorial";
import { dismissTutorial, holdBackTutorials, markActedPane, rightPaneTutorialId } from "./registry";
import { SurfaceTutorial } from "./SurfaceTutorial";

const titles = () => [...document.querySelectorAll("[data-testid$='-title']")].map((t) => t.textContent);

describe("a pane's quick guide", () => {
  let view: ReturnType<typeof mountHost>;
  beforeEach(() => {
    localStorage.clear();
    markActedPane("center");
    holdBackTutorials(false);
    view = mountHost();
  });
  afterEach(() => {
    act(() => view.root.unmount());
    view.host.remove();
    holdBackTutorials(true);
  });

  it.each([
    ["files", "rightFiles"],
    ["screens", "rightScreens"],
    ["changes", "rightChanges"],
    ["work", "rightWork"],
    ["info", "vault"],
    ["browser", null],
  ])("gives the right pane's %s mode the guide %s", (mode, id) => {
    expect(rightPaneTutorialId(mode)).toBe(id);
  });

  it("shows nothing while guides are held back, then loads the card", async () => {
    holdBackTutorials(true);
    await renderInto(view.root, <SurfaceTutorial feature="rightFiles" />);
    await settle();
    expect(view.host.textContent).toBe("");
    await act(async () => holdBackTutorials(false));
    await waitFor(() => view.host.querySelector("[data-testid='side-tutorial-title']"));
    expect(titles()).toEqual(["The Files tab"]);
    expect(view.host.querySelector("[data-testid='side-tutorial-summary']")!.textContent).toBe(
      "Browse this project's files and open them in the middle.",
    );
    await act(async () => void dismissTutorial("rightFiles"));
    expect(view.host.textContent).toBe("");
  });

  it("waits behind the center's guide until the user acts in the right pane", async () => {
    await renderInto(
      view.root,
      <>
        <main>
          <FeatureTutorial feature="board" currentPage="board" />
        </main>
        <aside data-testid="right-pane">
          <SurfaceTutorial feature="rightChanges" />
          <button type="button">in the pane</button>
        </aside>
      </>,
    );
    await waitFor(() => titles().length > 0);
    await settle();
    expect(titles()).toEqual(["Issue Board basics"]);
    // Nothing moves while the press is held, so it lands where it was aimed.
    await act(async () => {
      view.host.querySelector("aside button")!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    });
    await settle();
    expect(titles()).toEqual(["Issue Board basics"]);
    await act(async () => {
      view.host.querySelector("aside button")!.dispatchEvent(new MouseEvent("pointerup", { bubbles: true }));
    });
    await waitFor(() => titles()[0] === "Review what changed");
    expect(titles()).toEqual(["Review what changed"]);
    await act(async () => {
      view.host.querySelector("main")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    });
    await waitFor(() => titles()[0] === "Issue Board basics");
  });

  it("takes the turn when a surface comes up in front", async () => {
    markActedPane("right");
    await renderInto(
      view.root,
      <>
        <aside data-testid="right-pane">
          <SurfaceTutorial feature="rightWork" />
        </aside>
        <div role="dialog">
          <SurfaceTutorial feature="search" pane="center" takeTurn />
        </div>
      </>,
    );
    await waitFor(() => titles().length > 0);
    await settle();
    expect(titles()).toEqual(["Search everything"]);
  });
});
