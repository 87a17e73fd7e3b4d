import { act } from "react";
import type { Root as DomRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountHost, unmountHost } from "../testing/dom";
import { FrameMarkup } from "./FrameMarkup";
import {
  clampTenths, dragKept, framePictureName, notesText, pinNumbers, timeText, typeMarkedFrames, type MarkedFrame,
  type MarkupResult,
} from "./markup";

const ESC = "\x1b";

describe("times and names", () => {
  it("writes times in tenths, with hours from an hour on", () => {
    const cases: [number, string][] = [
      [0, "0:00.0"], [5.34, "0:05.3"], [65.25, "1:05.3"], [75.3, "1:15.3"], [59.96, "1:00.0"], [3599.9, "59:59.9"],
      [3725, "1:02:05.0"], [-3, "0:00.0"],
    ];
    for (const [seconds, text] of cases) expect([seconds, timeText(seconds)]).toEqual([seconds, text]);
  });

  it("names a frame's picture by the cleaned stem and the time", () => {
    const cases: [string, number, string][] = [
      ["demo.mp4", 3725, "demo-1m02m05.0s.png"],
      ["my clip (final).v2.MOV", 1.25, "my-clip-final-v2-0m01.3s.png"],
      ["한글.webm", 0, "--0m00.0s.png"],
      [".mp4", 0, "-mp4-0m00.0s.png"],
      ["", 2, "video-0m02.0s.png"],
      [`${"a".repeat(50)}.mp4`, 0, `${"a".repeat(40)}-0m00.0s.png`],
    ];
    for (const [name, seconds, picture] of cases) expect([name, framePictureName(name, seconds)]).toEqual([name, picture]);
  });

  it("keeps positions in tenths between 0 and the length rounded down", () => {
    expect([clampTenths(12.34, 75.36), clampTenths(80, 75.36), clampTenths(-1, 75.36), clampTenths(75.38, 75.36)]).toEqual([
      123, 753, 0, 753,
    ]);
  });

  it("keeps a drag only when it moved more than 2 px one way", () => {
    const drag = (dx: number, dy: number) => dragKept([{ x: 10, y: 10 }, { x: 10 + dx, y: 10 + dy }]);
    expect([drag(2, 2), drag(3, 0), drag(0, -3), drag(-2, 1)]).toEqual([false, true, true, false]);
  });
});

describe("notes", () => {
  const frames: MarkedFrame[] = [
    { tenths: 120, marks: [{ kind: "box", from: { x: 0, y: 0 }, to: { x: 9, y: 9 } }] },
    {
      tenths: 35,
      marks: [
        { kind: "pin", at: { x: 1, y: 1 }, id: 7 },
        { kind: "pin", at: { x: 2, y: 2 }, id: 3 },
      ],
    },
  ];

  it("numbers pins across the frames in order of their times", () => {
    expect([...pinNumbers(frames)]).toEqual([
      [7, 1],
      [3, 2],
    ]);
  });

  it("writes a line per noted pin and one per frame without noted pins", () => {
    const notes = new Map([
      [7, "  the button\n is   cut off "],
      [3, "wrong colour"],
    ]);
    expect(notesText("demo.mp4", frames, notes)).toBe(
      "Video notes for demo.mp4, one picture per marked frame in this order:\n" +
        "0:03.5 1. the button is cut off\n0:03.5 2. wrong colour\n0:12.0 (marked frame)",
    );
    expect(notesText("", frames, new Map())).toBe(
      "Video notes, one picture per marked frame in this order:\n0:03.5 (marked frame)\n0:12.0 (marked frame)",
    );
  });

  it("saves each picture under its frame name and types the paths, then the notes", async () => {
    const result: MarkupResult = {
      pictures: [
        { seconds: 3.5, png: new Blob([new Uint8Array([1, 2])]) },
        { seconds: 12, png: new Blob([new Uint8Array([3])]) },
      ],
      notes: "Video notes:\nline",
    };
    const saved: [string, number[]][] = [];
    const save = async (name: string, bytes: number[]) => {
      saved.push([name, bytes]);
      return `/drops/${name}`;
    };
    const bracketed: string[] = [];
    await typeMarkedFrames(result, "demo.mp4", true, save, (text) => bracketed.push(text));
    expect(saved).toEqual([
      ["demo-0m03.5s.png", [1, 2]],
      ["demo-0m12.0s.png", [3]],
    ]);
    expect(bracketed).toEqual([
      `${ESC}[200~/drops/demo-0m03.5s.png ${ESC}[201~`,
      `${ESC}[200~/drops/demo-0m12.0s.png ${ESC}[201~`,
      `${ESC}[200~Video notes:\rline${ESC}[201~`,
    ]);
    const plain: string[] = [];
    await typeMarkedFrames(result, "demo.mp4", false, save, (text) => plain.push(text));
    expect(plain).toEqual(["/drops/demo-0m03.5s.png /drops/demo-0m12.0s.png ", "Video notes: | line"]);
  });
});

describe("the markup screen", () => {
  let host: HTMLDivElement;
  let root: DomRoot;
  let done: ReturnType<typeof vi.fn<(result: MarkupResult | null) => void>>;

  beforeEach(async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    ({ host, root } = mountHost());
    done = vi.fn<(result: MarkupResult | null) => void>();
    await act(async () => root.render(<FrameMarkup url="blob:clip" name="demo.mp4" onDone={done} />));
    const video = host.querySelector("video")!;
    Object.defineProperty(video, "duration", { value: 75.3 });
    await act(async () => void video.dispatchEvent(new Event("loadedmetadata")));
  });

  afterEach(async () => {
    await unmountHost({ host, root });
    vi.restoreAllMocks();
  });

  const layer = () => host.querySelector("canvas")!;
  const button = (label: string) => host.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
  const pointer = (type: string, x: number, y: number) =>
    act(async () => void layer().dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y })));
  const press = (key: string, init: KeyboardEventInit = {}) =>
    act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init })));
  const time = () => host.querySelector(".markup-time")!.textContent;

  it("shows the length and moves by the keys", async () => {
    expect(host.querySelector("h2")!.textContent).toBe("Mark up video frames");
    expect(time()).toBe("0:00.0 / 1:15.3");
    await press("ArrowRight");
    await press("ArrowRight", { shiftKey: true });
    expect(time()).toBe("0:01.1 / 1:15.3");
    await press("PageDown");
    await press("ArrowLeft");
    expect(time()).toBe("0:10.1 / 1:15.3");
    await press("PageUp");
    await press("PageUp");
    expect(time()).toBe("0:00.0 / 1:15.3");
    expect(host.textContent).toContain("←→ 1 s · Shift 0.1 s · Page 10 s · Space to play");
  });

  it("adds pins with note fields, keeps only real drags and undoes the frame's last mark", async () => {
    expect(button("Attach").disabled).toBe(true);
    await pointer("pointerdown", 40, 40);
    expect(host.querySelector<HTMLInputElement>(".markup-note input")!.placeholder).toBe("Note for pin #1…");
    expect(button("Attach").disabled).toBe(false);
    await act(async () => button("Box").click());
    await pointer("pointerdown", 10, 10);
    await pointer("pointermove", 12, 12);
    await pointer("pointerup", 12, 12);
    await press("ArrowRight");
    await pointer("pointerdown", 10, 10);
    await pointer("pointermove", 13, 10);
    await pointer("pointerup", 13, 10);
    expect(host.querySelectorAll(".markup-tick")).toHaveLength(2);
    await press("z", { ctrlKey: true });
    expect(host.querySelectorAll(".markup-tick")).toHaveLength(1);
    await press("z", { ctrlKey: true });
    expect(host.querySelectorAll(".markup-tick")).toHaveLength(1);
    await act(async () => host.querySelector<HTMLButtonElement>(".markup-note button")!.click());
    expect(time()).toBe("0:00.0 / 1:15.3");
  });

  it("closes as cancelled by Escape, and when no picture could be taken", async () => {
    await press("Escape");
    expect(done).toHaveBeenCalledWith(null);
    done.mockClear();
    await pointer("pointerdown", 40, 40);
    await press("Enter");
    await act(async () => new Promise((resolve) => setTimeout(resolve, 1100)));
    expect(done).toHaveBeenCalledWith(null);
  });
});
