import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, settle, unmountHost, waitFor } from "../testing/dom";
import { wordsAtOnce, WordsContext } from "../i18n/pages";
import type { UsageFooter as Footer } from "./UsageFooter";

let UsageFooter: typeof Footer;
let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;

const row = (engine: string, title: string, status: string, left: number | null, accounts: unknown[] = []) => ({
  engine, title, status, leftPercent: left, resetsAtMs: null, resetsToday: false, rank: 0, inUse: false,
  canSignIn: false, expired: false, staleCodex: false, ...(accounts.length ? { accounts } : {}),
});
const view = (rows: unknown[], lead: Record<string, unknown>) => ({
  shown: true, status: "open", leftPercent: null, resetsAtMs: null, resetsToday: false, standIn: null,
  severalAccounts: false, ...lead, rows,
});
const account = (id: string, label: string) => ({ id, label, inUse: id === "default", status: "available" });

const $ = (selector: string) => host.querySelector(selector) as HTMLElement | null;
const button = (name: string) =>
  [...host.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent) === name) as HTMLButtonElement;
const press = async (name: string) => {
  await act(async () => button(name).click());
  await settle();
};

beforeAll(async () => {
  setUpApiForTesting(true);
  ({ UsageFooter } = await import("./UsageFooter"));
});

beforeEach(() => {
  fw = new MemoryFramework();
  setFrameworkForTesting(fw);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
});

describe("the usage-limit footer", () => {
  it("shows the lead, redraws after a change of the agents and sends each change with its arguments", async () => {
    let answer: unknown = view([row("claude", "Claude", "spent", 0), row("codex", "Codex", "open", 70)], {
      leadAgent: "Claude", status: "spent", leftPercent: 0, standIn: "Codex",
    });
    fw.answers.set("usage_limits_footer", () => answer);
    fw.answers.set("usage_limits_move_priority", () => answer);
    fw.answers.set("agent_account_remove", () => {
      throw "The account on this computer stays.";
    });
    fw.answers.set("agent_account_add", () => ({
      id: "a0000beef",
      footer: view([row("claude", "Claude", "available", null, [account("default", "Account 1"), account("a0000beef", "Account 2")])], {
        leadAgent: "Claude", status: "available",
      }),
    }));
    await act(async () =>
      root.render(
        <WordsContext.Provider value={wordsAtOnce("en")}>
          <UsageFooter />
        </WordsContext.Provider>,
      ),
    );
    const lead = await waitFor(() => $(".usage-lead[data-shown='true']"));
    expect(lead.textContent).toBe("Claude · Limit reached · 0% left · Codex stands in");
    expect($("[data-testid='usage-footer']")!.dataset.status).toBe("spent");
    expect(fw.calls[0]).toEqual({ name: "usage_limits_footer", args: { refresh: false } });

    // A background read announces the area "agents": the footer reads the view again.
    answer = view([row("codex", "Codex", "open", 70), row("claude", "Claude", "spent", 0)], {
      leadAgent: "Codex", status: "open", leftPercent: 70,
    });
    await act(async () => fw.emit("hub-changed", { project: "", areas: ["agents"] }));
    await settle();
    expect(lead.textContent).toBe("Codex · Open · 70% left");

    await act(async () => lead.click());
    expect(button("Move Codex up").disabled).toBe(true);
    await press("Move Codex down");
    await press("Read again");
    await press("Add a Claude account");
    expect(fw.calls.filter((c) => c.name !== "usage_limits_footer" || c.args.refresh).map((c) => [c.name, c.args])).toEqual([
      ["usage_limits_move_priority", { engine: "codex", step: 1 }],
      ["usage_limits_footer", { refresh: true }],
      ["agent_account_add", { engine: "claude" }],
    ]);
    // The add's answer carries the view: the new account is listed at once.
    expect(host.querySelector("[data-account='a0000beef'] .usage-account-label")!.textContent).toBe("Account 2");
    expect(button("Remove Account 1")).toBeUndefined();
    await press("Remove Account 2");
    expect($("[role='alert']")!.textContent).toBe("The account on this computer stays.");
    expect(fw.calls.at(-1)).toEqual({ name: "agent_account_remove", args: { engine: "claude", id: "a0000beef" } });
  });

  it("answers Add an account of a tool that is not installed with the tool's install, and adds nothing", async () => {
    const shown = view([row("claude", "Claude", "available", null)], { leadAgent: "Claude", status: "available" });
    fw.answers.set("usage_limits_footer", () => shown);
    fw.answers.set("agent_account_add", () => {
      throw new Error("[agent-missing:claude] Claude is not installed on this computer.");
    });
    fw.answers.set("install_agent", () => "");
    await act(async () =>
      root.render(
        <WordsContext.Provider value={wordsAtOnce("en")}>
          <UsageFooter />
        </WordsContext.Provider>,
      ),
    );
    await act(async () => (await waitFor(() => $(".usage-lead[data-shown='true']"))).click());
    await press("Add a Claude account");
    const failure = await waitFor(() => $("[data-testid='launch-failure']"));
    expect(failure.querySelector("p")!.textContent).toBe("Claude is not installed on this computer.");
    expect(host.querySelectorAll("[data-account]").length).toBe(0);
    await press("Install Claude");
    expect(fw.calls.filter((c) => c.name === "install_agent").map((c) => c.args)).toEqual([{ project: "", engine: "claude" }]);
  });
});
