import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { reportAgentLaunchFailure, setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { wordsAtOnce, WordsContext } from "../i18n/pages";
import { click, mountHost, settle, unmountHost } from "../testing/dom";
import { AgentMissingNotice, LaunchFailure, agentMissingOf, failureText } from "./AgentInstall";

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
const MISSING = "[agent-missing:claude] Claude is not installed on this computer.";

async function render(node: React.ReactNode) {
  await act(async () => root.render(<WordsContext.Provider value={wordsAtOnce("en")}>{node}</WordsContext.Provider>));
  await settle();
}
const $ = (selector: string) => host.querySelector<HTMLElement>(selector);

beforeAll(() => setUpApiForTesting(true));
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

describe("a start that found no agent program", () => {
  it.each([
    [MISSING, { engine: "claude", message: "Claude is not installed on this computer." }],
    [`Error: ${MISSING}`, { engine: "claude", message: "Claude is not installed on this computer." }],
    ["This project's folder could not be found.", null],
    ["[agent-missing:Claude] no", null],
  ])("reads %j", (text, missing) => {
    expect(agentMissingOf(new Error(text))).toEqual(missing);
    expect(failureText(text)).toBe(missing ? missing.message : text.replace(/^Error: /, ""));
  });

  it("shows a plain failure as it is, without an install", async () => {
    await render(<LaunchFailure project="shop" error="The app has no brindlemor-zor to start terminal sessions with." />);
    expect($('[data-testid="launch-failure"]')!.textContent).toBe("The app has no brindlemor-zor to start terminal sessions with.");
    expect($("button.install-agent")).toBeNull();
  });

  it("tells an install that cannot run why, beside its button", async () => {
    fw.answers.set("install_agent", () => {
      throw new Error("This agent has no one-click install.");
    });
    await render(<LaunchFailure project="shop" error={MISSING} />);
    await click($("button.install-agent")!);
    await settle();
    expect(fw.calls.filter((c) => c.name === "install_agent").map((c) => c.args)).toEqual([{ project: "shop", engine: "claude" }]);
    expect($('[data-testid="launch-failure"]')!.textContent).toContain("This agent has no one-click install.");
  });

  it("answers a missing tool reported by any start with its install, and a plain failure with its message", async () => {
    fw.answers.set("install_agent", () => "");
    await render(<AgentMissingNotice project="shop" />);
    expect($('[data-testid="agent-missing"]')).toBeNull();
    await act(async () => reportAgentLaunchFailure("codex", new Error(MISSING)));
    expect($('[data-testid="agent-missing"]')!.textContent).toContain("Claude is not installed on this computer.");
    await click($("button.install-agent")!);
    await settle();
    expect(fw.calls.filter((c) => c.name === "install_agent").map((c) => c.args)).toEqual([{ project: "shop", engine: "claude" }]);
    await act(async () => reportAgentLaunchFailure("grok", new Error("The session could not be started: no pty")));
    expect($('[data-testid="agent-missing"]')!.textContent).toContain("The session could not be started: no pty");
    expect($("button.install-agent")).toBeNull();
    await click($('[data-testid="agent-missing"] button[aria-label="Close"]')!);
    expect($('[data-testid="agent-missing"]')).toBeNull();
  });
});
