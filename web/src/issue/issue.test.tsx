import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { click, key, stage, type, type Stage } from "../board/pageTest";
import { IssuePage, forgetIssueSnapshotsForTesting } from "./IssuePage";
import {
  CommentDrafts, duration, fileSize, followIssue, headerStatus, pageKey, preselectedAgent, startDraft, startLabel, workLine,
  type IssuePageData,
} from "./issueLogic";
import { api } from "../api";
import { LimitCard, standInFirst } from "./LimitCard";

describe("issue page logic", () => {
  it.each([
    ["Codex", "codex"],
    ["codex (gpt)", "codex"],
    ["Voru", "dadi"],
    ["Me", "grok"],
    ["", "grok"],
    [undefined, "grok"],
  ])("preselects for the assignee %s the agent %s", (assignee, agent) => {
    expect(preselectedAgent(assignee, "grok")).toBe(agent);
  });

  it.each([
    ["todo", false, false, "startWork"],
    ["review", false, false, "startReview"],
    ["todo", false, true, "tryStartingNow"],
    ["review", true, true, "startingNow"],
  ])("labels the start of a %s issue (busy %s, waits %s) %s", (status, busy, waits, label) => {
    expect(startLabel(status, busy, waits)).toBe(label);
  });

  it("shows a to-do issue as doing only while a start runs without a wait", () => {
    expect(headerStatus("todo", true, false)).toBe("doing");
    expect(headerStatus("todo", true, true)).toBe("todo");
    expect(headerStatus("review", true, false)).toBe("review");
  });

  it("keys a page without prefix with BRI", () => {
    expect(pageKey("", 4)).toBe("BRI-4");
    expect(pageKey("SHOP", 4)).toBe("SHOP-4");
  });

  it.each([
    [999, "999 B"],
    [1000, "1 KB"],
    [999_999, "999 KB"],
    [1_250_000, "1.3 MB"],
  ])("writes %i bytes as %s", (bytes, text) => expect(fileSize(bytes)).toBe(text));

  it.each([
    [10_000, "1m"],
    [30 * 60_000, "30m"],
    [60 * 60_000, "1h"],
    [75 * 60_000, "1h 15m"],
  ])("writes %i ms of work as %s", (ms, text) => expect(duration(ms)).toBe(text));

  it("dates the end of work that ran past midnight", () => {
    const start = new Date(2026, 2, 4, 23, 50).getTime();
    const overnight = workLine(start, new Date(2026, 2, 5, 0, 20).getTime(), "en-US");
    expect(overnight.took).toBe("30m");
    expect(overnight.end).toMatch(/3\/5/);
    const sameDay = workLine(start - 3_600_000, start, "en-US");
    expect(sameDay.end).not.toMatch(/3\/4/);
    expect(workLine(start, undefined, "en-US")).toMatchObject({ end: null, took: null });
  });

  it("keeps the comment drafts of the 32 issues typed into last", () => {
    const drafts = new CommentDrafts();
    for (let i = 1; i <= 33; i++) drafts.set(`p|${i}`, `text ${i}`);
    expect(drafts.get("p|1")).toBe("");
    expect(drafts.get("p|2")).toBe("text 2");
    drafts.set("p|2", "again");
    drafts.set("p|34", "new");
    expect(drafts.get("p|2")).toBe("again");
    expect(drafts.get("p|3")).toBe("");
  });

  it("lets fields the user left alone follow the issue", () => {
    const draft = startDraft({ id: 1, title: "Old", body: "b", status: "todo" });
    const typed = { ...draft, value: { ...draft.value, title: "Mine" } };
    const next = followIssue(typed, { id: 1, title: "Theirs", body: "new body", status: "doing", due: "2026-01-02" });
    expect(next.value).toEqual({ title: "Mine", body: "new body", status: "doing", due: "2026-01-02" });
  });
});

const page = (id: number, extra: Partial<IssuePageData["issue"]> = {}, more: Partial<IssuePageData> = {}): IssuePageData => ({
  issue: { id, title: `Issue ${id}`, body: "Some **details**", status: "todo", due: "2026-05-01", ...extra },
  commentList: [{ author: "Me", text: "Created the issue.", time: 1_700_000_000_000 }],
  attachments: [{ name: "log.txt", path: "/h/issues/1-files/log.txt", bytes: 2048 }],
  session: null,
  keyPrefix: "SHOP",
  ...more,
});

describe("the issue page", () => {
  let s: Stage;
  let backs: number;
  beforeEach(async () => {
    forgetIssueSnapshotsForTesting();
    s = await stage();
    backs = 0;
    s.fw.answers.set("issue", (a) => page(a.id as number));
  });
  afterEach(() => s.done());

  const show = (id = 1) => s.render(<IssuePage project="shop" id={id} onBack={() => backs++} />);

  it("shows key, status, due day, description, files and comments", async () => {
    await show();
    const text = s.host.textContent!;
    expect(text).toContain("SHOP-1");
    expect(text).toContain("To do");
    expect(text).toContain("⚑ 2026-05-01");
    expect(s.host.querySelector(".markdown strong")!.textContent).toBe("details");
    expect(text).toContain("2 KB");
    expect(text).toContain("Comments 1");
    expect(s.button("Start work")).toBeTruthy();
  });

  it("offers Start review in review and no start controls once done", async () => {
    s.fw.answers.set("issue", () => page(1, { status: "review" }));
    await show();
    expect(s.button("Start review")).toBeTruthy();
    s.done();
    s = await stage();
    s.fw.answers.set("issue", () => page(1, { status: "done" }));
    await show();
    expect(s.host.querySelector(".issue-start")).toBeNull();
  });

  it("saves an edit that clears the due day, and keeps the draft on failure", async () => {
    let refuse = true;
    s.fw.answers.set("update_issue", (a) => {
      if (refuse) throw "Invalid due date";
      return page(1, { title: a.title as string, due: undefined });
    });
    await show();
    await click(s.button("Edit"));
    await type(s.host.querySelector<HTMLInputElement>('input[aria-label="Title"]')!, "  New title ");
    await click(s.button("×"));
    await click(s.button("Save"));
    await s.settle();
    expect(s.host.querySelector('[role="alert"]')!.textContent).toBe("Invalid due date");
    expect(s.host.querySelector(".issue-edit")).not.toBeNull();
    refuse = false;
    await click(s.button("Save"));
    await s.settle();
    expect(s.calls("update_issue")[1]).toEqual({ project: "shop", id: 1, title: "New title", body: "Some **details**", status: "todo", due: "" });
    expect(s.host.querySelector(".issue-edit")).toBeNull();
    expect(s.host.querySelector(".issue-title")!.textContent).toBe("New title");
  });

  it("sends a comment with Return and empties the box", async () => {
    s.fw.answers.set("comment_issue", (a) => page(1, {}, { commentList: [...page(1).commentList, { author: "Me", text: a.text as string, time: 2 }] }));
    await show();
    const box = s.host.querySelector<HTMLTextAreaElement>(".comment-box textarea")!;
    await type(box, "  looks good  ");
    await key(box, { key: "Enter", shiftKey: true });
    expect(s.calls("comment_issue")).toHaveLength(0);
    await key(box, { key: "Enter" });
    await s.settle();
    expect(s.calls("comment_issue")).toEqual([{ project: "shop", id: 1, text: "looks good" }]);
    expect(box.value).toBe("");
    expect(s.host.textContent).toContain("Comments 2");
  });

  it("leaves another issue's page alone when a comment answer comes late", async () => {
    let answer: (value: unknown) => void = () => undefined;
    s.fw.answers.set("comment_issue", () => new Promise((resolve) => (answer = resolve)));
    await show(1);
    await type(s.host.querySelector<HTMLTextAreaElement>(".comment-box textarea")!, "late");
    await click(s.button("Send"));
    await show(2);
    await act(async () => answer(page(1, { title: "Issue 1 after comment" })));
    await s.settle();
    expect(s.host.querySelector(".issue-title")!.textContent).toBe("Issue 2");
  });

  it("says why a start stayed queued", async () => {
    s.fw.answers.set("assign_issue", () => page(1, {}, { wait: "memory", waitReason: "the machine is short of memory" }));
    s.fw.answers.set("issue", () => page(1, { assignee: "Codex" }));
    await show();
    expect(s.host.querySelector<HTMLSelectElement>('select[aria-label="Agent"]')!.value).toBe("codex");
    await click(s.button("Start work"));
    await s.settle();
    expect(s.calls("assign_issue")).toEqual([{ project: "shop", id: 1, agent: "codex", effort: "default" }]);
    const box = s.host.querySelector(".issue-wait")!;
    expect(box.textContent).toContain("Waiting for memory");
    expect(box.textContent).toContain("Could not start right now. the machine is short of memory");
    expect(s.button("Try starting now")).toBeTruthy();
  });

  it("tells a start without the agent program where it was pressed, with the install that opens its terminal", async () => {
    s.fw.answers.set("assign_issue", () => {
      throw new Error("[agent-missing:claude] Claude is not installed on this computer.");
    });
    s.fw.answers.set("install_agent", () => "sess-install");
    s.fw.answers.set("issue", () => page(1, { assignee: "" }));
    await show();
    await act(async () => {
      const menu = s.host.querySelector<HTMLSelectElement>('select[aria-label="Agent"]')!;
      menu.value = "claude";
      menu.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await click(s.button("Start work"));
    await s.settle();
    const failure = s.host.querySelector('[data-testid="launch-failure"]')!;
    expect(failure.textContent).toContain("Claude is not installed on this computer.");
    expect(s.host.textContent).not.toContain("[agent-missing:");
    expect(s.host.querySelector(".issue-wait")).toBeNull();
    const opened: unknown[] = [];
    const seen = (e: Event) => opened.push((e as CustomEvent).detail);
    window.addEventListener("brindlemor-open-live-session", seen);
    await click(s.button("Install Claude"));
    await s.settle();
    window.removeEventListener("brindlemor-open-live-session", seen);
    expect(s.calls("install_agent")).toEqual([{ project: "shop", engine: "claude" }]);
    expect(opened).toEqual(["sess-install"]);
  });

  it("keeps an unsaved edit across a visit to another issue", async () => {
    await show(1);
    await click(s.button("Edit"));
    await type(s.host.querySelector<HTMLInputElement>('input[aria-label="Title"]')!, "Half typed");
    await show(2);
    expect(s.host.querySelector(".issue-edit")).toBeNull();
    await show(1);
    expect(s.host.querySelector<HTMLInputElement>('input[aria-label="Title"]')!.value).toBe("Half typed");
  });

  it("goes back on Escape unless a draft is open", async () => {
    await show();
    await click(s.button("Edit"));
    await key(document.body, { key: "Escape" });
    expect(s.host.querySelector(".issue-edit")).toBeNull();
    expect(backs).toBe(0);
    await key(document.body, { key: "Escape" });
    expect(backs).toBe(1);
  });

  it("shows a failed first read in place of the page", async () => {
    s.fw.answers.set("issue", () => {
      throw "There is no issue #1.";
    });
    await show();
    expect(s.host.querySelector('[role="alert"]')!.textContent).toBe("There is no issue #1.");
  });
});

describe("the limit card", () => {
  let s: Stage;
  beforeEach(async () => {
    s = await stage();
  });
  afterEach(() => s.done());

  it("puts the stand-in first, resumes, and signs in again", async () => {
    let card = {
      limited: [{ engine: "claude", until: 1_700_000_000, standIn: "codex" }, { engine: "grok", until: null, standIn: null }],
      expired: [{ agent: "codex", account: "a1", label: "work" }],
    };
    s.fw.answers.set("limit_card", () => card);
    s.fw.answers.set("agent_priority", () => ["claude", "codex", "grok"]);
    s.fw.answers.set("set_agent_priority", () => null);
    s.fw.answers.set("resume_agent", () => true);
    const signedIn: string[][] = [];
    const signIn = (...a: string[]) => {
      signedIn.push(a);
      return Promise.resolve("S-9");
    };
    const opened: string[] = [];
    await s.render(<LimitCard project="shop" onOpenSession={(id) => opened.push(id)} signIn={signIn} />);
    const text = s.host.textContent!;
    expect(text).toContain("Claude at its limit · Codex takes over");
    expect(text).toContain("Grok at its limit");
    expect(text).toContain("Codex, work");
    await click(s.button("Switch to Codex"));
    await s.settle();
    expect(s.calls("set_agent_priority")).toEqual([{ order: ["codex", "claude", "grok"] }]);
    await click(s.button("Sign in again"));
    await s.settle();
    expect(signedIn).toEqual([["shop", "codex", "a1"]]);
    expect(opened).toEqual(["S-9"]);
    card = { limited: [], expired: [] };
    await click(s.button("Resume"));
    await s.settle();
    expect(s.calls("resume_agent")[0]).toEqual({ engine: "claude" });
    expect(s.host.querySelector(".limit-card")).toBeNull();
  });

  it("shows an expired account without a sign-in button while the desktop program cannot sign in", async () => {
    s.fw.answers.set("limit_card", () => ({ limited: [], expired: [{ agent: "codex", account: "a1", label: "work" }] }));
    await s.render(<LimitCard project="shop" />);
    expect(s.host.textContent).toContain("Codex, work");
    expect([...s.host.querySelectorAll("button")].map((b) => b.textContent)).not.toContain("Sign in again");
  });

  it("orders the priority with the stand-in first", () => {
    expect(standInFirst(["claude", "codex", "grok"], "grok")).toEqual(["grok", "claude", "codex"]);
    expect(standInFirst([], "codex")).toEqual(["codex"]);
  });
});

describe("the mission of an issue", () => {
  let s: Stage;
  beforeEach(async () => {
    forgetIssueSnapshotsForTesting();
    s = await stage();
  });
  afterEach(() => s.done());

  it("shows its mission's card with the mission's state", async () => {
    s.fw.answers.set("issue", () => page(1, { mission: 4, status: "doing" }));
    s.fw.answers.set("missions", () => [
      { id: 3, title: "Other", phase: "working" },
      { id: 4, title: "Fix login", phase: "waiting", place: 2, branch: "SHOP-1" },
    ]);
    await s.render(<IssuePage project="shop" id={1} onBack={() => undefined} />);
    const card = await s.waitFor(() => s.host.querySelector('[data-testid="right-mission"]')?.textContent?.includes("Fix login") && s.host.querySelector('[data-testid="right-mission"]'));
    expect(card.textContent).toContain("Waiting to merge, #2");
    expect(card.textContent).toContain("SHOP-1");
    expect(card.querySelector(".right-mission-failure")).toBeNull();
  });

  it("shows why its mission's start failed, with the agent's exit code and last lines", async () => {
    const why = "Claude ended as soon as it started, with exit code 127.\n\nclaude: error while loading shared libraries";
    s.fw.answers.set("issue", () => page(1, { mission: 4, status: "doing" }));
    s.fw.answers.set("missions", () => [{ id: 4, title: "Fix login", phase: "working", stuck: true, startError: why }]);
    await s.render(<IssuePage project="shop" id={1} onBack={() => undefined} />);
    const card = await s.waitFor(() => s.host.querySelector('[data-testid="right-mission"] .right-mission-failure'));
    expect(card.textContent).toBe(why);
    expect(s.host.querySelector('[data-testid="right-mission"]')!.textContent).toContain("Stuck");
  });
});
