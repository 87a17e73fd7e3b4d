import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { HUB_BURST_MS } from "../rightpane/hubEvents";
import { act, useState } from "react";
import type { ChannelMessage } from "../api/rightpane";
import { choose, click, key, stage, type, type Stage } from "../board/pageTest";
import { resetSharedBoardForTesting } from "../lib/hooks/sharedBoard";
import { useCenterChannel } from "../rightpane/useCenterChannel";
import { WorkArea } from "../rightpane/WorkArea";
import { ChannelPage, NewChannel, channelReadTiming } from "./ChannelPage";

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
    const field = s.host.querySelector<HTMLInputElement>("[data-testid=channel-page] > input.channel-input")!;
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
    const field = await s.waitFor(() => s.host.querySelector<HTMLInputElement>("[data-testid=channel-page] > input.channel-input"));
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
    const field = await s.waitFor(() => s.host.querySelector<HTMLInputElement>("[data-testid=channel-page] > input.channel-input"));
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

describe("what a message of the center's channel offers", () => {
  let s: Stage;
  let stored: ChannelMessage[];
  let next: number;
  const page = () => s.host.querySelector<HTMLElement>("[data-testid=channel-page]")!;
  const row = (id: number, within: Element = page()) =>
    within.querySelector<HTMLElement>(`.channel-message[data-id="${id}"]`)!;
  const buttonIn = (el: Element, text: string | RegExp) => {
    const found = [...el.querySelectorAll("button")].find((b) =>
      typeof text === "string" ? b.textContent?.trim() === text : text.test(b.textContent ?? ""),
    );
    if (!found) throw new Error(`no button ${String(text)}`);
    return found;
  };
  const shown = async () => {
    await s.render(<ChannelPage project="shop" channel="general" />);
    await s.waitFor(() => page()?.querySelectorAll(".channel-message").length === stored.length);
  };
  beforeEach(async () => {
    localStorage.clear();
    resetSharedBoardForTesting();
    s = await stage();
    next = 100;
    stored = [
      msg(10, "Is the cart total right?"),
      { ...msg(20, "It is off by one", "Bolt"), reply_to: 10 },
      { ...msg(30, "Merge the cart fix?", "Bolt"), choices: ["Yes", "Not yet"] },
    ];
    s.fw.answers.set("messages", () => stored);
    s.fw.answers.set("mark_channel_read", () => null);
    s.fw.answers.set("project_tree", () => ({
      channels: [{ name: "general" }, { name: "release" }, { name: "@Bolt" }, { name: "ops" }], docs: [], missions: [],
    }));
    s.fw.answers.set("send_message", (args) => {
      const a = args as { text: string; replyTo: number | null };
      const posted: ChannelMessage = { ...msg(next++, a.text, "Me"), ...(a.replyTo !== null ? { reply_to: a.replyTo } : {}) };
      stored = [...stored, posted];
      return { ...posted, delivery: "none" };
    });
    s.fw.answers.set("channel_thread", (args) => {
      const id = (args as { id: number }).id;
      const root = stored.find((m) => m.id === id)?.reply_to ?? id;
      return stored.filter((m) => m.id === root || m.reply_to === root);
    });
  });
  afterEach(() => s.done());

  it("opens a message's thread from its root and replies into it", async () => {
    await shown();
    // Opening the thread from the reply reads the whole thread.
    await click(buttonIn(row(20), "In reply to ada"));
    const thread = await s.waitFor(() => s.host.querySelector<HTMLElement>("[data-testid=channel-thread]"));
    expect(s.calls("channel_thread")).toEqual([{ project: "shop", channel: "general", id: 20 }]);
    await s.waitFor(() => thread.querySelectorAll(".channel-message").length === 2);
    await click(buttonIn(thread, "×"));
    expect(s.host.querySelector("[data-testid=channel-thread]")).toBeNull();

    await click(buttonIn(row(10), "Open thread"));
    const again = await s.waitFor(() => s.host.querySelector<HTMLElement>("[data-testid=channel-thread]"));
    await s.waitFor(() => again.querySelectorAll(".channel-message").length === 2);
    const field = again.querySelector<HTMLInputElement>("input")!;
    expect(field.placeholder).toBe("Reply in thread");
    await type(field, "  fixed in mission:4 ");
    await key(field, { key: "Enter" });
    await s.waitFor(() => again.querySelectorAll(".channel-message").length === 3);
    expect(s.calls("send_message")).toEqual([{ project: "shop", channel: "general", text: "fixed in mission:4", replyTo: 10 }]);
    expect(field.value).toBe("");
    // The reply joins the channel's feed too, marked as an answer.
    const feedReply = row(100, page().querySelector(".channel-feed")!);
    expect(feedReply.textContent).toContain("In reply to ada");
  });

  it("keeps a thread reply that failed in its field and says why", async () => {
    s.fw.answers.set("send_message", () => {
      throw new Error("There is no message 10 in #general. Pass an id message_read shows in brackets.");
    });
    await shown();
    await click(buttonIn(row(10), "Open thread"));
    const thread = await s.waitFor(() => s.host.querySelector<HTMLElement>("[data-testid=channel-thread]"));
    const field = thread.querySelector<HTMLInputElement>("input")!;
    await type(field, "late answer");
    await key(field, { key: "Enter" });
    const alert = await s.waitFor(() => page().querySelector("[role=alert]"));
    expect(alert.textContent).toContain("There is no message 10 in #general.");
    expect(field.value).toBe("late answer");
  });

  it("searches the channel, shows the matches, and goes back to the feed", async () => {
    const answers: Record<string, ChannelMessage[]> = { cart: [stored[2], stored[0]], nothing: [] };
    s.fw.answers.set("channel_search", (args) => answers[(args as { query: string }).query] ?? []);
    await shown();
    const field = page().querySelector<HTMLInputElement>("input[type=search]")!;
    await key(field, { key: "Enter" });
    expect(s.calls("channel_search")).toEqual([]);
    await type(field, " cart ");
    await key(field, { key: "Enter" });
    const found = await s.waitFor(() => s.host.querySelector<HTMLElement>("[data-testid=channel-found]"));
    expect(s.calls("channel_search")).toEqual([{ project: "shop", channel: "general", query: "cart" }]);
    expect([...found.querySelectorAll(".channel-message")].map((m) => m.getAttribute("data-id"))).toEqual(["30", "10"]);
    expect(found.textContent).toContain("2 found");

    await type(field, "nothing");
    await key(field, { key: "Enter" });
    await s.waitFor(() => found.textContent?.includes("No message matches."));
    await key(field, { key: "Escape" });
    await s.waitFor(() => s.host.querySelector("[data-testid=channel-found]") === null);
    expect(field.value).toBe("");
    expect(page().querySelectorAll(".channel-message")).toHaveLength(3);
  });

  it("shares a message into another ordinary channel with a note", async () => {
    s.fw.answers.set("share_message", (args) => ({ ...msg(500, String((args as { text: string }).text), "Me") }));
    await shown();
    await click(buttonIn(row(10), "Share"));
    const form = await s.waitFor(() => s.host.querySelector<HTMLFormElement>("[data-testid=channel-share]"));
    const select = await s.waitFor(() => form.querySelector<HTMLSelectElement>("select"));
    // Neither this channel nor a direct one is offered.
    expect([...select.options].map((o) => o.value)).toEqual(["release", "ops"]);
    await choose(select, "ops");
    await type(form.querySelector<HTMLInputElement>("input")!, "for the on-call");
    await click(buttonIn(form, "Share"));
    await s.waitFor(() => s.host.querySelector("[data-testid=channel-share]") === null);
    expect(s.calls("share_message")).toEqual([{ project: "shop", channel: "general", id: 10, to: "ops", text: "for the on-call" }]);
    expect(page().querySelector("[role=status]")?.textContent).toBe("Shared to #ops");
  });

  it("keeps the share form open with the refusal when sharing fails", async () => {
    s.fw.answers.set("share_message", () => {
      throw new Error("The channel cannot be found.");
    });
    await shown();
    await click(buttonIn(row(30), "Share"));
    const form = await s.waitFor(() => s.host.querySelector<HTMLFormElement>("[data-testid=channel-share]"));
    await s.waitFor(() => form.querySelector("select"));
    await click(buttonIn(form, "Share"));
    const alert = await s.waitFor(() => form.querySelector("[role=alert]"));
    expect(alert.textContent).toBe("The channel cannot be found.");
    await click(buttonIn(form, "Cancel"));
    expect(s.host.querySelector("[data-testid=channel-share]")).toBeNull();
    expect(page().querySelector("[role=status]")).toBeNull();
  });

  it("reminds a message at the chosen time in seconds", async () => {
    s.fw.answers.set("remind_message", () => "k3x9qa");
    await shown();
    await click(buttonIn(row(10), "Remind me"));
    await s.waitFor(() => row(10).querySelector<HTMLElement>("[role=menu]"));
    await key(document.body, { key: "Escape" });
    await s.waitFor(() => row(10).querySelector("[role=menu]") === null);
    await click(buttonIn(row(10), "Remind me"));
    const menu = await s.waitFor(() => row(10).querySelector<HTMLElement>("[role=menu]"));
    await click(buttonIn(menu, "Tomorrow 9:00"));
    await s.waitFor(() => s.calls("remind_message").length === 1);
    const call = s.calls("remind_message")[0] as { at: number };
    const now = new Date();
    const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 9, 0, 0, 0);
    expect(call).toEqual({ project: "shop", channel: "general", id: 10, at: tomorrow.getTime() / 1000 });
    const status = await s.waitFor(() => page().querySelector("[role=status]"));
    expect(status.textContent).toMatch(/^This message comes back /);
    expect(row(10).querySelector("[role=menu]")).toBeNull();
  });

  it("shows why a reminder was refused", async () => {
    s.fw.answers.set("remind_message", () => {
      throw new Error("At most 500 tasks wait at once. Cancel some first.");
    });
    await shown();
    await click(buttonIn(row(20), "Remind me"));
    await click(buttonIn(row(20).querySelector("[role=menu]")!, "Tomorrow 9:00"));
    const alert = await s.waitFor(() => page().querySelector("[role=alert]"));
    expect(alert.textContent).toBe("At most 500 tasks wait at once. Cancel some first.");
  });

  it("answers a question with the pressed choice, and an answered question shows its answer", async () => {
    s.fw.answers.set("choose_message", (args) => {
      const a = args as { id: number; choice: string };
      const reply: ChannelMessage = { ...msg(next++, a.choice, "Me"), reply_to: a.id };
      stored = [...stored, reply];
      return reply;
    });
    await shown();
    const group = row(30).querySelector<HTMLElement>(".channel-choices")!;
    expect([...group.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Yes", "Not yet"]);
    expect(row(10).querySelector(".channel-choices")).toBeNull();
    await click(buttonIn(group, "Not yet"));
    await s.waitFor(() => s.calls("choose_message").length === 1);
    expect(s.calls("choose_message")[0]).toEqual({ project: "shop", channel: "general", id: 30, choice: "Not yet" });
    await s.waitFor(() => row(30).querySelector(".channel-choices")?.textContent === "Answered: Not yet");
    expect(row(30).querySelectorAll(".channel-choices button")).toHaveLength(0);
  });

  it("offers no buttons on a question its asker took back, keeps them past another's reply, and shows a refusal", async () => {
    stored = [
      ...stored,
      { ...msg(35, "Yes", "Bolt"), reply_to: 30 },
      { ...msg(40, "Deploy now?", "Bolt"), choices: ["Go"] },
      { ...msg(41, "Withdrew the question.", "Bolt"), notice: true, reply_to: 40, withdraws: true },
    ];
    s.fw.answers.set("choose_message", () => {
      throw new Error("Bolt withdrew message 30: it takes no answer any more.");
    });
    await shown();
    expect(row(40).querySelector(".channel-choices")?.textContent).toBe("The question was withdrawn");
    // Only the user's own reply answers a question.
    expect([...row(30).querySelectorAll(".channel-choices button")].map((b) => b.textContent)).toEqual(["Yes", "Not yet"]);
    await click(buttonIn(row(30), "Yes"));
    const alert = await s.waitFor(() => page().querySelector("[role=alert]"));
    expect(alert.textContent).toBe("Bolt withdrew message 30: it takes no answer any more.");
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

describe("the channel page's read of its messages", () => {
  let s: Stage;
  const saved = { ...channelReadTiming };
  const shown = () => [...s.host.querySelectorAll("[data-testid=channel-page] .channel-message p")].map((p) => p.textContent);
  const stored = [msg(1, "touches src/cart.js")];
  // Each read of the messages is answered by the next entry; the last one answers every later read.
  const answerReads = (...answers: (() => unknown)[]) => {
    let n = 0;
    s.fw.answers.set("messages", () => answers[Math.min(n++, answers.length - 1)]());
  };
  const never = () => new Promise(() => undefined);
  beforeEach(async () => {
    localStorage.clear();
    resetSharedBoardForTesting();
    Object.assign(channelReadTiming, { patienceMs: 60, retryFirstMs: 10, retryMostMs: 40 });
    s = await stage();
    s.fw.answers.set("mark_channel_read", () => null);
  });
  afterEach(() => {
    s.done();
    Object.assign(channelReadTiming, saved);
  });

  it.each([
    ["answers something other than a list", () => ({ id: 4 })],
    ["fails", () => Promise.reject("The hub is busy.")],
    ["never answers", never],
  ])("reads again when its first read %s, and shows the messages", async (_, first) => {
    answerReads(first, () => stored);
    await s.render(<ChannelPage project="shop" channel="general" />);
    await s.waitFor(() => shown().length === 1);
    expect(shown()).toEqual(["touches src/cart.js"]);
    expect(s.calls("messages")).toHaveLength(2);
    // Once the messages are there, no error of the lost read is left and nothing reads again.
    expect(s.host.querySelector("[data-testid=channel-page] [role=alert]")).toBeNull();
    expect(s.host.textContent).not.toContain("No messages yet.");
    await new Promise((r) => setTimeout(r, 150));
    expect(s.calls("messages")).toHaveLength(2);
  });

  it("keeps an older read's answer when the newer read never answers", async () => {
    let release: (v: unknown) => void = () => undefined;
    const slow = new Promise((r) => (release = r));
    Object.assign(channelReadTiming, { patienceMs: 60_000 });
    answerReads(() => slow, never);
    await s.render(<ChannelPage project="shop" channel="general" />);
    s.fw.emit("hub-changed", { project: "shop", areas: ["channels"], epoch: 1, at: 0 });
    await s.waitFor(() => s.calls("messages").length === 2);
    release(stored);
    await s.waitFor(() => shown().length === 1);
    expect(shown()).toEqual(["touches src/cart.js"]);
  });

  it("drops an answer meant for the channel shown before", async () => {
    let release: (v: unknown) => void = () => undefined;
    s.fw.answers.set("messages", (args) =>
      (args as { channel: string }).channel === "old" ? new Promise((r) => (release = r)) : [msg(9, "in ops")],
    );
    let show: (c: string) => void = () => undefined;
    function Switch() {
      const [c, setC] = useState("old");
      show = setC;
      return <ChannelPage project="shop" channel={c} />;
    }
    await s.render(<Switch />);
    await s.waitFor(() => s.calls("messages").length === 1);
    await act(async () => show("ops"));
    await s.waitFor(() => shown().length === 1);
    release([msg(1, "in old")]);
    await new Promise((r) => setTimeout(r, HUB_BURST_MS));
    expect(shown()).toEqual(["in ops"]);
  });

  it("keeps a message posted while an older read was on its way, and shows a channel emptied meanwhile as empty", async () => {
    let release: (v: unknown) => void = () => undefined;
    answerReads(
      () => stored,
      () => new Promise((r) => (release = r)),
      () => [],
    );
    s.fw.answers.set("send_message", (args) => ({ ...msg(40, String((args as { text: string }).text), "Me"), delivery: "none" }));
    await s.render(<ChannelPage project="shop" channel="general" />);
    await s.waitFor(() => shown().length === 1);
    s.fw.emit("hub-changed", { project: "shop", areas: ["channels"], epoch: 1, at: 0 });
    await s.waitFor(() => s.calls("messages").length === 2);
    const field = s.host.querySelector<HTMLInputElement>("[data-testid=channel-page] > input.channel-input")!;
    await type(field, "on its way");
    await key(field, { key: "Enter" });
    await s.waitFor(() => shown().length === 2);
    // The read began before the post, so its answer lacks the new message.
    release(stored);
    await new Promise((r) => setTimeout(r, 20));
    expect(shown()).toEqual(["touches src/cart.js", "on its way"]);
    // A read that began after the post is the whole truth: the channel was emptied.
    s.fw.emit("hub-changed", { project: "shop", areas: ["channels"], epoch: 2, at: 0 });
    await s.waitFor(() => s.host.textContent?.includes("No messages yet."));
    expect(shown()).toEqual([]);
  });

  it("asks nothing more once the page is gone", async () => {
    let fail: (why: string) => void = () => undefined;
    answerReads(() => new Promise((_, reject) => (fail = reject)));
    await s.render(<ChannelPage project="shop" channel="general" />);
    await s.waitFor(() => s.calls("messages").length === 1);
    await s.render(<div />);
    fail("The hub is busy.");
    await new Promise((r) => setTimeout(r, 150));
    expect(s.calls("messages")).toHaveLength(1);
  });

  it("stops asking after its tries and keeps the failure in sight", async () => {
    Object.assign(channelReadTiming, { tries: 2 });
    answerReads(() => Promise.reject("Could not open the channel file."));
    await s.render(<ChannelPage project="shop" channel="general" />);
    await s.waitFor(() => s.calls("messages").length === 3);
    await new Promise((r) => setTimeout(r, 150));
    expect(s.calls("messages")).toHaveLength(3);
    expect(s.host.querySelector("[data-testid=channel-page] [role=alert]")?.textContent).toBe("Could not open the channel file.");
  });
});
