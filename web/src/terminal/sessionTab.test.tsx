import { act } from "react";
import { createRoot, type Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { Root } from "../shell/Root";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;

beforeEach(() => {
  fw = new MemoryFramework();
  for (const name of ["terminal_attach", "terminal_detach"]) fw.answers.set(name, () => null);
  fw.answers.set("home_info", () => ({ platform: "linux", language: "" }));
  fw.answers.set("projects", () => [{ key: "alpha-1", name: "alpha", path: "/src/alpha" }]);
  setFrameworkForTesting(fw);
  setUpApiForTesting(true);
  localStorage.clear();
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
});

it("shows a session tab as the session's terminal and lets go of it when the tab changes", async () => {
  localStorage.setItem("page", "tab");
  localStorage.setItem("barTab", "s-7");
  await act(async () => root.render(<Root first={null} />));
  for (let i = 0; i < 100 && !host.querySelector("[data-testid=terminal-view]"); i++) {
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  }
  expect(host.querySelector("[data-testid=terminal-view]")).not.toBeNull();
  const attach = fw.calls.filter((call) => call.name === "terminal_attach");
  expect(attach.map((call) => call.args.id)).toEqual(["s-7"]);
  await act(async () => root.render(<p>elsewhere</p>));
  expect(fw.calls.filter((call) => call.name === "terminal_detach").map((call) => call.args)).toEqual([
    { id: "s-7", token: attach[0].args.token },
  ]);
});
