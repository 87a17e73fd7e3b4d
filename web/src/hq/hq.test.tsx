import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import type { HqOrder, HqOverview } from "../api/hq";
import { wordsAtOnce, WordsContext } from "../i18n/pages";
import { mountHost, settle, unmountHost, waitFor } from "../testing/dom";
import type { Hq as Screen } from "./Hq";

let Hq: typeof Screen;
let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;

function overview(orders: HqOrder[], hasMoreOrders = false): HqOverview {
  return {
    sections: [],
    orders,
    memory: [],
    workflowSchedule: { lastRunAt: null, lastMoved: 0, totalDaily: 0, pinnedCount: 0, pinned: [], balanced: true },
    totalOrders: orders.length,
    hasMoreOrders,
    tav: { enabled: false, available: false, backend: "", repo: "", llm: "", model: "", openBranches: [], pendingQuestion: null, updatedAt: 0 },
    chatModel: { engine: "claude", model: "", effort: "" },
  };
}

async function show(answer: HqOverview) {
  fw.answers.set("hq_overview", () => answer);
  await act(async () =>
    root.render(
      <WordsContext.Provider value={wordsAtOnce("en")}>
        <Hq />
      </WordsContext.Provider>,
    ),
  );
  await settle();
  return waitFor(() => host.querySelector('[role="log"]'));
}

beforeAll(async () => {
  setUpApiForTesting(true);
  ({ Hq } = await import("./Hq"));
});

beforeEach(() => {
  fw = new MemoryFramework();
  setFrameworkForTesting(fw);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
});

describe("the Zoderiz UD chat", () => {
  it("says there are no orders yet as a plain note, not as a numbered list item", async () => {
    const log = await show(overview([]));
    expect(log.querySelector(".hq-empty")?.textContent).toBe("No orders yet. Tell the Zoderiz UD what to do.");
    expect(log.querySelector(".hq-empty")?.tagName).toBe("P");
    expect(log.querySelectorAll("li")).toHaveLength(0);
    expect(log.querySelector("ol")).toBeNull();
  });

  it("lists the orders, with the way to older ones first", async () => {
    const log = await show(overview([{ id: 7, at: 1_700_000_000_000, text: "Ship the release notes" }], true));
    expect(log.querySelector(".hq-empty")).toBeNull();
    const items = [...log.querySelectorAll("ol > li")];
    expect(items).toHaveLength(2);
    expect(items[0].querySelector(".hq-older")).not.toBeNull();
    expect(items[1].textContent).toContain("Ship the release notes");
  });
});
