import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { click, key, stage, type, type Stage } from "../board/pageTest";
import { BotPicker } from "./BotPicker";

describe("the bot picker", () => {
  let s: Stage;
  beforeEach(async () => {
    s = await stage();
  });
  afterEach(() => s.done());

  const pickers = () => [...s.host.querySelectorAll(".bot-picker > button")] as HTMLButtonElement[];

  it("reads the project's bots once for two pickers and hands the item to the only bot with Enter", async () => {
    s.fw.answers.set("bots", () => [{ name: "Scout", role: "Looks.", engine: "claude", created: 1 }]);
    s.fw.answers.set("ask_bot", () => ({ author: "Scout", text: "On it." }));
    await s.render(
      <>
        <BotPicker project="shop" reference="event:4" />
        <BotPicker project="shop" reference="event:5" />
      </>,
    );
    await click(pickers()[0]);
    await click(pickers()[1]);
    await s.waitFor(() => document.querySelector('[role="menuitem"]'));
    await s.settle();
    expect(s.calls("bots")).toEqual([{ project: "shop" }]);
    const field = document.querySelector('input[aria-label="What to do, in a line (empty: the default request)"]')!;
    await key(field, { key: "Enter" });
    await s.waitFor(() => s.host.textContent?.includes("Handed to @Scout"));
    expect(s.calls("ask_bot")[0]).toEqual({
      project: "shop", name: "Scout", text: "Look into this item and take care of what it needs.", reference: "event:4",
      worktree: null,
    });
  });

  it("is disabled once an empty list is read, and shows nothing without a project", async () => {
    s.fw.answers.set("bots", () => []);
    await s.render(
      <>
        <BotPicker project="empty" reference="wf:1" />
        <BotPicker project={null} reference="wf:2" />
      </>,
    );
    expect(pickers()).toHaveLength(1);
    await click(pickers()[0]);
    await s.waitFor(() => pickers()[0].disabled);
    expect(pickers()[0].title).toBe("This project has no bots to call");
  });
});

describe("the bot picker when the bots change or a hand-over fails", () => {
  let s: Stage;
  beforeEach(async () => {
    s = await stage();
  });
  afterEach(() => s.done());

  it("reads again while open when the project's bots change, and keeps the menu when a hand-over is refused", async () => {
    let bots: { name: string; role: string }[] = [{ name: "scout", role: "Triage." }];
    let refuse = false;
    s.fw.answers.set("bots", () => bots);
    s.fw.answers.set("ask_bot", () => {
      if (refuse) throw "The bot is busy.";
      return null;
    });
    await s.render(<BotPicker project="shop" reference="SHOP-3" />);
    await click(s.host.querySelector(".bot-picker > button")!);
    await s.waitFor(() => document.querySelectorAll('[role="menuitem"]').length === 1);
    bots = [...bots, { name: "docs", role: "Writes." }];
    await s.settle();
    await act(async () => s.fw.emit("hub-changed", { project: "shop", areas: ["bots"] }));
    await s.waitFor(() => document.querySelectorAll('[role="menuitem"]').length === 2);
    expect(s.calls("bots")).toHaveLength(2);
    refuse = true;
    await type(document.querySelector<HTMLInputElement>(".bot-picker-menu input")!, "  check the logs ");
    await click(document.querySelectorAll('[role="menuitem"]')[1]);
    await s.waitFor(() => s.host.querySelector(".bot-picker-status")?.textContent === "The bot is busy.");
    expect(s.calls("ask_bot")[0]).toEqual({ project: "shop", name: "docs", text: "check the logs", reference: "SHOP-3", worktree: null });
    expect(document.querySelector(".bot-picker-menu")).not.toBeNull();
  });
  it("keeps reading for a menu still open after another one closes, and tells its host it closed when it goes", async () => {
    let bots = [{ name: "scout", role: "Triage." }];
    s.fw.answers.set("bots", () => bots);
    const told: string[] = [];
    const pair = (both: boolean) => (
      <>
        <BotPicker project="shop" reference="a" onOpenChange={(o) => told.push(`a ${o}`)} />
        {both && <BotPicker project="shop" reference="b" onOpenChange={(o) => told.push(`b ${o}`)} />}
      </>
    );
    await s.render(pair(true));
    const buttons = () => [...s.host.querySelectorAll(".bot-picker > button")] as HTMLButtonElement[];
    await click(buttons()[0]);
    await click(buttons()[1]);
    await s.waitFor(() => document.querySelectorAll('[role="menuitem"]').length > 0);
    const bOpen = buttons()[1].getAttribute("aria-expanded") === "true";
    expect(bOpen).toBe(true);
    if (buttons()[0].getAttribute("aria-expanded") === "true") await click(buttons()[0]);
    expect(buttons()[0].getAttribute("aria-expanded")).toBe("false");
    bots = [...bots, { name: "docs", role: "Writes." }];
    await act(async () => s.fw.emit("hub-changed", { project: "shop", areas: ["bots"] }));
    await s.waitFor(() => document.querySelectorAll('[role="menuitem"]').length === 2);
    await s.render(pair(false));
    expect(told.at(-1)).toBe("b false");
  });
});
