import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { wordsAtOnce } from "../i18n";
import { mountHost, renderInto, waitFor } from "../testing/dom";
import { FeatureTutorial, resolveQuickAction, type TutorialActions } from "./FeatureTutorial";
import { spotlightOpen, type TutorialId } from "./registry";

const words = wordsAtOnce("en");
const run = () => {};
const all: TutorialActions = { onNewMission: run, onNewSession: run, onNewChannel: run };

describe("the guide card", () => {
  afterEach(() => localStorage.clear());

  it.each<[TutorialId, string, TutorialActions, string | null]>([
    ["missions", "missions", all, "Open new mission"],
    ["missions", "newMission", all, null],
    ["sessions", "tab", all, "Start agent"],
    ["channels", "channels", all, "Create channel"],
    ["channels", "channels", {}, null],
    ["board", "board", all, null],
  ])("gives %s on page %s the quick action %#", (id, page, actions, label) => {
    expect(resolveQuickAction(id, page, actions, words)?.label ?? null).toBe(label);
  });

  it("prefers a surface's own quick action", () => {
    const own = { label: "Do it", run };
    expect(resolveQuickAction("channels", "channels", all, words, own)).toBe(own);
  });

  it("counts its spotlight as an overlay while it is open", async () => {
    const info = vi.spyOn(console, "info");
    const view = mountHost();
    await renderInto(view.root, <FeatureTutorial feature="mail" currentPage="mail" />);
    await waitFor(() => view.host.querySelector("[data-testid='feature-tutorial-fold']"));
    await act(async () => (view.host.querySelector("[data-testid='feature-tutorial-fold']") as HTMLElement).click());
    await act(async () => (view.host.querySelector("[data-testid='feature-tutorial-show-2']") as HTMLElement).click());
    expect(spotlightOpen()).toBe(true);
    // The layer covers the window from the document's body, not from inside the card.
    const layer = document.querySelector("[data-testid='tutorial-spotlight']")!;
    expect(layer.parentElement).toBe(document.body);
    expect(document.querySelector("[data-testid='tutorial-spotlight-count']")!.textContent).toBe("2 / 3");
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    });
    expect(spotlightOpen()).toBe(false);
    const lines = info.mock.calls.map((c) => c[0]);
    expect(lines).toContain("[tutorial] spotlight overlay entered");
    expect(lines).toContain("[tutorial] spotlight closed with Esc mail");
    expect(lines.indexOf("[tutorial] spotlight overlay left")).toBeGreaterThan(lines.indexOf("[tutorial] spotlight overlay entered"));
    act(() => view.root.unmount());
    view.host.remove();
    info.mockRestore();
  });
});
