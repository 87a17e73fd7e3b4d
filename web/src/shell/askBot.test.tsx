import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { botReach } from "../api/search";
import { MemoryFramework } from "../api/testFramework";
import { forgetBotsForTesting } from "../bots/botReach";
import { mountHost, settle, unmountHost, waitFor } from "../testing/dom";
import { AskBotButton } from "./AskBotButton";

describe("the top bar's ask-a-bot button", () => {
  let host: HTMLElement;
  let root: DomRoot;
  let fw: MemoryFramework;
  let overlay: boolean[];

  const render = async (signal: number, project = "shop", reference: string | null = null, label: string | null = null) => {
    await act(async () =>
      root.render(
        <AskBotButton project={project} reach={botReach} signal={signal} onOpenChange={(o) => overlay.push(o)} reference={reference} referenceLabel={label} />,
      ),
    );
  };

  beforeEach(async () => {
    forgetBotsForTesting();
    fw = new MemoryFramework();
    fw.answers.set("bots", () => [{ name: "Ana", role: "Reviews", engine: "claude" }]);
    fw.answers.set("ask_bot", () => ({ id: 3, author: "Ana", text: "On it." }));
    setFrameworkForTesting(fw);
    setUpApiForTesting(true);
    overlay = [];
    ({ host, root } = mountHost());
    await render(0);
  });

  afterEach(async () => {
    await unmountHost({ host, root });
  });

  const button = () => host.querySelector<HTMLButtonElement>('[data-testid="bar-ask-bot"]')!;
  const field = () => host.querySelector<HTMLInputElement>(".ask-bot-popover input");
  const type = async (text: string) => {
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(field()!, text);
      field()!.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const asked = () => fw.calls.filter((c) => c.name === "ask_bot").map((c) => c.args);

  it("hands a typed request to the picked bot, then closes and shows what happened", async () => {
    await act(async () => button().click());
    await waitFor(() => host.querySelector(".ask-bot-row") !== null);
    expect(overlay.at(-1)).toBe(true);
    const row = host.querySelector<HTMLButtonElement>(".ask-bot-row")!;
    expect(row.disabled).toBe(true); // nothing typed yet
    await type("  review the release notes ");
    await act(async () => host.querySelector<HTMLButtonElement>(".ask-bot-row")!.click());
    await waitFor(() => field() === null);
    expect(asked()).toEqual([{ project: "shop", name: "Ana", text: "review the release notes", reference: null, worktree: null }]);
    expect(button().title).toBe("Handed to @Ana");
    expect(button().className).toContain("tone-green");
    expect(overlay.at(-1)).toBe(false);
  });

  it("lists the project's bots again when they change, with one read for the change", async () => {
    await act(async () => button().click());
    await waitFor(() => host.querySelector(".ask-bot-row") !== null);
    fw.answers.set("bots", () => [
      { name: "Ana", role: "Reviews", engine: "claude" },
      { name: "Bo", role: "Triage", engine: "codex" },
    ]);
    const before = fw.calls.filter((c) => c.name === "bots").length;
    await act(async () => fw.emit("hub-changed", { project: "shop", areas: ["bots"] }));
    await waitFor(() => host.querySelectorAll(".ask-bot-row").length === 2);
    expect(fw.calls.filter((c) => c.name === "bots").length).toBe(before + 1);
  });

  it("sends with Enter to the only bot, and shows a refusal on the button", async () => {
    fw.answers.set("ask_bot", () => Promise.reject(new Error("@Ana is busy.")));
    await act(async () => button().click());
    await waitFor(() => host.querySelector(".ask-bot-row") !== null);
    await type("look at this");
    await act(async () => {
      field()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    });
    await waitFor(() => button().title === "@Ana is busy.");
    expect(button().className).toContain("tone-red");
    expect(field()).not.toBeNull(); // the popover stays for another try
  });

  it("names an attached session by its tab's title and still sends its reference", async () => {
    await render(0, "shop", "session:21828056", "Claude 7F3A");
    await act(async () => button().click());
    await waitFor(() => host.querySelector(".ask-bot-row") !== null);
    const chip = host.querySelector(".ask-bot-attached")!;
    expect(chip.textContent).toContain("Attached: Claude 7F3A");
    expect(chip.textContent).not.toContain("session:");
    await act(async () => host.querySelector<HTMLButtonElement>(".ask-bot-row")!.click());
    await waitFor(() => field() === null);
    expect(asked()).toEqual([{ project: "shop", name: "Ana", text: "Look into this item", reference: "session:21828056", worktree: null }]);
  });

  it("attaches the item in front, sends it with a stock line when nothing is typed, and lets it be removed", async () => {
    const lines: string[] = [];
    vi.spyOn(console, "info").mockImplementation((line: unknown) => void lines.push(String(line)));
    await render(0, "shop", "SHP-7");
    await act(async () => button().click());
    await waitFor(() => host.querySelector(".ask-bot-row") !== null);
    expect(lines).toContain("[ask-bot] bar popover attached the item in front (SHP-7)");
    expect(host.querySelector(".ask-bot-attached")?.textContent).toContain("Attached: SHP-7");
    expect(host.querySelector<HTMLButtonElement>(".ask-bot-row")!.disabled).toBe(false);
    await act(async () => host.querySelector<HTMLButtonElement>(".ask-bot-row")!.click());
    await waitFor(() => field() === null);
    expect(asked()).toEqual([{ project: "shop", name: "Ana", text: "Look into this item", reference: "SHP-7", worktree: null }]);
    expect(lines).toContain("[ask-bot] bar request handed to Ana in shop with a reference");

    await render(0, "shop", "mission:4");
    await act(async () => button().click());
    await waitFor(() => host.querySelector(".ask-bot-attached") !== null);
    expect(lines).toContain("[ask-bot] bar popover attached the item in front (mission)");
    await act(async () => host.querySelector<HTMLButtonElement>('.ask-bot-attached button[aria-label="Remove attachment"]')!.click());
    expect(host.querySelector(".ask-bot-attached")).toBeNull();
    expect(host.querySelector<HTMLButtonElement>(".ask-bot-row")!.disabled).toBe(true);
    await act(async () => {
      field()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    });
    expect(asked()).toHaveLength(1);
    await type("see wf:12 first");
    await act(async () => host.querySelector<HTMLButtonElement>(".ask-bot-row")!.click());
    await waitFor(() => asked().length === 2);
    expect(asked()[1]).toEqual({ project: "shop", name: "Ana", text: "see wf:12 first", reference: "wf:12", worktree: null });
    vi.restoreAllMocks();
  });

  it("opens on the shortcut's signal, says when there are no bots, and Escape closes it", async () => {
    fw.answers.set("bots", () => []);
    await render(1);
    await waitFor(() => host.textContent?.includes("No bots in this project") === true);
    await act(async () => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    await settle();
    expect(field()).toBeNull();
    expect(asked()).toEqual([]);
  });

  it("shows the reader's error instead of saying there are no bots, and clears it when a later read works", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    fw.answers.set("bots", () => {
      throw new Error("the hub of shop is locked");
    });
    await act(async () => button().click());
    await waitFor(() => host.querySelector(".ask-bot-error") !== null);
    expect(host.querySelector(".ask-bot-error")!.textContent).toContain("the hub of shop is locked");
    expect(host.querySelector(".ask-bot-error")!.getAttribute("role")).toBe("alert");
    expect(host.textContent).not.toContain("No bots in this project");
    expect(host.querySelectorAll(".ask-bot-row")).toHaveLength(0);
    fw.answers.set("bots", () => [{ name: "Ana", role: "Reviews", engine: "claude" }]);
    await act(async () => fw.emit("hub-changed", { project: "shop", areas: ["bots"] }));
    await waitFor(() => host.querySelector(".ask-bot-row") !== null);
    expect(host.querySelector(".ask-bot-error")).toBeNull();
    vi.restoreAllMocks();
  });
});
