import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setUpApiForTesting } from "../api";
import { setFrameworkForTesting } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { areaOpened, onWindowError, reportEvent, reportFailure, resetDiagnosticsForTesting, startClickCounting } from "./diagnostics";

let fw: MemoryFramework;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const sent = () => fw.calls.filter((c) => c.name === "reporting_event").map((c) => c.args.name);

beforeEach(() => {
  fw = new MemoryFramework();
  fw.answers.set("reporting_event", () => null);
  setFrameworkForTesting(fw);
  setUpApiForTesting(true);
  resetDiagnosticsForTesting();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});
afterEach(() => {
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("reporting events", () => {
  it("sends the name and warns when the program refuses it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await reportEvent("open.mail");
    expect(fw.calls).toEqual([{ name: "reporting_event", args: { name: "open.mail" } }]);
    fw.answers.set("reporting_event", () => {
      throw "Diagnostics consent is required to start Brindlemor.";
    });
    await reportEvent("open.board");
    expect(warn).toHaveBeenCalledWith("[report] open.board not recorded: Diagnostics consent is required to start Brindlemor.");
    warn.mockClear();
    await reportEvent("error.javascript", true);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    [new TypeError("x is undefined"), "error.javascript.uncaught.typeerror"],
    [new Error("plain"), "error.javascript.uncaught.error"],
    ["thrown text", "error.javascript.uncaught.string"],
    [{ code: 5 }, "error.javascript.uncaught.other"],
  ])("reports an uncaught %s by its kind", async (value, name) => {
    reportFailure("uncaught error", value, 1000);
    await flush();
    expect(sent()).toEqual(["error.javascript", name]);
  });

  it("reports the same failure once in ten minutes but logs it every time", async () => {
    const error = vi.mocked(console.error);
    reportFailure("unhandled rejection", new RangeError("too far"), 0);
    reportFailure("unhandled rejection", new RangeError("too far"), 599_999);
    await flush();
    expect(sent()).toEqual(["error.javascript", "error.javascript.rejection.rangeerror"]);
    expect(error).toHaveBeenCalledTimes(2);
    expect(error).toHaveBeenLastCalledWith("[ui] unhandled rejection: too far");
    reportFailure("unhandled rejection", new RangeError("too far"), 600_000);
    await flush();
    expect(sent()).toHaveLength(4);
  });

  it("judges an error event without an error by its message", async () => {
    onWindowError({ message: "Uncaught Script error." }, 0);
    onWindowError({ message: "" }, 0);
    onWindowError({ message: "ResizeObserver loop completed with undelivered notifications." }, 0);
    onWindowError({ message: "ResizeObserver loop completed with undelivered notifications." }, 1);
    await flush();
    expect(sent()).toEqual([
      "error.javascript",
      "error.javascript.uncaught.script",
      "error.javascript",
      "error.javascript.uncaught.message",
    ]);
    expect(console.error).toHaveBeenCalledWith("[ui] uncaught error: (no message)");
    expect(vi.mocked(console.info).mock.calls.filter(([line]) => String(line).includes("browser notice"))).toHaveLength(1);
  });

  it("reports an area when it differs from the last one reported that day", async () => {
    const day = new Date("2026-12-29T10:00:00Z");
    for (const page of ["board", "board", "mail", "board", "newMission", "alerts", "prd", "docs"]) areaOpened(page, day);
    areaOpened("docs", new Date("2026-12-30T10:00:00Z"));
    await flush();
    expect(sent()).toEqual(["open.board", "open.mail", "open.board", "open.hq", "open.doc", "open.doc"]);
  });

  it("counts pointer and keyboard clicks on clickables once each", async () => {
    document.body.innerHTML =
      '<button id="b">Go</button><button id="off" disabled>No</button><div id="plain">text</div>' +
      '<div role="tab" id="tab"><span id="inner">Tab</span></div><input id="field" type="text">';
    const stop = startClickCounting(document);
    const el = (id: string) => document.getElementById(id)!;
    el("b").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    el("off").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    el("plain").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    el("inner").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    // Enter on a button, then the click the browser makes of it: one count.
    el("b").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    el("b").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 }));
    el("b").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, repeat: true }));
    el("b").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, ctrlKey: true }));
    el("field").dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true }));
    stop();
    el("b").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    await flush();
    expect(sent()).toEqual(["ui.click", "ui.click", "ui.click"]);
    expect(console.info).toHaveBeenCalledWith("[report] first ui.click of this window counted (pointer)");
  });
});
