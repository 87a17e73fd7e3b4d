import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ChannelMessage } from "../api/rightpane";
import { click, stage, type Stage } from "../board/pageTest";
import { resetSharedBoardForTesting } from "../lib/hooks/sharedBoard";
import { channelMentions } from "./contextModel";
import { WorkArea } from "./WorkArea";

const msg = (id: number, text: string, link?: ChannelMessage["link"]): ChannelMessage => ({
  id, author: "ada", text, time: 0, notice: false, ...(link ? { link } : {}),
});

describe("a channel's mentions", () => {
  it("puts newer messages first and counts each message's linked issue and mission", () => {
    const newestFirst = [msg(3, "fixed in src/cart.ts"), msg(2, "see #12", { mission: 9 }), msg(1, "ABC-4 and #12", { issue: 7 })];
    expect(channelMentions(newestFirst, "ABC")).toEqual([
      { kind: "file", value: "src/cart.ts" },
      { kind: "mission", value: "9" },
      { kind: "issue", value: "12", needsIssue: true },
      { kind: "issue", value: "7" },
      { kind: "issue", value: "4" },
    ]);
    // A linked issue is real even when a text names it only as "#n".
    expect(channelMentions([msg(2, "#5"), msg(1, "", { issue: 5 })], "")).toEqual([{ kind: "issue", value: "5" }]);
  });
});

describe("the Messages section beside the center's channel", () => {
  let s: Stage;
  beforeEach(async () => {
    localStorage.clear();
    resetSharedBoardForTesting();
    s = await stage();
    s.fw.answers.set("board", () => ({
      issues: [{ id: 4, title: "Cart total", status: "doing" }, { id: 12, title: "Login", status: "review" }],
      archived: 0, keyPrefix: "ABC", filter: "all", assignee: "all",
    }));
    s.fw.answers.set("project_tree", () => ({ channels: [{ name: "general", unread: 0, updated: 0 }], docs: [], missions: [] }));
    s.fw.answers.set("messages", () => [msg(1, "unused")]);
  });
  afterEach(() => s.done());

  const focus = { section: "messages" as const, seq: 1, channelName: "general" };

  it("lists what the center's messages mention, issues in review first, without reading the channel", async () => {
    const messages = [msg(1, "ABC-4 and #12 and #99"), msg(2, "mission:3 is on it")];
    const missions: number[] = [];
    await s.render(
      <WorkArea project="shop" focus={focus} centerChannel={{ name: "general", messages }} onOpenMission={(id) => missions.push(id)} />,
    );
    const rows = await s.waitFor(() => {
      const found = [...s.host.querySelectorAll("[data-testid=work-context] button")];
      return found.length > 0 ? found : null;
    });
    expect(rows.map((r) => r.textContent?.replace(/^\W+/, ""))).toEqual(["ABC-12 LoginReview", "mission:3", "ABC-4 Cart totalDoing"]);
    expect(s.calls("messages")).toHaveLength(0);
    await click(rows[1]);
    expect(missions).toEqual([3]);
  });

  it("says so when nothing is mentioned, and a message naming only SHA-256 reads no board", async () => {
    await s.render(<WorkArea project="shop" focus={focus} centerChannel={{ name: "general", messages: [msg(1, "SHA-256 of it")] }} />);
    await s.waitFor(() => s.host.textContent?.includes("No issue, mission or document is mentioned in this channel.") ?? false);
    expect(s.calls("board")).toHaveLength(0);
  });

  it("reads its own messages for a channel the center does not show", async () => {
    await s.render(<WorkArea project="shop" focus={focus} centerChannel={{ name: "random", messages: [] }} />);
    await s.waitFor(() => s.calls("messages").length === 1);
    expect(s.host.querySelector("[data-testid=work-context]")).toBeNull();
  });
});
