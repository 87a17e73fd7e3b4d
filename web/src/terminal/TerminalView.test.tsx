import { act, type ReactNode } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, setUpApiForTesting } from "../api";
import { more } from "../api/apiMore";
import { setFrameworkForTesting, type Args } from "../api/framework";
import { MemoryFramework } from "../api/testFramework";
import { mountHost, renderInto, settle, unmountHost, waitFor } from "../testing/dom";
import { Root } from "../shell/Root";
import { forgetLeftScreensForTesting } from "./leftScreens";
import { copiedText, gridSize, TerminalView } from "./TerminalView";

const ESC = "\x1b";
let fw: MemoryFramework;
let host: HTMLDivElement;
let root: DomRoot;
let focused: boolean;

const render = (node: ReactNode) => renderInto(root, node);

function calls(name: string): Args[] {
  return fw.calls.filter((call) => call.name === name).map((call) => call.args);
}

function token(attach = -1): string {
  const all = calls("terminal_attach");
  return String(all.at(attach)?.token);
}

async function emit(payload: Record<string, unknown>, own = true) {
  await act(async () => fw.emit("terminal", { token: own ? token() : "someone-else", ended: false, status: null, ...payload }));
  await settle();
  await frame();
}

// Output is drawn on the next animation frame.
async function frame() {
  await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
  await settle();
}

function shownRows(): string[] {
  return [...host.querySelectorAll(".terminal-row")].map((row) => (row.textContent ?? "").replace(/\s+$/, ""));
}

// Cells 8 px wide and 18 px high, the rows starting at the page's corner.
function cellsOf8By18() {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const probe = this.classList.contains("terminal-probe");
    return { left: 0, top: 0, width: probe ? 80 : 800, height: 18, right: 0, bottom: 0, x: 0, y: 0, toJSON: () => ({}) };
  });
}

function key(target: Element, init: KeyboardEventInit) {
  return act(async () => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));
}

function inputs(): string[] {
  return calls("terminal_input").map((args) => String(args.text));
}

beforeEach(() => {
  fw = new MemoryFramework();
  for (const name of ["terminal_attach", "terminal_detach", "terminal_input", "terminal_resize"]) fw.answers.set(name, () => null);
  setFrameworkForTesting(fw);
  setUpApiForTesting(true);
  forgetLeftScreensForTesting();
  focused = true;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  localStorage.clear();
  ({ host, root } = mountHost());
});

afterEach(async () => {
  await unmountHost({ host, root });
  setFrameworkForTesting(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("attaching and drawing", () => {
  it("attaches with a token of its own and draws only its own output at the host's size", async () => {
    await render(<TerminalView sessionId="s-1" dark={false} />);
    await waitFor(() => calls("terminal_attach").length > 0);
    expect(calls("terminal_attach")).toEqual([{ id: "s-1", token: expect.stringMatching(/^[0-9a-z]+-[0-9a-z]+$/) }]);
    await emit({ cols: 20, rows: 3 });
    await emit({ text: "not mine" }, false);
    await emit({ text: "hello\r\n\x1b[31mworld" });
    await waitFor(() => shownRows().includes("world"));
    expect(shownRows()).toEqual(["hello", "world", ""]);
    expect(document.activeElement).toBe(host.querySelector("textarea"));
    expect(host.querySelector("[data-testid=terminal-view]")?.getAttribute("data-link")).toBe("live");
  });

  it("draws output only once the window has the focus", async () => {
    focused = false;
    await render(<TerminalView sessionId="s-1" dark />);
    await emit({ text: "later" });
    expect(shownRows()).not.toContain("later");
    focused = true;
    await act(async () => window.dispatchEvent(new Event("focus")));
    await waitFor(() => shownRows().includes("later"));
  });

  it("answers the program only after the replay, and then reports the scheme it asked to hear about", async () => {
    await render(<TerminalView sessionId="s-1" dark />);
    await emit({ text: `${ESC}[?2031h${ESC}[6n` });
    expect(inputs()).toEqual([]);
    await emit({ replayDone: true });
    expect(inputs()).toEqual([`${ESC}[?997;1n`]);
    await emit({ text: `${ESC}[2;3H${ESC}[6n` });
    expect(inputs()).toEqual([`${ESC}[?997;1n`, `${ESC}[2;3R`]);
  });

  it("tells a program that asked for scheme updates when the shown scheme changes", async () => {
    await render(<TerminalView sessionId="s-1" dark />);
    await emit({ replayDone: true });
    await render(<TerminalView sessionId="s-1" dark={false} />);
    expect(inputs()).toEqual([]);
    await emit({ text: `${ESC}[?2031h` });
    await render(<TerminalView sessionId="s-1" dark />);
    expect(inputs()).toEqual([`${ESC}[?997;1n`]);
  });

  it("shows the screen an earlier view left until its own replay brings output", async () => {
    await render(<TerminalView sessionId="s-1" dark />);
    await emit({ text: "kept screen" });
    await emit({ replayDone: true });
    await render(<TerminalView sessionId="s-2" dark />);
    expect(calls("terminal_detach")).toEqual([{ id: "s-1", token: token(0) }]);
    await render(<TerminalView sessionId="s-1" dark />);
    expect(shownRows()).toContain("kept screen");
    await emit({ text: "fresh" });
    await waitFor(() => shownRows().includes("fresh"));
    expect(shownRows()).not.toContain("kept screen");
  });
});

describe("scrolling", () => {
  // A scroller of 10 rows whose content height follows the rows drawn.
  function layout() {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(180);
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
      const rows = this.querySelector("[data-testid=terminal-rows]");
      if (!rows) return 0;
      const spacers = [...rows.children].filter((child) => !child.classList.contains("terminal-row"));
      const spacerHeight = spacers.reduce((sum, child) => sum + (Number.parseFloat((child as HTMLElement).style.height) || 0), 0);
      return spacerHeight + rows.querySelectorAll(".terminal-row").length * 18;
    });
  }

  async function scrollTo(top: number) {
    const scroller = host.querySelector<HTMLElement>(".terminal-scroller")!;
    scroller.scrollTop = top;
    await act(async () => void scroller.dispatchEvent(new Event("scroll")));
    await settle();
  }

  const numbered = (from: number, to: number) =>
    Array.from({ length: to - from }, (_, i) => `n${from + i}`).join("\r\n") + "\r\n";

  it("builds only the rows near the visible part and keeps the reader's place", async () => {
    layout();
    await render(<TerminalView sessionId="s-1" dark />);
    await emit({ cols: 20, rows: 10 });
    await emit({ text: numbered(0, 200) });
    const scroller = host.querySelector<HTMLElement>(".terminal-scroller")!;
    expect(scroller.scrollTop).toBe(scroller.scrollHeight);
    await scrollTo(0);
    expect(shownRows()).toEqual(Array.from({ length: 40 }, (_, i) => `n${i}`));
    await emit({ text: numbered(200, 210) });
    expect(scroller.scrollTop).toBe(0);
    await key(host.querySelector("textarea")!, { key: "x" });
    await frame();
    expect(scroller.scrollTop).toBe(scroller.scrollHeight);
  });

  it("moves the reader's place up by the rows dropped from the scrollback", async () => {
    layout();
    await render(<TerminalView sessionId="s-1" dark />);
    await emit({ cols: 20, rows: 10 });
    await emit({ text: numbered(0, 1010) });
    await scrollTo(18 * 500);
    await emit({ text: numbered(1010, 1015) });
    expect(host.querySelector<HTMLElement>(".terminal-scroller")!.scrollTop).toBe(18 * 495);
  });

  it("draws no scrollback on the alternate screen and stays at the top", async () => {
    layout();
    await render(<TerminalView sessionId="s-1" dark />);
    await emit({ cols: 20, rows: 10 });
    await emit({ text: numbered(0, 50) + `${ESC}[?1049h${ESC}[Hfull` });
    expect(shownRows()[0]).toBe("full");
    expect(shownRows()).toHaveLength(10);
    expect(host.querySelector<HTMLElement>(".terminal-scroller")!.scrollTop).toBe(0);
  });
});

describe("colours", () => {
  async function colourOf(kind: string): Promise<string> {
    await render(<TerminalView sessionId="s-1" session={{ kind }} dark />);
    await emit({ text: `${ESC}[48;2;250;250;250m ${ESC}[0m${ESC}[38;2;40;40;40mdark text` });
    const span = await waitFor(() => [...host.querySelectorAll<HTMLElement>(".terminal-run")].find((s) => s.textContent === "dark text"));
    return span.style.color;
  }

  it("carries a Codex session's true colours over to the theme shown when its palette differs", async () => {
    expect(await colourOf("claude")).toBe("rgb(40, 40, 40)");
    // Dark text meant for a light background becomes light text on the dark theme.
    const channels = (await colourOf("codex")).match(/\d+/g)!.map(Number);
    expect(Math.min(...channels)).toBeGreaterThan(200);
  });
});

describe("link states", () => {
  it("shows a prompt-like summary with the last reply when the session has no terminal", async () => {
    fw.answers.set("terminal_attach", () => {
      throw "This session has no running terminal now.";
    });
    const changed = vi.fn();
    window.addEventListener("bm-sessions-changed", changed);
    await render(
      <TerminalView sessionId="s-9" session={{ kind: "codex", directory: "/src/alpha/", lastReply: "All tests pass." }} dark />,
    );
    const summary = await waitFor(() => host.querySelector("[data-testid=terminal-summary]"));
    expect([...summary.children].map((line) => line.textContent)).toEqual(["alpha ❯ Codex", "\u00a0", "All tests pass."]);
    expect(changed).toHaveBeenCalledTimes(1);
    window.removeEventListener("bm-sessions-changed", changed);
  });

  it("falls back to the id and the no-reply text", async () => {
    fw.answers.set("terminal_attach", () => {
      throw "gone";
    });
    await render(<TerminalView sessionId="s-9" dark />);
    const summary = await waitFor(() => host.querySelector("[data-testid=terminal-summary]"));
    expect(summary.textContent).toContain("s-9 ❯ ");
    expect(summary.textContent).toContain("The agent has not replied yet.");
  });

  it("tells an ended process's exit code", async () => {
    await render(<TerminalView sessionId="s-1" dark />);
    await emit({ text: "bye", ended: true, status: 3 });
    expect(host.querySelector("[data-testid=terminal-ended]")?.textContent).toBe("The process ended (exit code 3).");
  });

  it("offers to reconnect a lost link, attaching again with a new token", async () => {
    await render(<TerminalView sessionId="s-1" dark />);
    const first = token();
    await emit({ ended: true, status: null });
    const lost = host.querySelector("[data-testid=terminal-lost]")!;
    expect(lost.textContent).toContain("This session's terminal was disconnected. Another window may have taken it.");
    await act(async () => lost.querySelector("button")!.click());
    await settle();
    expect(calls("terminal_attach")).toHaveLength(2);
    expect(token()).not.toBe(first);
    expect(calls("terminal_detach")).toEqual([{ id: "s-1", token: first }]);
    expect(host.querySelector("[data-testid=terminal-view]")?.getAttribute("data-link")).toBe("live");
  });
});

describe("blank view", () => {
  it("asks for no last state while the desktop program has none to give", async () => {
    await render(<TerminalView sessionId="s-1" dark />);
    await emit({ replayDone: true });
    await waitFor(() => host.querySelector("[data-testid=terminal-blank]"));
    await settle();
    expect(calls("blank_screen")).toEqual([]);
  });

  it("counts a silent replay as done after 1,500 ms and reads the last state every 30 seconds", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    fw.answers.set("blank_screen", () => ({ note: "Fixing the parser", idleSeconds: 150, stuck: true, mission: 4 }));
    await act(async () => root.render(<TerminalView sessionId="s-1" dark lastState={(id) => api.blankScreen(id)} />));
    await act(async () => void (await Promise.resolve()));
    await act(async () => vi.advanceTimersByTimeAsync(1499));
    expect(host.querySelector("[data-testid=terminal-blank]")).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    const blank = host.querySelector("[data-testid=terminal-blank]")!;
    expect(blank.textContent).toContain("Nothing on this screen yet");
    expect(blank.textContent).toContain("Fixing the parser");
    expect(blank.textContent).toContain("No output for 2 min: it looks stuck.");
    expect(calls("blank_screen")).toEqual([{ id: "s-1" }]);
    await act(async () => vi.advanceTimersByTimeAsync(30_000));
    expect(calls("blank_screen")).toHaveLength(2);
    await act(async () => fw.emit("terminal", { token: token(), text: "at last", ended: false, status: null }));
    expect(host.querySelector("[data-testid=terminal-blank]")).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(calls("blank_screen")).toHaveLength(2);
  });

  it("says it waits when the session is not stuck and has no note", async () => {
    fw.answers.set("blank_screen", () => ({ note: "", idleSeconds: null, stuck: false, mission: null }));
    await render(<TerminalView sessionId="s-1" dark lastState={(id) => api.blankScreen(id)} />);
    await emit({ replayDone: true });
    const blank = await waitFor(() => host.querySelector("[data-testid=terminal-blank]")?.textContent?.includes("Waiting") && host.querySelector("[data-testid=terminal-blank]"));
    expect(blank.textContent).toContain("No progress was noted yet.");
    expect(blank.textContent).toContain("Waiting for output.");
  });
});

describe("input", () => {
  async function liveView(props: { videoClip?: (path: string, directory: string) => Promise<string> } = {}) {
    await render(<TerminalView sessionId="s-1" dark {...props} />);
    await emit({ replayDone: true });
    return host.querySelector("textarea")!;
  }


  it("sends keys by the terminal's rules, following application cursor mode", async () => {
    const input = await liveView();
    await key(input, { key: "ArrowUp" });
    await emit({ text: `${ESC}[?1h` });
    await key(input, { key: "ArrowUp" });
    await key(input, { key: "c", ctrlKey: true });
    await key(input, { key: "x" });
    await key(input, { key: "Tab", ctrlKey: true });
    await settle();
    expect(inputs()).toEqual([`${ESC}[A`, `${ESC}OA`, "\x03", "x"]);
  });

  it("sends a pasted text bracketed when the program asked for it", async () => {
    const input = await liveView();
    await emit({ text: `${ESC}[?2004h` });
    const paste = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(paste, "clipboardData", { value: { files: [], getData: () => "first\nsecond" } });
    await act(async () => void input.dispatchEvent(paste));
    await settle();
    expect(inputs()).toEqual([`${ESC}[200~first\rsecond${ESC}[201~`]);
  });

  it("types two dropped files as two separate pastes while bracketed paste is on", async () => {
    let saved = 0;
    fw.answers.set("save_terminal_drop", (args) => `/data/drops/${++saved}-${String(args.name)}`);
    await liveView();
    await emit({ text: `${ESC}[?2004h` });
    const files = [new File(["ab"], "one.txt"), new File([new Uint8Array([0, 255])], "my shot.png")];
    const over = new Event("dragover", { cancelable: true });
    Object.defineProperty(over, "dataTransfer", { value: { types: ["Files"] } });
    await act(async () => void window.dispatchEvent(over));
    expect(host.textContent).toContain("Drop files to attach");
    const drop = new Event("drop", { cancelable: true });
    Object.defineProperty(drop, "dataTransfer", { value: { types: ["Files"], files, getData: () => "" } });
    await act(async () => void window.dispatchEvent(drop));
    await waitFor(() => inputs().length === 2);
    expect(calls("save_terminal_drop")).toEqual([
      { name: "one.txt", bytes: [97, 98] },
      { name: "my shot.png", bytes: [0, 255] },
    ]);
    expect(inputs()).toEqual([
      `${ESC}[200~/data/drops/1-one.txt ${ESC}[201~`,
      `${ESC}[200~'/data/drops/2-my shot.png' ${ESC}[201~`,
    ]);
    expect(host.textContent).not.toContain("Drop files to attach");
  });

  it("opens a dropped video in the frame markup screen and attaches the other files at once", async () => {
    fw.answers.set("save_terminal_drop", (args) => `/data/drops/${String(args.name)}`);
    const made = vi.fn(() => "blob:clip");
    const revoked = vi.fn();
    Object.assign(URL, { createObjectURL: made, revokeObjectURL: revoked });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await liveView();
    const files = [new File(["v"], "demo.mp4"), new File(["n"], "notes.txt")];
    const drop = new Event("drop", { cancelable: true });
    Object.defineProperty(drop, "dataTransfer", { value: { types: ["Files"], files, getData: () => "" } });
    await act(async () => void window.dispatchEvent(drop));
    await waitFor(() => inputs().length === 1);
    expect(made).toHaveBeenCalledWith(files[0]);
    expect(host.querySelector("[data-testid=frame-markup] video")?.getAttribute("src")).toBe("blob:clip");
    expect(calls("save_terminal_drop").map((args) => args.name)).toEqual(["notes.txt"]);
    expect(inputs()).toEqual(["/data/drops/notes.txt "]);
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(host.querySelector("[data-testid=frame-markup]")).toBeNull();
    expect(revoked).toHaveBeenCalledWith("blob:clip");
    expect(inputs()).toHaveLength(1);
    Reflect.deleteProperty(URL, "createObjectURL");
    Reflect.deleteProperty(URL, "revokeObjectURL");
  });

  it("takes dropped paths without contents as they are", async () => {
    await liveView();
    const drop = new Event("drop", { cancelable: true });
    Object.defineProperty(drop, "dataTransfer", {
      value: { types: ["text/uri-list"], files: [], getData: () => "file:///home/me/a%20b.txt\r\n# comment\r\nfile:///tmp/c" },
    });
    await act(async () => void window.dispatchEvent(drop));
    await waitFor(() => inputs().length === 1);
    expect(inputs()).toEqual(["'/home/me/a b.txt' /tmp/c "]);
  });

  it("copies the selected rows with the copy keys and gives Control-C to the program without a selection", async () => {
    const clipboard = { writeText: vi.fn(() => Promise.resolve()), readText: vi.fn(() => Promise.resolve("")) };
    Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
    const input = await liveView();
    await emit({ text: "first row   \r\nsecond\u00a0row" });
    await key(input, { key: "c", ctrlKey: true });
    const rows = host.querySelectorAll(".terminal-row");
    const range = document.createRange();
    range.setStart(rows[0].firstChild!.firstChild!, 6);
    range.setEnd(rows[2], 0);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    await key(input, { key: "c", ctrlKey: true });
    await key(input, { key: "C", ctrlKey: true, shiftKey: true });
    await settle();
    window.getSelection()!.removeAllRanges();
    expect(inputs()).toEqual(["\x03"]);
    expect(clipboard.writeText.mock.calls).toEqual([["row\nsecond row"], ["row\nsecond row"]]);
  });

  it("sends text typed through an input method when the composition ends, without controls", async () => {
    const input = await liveView();
    const end = new Event("compositionend", { bubbles: true }) as CompositionEvent;
    Object.defineProperty(end, "data", { value: "한\u0007글" });
    await act(async () => void input.dispatchEvent(end));
    await settle();
    expect(inputs()).toEqual(["한글"]);
  });

  it("turns wheel pixels into rows for a program that asked for the mouse", async () => {
    cellsOf8By18();
    await liveView();
    const scroller = host.querySelector(".terminal-scroller")!;
    const wheel = (deltaY: number, deltaMode = 0) =>
      act(async () => void scroller.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true, deltaY, deltaMode, clientX: 8 * 4, clientY: 18 * 2 })));
    await wheel(-36);
    expect(inputs()).toEqual([]);
    await emit({ text: `${ESC}[?1000h${ESC}[?1006h` });
    await wheel(-36);
    await wheel(9);
    await wheel(9);
    await wheel(1, 1);
    expect(inputs()).toEqual([`${ESC}[<64;5;3M`.repeat(2), `${ESC}[<65;5;3M`, `${ESC}[<65;5;3M`]);
  });

  it("pastes the clipboard on a right-click without a selection", async () => {
    const clipboard = { writeText: vi.fn(() => Promise.resolve()), readText: vi.fn(() => Promise.resolve("one\ntwo")) };
    Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
    await liveView();
    const scroller = host.querySelector(".terminal-scroller")!;
    await act(async () => void scroller.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    await settle();
    expect(inputs()).toEqual(["one\rtwo"]);
  });

  it("opens a clicked web address through the page event", async () => {
    cellsOf8By18();
    await liveView();
    await emit({ text: "see https://example.org/a). ok" });
    const opened = vi.fn();
    const listener = (event: Event) => opened((event as CustomEvent).detail);
    window.addEventListener("brindlemor-open-link", listener);
    const rows = host.querySelector("[data-testid=terminal-rows]")!;
    await act(async () => void rows.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 8 * 10, clientY: 2 })));
    await act(async () => void rows.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 8 * 28, clientY: 2 })));
    window.removeEventListener("brindlemor-open-link", listener);
    expect(opened.mock.calls).toEqual([["https://example.org/a"]]);
  });

  it("leaves a clicked video file alone while the desktop program has no clips", async () => {
    cellsOf8By18();
    await liveView();
    await emit({ text: "saved 'out/demo.mp4'" });
    const rows = host.querySelector("[data-testid=terminal-rows]")!;
    await act(async () => void rows.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 8 * 10, clientY: 2 })));
    await settle();
    expect(calls("video_clip")).toEqual([]);
    expect(host.querySelector("[role=status]")).toBeNull();
  });

  it("reads a clicked video file's clip and tells when it cannot be opened", async () => {
    cellsOf8By18();
    await liveView({ videoClip: (path, directory) => more.videoClip(path, directory) });
    await emit({ text: "saved 'out/demo.mp4'" });
    const rows = host.querySelector("[data-testid=terminal-rows]")!;
    await act(async () => void rows.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 8 * 10, clientY: 2 })));
    await settle();
    expect(host.querySelector("[role=status]")?.textContent).toMatch(/^The clip could not be opened: ./);
  });
});

describe("size", () => {
  function sized(width: number, height: number) {
    cellsOf8By18();
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(width);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(height);
  }

  it("sends its size in whole cells once the replay is done", async () => {
    sized(165, 95);
    await render(<TerminalView sessionId="s-1" dark />);
    await emit({ cols: 120, rows: 32 });
    expect(calls("terminal_resize")).toEqual([]);
    await emit({ replayDone: true });
    expect(calls("terminal_resize")).toEqual([{ id: "s-1", cols: 20, rows: 5 }]);
  });

  it("as a preview keeps the session's own size and sends neither size nor input", async () => {
    sized(165, 95);
    await render(<TerminalView sessionId="s-1" dark readOnly />);
    await waitFor(() => calls("terminal_attach").length > 0);
    await emit({ cols: 120, rows: 32 });
    await emit({ replayDone: true });
    await act(async () => void window.dispatchEvent(new Event("resize")));
    await settle();
    expect(calls("terminal_resize")).toEqual([]);
    // The grid is the session's, wider than the box, and scrolls sideways.
    await emit({ text: "x".repeat(100) });
    expect(shownRows()[0]).toBe("x".repeat(100));
    expect(host.querySelectorAll(".terminal-row")).toHaveLength(32);
    expect(host.querySelector("[data-testid=terminal-view]")!.hasAttribute("data-read-only")).toBe(true);
    const input = host.querySelector("textarea")!;
    expect(input.readOnly).toBe(true);
    await key(input, { key: "x" });
    // A program's question (a cursor report) goes unanswered too.
    await emit({ text: `${ESC}[6n` });
    await settle();
    expect(inputs()).toEqual([]);
    expect(calls("terminal_resize")).toEqual([]);
  });

  it("sends no size when narrower than two cells", async () => {
    sized(15, 95);
    await render(<TerminalView sessionId="s-1" dark />);
    await emit({ replayDone: true });
    expect(calls("terminal_resize")).toEqual([]);
  });

  it("counts whole cells", () => {
    const cases: [number, number, number, number, { cols: number; rows: number } | null][] = [
      [800, 360, 8, 18, { cols: 100, rows: 20 }],
      [15.9, 100, 8, 18, null],
      [16, 35, 8, 18, null],
      [16, 36, 8, 18, { cols: 2, rows: 2 }],
      [800, 360, 0, 18, null],
    ];
    for (const [width, height, cell, row, size] of cases) expect(gridSize(width, height, cell, row)).toEqual(size);
  });
});

describe("sleep", () => {
  it("puts a live session to sleep with its screen and tells the shell", async () => {
    fw.answers.set("sleep_session", () => null);
    const changed = vi.fn();
    window.addEventListener("bm-sessions-changed", changed);
    await render(<TerminalView sessionId="s-1" session={{ canSleep: true }} dark />);
    await emit({ text: `${ESC}[1mbold${ESC}[0m text` });
    const button = [...host.querySelectorAll("button")].find((b) => b.textContent?.includes("Sleep session"))!;
    expect(button.title).toBe(
      "Keeps the screen and stops the agent to free memory. Click the screen to wake it and pick up where it left off.",
    );
    await act(async () => button.click());
    await settle();
    expect(calls("sleep_session")).toEqual([{ id: "s-1", screen: `${ESC}[1mbold${ESC}[0m text` }]);
    expect(changed).toHaveBeenCalledTimes(1);
    window.removeEventListener("bm-sessions-changed", changed);
  });

  it("shows a failed sleep's sentence and attaches again", async () => {
    fw.answers.set("sleep_session", () => {
      throw "The agent could not be stopped.";
    });
    await render(<TerminalView sessionId="s-1" session={{ canSleep: true }} dark />);
    const button = [...host.querySelectorAll("button")].find((b) => b.textContent?.includes("Sleep session"))!;
    await act(async () => button.click());
    await settle();
    expect(host.querySelector("[role=status]")?.textContent).toBe("The agent could not be stopped.");
    expect(calls("terminal_attach")).toHaveLength(2);
  });

  it("offers no sleep to a session that cannot sleep", async () => {
    await render(<TerminalView sessionId="s-1" session={{ canSleep: false }} dark />);
    expect(host.textContent).not.toContain("Sleep session");
  });
});

describe("copying", () => {
  it("drops trailing blanks and line ends and turns non-breaking spaces into blanks", () => {
    expect(copiedText("a\u00a0b   \ncd  \n\n")).toBe("a b\ncd");
  });
});

describe("in the shell", () => {
  it("shows a session tab as the session's terminal and lets go of it when the tab changes", async () => {
    fw.answers.set("home_info", () => ({ platform: "linux", language: "" }));
    fw.answers.set("projects", () => [{ key: "alpha-1", name: "alpha", path: "/src/alpha" }]);
    // The session is listed, so the front tab stays and its terminal is kept.
    fw.answers.set("sessions", () => [
      { id: "s-7", kind: "Claude", directory: "/src/alpha", project: "/src/alpha", ipc: "", transcript: null, lastReply: null,
        lastActive: 1, asleep: false, canSleep: true, author: "Claude 7", own: true, alive: true },
    ]);
    localStorage.setItem("page", "tab");
    localStorage.setItem("barTab", "s-7");
    await render(<Root first={null} />);
    await waitFor(() => host.querySelector("[data-testid=terminal-view]"));
    await waitFor(() => calls("terminal_attach").length > 0);
    expect(calls("terminal_attach").map((args) => args.id)).toEqual(["s-7"]);
    await render(<p>elsewhere</p>);
    expect(calls("terminal_detach")).toEqual([{ id: "s-7", token: token() }]);
  });
});
