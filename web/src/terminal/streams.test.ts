// The window's model on the table of streams that the core's model is checked on against
// tmux: each stream shows what tmux showed, and the core's replay of it, fed to a fresh
// model as a late viewer gets it, rebuilds the same screen.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { ScreenModel } from "./screen";

interface Stream {
  name: string;
  cols: number;
  rows: number;
  input: string;
  screen: string[];
  cursor: [number, number];
  alternate: boolean;
  replay: string;
}

// Vitest runs in the web folder; the table sits beside the core's tests.
const table = JSON.parse(readFileSync(join(process.cwd(), "../tests/terminal/streams.json"), "utf8")) as {
  streams: Stream[];
};

function fed(stream: Stream, text: string): ScreenModel {
  const m = new ScreenModel(stream.cols, stream.rows);
  m.write(text);
  return m;
}

/** What tmux's capture gives: each row with trailing blanks cut, the cursor and the screen shown. */
function shown(m: ScreenModel) {
  return { screen: m.lines.map((line) => line.text()), cursor: [m.x, m.y], alternate: m.alternate };
}

/** Everything a view draws or a program relies on, cell by cell. */
function state(m: ScreenModel) {
  const cells = (line: ScreenModel["lines"][number]) => line.cells.map((cell) => [cell.ch, cell.width, cell.look]);
  return {
    lines: m.lines.map(cells),
    scrollback: m.scrollback.map((line) => line.text()),
    cursor: [m.x, m.y],
    region: [m.top, m.bottom],
    look: m.look,
    modes: [m.autoWrap, m.origin, m.lineDrawing, m.cursorShown, m.appCursor, m.bracketedPaste, m.mouseMode, m.sgrMouse],
    alternate: m.alternate,
  };
}

describe("the table of streams", () => {
  it("holds streams with what tmux showed", () => {
    expect(table.streams.length).toBeGreaterThan(20);
    for (const stream of table.streams) expect(stream.screen, stream.name).toHaveLength(stream.rows);
  });

  it.each(table.streams.map((stream) => [stream.name, stream] as const))("%s: shows what tmux shows", (_name, stream) => {
    expect(shown(fed(stream, stream.input))).toEqual({
      screen: stream.screen,
      cursor: stream.cursor,
      alternate: stream.alternate,
    });
  });

  it.each(table.streams.map((stream) => [stream.name, stream] as const))(
    "%s: the core's replay rebuilds it in a fresh model",
    (_name, stream) => {
      const viewer = fed(stream, stream.replay);
      expect(shown(viewer)).toEqual({ screen: stream.screen, cursor: stream.cursor, alternate: stream.alternate });
      expect(state(viewer)).toEqual(state(fed(stream, stream.input)));
    },
  );
});
