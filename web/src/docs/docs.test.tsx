import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, key, stage, type, type Stage } from "../board/pageTest";
import type { DocListEntry, TrashedDoc } from "../api/docs";
import { wordsAtOnce } from "../i18n";
import "../i18n/docsTexts";
import { Docs } from "./Docs";
import { autoDeleteLabel, DAY_MS, docExpiresAt, getCenterDoc } from "./docExpiry";
import { clearDocStoresForTesting, docKey, getDocView, noteDocSaved, updateDocView, withoutTitleHeading } from "./docViews";

// A hub's documents in memory behind the real command names.
class Hub {
  texts = new Map<string, string>();
  entries = new Map<string, DocListEntry>();
  trash: TrashedDoc[] = [];
  reads: string[] = [];
  writes: [string, string][] = [];
  clock = 1_700_000_000_000;
  held: (() => void)[] = [];
  holdWrites = false;

  put(name: string, text: string, extra: Partial<DocListEntry> = {}) {
    this.texts.set(name, text);
    this.entries.set(name, { name, modified: (this.clock += 1000), bytes: text.length, pinned: false, ...extra });
  }
  install(s: Stage) {
    const fw = s.fw;
    fw.answers.set("docs", () => [...this.entries.values()].sort((a, b) => b.modified - a.modified || (a.name < b.name ? -1 : 1)));
    fw.answers.set("read_doc", (a) => {
      const name = String(a.name);
      this.reads.push(name);
      const text = this.texts.get(name);
      if (text === undefined) throw `There is no document named "${name}".`;
      return text;
    });
    fw.answers.set("write_doc", (a) => {
      const write = () => {
        this.writes.push([String(a.name), String(a.text)]);
        this.put(String(a.name), String(a.text));
        return null;
      };
      if (!this.holdWrites) return write();
      return new Promise((resolve) => this.held.push(() => resolve(write())));
    });
    fw.answers.set("doc_meta", (a) => ({
      name: a.name, modified: 0, words: 0, chars: 0, path: [a.name], children: [], links: [],
      backlinks: a.name === "Plan" ? ["Notes"] : [], uses: [], parentChoices: [], pinned: false,
    }));
    fw.answers.set("list_doc_trash", () => this.trash);
    fw.answers.set("set_doc_pinned", (a) => {
      const entry = this.entries.get(String(a.name))!;
      entry.pinned = Boolean(a.pinned);
      if (entry.pinned) delete entry.expiresAt;
      else entry.expiresAt = Date.now() + 14 * DAY_MS;
      return entry.pinned ? { pinned: true } : { pinned: false, expiresAt: entry.expiresAt };
    });
    fw.answers.set("delete_doc", (a) => {
      this.entries.delete(String(a.name));
      return null;
    });
    fw.answers.set("restore_doc", (a) => {
      const item = this.trash.find((t) => t.file === a.file)!;
      this.trash = this.trash.filter((t) => t !== item);
      const name = this.entries.has(item.name) ? `${item.name} (2)` : item.name;
      this.put(name, "restored");
      return name;
    });
    fw.answers.set("rename_doc", (a) => {
      const entry = this.entries.get(String(a.name))!;
      this.entries.delete(entry.name);
      this.texts.set(String(a.to), this.texts.get(entry.name)!);
      this.entries.set(String(a.to), { ...entry, name: String(a.to) });
      return a.to;
    });
    fw.answers.set("agent_priority", () => ["claude"]);
    fw.answers.set("project_agent_defaults", () => ({}));
    fw.answers.set("agent_stand_ins", () => ({}));
  }
}

describe("auto-delete labels and view stores", () => {
  const words = wordsAtOnce("en");
  it("counts whole days and calls a day or less today", () => {
    const now = 1_000_000_000_000;
    expect(autoDeleteLabel(words, now + 30 * 3_600_000, now)).toBe("Deletes in 2 days");
    expect(autoDeleteLabel(words, now + 20 * 3_600_000, now)).toBe("Deletes today");
    expect(autoDeleteLabel(words, now + 3 * DAY_MS, now)).toBe("Deletes in 3 days");
    expect(autoDeleteLabel(words, now + 14 * DAY_MS, now)).toBe("Deletes in 14 days");
    expect(autoDeleteLabel(wordsAtOnce("ko"), now + 14 * DAY_MS, now)).toBe("14일 후 삭제");
    expect(docExpiresAt({ pinned: true, modified: 5 })).toBeNull();
    expect(docExpiresAt({ pinned: false, modified: 5, expiresAt: 9 })).toBe(9);
    expect(docExpiresAt({ pinned: false, modified: 5 })).toBe(5 + 14 * DAY_MS);
    expect(docExpiresAt({ pinned: false, modified: 0 })).toBeNull();
  });

  it("drops a title heading that repeats the name", () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    expect(withoutTitleHeading('<h1 id="x">  My  &amp; Plan </h1><p>b</p>', "my & plan")).toBe("<p>b</p>");
    expect(withoutTitleHeading("<h1>Other</h1><p>b</p>", "Plan")).toBe("<h1>Other</h1><p>b</p>");
    vi.restoreAllMocks();
  });

  it("keeps a draft only within its size and moves the saved text into the snapshot", () => {
    clearDocStoresForTesting();
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const key = docKey("p", "a");
    updateDocView(key, { draft: "x".repeat(512_001), baseText: "" });
    expect(getDocView(key)).toBeUndefined();
    updateDocView(key, { snapshot: { text: "old", meta: null }, draft: "new", baseText: "old" });
    noteDocSaved(key, "new");
    expect(getDocView(key)).toEqual({ scrollTop: 0, editorScrollTop: 0, snapshot: { text: "new", meta: null } });
    for (let i = 0; i < 40; i++) updateDocView(docKey("p", `d${i}`), { scrollTop: 1 });
    expect(getDocView(key)).toBeUndefined();
    vi.restoreAllMocks();
  });
});

describe("documents screen", () => {
  let s: Stage;
  let hub: Hub;
  beforeEach(async () => {
    clearDocStoresForTesting();
    s = await stage();
    hub = new Hub();
    hub.install(s);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    s.done();
    vi.restoreAllMocks();
  });

  const q = (id: string) => s.host.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
  const rows = () => [...s.host.querySelectorAll(".doc-row-name")].map((r) => r.textContent);
  const column = () => s.host.querySelector(".markdown.doc-column");
  const editor = () => s.host.querySelector("textarea.editor") as HTMLTextAreaElement | null;
  // What the page told the shell about renamed and deleted documents.
  let told: string[] = [];
  const show = async (only: string | null = null) => {
    told = [];
    await s.render(
      <Docs project="shop" only={only} onDocRenamed={(from, to) => told.push(`renamed ${from} to ${to}`)} onDocDeleted={(name) => told.push(`deleted ${name}`)} />,
    );
    await s.settle();
  };

  it("shows the newest document first, its title once, and keeps it while a search matches nothing", async () => {
    hub.put("Notes", "notes");
    hub.put("Plan", "# Plan\n\nShip it.");
    await show();
    expect(rows()).toEqual(["Plan", "Notes"]);
    expect(column()?.innerHTML).toBe("<p>Ship it.</p>");
    expect(s.host.querySelector(".doc-name")?.textContent).toBe("Plan");
    expect(q("doc-status")?.textContent).toMatch(/, 4 words, Auto-deletes /);
    expect(q("doc-backlinks")?.textContent).toBe("← Notes");
    expect(getCenterDoc()).toEqual({ project: "shop", name: "Plan", text: "# Plan\n\nShip it." });
    await type(q("doc-search-input") as HTMLInputElement, "zzz");
    expect(s.host.textContent).toContain("No document matches.");
    expect(s.host.querySelector(".doc-name")?.textContent).toBe("Plan");
    expect(q("doc-create-btn")?.textContent).toBe("+ New 'zzz'");
  });

  it("creates a document from the search box and opens it in editing with its heading", async () => {
    hub.put("Plan", "plan");
    await show();
    const search = q("doc-search-input") as HTMLInputElement;
    await type(search, " Ideas.md ");
    await act(async () => (search.form as HTMLFormElement).requestSubmit());
    await s.settle();
    expect(hub.writes).toEqual([["Ideas", "# Ideas\n\n"]]);
    expect(rows()[0]).toBe("Ideas");
    expect(editor()?.value).toBe("# Ideas\n\n");
    expect(search.value).toBe("");
  });

  it("shows pins and auto-delete times in the list, red when two days or less away", async () => {
    const now = Date.now();
    hub.put("Soon", "a", { expiresAt: now + 30 * 3_600_000 });
    hub.put("Today", "b", { expiresAt: now + 20 * 3_600_000 });
    hub.put("Later", "c", { expiresAt: now + 3 * DAY_MS + 60_000 });
    hub.put("Kept", "d", { pinned: true });
    await show();
    const badge = (name: string) => q(`doc-list-expiry-${name}`)!;
    expect([badge("Soon").textContent, badge("Soon").className]).toEqual(["Deletes in 2 days", "doc-badge soon"]);
    expect([badge("Today").textContent, badge("Today").className]).toEqual(["Deletes today", "doc-badge soon"]);
    expect([badge("Later").textContent, badge("Later").className]).toEqual(["Deletes in 4 days", "doc-badge"]);
    expect(badge("Kept").textContent).toBe("★ Kept");

    await click(q("doc-more")!);
    await click(q("doc-pin-btn")!);
    await s.settle();
    expect(s.calls("set_doc_pinned")).toEqual([{ project: "shop", name: "Kept", pinned: false }]);
    expect(badge("Kept").textContent).toBe("Deletes in 14 days");
  });

  it("saves once for two quick Control+S presses and finishes a save after moving on", async () => {
    hub.put("Other", "other");
    hub.put("Plan", "plan");
    await show();
    await click(s.button("Edit"));
    await type(editor()!, "plan v2");
    hub.holdWrites = true;
    await key(document.body, { key: "s", ctrlKey: true });
    await key(document.body, { key: "s", ctrlKey: true });
    await s.settle();
    expect(hub.held).toHaveLength(1);
    expect(q("doc-status")?.textContent).toContain(", Saving");

    // Another document while the save is held: the save still lands.
    await click([...s.host.querySelectorAll(".doc-row")].find((r) => r.textContent?.startsWith("Other"))!);
    await s.settle();
    expect(s.host.querySelector(".doc-name")?.textContent).toBe("Other");
    await act(async () => hub.held.shift()!());
    await s.settle();
    expect(hub.writes).toEqual([["Plan", "plan v2"]]);
    expect(editor()).toBeNull();
    expect(s.host.querySelector(".doc-name")?.textContent).toBe("Other");
    expect(console.info).toHaveBeenCalledWith('[doc] saved "Plan" in background after navigation or session change');
  });

  it("reloads the list on a docs change without reading an unchanged shown document again", async () => {
    hub.put("Other", "other");
    hub.put("Plan", "plan");
    await show();
    expect(hub.reads).toEqual(["Plan"]);
    hub.entries.get("Other")!.modified = hub.clock - 500;
    await act(async () => s.fw.emit("hub-changed", { project: "shop", areas: ["docs"] }));
    await s.settle();
    expect(s.calls("docs").length).toBeGreaterThan(1);
    expect(hub.reads).toEqual(["Plan"]);
  });

  it("keeps an edit when the file changes elsewhere and follows it silently without one", async () => {
    hub.put("Plan", "plan");
    await show();
    await click(s.button("Edit"));
    // No edit yet: the new text replaces the draft.
    hub.put("Plan", "plan from the agent");
    await act(async () => s.fw.emit("hub-changed", { project: "shop", areas: ["docs"] }));
    await s.settle();
    expect(editor()?.value).toBe("plan from the agent");
    expect(q("doc-changed-elsewhere")).toBeNull();
    await type(editor()!, "my words");
    hub.put("Plan", "another change");
    await act(async () => s.fw.emit("hub-changed", { project: "shop", areas: [] }));
    await s.settle();
    expect(editor()?.value).toBe("my words");
    expect(q("doc-changed-elsewhere")?.textContent).toBe("The file was changed somewhere else while it was open.");
  });

  it("restores a trashed document under a numbered name when its name is taken", async () => {
    hub.put("notes", "current");
    hub.trash = [{ file: "1700000000-notes.md", name: "notes", deletedAt: 1_700_000_000_000, bytes: 5 }];
    await show();
    await click(q("doc-trash-toggle")!);
    expect(q("doc-trash-section")?.textContent).toContain("Trash (1)");
    await click(q("doc-restore-notes")!);
    await s.settle();
    expect(s.calls("restore_doc")).toEqual([{ project: "shop", file: "1700000000-notes.md" }]);
    expect(s.host.querySelector(".doc-name")?.textContent).toBe("notes (2)");
    expect(q("doc-trash-section")).toBeNull();
  });

  it("deletes only on the second click", async () => {
    hub.put("Plan", "plan");
    await show();
    await click(q("doc-more")!);
    await click(q("doc-delete-btn")!);
    expect(q("doc-delete-btn")?.textContent).toBe("Confirm?");
    await act(async () => q("doc-delete-btn")!.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(q("doc-delete-btn")?.textContent).toBe("Delete");
    expect(s.calls("delete_doc")).toEqual([]);
    await click(q("doc-delete-btn")!);
    await click(q("doc-delete-btn")!);
    await s.settle();
    expect(s.calls("delete_doc")).toEqual([{ project: "shop", name: "Plan" }]);
    expect(s.host.textContent).toContain("Nothing here yet.");
    expect(told).toEqual(["deleted Plan"]);
  });

  it("renames once on Enter, cancels on Escape and closes the menu on a press outside", async () => {
    hub.put("Plan", "plan");
    await show();
    await click(s.host.querySelector(".doc-name")!);
    const field = q("doc-rename-input") as HTMLInputElement;
    await type(field, "Roadmap");
    await key(field, { key: "Enter" });
    await s.settle();
    expect(s.calls("rename_doc")).toEqual([{ project: "shop", name: "Plan", to: "Roadmap" }]);
    expect(rows()).toEqual(["Roadmap"]);
    expect(s.host.querySelector(".doc-name")?.textContent).toBe("Roadmap");
    await click(s.host.querySelector(".doc-name")!);
    await type(q("doc-rename-input") as HTMLInputElement, "Other");
    await key(q("doc-rename-input")!, { key: "Escape" });
    await s.settle();
    expect(q("doc-rename-input")).toBeNull();
    expect(s.calls("rename_doc")).toHaveLength(1);
    expect(told).toEqual(["renamed Plan to Roadmap"]);

    await click(q("doc-more")!);
    expect(s.host.querySelector("[role=menu]")).not.toBeNull();
    await act(async () => document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(s.host.querySelector("[role=menu]")).toBeNull();
  });

  it("shows a one-document tab without list, rename or delete", async () => {
    hub.put("Plan", "plan");
    hub.put("Other", "other");
    await show("Plan");
    expect(s.host.querySelector(".alone")).not.toBeNull();
    expect(s.host.querySelector("nav")).toBeNull();
    await click(s.host.querySelector(".doc-name")!);
    expect(q("doc-rename-input")).toBeNull();
    await click(q("doc-more")!);
    expect(q("doc-delete-btn")).toBeNull();
    expect(q("doc-pin-btn")).not.toBeNull();
  });

  it("shows a read failure with a way to try again", async () => {
    hub.put("Plan", "plan");
    hub.texts.delete("Plan");
    await show();
    expect(s.host.textContent).toContain("This document could not be read. Check file permissions or disk status.");
    expect(s.button("Edit").disabled).toBe(true);
    hub.texts.set("Plan", "back");
    await click(s.button("Try again"));
    await s.settle();
    expect(column()?.textContent).toBe("back");
  });
});
