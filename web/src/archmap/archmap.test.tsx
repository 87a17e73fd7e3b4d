import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, key, stage, type, type Stage } from "../board/pageTest";
import { ArchMap } from "./ArchMap";
import { autoMinutes, filterModel, linksOf, zoomed, type ArchMapView, type ArchModel, type ArchSnapshot } from "./model";

const ir: ArchModel = {
  title: "shop",
  groups: [{ id: "src", label: "Source" }, { id: "tests", label: "Tests" }],
  nodes: [
    { id: "src/cart", label: "cart", group: "src", size: 1200, files: 3, lang: "TypeScript", highlights: ["cart.ts"] },
    { id: "src/pay", label: "pay", group: "src", size: 300, lang: "Rust" },
    { id: "tests/e2e", label: "e2e", group: "tests", size: 80, role: "test" },
    { id: "tools", label: "Tools", size: 10 },
  ],
  edges: [
    { from: "src/cart", to: "src/pay", weight: 2 },
    { from: "tests/e2e", to: "src/cart", weight: 5 },
    { from: "tools", to: "src/cart", weight: 5 },
  ],
};

const snapshot = (extra: Partial<ArchSnapshot> = {}): ArchSnapshot => ({
  commit: "abc1234", branch: "main", totalFiles: 12345, totalLines: 12345, ir, files: { "src/pay": 4 }, ...extra,
});
const view = (extra: Partial<ArchMapView> = {}): ArchMapView => ({
  enabled: true, hasRepo: true, autoRefreshIntervalSecs: 300, snapshot: snapshot(), ...extra,
});

describe("the architecture map's model", () => {
  it.each([
    [{ search: "", group: "all", tests: true }, ["src/cart", "src/pay", "tests/e2e", "tools"], 3, ["src", "tests"]],
    [{ search: "  RUST ", group: "all", tests: true }, ["src/pay"], 0, ["src"]],
    [{ search: "test", group: "all", tests: true }, ["tests/e2e"], 0, ["tests"]],
    [{ search: "", group: "all", tests: false }, ["src/cart", "src/pay", "tools"], 2, ["src"]],
    [{ search: "", group: "src", tests: true }, ["src/cart", "src/pay"], 1, ["src"]],
    [{ search: "cart", group: "tests", tests: true }, [], 0, []],
  ])("keeps, under %j, the parts %j with %i links", (filter, ids, links, groups) => {
    const kept = filterModel(ir, filter);
    expect(kept.nodes.map((n) => n.id)).toEqual(ids);
    expect(kept.edges).toHaveLength(links);
    expect(kept.groups.map((g) => g.id)).toEqual(groups);
  });


  it("zooms in steps of 0.15 between 60% and 180%, and counts the redraw minutes", () => {
    let z = 1;
    for (let i = 0; i < 10; i++) z = zoomed(z, 1);
    expect(z).toBe(1.8);
    for (let i = 0; i < 10; i++) z = zoomed(z, -1);
    expect(z).toBe(0.6);
    expect(zoomed(1, 1)).toBe(1.15);
    expect([autoMinutes(null), autoMinutes(view({ autoRefreshIntervalSecs: 20 })), autoMinutes(view({ autoRefreshIntervalSecs: 150 }))]).toEqual([5, 1, 3]);
  });

  it("lists a part's links over all links, heaviest first and then by the other part", () => {
    expect(linksOf("src/cart", ir.edges, "usedBy")).toEqual([{ other: "tests/e2e", weight: 5 }, { other: "tools", weight: 5 }]);
    expect(linksOf("src/cart", ir.edges, "uses")).toEqual([{ other: "src/pay", weight: 2 }]);
    expect(linksOf("src/pay", ir.edges, "uses")).toEqual([]);
  });
});

describe("the architecture map page", () => {
  let s: Stage;
  let answer: ArchMapView;
  beforeEach(async () => {
    s = await stage();
    answer = view();
    s.fw.answers.set("arch_map", () => answer);
  });
  afterEach(() => s.done());

  const summary = () => s.host.querySelector('[data-testid="archmap-summary"]')?.textContent ?? "";

  it("shows the turned-off panel when the view says so, and loads again after turning it on", async () => {
    answer = view({ enabled: false });
    const onEnable = vi.fn();
    s.fw.answers.set("app_setting_set_user", () => {
      answer = view();
      throw new Error("refused");
    });
    await s.render(<ArchMap project="shop" enabled onEnable={onEnable} />);
    await s.waitFor(() => s.host.textContent?.includes("Architecture Map is turned off"));
    await click(s.button("Turn on Architecture Map"));
    await s.waitFor(() => summary().includes("4 Modules"));
    expect(s.calls("app_setting_set_user")).toEqual([{ name: "architecture_map", value: "on" }]);
    expect(onEnable).toHaveBeenCalledTimes(1);
  });

  it("asks for a repository without a map and offers no redraw", async () => {
    answer = view({ hasRepo: false, snapshot: null });
    await s.render(<ArchMap project="shop" enabled onEnable={() => undefined} />);
    await s.waitFor(() => s.host.textContent?.includes("A Git repository folder is required to build an architecture map."));
    expect(s.button(/Refresh map/).disabled).toBe(true);
  });

  it("draws a map when asked, counts and filters it, and opens a part from the table in the inspector", async () => {
    answer = view({ snapshot: null });
    s.fw.answers.set("refresh_arch_map", () => view());
    await s.render(<ArchMap project="shop" enabled onEnable={() => undefined} />);
    await click(await s.waitFor(() => s.host.textContent?.includes("Draw map now") && s.button("Draw map now")));
    await s.waitFor(() => summary().includes("4 Modules"));
    expect(summary()).toContain("3 Links");
    expect(summary()).toContain("12,345 Files");
    expect(summary()).toContain("12.3k Lines");
    expect(s.host.textContent).toContain("Auto-updates every 5m");
    expect(s.host.querySelectorAll(".dg-node")).toHaveLength(4);

    const field = s.host.querySelector('input[type="search"]') as HTMLInputElement;
    await type(field, "rust");
    expect(summary()).toContain("1 Modules");
    await key(field, { key: "Escape" });
    expect(field.value).toBe("");

    await click(s.button("Table"));
    const pay = s.host.querySelector('tr[data-id="src/pay"]')!;
    // Files come from the snapshot's own count when the part has none.
    expect([...pay.querySelectorAll("td")].map((td) => td.textContent)).toEqual(["pay", "src/pay", "Rust", "4", "300", "–"]);
    await key(s.host.querySelector('tr[data-id="src/cart"]')!, { key: "Enter" });
    const inspector = await s.waitFor(() => s.host.querySelector('[data-testid="archmap-inspector"]'));
    expect(inspector.textContent).toContain("Used by (2) e2e 5tools 5");
    expect(inspector.textContent).toContain("Key files cart.ts");
    // A filter that hides the part closes the inspector; clearing it shows the part again.
    await click(s.button("Include tests"));
    await type(field, "pay");
    expect(s.host.querySelector('[data-testid="archmap-inspector"]')).toBeNull();
    await type(field, "");
    expect(s.host.querySelector('[data-testid="archmap-inspector"]')).not.toBeNull();
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(s.host.querySelector('[data-testid="archmap-inspector"]')).toBeNull();
  });

  it("reads again only on map changes of its own project, and keeps the map under a failed read", async () => {
    await s.render(<ArchMap project="shop" enabled onEnable={() => undefined} />);
    await s.waitFor(() => summary().includes("4 Modules"));
    await act(async () => s.fw.emit("hub-changed", { project: "farm", areas: ["archmap"] }));
    await act(async () => s.fw.emit("hub-changed", { project: "shop", areas: ["docs"] }));
    await s.settle();
    expect(s.calls("arch_map")).toHaveLength(1);
    s.fw.answers.set("arch_map", () => {
      throw new Error("There is no such project.");
    });
    await act(async () => s.fw.emit("hub-changed", { project: "shop", areas: ["archmap"] }));
    await s.waitFor(() => s.host.querySelector('[role="alert"]')?.textContent === "There is no such project.");
    expect(summary()).toContain("4 Modules");
  });

  it("selects a box on a press and release over it, clears on a second one, and ignores a drag off it", async () => {
    await s.render(<ArchMap project="shop" enabled onEnable={() => undefined} />);
    await s.waitFor(() => summary().includes("4 Modules"));
    const box = (id: string) => s.host.querySelector(`.dg-node[data-id="${id}"]`)!;
    const pointer = (el: Element, type: "pointerdown" | "pointerup") =>
      act(async () => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0 })));
    const inspector = () => s.host.querySelector('[data-testid="archmap-inspector"]');
    await pointer(box("src/pay"), "pointerdown");
    await pointer(box("src/pay"), "pointerup");
    expect(inspector()?.textContent).toContain("Used by (1) cart 2");
    await pointer(box("src/pay"), "pointerdown");
    await pointer(box("src/pay"), "pointerup");
    expect(inspector()).toBeNull();
    await pointer(box("src/pay"), "pointerdown");
    await pointer(box("tools"), "pointerup");
    expect(inspector()).toBeNull();
    await pointer(box("tools"), "pointerdown");
    await pointer(box("tools"), "pointerup");
    expect(inspector()?.textContent).toContain("Uses (1) cart 5");
    await pointer(s.host.querySelector(".archmap-diagram")!, "pointerdown");
    await pointer(s.host.querySelector(".archmap-diagram")!, "pointerup");
    expect(inspector()).toBeNull();
  });

  it("stops zooming at 60% and 180% and resets to 100%", async () => {
    await s.render(<ArchMap project="shop" enabled onEnable={() => undefined} />);
    await s.waitFor(() => summary().includes("4 Modules"));
    for (let i = 0; i < 6; i++) await click(s.button("+"));
    expect(s.button("180%")).toBeTruthy();
    await click(s.button("180%"));
    for (let i = 0; i < 6; i++) await click(s.button("−"));
    expect(s.button("60%")).toBeTruthy();
  });
});
