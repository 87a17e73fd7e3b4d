import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, settle, unmountHost, waitFor } from "../testing/dom";
import { setUpApiForTesting } from "../api";
import { botReach } from "../api/search";
import { forgetBotsForTesting } from "../bots/botReach";
import { GlobalSearch } from "./GlobalSearch";
import { botLine, botsFor, matchPages, type SearchHit } from "./palette";
import { hitPage } from "./route";

describe("palette rules", () => {
  it("reads @ lines: the name, the request and whether a space followed", () => {
    expect(botLine("@")).toEqual({ name: "", request: "", spaced: false });
    expect(botLine("@Ana")).toEqual({ name: "Ana", request: "", spaced: false });
    expect(botLine("@ana  fix the build ")).toEqual({ name: "ana", request: "fix the build", spaced: true });
    expect(botLine("@ana ")).toEqual({ name: "ana", request: "", spaced: true });
    expect(botLine(" @ana")).toBeNull();
    expect(botLine("ana")).toBeNull();
  });

  it("chooses bots by prefix, or by the exact name once a space followed it", () => {
    const bots = [{ name: "Ana" }, { name: "anabel" }, { name: "bob" }];
    const names = (text: string) => botsFor(bots, botLine(text)!).map((b) => b.name);
    expect(names("@")).toEqual(["Ana", "anabel", "bob"]);
    expect(names("@AN")).toEqual(["Ana", "anabel"]);
    expect(names("@ana ")).toEqual(["Ana"]);
    expect(names("@anab ")).toEqual(["anabel"]);
    expect(names("@an ")).toEqual(["Ana", "anabel"]);
  });

  it("matches pages by label or keyword, project pages only with a project", () => {
    const ids = (text: string, project: boolean) => matchPages(text, project).map((p) => p.id);
    expect(ids("map", true)).toEqual(["archmap"]);
    expect(ids("  ", true)).toEqual([]);
    expect(ids("BOARD", true)).toEqual(["board"]);
    expect(ids("board", false)).toEqual([]);
    expect(ids("mail", false)).toEqual(["mail"]);
    expect(ids("일정", false)).toEqual(["calendar"]);
    const everywhere = new Set(matchPages("a", false).map((p) => p.id));
    for (const projectPage of ["newMission", "board", "channels", "docs", "prd", "archmap", "workflows", "sessions"])
      expect(everywhere.has(projectPage as never)).toBe(false);
  });

  it("opens a hit on the page that shows its kind, and none whose page this window does not have", () => {
    const hit = (kind: string): SearchHit => ({ kind, id: "x", title: "t", subtitle: "", score: 1 });
    expect(hitPage(hit("doc"))).toEqual({ page: "docs", target: "x", tab: null });
    expect(hitPage({ ...hit("issue"), id: "12" })).toEqual({ page: "board", target: "issue:12", tab: null });
    expect(hitPage({ ...hit("workflow"), id: "3" })).toEqual({ page: "workflows", target: "3", tab: null });
    // A mission opens its own page; a hit without a sound number opens nothing.
    expect(hitPage({ ...hit("mission"), id: "7" })).toEqual({ page: "missions", target: "7", tab: null });
    for (const id of ["0", "", "7a", "../7"]) expect(hitPage({ ...hit("mission"), id }), id).toBeNull();
    // A bot opens the bots page with the bot brought into view.
    expect(hitPage({ ...hit("bot"), id: "scout" })).toEqual({ page: "bots", target: "scout", tab: null });
    // A channel opens in the center's channel page.
    expect(hitPage({ ...hit("channel"), id: "general" })).toEqual({ page: "channels", target: "general", tab: null });
    // A mail opens the Mail page, which opens that mail.
    expect(hitPage({ ...hit("mail"), id: "42" })).toEqual({ page: "mail", target: "42", tab: null });
    for (const kind of ["mission", "event", "crm", "odd"])
      expect(hitPage(hit(kind)), kind).toBeNull();
  });
});

describe("GlobalSearch", () => {
  let fw: MemoryFramework;
  let host: HTMLDivElement;
  let root: DomRoot;
  let selected: SearchHit[];
  let pages: string[];
  let closed: number;
  let pending: ((hits: SearchHit[]) => void)[];

  const hit = (title: string): SearchHit => ({ kind: "doc", id: title, project: "p", title, subtitle: "Document", score: 33 });

  beforeEach(async () => {
    fw = new MemoryFramework();
    pending = [];
    fw.answers.set("workspace_search", () => new Promise<SearchHit[]>((resolve) => pending.push(resolve)));
    setFrameworkForTesting(fw);
    selected = [];
    pages = [];
    closed = 0;
    ({ host, root } = mountHost());
    await act(async () =>
      root.render(
        <GlobalSearch
          project="p"
          defaultProject="p"
          onSelect={(h) => selected.push(h)}
          onOpenPage={(page) => pages.push(page)}
          onClose={() => closed++}
          canOpenPage={(page) => page === "board" || page === "docs"}
          canOpenHit={(h) => h.kind === "doc"}
        />,
      ),
    );
  });

  afterEach(async () => {
    await unmountHost({ host, root });
  });

  const input = () => host.querySelector<HTMLInputElement>("input")!;
  const type = async (text: string) => {
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input(), text);
      input().dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const key = async (k: string, extra: KeyboardEventInit = {}) => {
    await act(async () => {
      input().dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...extra }));
    });
  };
  const rows = () => Array.from(host.querySelectorAll(".global-search-row")).map((r) => r.textContent);

  it("searches once typing rests, and drops an answer overtaken by a newer search", async () => {
    await type("no");
    await type("notes");
    await waitFor(() => pending.length === 1);
    expect(fw.calls.filter((c) => c.name === "workspace_search").map((c) => c.args)).toEqual([
      { project: "p", query: "notes", limit: 30 },
    ]);
    await type("notes x");
    await waitFor(() => pending.length === 2);
    await act(async () => pending[1]([hit("Newer")]));
    await act(async () => pending[0]([hit("Older")]));
    await settle();
    expect(rows()).toEqual(["DocNewerDocument"]);
  });

  it("offers only pages and hits the window can open, and Enter opens the selected row", async () => {
    fw.answers.set("workspace_search", () => [hit("Board notes"), { ...hit("Ping"), kind: "channel" }]);
    await type("board");
    await waitFor(() => rows().length === 2);
    expect(rows()).toEqual(["PageIssue Board", "DocBoard notesDocument"]);
    await key("ArrowDown");
    await key("Enter");
    expect(selected.map((h) => h.title)).toEqual(["Board notes"]);
    expect(closed).toBe(1);
  });

  it("wraps the selection, opens a page with Enter, and shows when nothing matched", async () => {
    fw.answers.set("workspace_search", () => []);
    await type("board");
    await waitFor(() => rows().length === 1);
    await key("ArrowUp");
    await key("Enter");
    expect(pages).toEqual(["board"]);
    await type("zzz");
    await waitFor(() => host.textContent?.includes("No matching records."));
    await type("@ana");
    await settle();
    expect(rows()).toEqual([]);
    expect(host.textContent).not.toContain("No matching records.");
  });

  it("sends nothing for a blank or @ line, ignores keys of a composition, and Escape closes", async () => {
    await type("   ");
    await type("@x");
    await settle();
    await new Promise((r) => setTimeout(r, 150));
    expect(fw.calls.filter((c) => c.name === "workspace_search")).toEqual([]);
    fw.answers.set("workspace_search", () => []);
    await type("board");
    await waitFor(() => rows().length === 1);
    await key("Enter", { isComposing: true } as KeyboardEventInit);
    await key("Enter", { keyCode: 229 } as KeyboardEventInit);
    expect(pages).toEqual([]);
    expect(closed).toBe(0);
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    });
    expect(closed).toBe(1);
  });
});

describe("the @ line", () => {
  let host: HTMLElement;
  let root: DomRoot;
  let fw: MemoryFramework;

  const BOTS = [
    { name: "Ana", role: "Reviews", engine: "claude" },
    { name: "anabel", role: "Writes docs", engine: "codex" },
    { name: "Bob", role: "Ships", engine: "claude" },
  ];
  const reach = botReach;

  const mount = async (project: string | null) => {
    ({ host, root } = mountHost());
    await act(async () =>
      root.render(
        <GlobalSearch
          project={project}
          defaultProject={null}
          onSelect={() => undefined}
          onClose={() => undefined}
          canOpenPage={() => true}
          canOpenHit={() => true}
          bots={reach}
        />,
      ),
    );
  };

  beforeEach(() => {
    forgetBotsForTesting();
    fw = new MemoryFramework();
    fw.answers.set("bots", () => BOTS);
    fw.answers.set("all_bots", () => [{ name: "Zed", role: "Elsewhere", engine: "grok", owner: "farm" }]);
    fw.answers.set("ask_bot", () => ({ id: 9, author: "Ana", text: "On it." }));
    setFrameworkForTesting(fw);
    setUpApiForTesting(true);
  });

  afterEach(async () => {
    await unmountHost({ host, root });
  });

  const input = () => host.querySelector<HTMLInputElement>("input")!;
  const type = async (text: string) => {
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input(), text);
      input().dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const enter = async () => {
    await act(async () => {
      input().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    });
  };
  const botRows = () => Array.from(host.querySelectorAll("button.global-search-row .global-search-title")).map((r) => r.textContent);
  const asked = () => fw.calls.filter((c) => c.name === "ask_bot").map((c) => c.args);

  it("lists the project's bots by prefix, then only the exact name once a space follows", async () => {
    await mount("shop");
    await type("@");
    await waitFor(() => botRows().length === 3);
    await type("@an");
    await settle();
    expect(botRows()).toEqual(["@Ana", "@anabel"]);
    await type("@ana ");
    await settle();
    expect(botRows()).toEqual(["@Ana"]);
    await type("@zz");
    await waitFor(() => host.textContent?.includes("No bots") === true);
    expect(fw.calls.filter((c) => c.name === "workspace_search")).toEqual([]);
  });

  it("writes the name in when there is no request, and hands a request to the chosen bot", async () => {
    await mount("shop");
    await type("@bo");
    await waitFor(() => botRows().length === 1);
    await enter();
    expect(input().value).toBe("@Bob ");
    expect(asked()).toEqual([]);
    await type("@Bob ship the fix");
    await settle();
    await enter();
    await waitFor(() => host.textContent?.includes("Handed to @Bob") === true);
    expect(asked()).toEqual([{ project: "shop", name: "Bob", text: "ship the fix", reference: null, worktree: null }]);
    expect(input().value).toBe("");
  });

  it("without a project lists every bot and asks in the bot's own project; a refusal stays readable", async () => {
    fw.answers.set("ask_bot", () => Promise.reject(new Error("@Zed is busy.")));
    await mount(null);
    await type("@");
    await waitFor(() => botRows().length === 1);
    await type("@Zed check the barn");
    await settle();
    await enter();
    await waitFor(() => host.querySelector('[role="alert"]') !== null);
    expect(host.querySelector('[role="alert"]')!.textContent).toContain("@Zed is busy.");
    expect(asked()).toEqual([{ project: "farm", name: "Zed", text: "check the barn", reference: null, worktree: null }]);
    expect(input().value).toBe("@Zed check the barn");
  });

  it("says when the project has no bots to call", async () => {
    fw.answers.set("bots", () => []);
    await mount("shop");
    await type("@");
    await waitFor(() => host.textContent?.includes("This project has no bots to call") === true);
  });
});

describe("the order row", () => {
  let host: HTMLElement;
  let root: DomRoot;
  let fw: MemoryFramework;
  let answer: () => unknown;

  beforeEach(async () => {
    fw = new MemoryFramework();
    fw.answers.set("workspace_search", () => []);
    setFrameworkForTesting(fw);
    answer = () => ({ id: 4, at: 1, text: "ship it", line: "On it: two missions.", routes: [{}, {}] });
    const giveOrder = async (text: string) => {
      fw.calls.push({ name: "order", args: { text } });
      return answer() as never;
    };
    ({ host, root } = mountHost());
    await act(async () =>
      root.render(
        <GlobalSearch
          project="p"
          defaultProject="p"
          onSelect={() => undefined}
          onClose={() => undefined}
          canOpenPage={() => false}
          canOpenHit={() => true}
          giveOrder={giveOrder}
        />,
      ),
    );
  });

  afterEach(async () => {
    await unmountHost({ host, root });
  });

  const input = () => host.querySelector<HTMLInputElement>("input")!;
  const type = async (text: string) => {
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input(), text);
      input().dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const key = async (k: string, extra: KeyboardEventInit = {}) => {
    await act(async () => {
      input().dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...extra }));
    });
  };
  const orderRow = () => host.querySelector("[data-testid=global-search-order]");
  const orders = () => fw.calls.filter((c) => c.name === "order").map((c) => c.args);
  const feedback = () => host.querySelector(".global-search-feedback")?.textContent ?? null;

  it("offers the trimmed words as an order, not for a blank or @ line", async () => {
    await type("  ship it  ");
    await settle();
    expect(orderRow()?.textContent).toContain("Order the Zoderiz UD: ship it");
    await type("@ana ship it");
    await settle();
    expect(orderRow()).toBeNull();
    await type("   ");
    await settle();
    expect(orderRow()).toBeNull();
  });

  it("Ctrl+Enter gives the order, shows its line and empties the input", async () => {
    await type("  ship it ");
    await waitFor(() => orderRow() !== null);
    await key("Enter", { ctrlKey: true });
    await waitFor(() => feedback() !== null);
    expect(orders()).toEqual([{ text: "ship it" }]);
    expect(feedback()).toBe("On it: two missions.");
    expect(input().value).toBe("");
  });

  it("Enter on the selected order row gives it; an empty line reads Thinking", async () => {
    answer = () => ({ id: 5, at: 1, text: "look", line: "" });
    await type("look");
    await settle();
    // No page or hit matched, so the order row is the only row and already selected.
    await key("Enter");
    await waitFor(() => feedback() !== null);
    expect(orders()).toEqual([{ text: "look" }]);
    expect(feedback()).toBe("Thinking");
  });

  it("a refused order keeps the words and says why", async () => {
    answer = () => {
      throw new Error("The order is empty.");
    };
    await type("again");
    await settle();
    await key("Enter", { metaKey: true });
    await waitFor(() => feedback() !== null);
    expect(feedback()).toBe("The order could not be given: The order is empty.");
    expect(input().value).toBe("again");
  });
});
