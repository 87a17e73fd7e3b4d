import { describe, expect, it } from "vitest";
import { renderMarkdown } from "../lib/markdown";
import { parseReference } from "../lib/markdown";
import { parseMailto } from "../lib/vocab/mail";
import { attachedLabel, composeDraftOf, composerLine, mailtoOfClick, askBotReference, firstReferenceIn, referenceRoute, rightRequestFor, sidebarClick, unseenReviewIssue, renamedDocPage, deletedDocPage } from "./routing";

const every = () => true;

describe("reference routes", () => {
  it.each([
    [{ kind: "doc", id: "Design notes" }, { to: "page", page: "docs", target: "Design notes", clearTree: false }],
    [{ kind: "issue", id: "12" }, { to: "issue", id: 12, reason: "issue #12 opened from reference" }],
    [{ kind: "mail", id: "7" }, { to: "page", page: "mail", target: "7", clearTree: false }],
    [{ kind: "crm", id: "abcdef0123" }, { to: "page", page: "crm", target: "abcdef0123", clearTree: false }],
    [{ kind: "cal", id: "1234-5678" }, { to: "page", page: "calendar", target: null, clearTree: false }],
    [{ kind: "mission", id: "41" }, { to: "page", page: "missions", target: "41", clearTree: true }],
  ])("%o", (ref, route) => {
    expect(referenceRoute(ref, every)).toEqual(route);
  });

  it.each([
    ["issue", "0"], ["issue", "-3"], ["issue", "1.5"], ["issue", "12abc"], ["mail", "0"], ["mission", "x"], ["shell", "1"], ["doc", ""],
  ])("refuses %s:%s", (kind, id) => {
    expect(referenceRoute({ kind, id }, every)).toBeNull();
  });

  it("leaves kinds whose page this build lacks", () => {
    // The default is the build's own list: the calendar and contacts pages are not in it.
    expect(referenceRoute({ kind: "cal", id: "1" })).toBeNull();
    expect(referenceRoute({ kind: "crm", id: "d1" })).toBeNull();
    expect(referenceRoute({ kind: "doc", id: "Plan" })).toMatchObject({ page: "docs", target: "Plan" });
    expect(referenceRoute({ kind: "mission", id: "3" })).toMatchObject({ page: "missions", target: "3" });
  });

  it("routes the buttons the renderer draws", () => {
    const box = document.createElement("div");
    box.innerHTML = renderMarkdown("See ABC-4, [[Plan]] and mission:9.");
    const routes = Array.from(box.querySelectorAll(".md-ref")).map((b) => referenceRoute(parseReference(b)!, every));
    expect(routes).toEqual([
      { to: "issue", id: 4, reason: "issue #4 opened from reference" },
      { to: "page", page: "docs", target: "Plan", clearTree: false },
      { to: "page", page: "missions", target: "9", clearTree: true },
    ]);
  });
});

describe("mail links", () => {
  it("finds the mailto address of a link, an area or what lies inside a link", () => {
    const box = document.createElement("div");
    box.innerHTML = `
      <a id="a" href="MAILTO:sam@x.test?subject=Hi"><b id="inner">Sam</b></a>
      <map><area id="area" href="mailto:lee@x.test" alt="Lee"></map>
      <a id="web" href="https://x.test">web</a>
      <span id="plain">mailto:no@x.test</span>`;
    const at = (id: string) => box.querySelector(`#${id}`);
    expect(mailtoOfClick(at("inner"))).toBe("MAILTO:sam@x.test?subject=Hi");
    expect(mailtoOfClick(at("area"))).toBe("mailto:lee@x.test");
    expect(mailtoOfClick(at("web"))).toBeNull();
    expect(mailtoOfClick(at("plain"))).toBeNull();
    expect(mailtoOfClick(null)).toBeNull();
  });

  it.each([
    ["mailto:a@x.test", "in the window", "[mail] a mailto link (in the window) opened the composer"],
    ["mailto:a@x.test?cc=b@x.test", "from the app", "[mail] a mailto link (from the app) opened the composer with cc"],
    ["mailto:a@x.test?subject=Hi&body=Yo", "in the window", "[mail] a mailto link (in the window) opened the composer with a subject with a body"],
    ["mailto:?cc=c@x.test&subject=S&body=B", "from the app", "[mail] a mailto link (from the app) opened the composer with cc with a subject with a body"],
  ] as const)("%s %s", (link, from, line) => {
    expect(composerLine(parseMailto(link)!, from)).toBe(line);
  });

  it("takes only a mailto text from the app's event", () => {
    expect(composeDraftOf("mailto:a@x.test?subject=Hi")).toMatchObject({ to: "a@x.test", subject: "Hi" });
    expect(composeDraftOf({ url: "mailto:a@x.test" })).toBeNull();
    expect(composeDraftOf("https://x.test")).toBeNull();
  });
});

describe("the right pane following the page in front", () => {
  it.each([
    ["board", null, { mode: "work", section: "issues", reason: "r" }],
    ["docs", "Plan", { mode: "work", section: "docs", docName: "Plan", reason: "r" }],
    ["docs", null, null],
    ["channels", "general", { mode: "work", section: "messages", channelName: "general", reason: "r" }],
    ["channels", "new", null],
    ["diff", "src/a.ts", { mode: "changes", reason: "r" }],
    ["mail", null, null],
    ["missions", "4", null],
  ] as const)("%s %s", (page, target, want) => {
    expect(rightRequestFor(page, target, "r")).toEqual(want);
  });
});

describe("the ask-a-bot reference of what is in front", () => {
  const shop = { name: "My app!", path: "/src/shop" };
  it.each([
    [{ page: "channels", target: "release" }, "channel:#release"],
    [{ page: "channels", target: null }, "channel:#general"],
    [{ page: "channels", target: "new" }, null],
    [{ page: "channels", target: "@ana" }, null],
    [{ page: "diff", target: "/src/shop/lib/a.ts" }, "file:lib/a.ts"],
    [{ page: "diff", target: "C:\\elsewhere\\a.ts" }, "git:diff"],
    [{ page: "missions", target: "12" }, "mission:12"],
    [{ page: "missions", target: null }, null],
    [{ page: "workflows", target: "4" }, "wf:4"],
    [{ page: "board", target: "issue:7" }, "MYA-7"],
    [{ page: "board", target: null }, null],
    [{ page: "docs", target: "Plan" }, "doc:Plan"],
    [{ page: "docs", target: "doc:Plan" }, "doc:Plan"],
    [{ page: "prd", target: "checkout" }, "prd:checkout"],
    [{ page: "file", target: "./src/cart.js" }, "file:src/cart.js"],
    [{ page: "file", target: "/SRC/SHOP/src/cart.js" }, "file:src/cart.js"],
    [{ page: "file", target: "/tmp/x.js" }, null],
    [{ page: "mail", target: "31" }, "mail:31"],
    [{ page: "tab", target: null, tab: "s-1" }, "session:s-1"],
    [{ page: "info", target: null }, null],
  ] as const)("%j gives %s", (place, want) => {
    expect(askBotReference({ tab: null, ...place, project: shop } as never)).toBe(want);
  });

  it("takes the project's own key prefix, and none from a name without letters", () => {
    expect(askBotReference({ page: "board", target: "issue:3", tab: null, project: { keyPrefix: "SHP", name: "shop" } })).toBe("SHP-3");
    expect(askBotReference({ page: "board", target: "issue:3", tab: null, project: { name: "!!" } })).toBe("#3");
  });

  it.each([
    ["look at mission:12 please", "mission:12"],
    ["see SHP-4 and #5", "SHP-4"],
    ["what about #5?", "#5"],
    ["check file:src/a.ts now", "file:src/a.ts"],
    ["nothing here", null],
    ["email@host:1", null],
  ])("finds %s in text as %s", (text, want) => expect(firstReferenceIn(text)).toBe(want));
});

describe("the name the ask-a-bot box gives what it attaches", () => {
  it("names a session by its tab's title and anything else by its key", () => {
    const titles: Record<string, string> = { "21828056": "Claude 7F3A", ab12: "Nightly tidy" };
    const title = (id: string) => titles[id] ?? null;
    const cases: [string, string][] = [
      ["session:21828056", "Claude 7F3A"],
      ["session:ab12", "Nightly tidy"],
      ["session:gone", "session:gone"],
      ["mission:4", "mission:4"],
      ["SHP-7", "SHP-7"],
      ["file:src/a.ts", "file:src/a.ts"],
    ];
    for (const [reference, shown] of cases) expect(attachedLabel(reference, title), reference).toBe(shown);
  });
});

describe("the review issue a board opens on the right", () => {
  it.each([
    [{ issues: [{ id: 1, status: "review", unseen: true, updated: 30 }, { id: 2, status: "review", unseen: true, updated: 10 }] }, 2],
    [{ issues: [{ id: 1, status: "review", unseen: false, updated: 1 }, { id: 3, status: "todo", unseen: true, updated: 1 }] }, null],
    [{ issues: [{ id: 4, status: "review", unseen: true }] }, 4],
    [{ columns: [] }, null],
    [null, null],
  ])("%j opens %s", (board, want) => expect(unseenReviewIssue(board)).toBe(want));
});

describe("the page after a document was renamed or deleted", () => {
  const docs = (target: string | null) => ({ page: "docs" as const, target, tab: null });
  const board = { page: "board" as const, target: null, tab: null };
  it.each([
    ["the renamed document's page follows it", docs("plan"), docs("roadmap")],
    ["another document's page stays", docs("notes"), docs("notes")],
    ["the documents list stays", docs(null), docs(null)],
    ["another page stays", board, board],
  ])("renamed: %s", (_, current, want) => expect(renamedDocPage(current, "plan", "roadmap")).toEqual(want));
  it.each([
    ["the deleted document's page falls back to the list", docs("plan"), docs(null)],
    ["another document's page stays", docs("notes"), docs("notes")],
    ["another page stays", board, board],
  ])("deleted: %s", (_, current, want) => expect(deletedDocPage(current, "plan")).toEqual(want));
});

describe("sidebar row clicks", () => {
  const base = { project: "app", tree: "/w/app", onFrontSession: true, folded: false, rightShown: true, rightMode: "files" };
  it.each([
    ["project head on the front session folds", { kind: "project" }, { action: "fold", line: "[sidebar] project-row clicked on active expanded project app; toggling fold" }],
    ["a folded project head shows the tree", { kind: "project", folded: true }, { action: "show" }],
    ["a project head elsewhere shows the tree", { kind: "project", onFrontSession: false }, { action: "show" }],
    ["worktree row on files toggles to changes", { kind: "worktree" }, { action: "right", mode: "changes", line: "[sidebar] worktree /w/app clicked on active tab; toggling right pane to changes" }],
    ["worktree row on changes toggles to files", { kind: "worktree", rightMode: "changes" }, { action: "right", mode: "files", line: "[sidebar] worktree /w/app clicked on active tab; toggling right pane to files" }],
    ["worktree row with the pane closed opens files", { kind: "worktree", rightShown: false, rightMode: "files" }, { action: "right", mode: "files", line: "[sidebar] worktree /w/app clicked while right pane closed; opening files pane" }],
    ["worktree row of another scope shows the tree", { kind: "worktree", onFrontSession: false }, { action: "show" }],
  ] as const)("%s", (_name, over, expected) => {
    expect(sidebarClick({ ...base, ...over })).toEqual(expected);
  });
});
