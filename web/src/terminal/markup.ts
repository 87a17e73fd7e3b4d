// Marked video frames: times in tenths of a second, marks in the video's own
// pixels, pin numbers, picture names and the notes text that goes with the pictures.
import { pasteBytes, pathPastes } from "./input";

export interface Point {
  x: number;
  y: number;
}

export type Mark =
  | { kind: "pin"; at: Point; id: number }
  | { kind: "box"; from: Point; to: Point }
  | { kind: "pen"; points: Point[] };

export interface MarkedFrame {
  /** The frame's time in tenths of a second. */
  tenths: number;
  marks: Mark[];
}

export function toTenths(seconds: number): number {
  return Math.round(seconds * 10);
}

/** A position rounded to tenths and kept between 0 and the length (rounded down to tenths). */
export function clampTenths(seconds: number, length: number): number {
  const last = Math.max(0, Math.floor(length * 10 + 1e-6));
  return Math.min(last, Math.max(0, toTenths(seconds)));
}

/** 1:05.3, or 1:02:05.0 from an hour on. */
export function timeText(seconds: number): string {
  const tenths = Math.max(0, toTenths(seconds));
  const hours = Math.floor(tenths / 36000);
  const minutes = Math.floor((tenths % 36000) / 600);
  const rest = ((tenths % 600) / 10).toFixed(1).padStart(4, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${rest}` : `${minutes}:${rest}`;
}

/** The picture name of a marked frame: the video's cleaned stem, the time, "s.png". */
export function framePictureName(fileName: string, seconds: number): string {
  const dot = fileName.lastIndexOf(".");
  const stem = dot > 0 ? fileName.slice(0, dot) : fileName;
  const cleaned = stem.replace(/[^A-Za-z0-9_-]+/g, "-").slice(0, 40) || "video";
  return `${cleaned}-${timeText(seconds).replace(/:/g, "m")}s.png`;
}

/** A stroke or box that moved no more than 2 px both ways is a slip, not a mark. */
export function dragKept(points: readonly Point[]): boolean {
  if (points.length === 0) return false;
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  return Math.max(...xs) - Math.min(...xs) > 2 || Math.max(...ys) - Math.min(...ys) > 2;
}

/** Frames in time order, without the ones that lost all their marks. */
export function orderedFrames(frames: readonly MarkedFrame[]): MarkedFrame[] {
  return frames.filter((frame) => frame.marks.length > 0).sort((a, b) => a.tenths - b.tenths);
}

/** Pin numbers 1, 2, 3 … across the frames in order of their times. */
export function pinNumbers(frames: readonly MarkedFrame[]): Map<number, number> {
  const numbers = new Map<number, number>();
  for (const frame of orderedFrames(frames))
    for (const mark of frame.marks) if (mark.kind === "pin") numbers.set(mark.id, numbers.size + 1);
  return numbers;
}

/** What the agent reads with the pictures: a heading, then a line per marked frame or per noted pin. */
export function notesText(fileName: string, frames: readonly MarkedFrame[], notes: ReadonlyMap<number, string>): string {
  const numbers = pinNumbers(frames);
  const lines: string[] = [];
  for (const frame of orderedFrames(frames)) {
    const time = timeText(frame.tenths / 10);
    const noted = frame.marks.flatMap((mark) => {
      if (mark.kind !== "pin") return [];
      const note = (notes.get(mark.id) ?? "").replace(/\s+/g, " ").trim();
      return note ? [`${time} ${numbers.get(mark.id)}. ${note}`] : [];
    });
    lines.push(...(noted.length > 0 ? noted : [`${time} (marked frame)`]));
  }
  const heading = fileName ? `Video notes for ${fileName}` : "Video notes";
  return `${heading}, one picture per marked frame in this order:\n${lines.join("\n")}`;
}

export function isVideoName(name: string): boolean {
  return /\.(mp4|m4v|mov|webm)$/i.test(name);
}

export interface MarkedPicture {
  seconds: number;
  png: Blob;
}

export interface MarkupResult {
  pictures: MarkedPicture[];
  notes: string;
}

/**
 * Saves the marked frames' pictures one by one, types their paths like dropped
 * files, then the notes as a paste (line ends as " | " when the program takes no
 * bracketed paste).
 */
export async function typeMarkedFrames(
  result: MarkupResult,
  videoName: string,
  bracketed: boolean,
  save: (name: string, bytes: number[]) => Promise<string>,
  send: (text: string) => void,
): Promise<void> {
  const paths: string[] = [];
  for (const picture of result.pictures) {
    const bytes = new Uint8Array(await picture.png.arrayBuffer());
    paths.push(await save(framePictureName(videoName, picture.seconds), Array.from(bytes)));
  }
  for (const paste of pathPastes(paths, bracketed)) send(paste);
  send(pasteBytes(bracketed ? result.notes : result.notes.replace(/\r\n|\r|\n/g, " | "), bracketed));
}
