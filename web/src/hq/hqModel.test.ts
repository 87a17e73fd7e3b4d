import { describe, expect, it } from "vitest";
import type { HqOrder } from "../api/hq";
import { answerState, answerText, concernsHq, mergeOrders, oldestId, sendable } from "./hqModel";

const order = (id: number, extra: Partial<HqOrder> = {}): HqOrder => ({ id, at: id * 10, text: `order ${id}`, ...extra });

describe("the headquarters chat", () => {
  it("shows each order once, oldest first, the newer reading winning", () => {
    const older = [order(3, { kind: "thinking" }), order(1), order(2)];
    const newer = [order(4), order(3, { kind: "reply", reply: "done" })];
    const merged = mergeOrders(older, newer);
    expect(merged.map((o) => o.id)).toEqual([1, 2, 3, 4]);
    expect(merged[2].reply).toBe("done");
    expect(oldestId(merged)).toBe(1);
    expect(oldestId([])).toBeNull();
  });

  it("tells what became of an order", () => {
    const cases: [Partial<HqOrder>, string, string][] = [
      [{ kind: "thinking", line: "Zoderiz UD is checking on it." }, "thinking", "Zoderiz UD is checking on it."],
      [{ kind: "run", run: "running", line: "on it" }, "running", "on it"],
      [{ kind: "run", run: "failed", reply: "  it broke  " }, "failed", "it broke"],
      [{ kind: "reply", held: true, reply: "later" }, "held", "later"],
      [{ kind: "reply", reply: "", line: "one line" }, "answered", "one line"],
    ];
    for (const [extra, state, text] of cases) {
      expect([answerState(order(1, extra)), answerText(order(1, extra))]).toEqual([state, text]);
    }
  });

  it("sends only a trimmed text or pictures, never while a picture is staged", () => {
    expect(sendable("  go  ", [], false)).toBe("go");
    expect(sendable("   ", [], false)).toBeNull();
    expect(sendable("   ", ["a.png"], false)).toBe("");
    expect(sendable("go", [], true)).toBeNull();
  });

  it("follows the hub changes that concern it", () => {
    for (const [areas, follows] of [[[], true], [[""], true], [["hq"], true], [["missions"], true], [["settings"], true],
      [["mail"], false], [["docs", "channels"], false]] as [string[], boolean][]) {
      expect([areas, concernsHq(areas)]).toEqual([areas, follows]);
    }
  });
});
