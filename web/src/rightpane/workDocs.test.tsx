import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { click, key, stage, type, type Stage } from "../board/pageTest";
import { docRowLabel, matchDocs, newDocText, type OutlineEntry } from "./docsModel";
import { resetSharedBoardForTesting } from "../lib/hooks/sharedBoard";
import { WorkArea } from "./WorkArea";
import type { DocMeta, DocReach } from "./WorkDocs";

const entry = (name: string, extra: Partial<OutlineEntry> = {}): OutlineEntry => ({
  name, depth: 0, modified: 0, pinned: false, hasChildren: false, ...extra,
});

describe("the documents' rules", () => {
  it("matches names in any case and finds the one named exactly", () => {
    const list = [entry("Plan"), entry("Release plan"), entry("Notes")];
    expect(matchDocs(list, "PLAN").shown.map((d) => d.name)).toEqual(["Plan", "Release plan"]);
    expect(matchDocs(list, " plan ").exact?.name).toBe("Plan");
    expect(matchDocs(list, "pla").exact).toBeNull();
    expect(newDocText("Plan")).toBe("# Plan\n\n");
  });

  it("labels kept documents, near expiries and the rest", () => {
    const now = Date.UTC(2026, 0, 10);
    expect(docRowLabel(entry("a", { pinned: true }), now).kind).toBe("kept");
    expect(docRowLabel(entry("a", { expiresAt: now + 86_400_000 }), now)).toMatchObject({ kind: "expiry", soon: true, text: "1d" });
    expect(docRowLabel(entry("a", { expiresAt: now + 10 * 86_400_000 }), now)).toMatchObject({ soon: false, text: "10d" });
  });
});

describe("the Documents section", () => {
  let s: Stage;
  let calls: string[];
  let outline: OutlineEntry[] | Error;
  let texts: Record<string, string>;
  const meta = (name: string): DocMeta => ({
    name, modified: 0, words: 3, path: [name], children: [], links: [{ name: "Gone", exists: false }], backlinks: [],
    uses: [{ kind: "issue", key: "4", title: "Fix cart", ticketKey: "SHOP-4" }], parentChoices: [{ name: "Plan", depth: 0 }], pinned: false,
  });
  const reach: DocReach = {
    docOutline: async () => {
      calls.push("outline");
      if (outline instanceof Error) throw outline;
      return outline;
    },
    docMeta: async (_p, name) => (calls.push(`meta ${name}`), meta(name.startsWith("doc:") ? "Found by id" : name)),
    readDoc: async (_p, name) => (calls.push(`read ${name}`), texts[name] ?? ""),
    writeDoc: async (_p, name, text) => void calls.push(`write ${name} ${JSON.stringify(text)}`),
    setDocParent: async (_p, name, parent) => void calls.push(`parent ${name} ${parent}`),
    renameDoc: async (_p, _n, to) => to,
    deleteDoc: async (_p, name) => void calls.push(`delete ${name}`),
    setDocPinned: async (_p, _n, pinned) => ({ pinned }),
  };
  const docsTab = () => click([...s.host.querySelectorAll('[role="tab"]')].find((t) => t.textContent === "Documents")!);
  const openDocs = async () => {
    await click([...s.host.querySelectorAll('[role="tab"]')].find((t) => t.textContent === "Documents")!);
    return s.waitFor(() => s.host.querySelector('input[placeholder="Search, or name a new document"]') as HTMLInputElement);
  };

  beforeEach(async () => {
    s = await stage();
    calls = [];
    outline = [entry("Plan", { hasChildren: true }), entry("Steps", { depth: 1 })];
    texts = {};
    s.fw.answers.set("board", () => ({ issues: [], archived: 0, keyPrefix: "", filter: "all", assignee: "all" }));
  });
  afterEach(() => s.done());

  it("is not offered without the document commands", async () => {
    await s.render(<WorkArea project="shop" />);
    expect([...s.host.querySelectorAll('[role="tab"]')].map((t) => t.textContent)).toEqual(["Issues", "Messages"]);
  });

  it("opens a document named in another case on Return instead of making a second one", async () => {
    await s.render(<WorkArea project="shop" docs={reach} />);
    const field = await openDocs();
    await s.waitFor(() => s.host.textContent?.includes("Steps"));
    await type(field, "plan");
    expect(s.host.textContent).not.toContain("New document");
    await key(field, { key: "Enter" });
    await s.waitFor(() => s.host.querySelector(".work-doc-title")?.textContent === "Plan");
    expect(calls.filter((c) => c.startsWith("write"))).toEqual([]);
    expect(s.host.textContent).toContain("SHOP-4");
  });

  it("creates a document with its title line, and a child under the open one", async () => {
    await s.render(<WorkArea project="shop" docs={reach} />);
    const field = await openDocs();
    await type(field, "Roadmap.md");
    await s.waitFor(() => s.host.textContent?.includes("New document 'Roadmap.md'"));
    await key(field, { key: "Enter" });
    await s.waitFor(() => s.host.querySelector(".work-doc-title")?.textContent === "Roadmap");
    expect(calls).toContain('write Roadmap "# Roadmap\\n\\n"');
    const childField = s.host.querySelector('input[placeholder="Name a child document, then Return"]') as HTMLInputElement;
    await type(childField, "Q3");
    await key(childField, { key: "Enter" });
    await s.waitFor(() => calls.includes("parent Q3 Roadmap"));
  });

  it("deletes on the second click only; leaving the button disarms it", async () => {
    await s.render(<WorkArea project="shop" docs={reach} />);
    await openDocs();
    await click(await s.waitFor(() => [...s.host.querySelectorAll(".work-doc")].find((b) => b.textContent?.startsWith("Plan"))));
    const del = await s.waitFor(() => s.host.querySelector('button[title="Delete"]') as HTMLButtonElement);
    await click(del);
    expect(del.textContent).toBe("Del?");
    await act(async () => void del.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(del.textContent).toBe("⌫");
    await click(del);
    await click(del);
    await s.waitFor(() => calls.includes("delete Plan"));
  });

  it("falls back to the sidebar's documents when the tree cannot be read", async () => {
    outline = new Error("There is no such project.");
    await s.render(<WorkArea project="shop" docs={reach} tree={{ docs: [{ name: "From tree", updated: 1 }], channels: [], missions: [] } as never} />);
    await openDocs();
    await s.waitFor(() => s.host.textContent?.includes("From tree"));
  });

  it("lists what the document open in the center mentions, and opens each", async () => {
    texts.Plan = "Ship SHOP-4 after #9 and #77, see mission:2, [[Plan]], [[Steps]], doc:00aa11 and src/cart.js:12.";
    s.fw.answers.set("board", () => ({
      issues: [{ id: 4, title: "Fix cart", status: "doing" }, { id: 9, title: "Tax", status: "review" }],
      archived: 0, keyPrefix: "SHOP", filter: "all", assignee: "all",
    }));
    const opened: string[] = [];
    const tree = { docs: [], channels: [], missions: [{ id: 2, title: "Cart mission", phase: "working" }] } as never;
    await s.render(
      <WorkArea project="shop" docs={reach} tree={tree} centerDoc="Plan"
        onOpenMission={(id) => opened.push(`mission ${id}`)} onOpenFile={(p) => opened.push(`file ${p}`)} />,
    );
    await docsTab();
    const list = await s.waitFor(() => s.host.querySelector("[data-testid=work-context]"));
    await s.waitFor(() => list.querySelectorAll("button").length === 6);
    const rows = [...list.querySelectorAll("button")];
    // The issue in review first; #77 is not on the board; the document itself is left out.
    expect(rows.map((b) => b.textContent)).toEqual([
      "◉SHOP-9 TaxReview", "◉SHOP-4 Fix cartDoing", "▶Cart missionWorking", "📄Steps", "📄doc:00aa11", "🗎cart.jssrc",
    ]);
    // The links give way to the mentions while the center shows the document.
    expect(s.host.textContent).not.toContain("Linked from");
    await click(rows[2]);
    await click(rows[5]);
    expect(opened).toEqual(["mission 2", "file src/cart.js"]);
    await click(rows[4]);
    await s.waitFor(() => s.host.querySelector(".work-doc-title")?.textContent === "Found by id");
    expect(s.host.textContent).toContain("Linked from");
  });

  it("says so when the document mentions nothing, without reading the board", async () => {
    texts.Plan = "We hash with SHA-256.";
    let boardReads = 0;
    s.fw.answers.set("board", () => (boardReads++, { issues: [], archived: 0, keyPrefix: "", filter: "all", assignee: "all" }));
    await s.render(<WorkArea project="shop" docs={reach} centerDoc="Plan" />);
    // The Issues section in front reads the board for itself first.
    await s.waitFor(() => boardReads === 1);
    resetSharedBoardForTesting();
    boardReads = 0;
    await docsTab();
    await s.waitFor(() => s.host.textContent?.includes("No issue, mission or document is mentioned in this document."));
    expect(boardReads).toBe(0);
  });

  it("names the missions from the project's tree when the desk gave none", async () => {
    texts.Plan = "Waits for mission:5.";
    s.fw.answers.set("project_tree", () => ({ channels: [], docs: [], missions: [{ id: 5, title: "Tax mission", phase: "merged" }] }));
    await s.render(<WorkArea project="shop" docs={reach} centerDoc="Plan" />);
    await docsTab();
    const row = await s.waitFor(() => s.host.querySelector('[data-testid=work-context] li'));
    await s.waitFor(() => row.textContent === "▶Tax missionMerged");
    expect(row.className).toBe("dimmed");
  });
});
