// The modal screen where the user marks video frames with pins, boxes and pen
// strokes, notes each pin, and takes the marked frames as pictures.
import { useCallback, useEffect, useRef, useState } from "react";
import { useWords } from "../i18n";
import "../i18n/terminalTexts";
import {
  clampTenths, dragKept, notesText, orderedFrames, pinNumbers, timeText, type Mark, type MarkedFrame, type MarkedPicture,
  type MarkupResult, type Point,
} from "./markup";

export type FrameMarkupProps = {
  url: string;
  name: string;
  /** Null when cancelled or when no picture could be taken. */
  onDone: (result: MarkupResult | null) => void;
};

type Tool = "pen" | "box" | "pin";

const MARK_COLOUR = "#FF3B30";
const LINE_PX = 4;
const PIN_RADIUS_PX = 13;
const SEEK_WAIT_MS = 1000;

function drawMarks(ctx: CanvasRenderingContext2D, marks: readonly Mark[], numbers: Map<number, number>, scale: number): void {
  ctx.strokeStyle = MARK_COLOUR;
  ctx.fillStyle = MARK_COLOUR;
  ctx.lineWidth = LINE_PX * scale;
  ctx.lineJoin = "round";
  ctx.lineCap = "round";
  for (const mark of marks) {
    if (mark.kind === "box") {
      ctx.strokeRect(mark.from.x, mark.from.y, mark.to.x - mark.from.x, mark.to.y - mark.from.y);
    } else if (mark.kind === "pen") {
      ctx.beginPath();
      mark.points.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)));
      ctx.stroke();
    } else {
      ctx.beginPath();
      ctx.fillStyle = MARK_COLOUR;
      ctx.arc(mark.at.x, mark.at.y, PIN_RADIUS_PX * scale, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = "#FFFFFF";
      ctx.font = `bold ${Math.round(14 * scale)}px system-ui, sans-serif`;
      ctx.textAlign = "center";
      ctx.textBaseline = "middle";
      ctx.fillText(String(numbers.get(mark.id) ?? ""), mark.at.x, mark.at.y);
    }
  }
}

function quietly(work: () => unknown): void {
  try {
    const result = work();
    if (result instanceof Promise) result.catch(() => undefined);
  } catch {
    // A video element that cannot play or pause here changes nothing.
  }
}

function isTextField(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

export function FrameMarkup({ url, name, onDone }: FrameMarkupProps) {
  const words = useWords();
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const layerRef = useRef<HTMLCanvasElement | null>(null);
  const [tenths, setTenths] = useState(0);
  const [length, setLength] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [tool, setTool] = useState<Tool>("pin");
  const [frames, setFrames] = useState<MarkedFrame[]>([]);
  const [notes, setNotes] = useState<Map<number, string>>(() => new Map());
  const [draft, setDraft] = useState<Point[] | null>(null);
  const nextPin = useRef(1);
  const attaching = useRef(false);
  const lengthTenths = clampTenths(length, length);

  const seek = useCallback(
    (seconds: number) => {
      const next = clampTenths(seconds, length);
      setTenths(next);
      if (videoRef.current) videoRef.current.currentTime = next / 10;
    },
    [length],
  );

  const pauseHere = useCallback(() => {
    const video = videoRef.current;
    if (video && !video.paused) {
      quietly(() => video.pause());
      seek(video.currentTime);
    }
    setPlaying(false);
  }, [seek]);

  const togglePlay = useCallback(() => {
    const video = videoRef.current;
    if (!video) return;
    if (video.paused) quietly(() => video.play());
    else pauseHere();
  }, [pauseHere]);

  const addMark = (mark: Mark) =>
    setFrames((previous) => {
      const found = previous.find((frame) => frame.tenths === tenths);
      if (found) return previous.map((frame) => (frame === found ? { ...frame, marks: [...frame.marks, mark] } : frame));
      return [...previous, { tenths, marks: [mark] }];
    });

  const undo = useCallback(
    () =>
      setFrames((previous) =>
        previous
          .map((frame) => (frame.tenths === tenths ? { ...frame, marks: frame.marks.slice(0, -1) } : frame))
          .filter((frame) => frame.marks.length > 0),
      ),
    [tenths],
  );

  const pointAt = (event: React.PointerEvent<HTMLCanvasElement>): Point => {
    const canvas = event.currentTarget;
    const box = canvas.getBoundingClientRect();
    const sx = box.width > 0 ? canvas.width / box.width : 1;
    const sy = box.height > 0 ? canvas.height / box.height : 1;
    return { x: (event.clientX - box.left) * sx, y: (event.clientY - box.top) * sy };
  };

  const onPointerDown = (event: React.PointerEvent<HTMLCanvasElement>) => {
    pauseHere();
    const point = pointAt(event);
    if (tool === "pin") addMark({ kind: "pin", at: point, id: nextPin.current++ });
    else setDraft([point]);
  };

  const onPointerMove = (event: React.PointerEvent<HTMLCanvasElement>) => {
    if (draft) setDraft([...draft, pointAt(event)]);
  };

  const onPointerUp = () => {
    if (!draft) return;
    if (dragKept(draft)) {
      addMark(tool === "box" ? { kind: "box", from: draft[0], to: draft[draft.length - 1] } : { kind: "pen", points: draft });
    }
    setDraft(null);
  };

  const scale = (): number => {
    const canvas = layerRef.current;
    const shown = canvas?.getBoundingClientRect().width ?? 0;
    return canvas && shown > 0 ? canvas.width / shown : 1;
  };

  // The current frame's marks (and the drag in hand) on the drawing layer.
  useEffect(() => {
    const canvas = layerRef.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const marks = frames.find((frame) => frame.tenths === tenths)?.marks ?? [];
    const inHand: Mark[] = draft
      ? [tool === "box" ? { kind: "box", from: draft[0], to: draft[draft.length - 1] } : { kind: "pen", points: draft }]
      : [];
    drawMarks(ctx, [...marks, ...inHand], pinNumbers(frames), scale());
  });

  const seekAndWait = (seconds: number) =>
    new Promise<void>((resolve) => {
      const video = videoRef.current;
      if (!video) return resolve();
      let settled = false;
      const done = () => {
        if (settled) return;
        settled = true;
        video.removeEventListener("seeked", done);
        resolve();
      };
      video.addEventListener("seeked", done);
      setTimeout(done, SEEK_WAIT_MS);
      video.currentTime = seconds;
    });

  const picture = (marks: readonly Mark[], numbers: Map<number, number>, lineScale: number) =>
    new Promise<Blob | null>((resolve) => {
      const video = videoRef.current;
      if (!video || video.videoWidth === 0) return resolve(null);
      const canvas = document.createElement("canvas");
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      const ctx = canvas.getContext("2d");
      if (!ctx) return resolve(null);
      ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
      drawMarks(ctx, marks, numbers, lineScale);
      canvas.toBlob((blob) => resolve(blob), "image/png");
    });

  const attach = useCallback(async () => {
    const ordered = orderedFrames(frames);
    if (ordered.length === 0 || attaching.current) return;
    attaching.current = true;
    pauseHere();
    const numbers = pinNumbers(frames);
    const lineScale = scale();
    const pictures: MarkedPicture[] = [];
    for (const frame of ordered) {
      await seekAndWait(frame.tenths / 10);
      const png = await picture(frame.marks, numbers, lineScale);
      if (png) pictures.push({ seconds: frame.tenths / 10, png });
    }
    onDone(pictures.length > 0 ? { pictures, notes: notesText(name, frames, notes) } : null);
  }, [frames, notes, name, onDone, pauseHere]);

  // Keys are taken before the page's own while the screen is open.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const inText = isTextField(event.target);
      const command = event.ctrlKey || event.metaKey;
      let handled = true;
      if (event.key === "Escape") onDone(null);
      else if (event.key === "Enter" && (command || (!inText && !(event.target instanceof HTMLButtonElement)))) void attach();
      else if (command && event.key.toLowerCase() === "z" && !inText) undo();
      else if (inText) handled = false;
      else if (event.key === " ") togglePlay();
      else if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
        const step = event.shiftKey ? 0.1 : 1;
        seek(tenths / 10 + (event.key === "ArrowLeft" ? -step : step));
      } else if (event.key === "PageUp" || event.key === "PageDown") seek(tenths / 10 + (event.key === "PageUp" ? -10 : 10));
      else handled = false;
      if (handled) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [attach, onDone, seek, tenths, togglePlay, undo]);

  const numbers = pinNumbers(frames);
  const pins = orderedFrames(frames).flatMap((frame) =>
    frame.marks.flatMap((mark) => (mark.kind === "pin" ? [{ id: mark.id, frame: frame.tenths }] : [])),
  );
  const tools: [Tool, string, string][] = [
    ["pen", "✎", words.markupPen],
    ["box", "▢", words.markupBox],
    ["pin", "①", words.markupPin],
  ];

  return (
    <div className="markup-backdrop" role="dialog" aria-modal="true" aria-label={words.markupTitle} data-testid="frame-markup">
      <div className="markup">
        <h2>{words.markupTitle}</h2>
        <div className="markup-stage">
          <video
            ref={videoRef}
            src={url}
            preload="auto"
            onLoadedMetadata={(event) => {
              const video = event.currentTarget;
              setLength(Number.isFinite(video.duration) ? video.duration : 0);
              if (layerRef.current) {
                layerRef.current.width = video.videoWidth;
                layerRef.current.height = video.videoHeight;
              }
            }}
            onTimeUpdate={(event) => setTenths(clampTenths(event.currentTarget.currentTime, length))}
            onPlay={() => setPlaying(true)}
            onPause={() => setPlaying(false)}
          />
          <canvas
            ref={layerRef}
            className="markup-layer"
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
          />
        </div>
        <div className="markup-tools">
          <button type="button" onClick={togglePlay}>
            {playing ? "❚❚" : "▶"}
          </button>
          <span className="markup-time">{`${timeText(tenths / 10)} / ${timeText(lengthTenths / 10)}`}</span>
          <span className="markup-slider">
            <input
              type="range"
              min={0}
              max={lengthTenths / 10}
              step={0.1}
              value={tenths / 10}
              onChange={(event) => seek(Number(event.currentTarget.value))}
            />
            {orderedFrames(frames).map((frame) => (
              <span
                key={frame.tenths}
                className="markup-tick"
                style={{ left: `${lengthTenths > 0 ? (frame.tenths / lengthTenths) * 100 : 0}%` }}
              />
            ))}
          </span>
          {tools.map(([id, symbol, label]) => (
            <button key={id} type="button" title={label} aria-label={label} aria-pressed={tool === id} onClick={() => setTool(id)}>
              {symbol}
            </button>
          ))}
          <button type="button" onClick={undo}>
            {words.markupUndo}
          </button>
          <button type="button" title={words.cancel} aria-label={words.cancel} onClick={() => onDone(null)}>
            ×
          </button>
          <button
            type="button"
            title={words.markupAttach}
            aria-label={words.markupAttach}
            disabled={frames.length === 0}
            onClick={() => void attach()}
          >
            ✓
          </button>
        </div>
        <p className="markup-keys">{words.markupKeys}</p>
        {pins.map((pin) => (
          <div key={pin.id} className="markup-note">
            <span>{`#${numbers.get(pin.id)}`}</span>
            <input
              type="text"
              placeholder={words.markupPinNote(numbers.get(pin.id))}
              value={notes.get(pin.id) ?? ""}
              onChange={(event) => {
                const text = event.currentTarget.value;
                setNotes((previous) => new Map(previous).set(pin.id, text));
              }}
            />
            <button type="button" onClick={() => seek(pin.frame / 10)}>
              {timeText(pin.frame / 10)}
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}
