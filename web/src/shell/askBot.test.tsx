import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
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

  const render = async (signal: number, project = "shop") => {
    await act(async () =>
      root.render(<AskBotButton project={project} reach={botReach} signal={signal} onOpenChange={(o) => overlay.push(o)} />),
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
});
