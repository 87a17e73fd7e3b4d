import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useState } from "react";
import type { ChannelMessage } from "../api/rightpane";
import { click, key, stage, type, type Stage } from "../board/pageTest";
import { resetSharedBoardForTesting } from "../lib/hooks/sharedBoard";
import { useCenterChannel } from "../rightpane/useCenterChannel";
import { WorkArea } from "../rightpane/WorkArea";
import { ChannelPage, NewChannel } from "./ChannelPage";

const msg = (id: number, text: string, author = "ada"): ChannelMessage => ({ id, author, text, time: 0, notice: false });

// The center's channel page beside the right pane's work area, as the shell puts them.
function Desk({ project }: { project: string }) {
  const [shown, setShown] = useState(true);
  const centerChannel = useCenterChannel(project);
  return (
    <>
      <button type="button" onClick={() => setShown(false)}>
        close center
      </button>
      {shown && <ChannelPage project="shop" channel="general" />}
      <WorkArea project={project} focus={{ section: "messages", seq: 1, channelName: "general" }} centerChannel={centerChannel} />
    </>
  );
}

const contextRows = (s: Stage) =>
  [...s.host.querySelectorAll("[data-testid=work-context] button")].map((r) => r.textContent?.replace(/^\W+/, ""));

describe("a channel in the center", () => {
  let s: Stage;
  let stored: ChannelMessage[];
  beforeEach(async () => {
    localStorage.clear();
    resetSharedBoardForTesting();
    s = await stage();
    stored = [msg(1, "ABC-4 is half done"), msg(2, "mission:3 picks up the rest")];
    s.fw.answers.set("board", () => ({
      issues: [{ id: 4, title: "Cart total", status: "doing" }, { id: 7, title: "Login", status: "review" }],
      archived: 0, keyPrefix: "ABC", filter: "all", assignee: "all",
    }));
    s.fw.answers.set("project_tree", () => ({ channels: [{ name: "general", unread: 2, updated: 0 }], docs: [], missions: [] }));
    s.fw.answers.set("messages", () => stored);
    s.fw.answers.set("mark_channel_read", () => null);
    s.fw.answers.set("send_message", (args) => {
      const posted = { ...msg(3, String((args as { text: string }).text), "Me"), delivery: "none" };
      stored = [...stored, posted];
      return posted;
    });
  });
  afterEach(() => s.done());

  it("shows its messages, marks it read, and the pane lists their mentions without a read of its own", async () => {
    await s.render(<Desk project="shop" />);
    await s.waitFor(() => s.host.querySelectorAll("[data-testid=channel-page] .channel-message").length === 2);
    expect(s.calls("messages")).toEqual([{ project: "shop", channel: "general", after: null, limit: 50 }]);
    await s.waitFor(() => s.calls("mark_channel_read").length === 1);
    expect(s.calls("mark_channel_read")[0]).toEqual({ project: "shop", channel: "general" });
    await s.waitFor(() => contextRows(s).length === 2);
    expect(contextRows(s)).toEqual(["mission:3", "ABC-4 Cart totalDoing"]);
    expect(s.calls("messages")).toHaveLength(1);
  });

  it("sends a message through the desk's command, and the pane picks up what it mentions", async () => {
    await s.render(<Desk project="shop" />);
    await s.waitFor(() => contextRows(s).length === 2);
    const field = s.host.querySelector<HTMLInputElement>("[data-testid=channel-page] input")!;
    await type(field, "  ABC-7 needs a look  ");
    await key(field, { key: "Enter" });
    await s.waitFor(() => s.host.querySelectorAll("[data-testid=channel-page] .channel-message").length === 3);
    expect(s.calls("send_message")).toEqual([{ project: "shop", channel: "general", text: "ABC-7 needs a look", replyTo: null }]);
    expect(field.value).toBe("");
    // The newest message comes first, and an issue in review leads.
    await s.waitFor(() => contextRows(s).length === 3);
    expect(contextRows(s)).toEqual(["ABC-7 LoginReview", "mission:3", "ABC-4 Cart totalDoing"]);
  });

  it("sends on a plain Enter only, never on the Enter that ends an input method's word", async () => {
    await s.render(<Desk project="shop" />);
    const field = await s.waitFor(() => s.host.querySelector<HTMLInputElement>("[data-testid=channel-page] input"));
    await type(field, "안녕하세요");
    const composingEnters: KeyboardEventInit[] = [{ key: "Enter", isComposing: true }, { key: "Enter", keyCode: 229 }, { key: "Process" }];
    for (const init of composingEnters) {
      await key(field, init);
      expect(s.calls("send_message"), JSON.stringify(init)).toEqual([]);
    }
    expect(field.value).toBe("안녕하세요");
    await key(field, { key: "Enter" });
    await s.waitFor(() => s.calls("send_message").length === 1);
    expect(s.calls("send_message")[0]).toMatchObject({ text: "안녕하세요" });
  });

  it("shows a failed send in place and keeps the text", async () => {
    s.fw.answers.set("send_message", () => {
      throw new Error("The channel could not be written.");
    });
    await s.render(<Desk project="shop" />);
    const field = await s.waitFor(() => s.host.querySelector<HTMLInputElement>("[data-testid=channel-page] input"));
    await type(field, "hello");
    await key(field, { key: "Enter" });
    const alert = await s.waitFor(() => s.host.querySelector("[data-testid=channel-page] [role=alert]"));
    expect(alert.textContent).toContain("The channel could not be written.");
    expect(field.value).toBe("hello");
  });

  it("marks the center's channel in the pane's list of channels", async () => {
    s.fw.answers.set("project_tree", () => ({
      channels: [{ name: "general", unread: 0, updated: 0 }, { name: "release", unread: 1, updated: 0 }], docs: [], missions: [],
    }));
    await s.render(<Desk project="shop" />);
    await s.waitFor(() => contextRows(s).length === 2);
    await click(s.button(/Channels/));
    const rows = await s.waitFor(() => {
      const found = [...s.host.querySelectorAll<HTMLButtonElement>(".work-channels button")];
      return found.length === 2 ? found : null;
    });
    expect(rows.map((b) => b.getAttribute("aria-current"))).toEqual(["true", null]);
  });

  it("lets the pane read the channel itself once the center closes it", async () => {
    await s.render(<Desk project="shop" />);
    await s.waitFor(() => contextRows(s).length === 2);
    await click(s.button("close center"));
    await s.waitFor(() => s.calls("messages").length === 2);
    expect(s.host.querySelector("[data-testid=work-context]")).toBeNull();
  });

  it("is not mirrored into the pane of another project", async () => {
    await s.render(<Desk project="other" />);
    await s.waitFor(() => s.calls("messages").some((c) => c.project === "other"));
    expect(s.host.querySelector("[data-testid=work-context]")).toBeNull();
  });
});

describe("the channels page on a new channel", () => {
  let s: Stage;
  let made: string[];
  beforeEach(async () => {
    localStorage.clear();
    s = await stage();
    made = [];
  });
  afterEach(() => s.done());

  const form = async () => {
    await s.render(<NewChannel project="shop" onMade={(name) => made.push(name)} />);
    const field = await s.waitFor(() => s.host.querySelector<HTMLInputElement>("[data-testid=channel-new] input"));
    const submit = s.host.querySelector<HTMLButtonElement>("[data-testid=channel-new] button[type=submit]")!;
    return { field, submit };
  };

  it.each([
    ["design", "design"],
    ["  #release notes ", "release notes"],
  ])("makes %j and shows the channel it was filed under", async (typed, shown) => {
    s.fw.answers.set("create_channel", (args) => {
      return ["general", String((args as { name: string }).name).trim().replace(/^#/, "")];
    });
    const { field, submit } = await form();
    expect(submit.disabled).toBe(true);
    await type(field, typed);
    await click(submit);
    await s.waitFor(() => made.length === 1);
    expect(s.calls("create_channel")).toEqual([{ project: "shop", name: typed.trim() }]);
    expect(made).toEqual([shown]);
  });

  it("keeps the name and says why when the channel cannot be made", async () => {
    s.fw.answers.set("create_channel", () => {
      throw new Error("Permission denied");
    });
    const { field, submit } = await form();
    await type(field, "ops");
    await click(submit);
    const alert = await s.waitFor(() => s.host.querySelector("[data-testid=channel-new] [role=alert]"));
    expect(alert.textContent).toContain("Permission denied");
    expect(field.value).toBe("ops");
    expect(field.disabled).toBe(false);
    expect(made).toEqual([]);
  });
});
