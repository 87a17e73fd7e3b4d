import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFrameworkForTesting, type Args } from "../../api/framework";
import { renderMarkdown } from "../markdown";
import { useMacImages } from "./macImages";

function Doc({ project, text }: { project: string; text: string }) {
  const html = renderMarkdown(text);
  const ref = useMacImages(project, html);
  return <div ref={ref} dangerouslySetInnerHTML={{ __html: html }} />;
}

let asked: Args[];
let made: string[];
let revoked: string[];
let host: HTMLElement;
let root: Root;

beforeEach(() => {
  asked = [];
  made = [];
  revoked = [];
  setFrameworkForTesting({
    invoke: async (name: string, args: Args) => {
      asked.push({ name, ...args });
      if (String(args.path).startsWith("gone")) throw new Error("no such file");
      return [137, 80, 78, 71];
    },
    listen: async () => () => {},
  });
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
    const url = `blob:test/${++n}`;
    made.push(url);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url: string) => void revoked.push(url));
  host = document.createElement("div");
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  setFrameworkForTesting(null);
  vi.restoreAllMocks();
});

async function show(project: string, text: string) {
  await act(async () => root.render(<Doc project={project} text={text} />));
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

describe("local images of a project's document", () => {
  it("loads each local image through the project's image command and marks the missing ones", async () => {
    await show("shop", "![a](pics/a.png) ![b](gone.png) ![w](https://x.test/w.png)");
    expect(asked).toEqual([
      { name: "project_image", project: "shop", path: "pics/a.png" },
      { name: "project_image", project: "shop", path: "gone.png" },
    ]);
    expect(host.querySelector("img[data-mac-path='pics/a.png']")?.getAttribute("src")).toBe("blob:test/1");
    expect(host.querySelector(".image-missing")?.textContent).toBe("b");
    expect(host.querySelector("img[src='https://x.test/w.png']")).not.toBeNull();
  });

  it.each([
    ["another project", "other", "![a](pics/a.png)"],
    ["other html", "shop", "![c](pics/c.png)"],
  ])("releases the images when %s is shown", async (_, project, text) => {
    await show("shop", "![a](pics/a.png)");
    expect(revoked).toEqual([]);
    await show(project, text);
    expect(revoked).toEqual(["blob:test/1"]);
    expect(asked.map((a) => [a.project, a.path])).toEqual([["shop", "pics/a.png"], [project, text.slice(5, -1)]]);
  });

  it("asks nothing for html without local images, and releases on leaving", async () => {
    await show("shop", "![w](https://x.test/w.png) text");
    expect(asked).toEqual([]);
    await show("shop", "![a](pics/a.png)");
    act(() => root.unmount());
    root = createRoot(host);
    expect(revoked).toEqual(made);
    expect(made).toHaveLength(1);
  });
});
