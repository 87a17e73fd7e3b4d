import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, stage, type Stage } from "../board/pageTest";
import { wordsAtOnce } from "../i18n";
import {
  CloneProject, cloneName, cloneStatus, newCloneId, resetClonesForTesting, startClone, type CloneStep,
} from "./CloneProject";

describe("clone names, ids and status lines", () => {
  it.each([
    ["https://github.com/team/tool.git", "tool"],
    ["  git@github.com:team/tool.git/ ", "tool"],
    ["C:\\repos\\tool", "tool"],
    ["https://github.com/team/tool/", "tool"],
    ["https://github.com/team/.git", "https://github.com/team/.git"],
  ])("names %j %j", (url, name) => {
    expect(cloneName(url)).toBe(name);
  });

  it("makes ids from the time and a counter of the page load", () => {
    resetClonesForTesting();
    expect(newCloneId(1700)).toBe("clone-1700-1");
    expect(newCloneId(1700)).toBe("clone-1700-2");
  });

  it.each([
    [null, "Connecting"],
    [{ stage: "connecting", percent: 5 }, "Connecting"],
    [{ stage: "preparing", percent: 40 }, "Server preparing 40%"],
    [{ stage: "packing", percent: null }, "Server preparing"],
    [{ stage: "receiving", percent: 12 }, "Receiving 12%"],
    [{ stage: "resolving", percent: 0 }, "Resolving 0%"],
    [{ stage: "checkingOut", percent: 100 }, "Writing files 100%"],
  ])("shows %j as %j", (step, text) => {
    const full = step ? ({ id: "x", fraction: 0, ...step } as CloneStep) : null;
    expect(cloneStatus(wordsAtOnce("en"), full)).toBe(text);
  });

  it("has Korean stage labels", () => {
    expect(cloneStatus(wordsAtOnce("ko"), { id: "x", stage: "receiving", percent: 3, fraction: 0 })).toBe("받는 중 3%");
  });
});

describe("the clone rows", () => {
  let s: Stage;
  let answers: Map<string, { resolve(v: unknown): void; reject(e: unknown): void }>;
  const fixed: string[] = [];

  beforeEach(async () => {
    resetClonesForTesting();
    s = await stage();
    answers = new Map();
    fixed.length = 0;
    s.fw.answers.set("clone_project", (args) =>
      new Promise((resolve, reject) => answers.set(String(args.id), { resolve, reject })));
    s.fw.answers.set("stop_clone", () => null);
    await s.render(<CloneProject onFixAddress={(url) => fixed.push(url)} />);
  });
  afterEach(() => {
    resetClonesForTesting();
    s.done();
  });

  const rows = () => [...s.host.querySelectorAll("li.clone-row")];
  const progress = () => s.host.querySelector("progress");

  it("shows a running clone's progress and finishes with the project key", async () => {
    let key: string | null | undefined;
    await act(async () => {
      void startClone("  https://example.org/team/tool.git ").then((k) => (key = k));
    });
    await s.settle();
    const [call] = s.calls("clone_project");
    expect(call.url).toBe("https://example.org/team/tool.git");
    expect(String(call.id)).toMatch(/^clone-\d+-1$/);
    expect(rows()).toHaveLength(1);
    expect(rows()[0].textContent).toContain("tool");
    expect(rows()[0].textContent).toContain("Connecting");
    expect(progress()!.value).toBe(0);
    expect(s.fw.live("clone-progress")).toBe(1);

    await act(async () => {
      s.fw.emit("clone-progress", { id: call.id, stage: "receiving", percent: 50, fraction: 0.45 });
      s.fw.emit("clone-progress", { id: "clone-other", stage: "resolving", percent: 90, fraction: 0.94 });
    });
    expect(rows()[0].textContent).toContain("Receiving 50%");
    expect(progress()!.value).toBe(45);
    expect(rows()[0].getAttribute("title")).toBe("Cloning");

    await act(async () => answers.get(String(call.id))!.resolve("tool-0a1b2c3d"));
    await s.settle();
    expect(key).toBe("tool-0a1b2c3d");
    expect(rows()).toHaveLength(0);
    expect(s.fw.live("clone-progress")).toBe(0);
  });

  it("stops with × and takes the row away without an error", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    let key: string | null | undefined;
    await act(async () => {
      void startClone("https://example.org/team/tool.git").then((k) => (key = k));
    });
    await s.settle();
    const id = String(s.calls("clone_project")[0].id);
    await click(s.host.querySelector('button[aria-label="Stop cloning"]')!);
    expect(s.calls("stop_clone")).toEqual([{ id }]);
    expect(info).toHaveBeenCalledWith(`[project] stopping clone ${id}`);
    // The row stays until clone_project answers: the stop shows as an empty rejection.
    expect(rows()).toHaveLength(1);
    await act(async () => answers.get(id)!.reject(""));
    await s.settle();
    expect(key).toBeNull();
    expect(rows()).toHaveLength(0);
    expect(s.host.querySelector('[role="alert"]')).toBeNull();
    info.mockRestore();
  });

  it("keeps a failed clone with its error, Fix Address and Close", async () => {
    await act(async () => void startClone("https://example.org/team/tool.git"));
    await s.settle();
    const id = String(s.calls("clone_project")[0].id);
    await act(async () => answers.get(id)!.reject("fatal: repository 'example.org/team/tool' not found"));
    await s.settle();
    const alert = s.host.querySelector('[role="alert"]')!;
    expect(alert.textContent).toContain("fatal: repository 'example.org/team/tool' not found");
    expect(s.host.querySelector("progress")).toBeNull();
    expect(s.host.querySelector(".clone-spinner")).toBeNull();
    expect(s.fw.live("clone-progress")).toBe(0);
    await click(alert.querySelector("a")!);
    expect(fixed).toEqual(["https://example.org/team/tool.git"]);
    await click(s.host.querySelector('button[aria-label="Close"]')!);
    expect(rows()).toHaveLength(0);
  });

  it("replaces the row of a second clone of the same address; the first still ends on its own", async () => {
    const outcomes: (string | null)[] = [];
    await act(async () => void startClone("https://example.org/a.git").then((k) => outcomes.push(k)));
    await act(async () => void startClone("https://example.org/b.git"));
    await act(async () => void startClone("https://example.org/a.git"));
    await s.settle();
    const ids = s.calls("clone_project").map((c) => String(c.id));
    expect(ids).toHaveLength(3);
    expect(new Set(ids).size).toBe(3);
    expect(rows().map((r) => r.querySelector(".clone-name")!.textContent)).toEqual(["b", "a"]);
    await act(async () => answers.get(ids[0])!.reject("fatal: gone"));
    await s.settle();
    expect(outcomes).toEqual([null]);
    // The first clone's row was replaced, so its failure adds no row.
    expect(rows()).toHaveLength(2);
    expect(s.host.querySelector('[role="alert"]')).toBeNull();
  });
});
