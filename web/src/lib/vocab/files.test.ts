import { afterEach, describe, expect, it } from "vitest";
import { setUpApiForTesting } from "../../api";
import { setFrameworkForTesting } from "../../api/framework";
import type { EventHandler } from "../../shell/bridge";
import { FILE_DRAG_TYPE, droppedFiles, droppedPaths, hasFiles, markFileDrag, onOsFileDrag } from "./files";
import { fileUrlToPath } from "./paths";

// The web view's drag data, as far as these helpers read and write it.
function transfer(data: Record<string, string> = {}, files: File[] = [], items: { kind: string; file?: File }[] = [], refuse = false) {
  const store = { ...data };
  return {
    store,
    get types() {
      return Object.keys(store);
    },
    files,
    items: items.map((i) => ({ kind: i.kind, getAsFile: () => i.file ?? null })),
    getData: (type: string) => store[type] ?? "",
    setData: (type: string, value: string) => {
      if (refuse && type !== "text/plain") throw new Error("refused");
      store[type] = value;
    },
  } as unknown as DataTransfer & { store: Record<string, string> };
}

describe("file drags", () => {
  it("marks a drag with our type and a plain-text line, even where the type is refused", () => {
    const dt = transfer();
    markFileDrag(dt, "/p/a.txt");
    expect(dt.store).toEqual({ [FILE_DRAG_TYPE]: "/p/a.txt", "text/plain": "item file /p/a.txt" });
    const strict = transfer({}, [], [], true);
    markFileDrag(strict, "/p/a.txt");
    expect(strict.store).toEqual({ "text/plain": "item file /p/a.txt" });
  });

  it("tells a drag that carries files", () => {
    const file = new File(["x"], "a.txt");
    expect(hasFiles(transfer({}, [file]))).toBe(true);
    expect(hasFiles(transfer({ "public.file-url": "file:///a" }))).toBe(true);
    expect(hasFiles(transfer({ [FILE_DRAG_TYPE]: "/a" }))).toBe(true);
    expect(hasFiles(transfer({}, [], [{ kind: "file", file }]))).toBe(true);
    expect(hasFiles(transfer({ "text/plain": "hello" }, [], [{ kind: "string" }]))).toBe(false);
    expect(hasFiles(null)).toBe(false);
  });

  it("takes the files, else the files of file items", () => {
    const a = new File(["a"], "a.txt");
    const b = new File(["b"], "b.txt");
    expect(droppedFiles(transfer({}, [a], [{ kind: "file", file: b }]))).toEqual([a]);
    expect(droppedFiles(transfer({}, [], [{ kind: "file", file: b }, { kind: "string" }, { kind: "file" }]))).toEqual([b]);
  });

  it.each([
    ["file:///home/me/a%20b.txt", "/home/me/a b.txt"],
    ["file://localhost/etc/hosts", "/etc/hosts"],
    ["file://server/share/a.txt", "\\\\server\\share\\a.txt"],
    ["file:///C:/Users/me/x.txt", "C:/Users/me/x.txt"],
    ["# file:///commented", null],
    ["https://example.com/a", null],
  ])("reads the address %j as %j", (url, path) => expect(fileUrlToPath(url)).toBe(path));

  it("reads the paths a drop names, in order and once each", () => {
    const cases: [Record<string, string>, string | null, string[]][] = [
      [{ [FILE_DRAG_TYPE]: "/a\n/b\n", "text/uri-list": "# list\nfile:///c\nhttps://x\nfile:///a" }, null, ["/a", "/b", "/c"]],
      [{ "public.file-url": "file:///c" }, null, ["/c"]],
      [{ "text/uri-list": "file:///u", "public.file-url": "file:///c" }, null, ["/u"]],
      // Plain text counts only when nothing else named a path.
      [{ "text/plain": "item file src/x.ts\nfile:///y\njust words" }, "/repo", ["/repo/src/x.ts", "/y"]],
      [{ "text/plain": "item file src/x.ts", "text/uri-list": "file:///z" }, "/repo", ["/z"]],
      [{ [FILE_DRAG_TYPE]: "rel/a" }, "/repo/", ["/repo/rel/a"]],
      [{ [FILE_DRAG_TYPE]: "rel/a" }, "C:\\repo", ["C:\\repo\\rel/a"]],
      [{ [FILE_DRAG_TYPE]: "rel" }, "/odd\\base", ["/odd\\base\\rel"]],
      [{ [FILE_DRAG_TYPE]: "~/notes\nC:/x/y" }, "/repo", ["~/notes", "C:\\x\\y"]],
      [{ [FILE_DRAG_TYPE]: "rel" }, null, ["rel"]],
      [{}, "/repo", []],
    ];
    for (const [data, base, paths] of cases) expect([data, droppedPaths(transfer(data), base)]).toEqual([data, paths]);
  });
});

describe("the desktop program's file drags", () => {
  afterEach(() => {
    setFrameworkForTesting(null);
    setUpApiForTesting(false);
  });

  function withFramework() {
    const handlers = new Map<string, EventHandler>();
    let unlistened = 0;
    setFrameworkForTesting({
      invoke: () => Promise.resolve(null),
      listen: (name, handler) => {
        handlers.set(name, handler);
        return Promise.resolve(() => void unlistened++);
      },
    });
    return { handlers, unlistened: () => unlistened };
  }

  const pageDrag = (detail: unknown) => window.dispatchEvent(new CustomEvent("brindlemor:os-file-drag", { detail }));
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("hears both the window event and the page's own, until removed", async () => {
    setUpApiForTesting(true);
    const fw = withFramework();
    const seen: string[] = [];
    const off = onOsFileDrag((d) => seen.push(d.kind));
    await settle();
    pageDrag({ kind: "enter" });
    pageDrag({ kind: 3 });
    pageDrag(null);
    fw.handlers.get("os-file-drag")?.({ kind: "drop", paths: ["/a"] });
    expect(seen).toEqual(["enter", "drop"]);
    off();
    pageDrag({ kind: "leave" });
    expect(seen).toEqual(["enter", "drop"]);
  });

  it("outside the main window listens only to the page", async () => {
    setUpApiForTesting(false);
    const fw = withFramework();
    const seen: string[] = [];
    const off = onOsFileDrag((d) => seen.push(d.kind));
    await settle();
    expect(fw.handlers.has("os-file-drag")).toBe(false);
    pageDrag({ kind: "over" });
    expect(seen).toEqual(["over"]);
    off();
  });
});
