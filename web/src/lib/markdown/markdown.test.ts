import { describe, expect, it, vi } from "vitest";
import { cleanDiagram, drawDiagram, layoutDiagram } from "./diagram";
import { labelMissionRefs, loadLocalImages, parseReference } from "./dom";
import { renderChat, renderMarkdown, renderMessage, toggleTask } from "./markdown";

function dom(html: string): HTMLElement {
  const box = document.createElement("div");
  box.innerHTML = html;
  return box;
}

// Every element and attribute the renderer may ever emit; anything else is a leak.
const ALLOWED_TAGS = new Set(
  ("div p h1 h2 h3 h4 h5 h6 pre code ul ol li input blockquote hr table thead tbody tr th td strong em del a " +
    "img picture source br sub sup button span figure figcaption label svg defs marker path g rect text title")
    .split(" "),
);

function unsafeParts(html: string): string[] {
  const found: string[] = [];
  for (const el of Array.from(dom(html).querySelectorAll("*"))) {
    const tag = el.tagName.toLowerCase();
    if (!ALLOWED_TAGS.has(tag)) found.push(`<${tag}>`);
    for (const attr of Array.from(el.attributes)) {
      if (attr.name.startsWith("on")) found.push(`${tag}[${attr.name}]`);
      if (["href", "src", "srcset"].includes(attr.name) && /^\s*(javascript|data|vbscript):/i.test(attr.value))
        found.push(`${tag}[${attr.name}=${attr.value}]`);
    }
  }
  return found;
}

describe("blocks", () => {
  it.each([
    ["heading ids repeat with a count", "# Intro\n\n## Intro\n\n# Wie geht's?", ['id="intro"', 'id="intro-1"', 'id="wie-gehts"']],
    ["heading ids come from the shown text", "# See [the docs](https://x.test) `a_b`\n## **Q&A** ~~old~~\n<h3>With <a href=\"#x\">a link</a></h3>", ['<h1 id="see-the-docs-a_b">', '<h2 id="qa-old">', '<h3 id="with-a-link">']],
    ["a four-backtick fence is not closed by three", "````\na\n```\nb\n````\nafter", ["<pre><code>a\n```\nb\n</code></pre>", "<p>after</p>"]],
    ["tilde fences", "~~~ts\nlet x = 1 < 2;\n~~~", ['<pre><code class="language-ts">let x = 1 &lt; 2;\n</code></pre>']],
    ["bullets, numbers and tasks", "- a\n* [x] done\n1. one\n2. two\n3) three", ["<ul>\n<li>a</li>\n</ul>\n<ul>\n<li class=\"md-task\">", 'class="md-task"><input type="checkbox" disabled checked> done', "<ol>\n<li>one</li>\n<li>two</li>\n</ol>\n<ol start=\"3\">\n<li>three</li>"]],
    ["a rule", "text\n\n- - -", ["<hr>"]],
    ["a quote", "> quoted *x*\n> more", ["<blockquote>\n<p>quoted <em>x</em> more</p>\n</blockquote>"]],
    ["paragraph lines join with a blank", "one\ntwo", ["<p>one two</p>"]],
    ["a table with a wrap", "| a | b |\n|---|:--:|\n| 1 | 2 |\n| 3", ['<div class="md-table-wrap"><table><thead><tr><th>a</th><th align="center">b</th></tr></thead>', '<tr><td>3</td><td align="center"></td></tr>']],
    ["an empty header row is left out", "| | |\n|--|--|\n| x | y |", ["<table><tbody><tr><td>x</td>"]],
    ["aligned division", '<div align="center">\n\ntext\n\n</div>', ['<div class="md-align-center">', "<p>text</p>", "</div>"]],
    ["division left open is closed", "<div>\nx", ["<div>\n<p>x</p>\n</div>"]],
    ["a stray closing division is dropped", "</div>\nx", ["<p>x</p>"]],
    ["HTML heading over two lines", '<h2 align="right">Two\nlines</h2>', ['<h2 id="two-lines" class="md-align-right">Two lines</h2>']],
    ["HTML paragraph of images", '<p><img src="https://x.test/a.png"></p>', ['<p class="md-image-row"><img class="markdown-image" src="https://x.test/a.png"']],
    ["HTML paragraph of a linked image", '<p><a href="https://x.test"><img src="https://x.test/a.png"></a></p>', ['<p class="md-image-row"><a href="https://x.test"']],
    ["a task without text", "- [x]\n- [ ]", ['<li class="md-task"><input type="checkbox" disabled checked> </li>', '<li class="md-task"><input type="checkbox" disabled> </li>']],
    ["a comment block is skipped", "a\n<!-- hidden\nstill -->\nb", ["<p>a</p>\n<p>b</p>"]],
    ["two images make an image row", "![a](https://x.test/a.png) [![b](https://x.test/b.png)](https://x.test)", ['<p class="md-image-row">']],
  ])("%s", (_, text, expected) => {
    const html = renderMarkdown(text);
    for (const part of expected) expect(html).toContain(part);
  });

  it("shows tags as text when HTML is off, and breaks lines in chat", () => {
    expect(renderMessage("a <b>x</b>")).toBe("<p>a &lt;b&gt;x&lt;/b&gt;</p>");
    expect(renderChat("one\ntwo @kim")).toBe('<p>one<br>two <span class="mention">@kim</span></p>');
    expect(renderMarkdown("a <b>x</b>")).toBe("<p>a &lt;b&gt;x&lt;/b&gt;</p>");
  });
});

describe("inline forms and references", () => {
  it.each([
    ["ABC-12 and mail:7", ['data-ref-kind="issue" data-ref-id="12">ABC-12</button>', 'data-ref-kind="mail" data-ref-id="7">mail:7</button>']],
    ["[[Design notes ]]", ['data-ref-kind="doc" data-ref-id="Design notes">Design notes</button>']],
    ["(crm:abcdef0123 and cal:1234-5678-9abc)", ['data-ref-kind="crm" data-ref-id="abcdef0123">crm:abcdef01<', 'data-ref-kind="cal" data-ref-id="1234-5678-9abc">cal:1234-567<']],
    ["see mission:41", ['data-ref-kind="mission" data-ref-id="41">mission:41<']],
    ["**b** ~~d~~ *e* `*x*`", ["<strong>b</strong> <del>d</del> <em>e</em> <code>*x*</code>"]],
    ["\\*not em\\*", ["*not em*"]],
    ["[site](https://x.test/?a=1&b=2)", ['<a href="https://x.test/?a=1&amp;b=2" target="_blank" rel="noopener noreferrer">site</a>']],
    ["[write](mailto:a@x.test?cc=b@x.test&subject=Hi)", ['<a class="md-mailto" href="mailto:a@x.test?cc=b@x.test&amp;subject=Hi">write</a>']],
    ["[bad](mailto:a@x.test\"onclick=x)", ['href="mailto:a@x.test%22onclick=x">bad</a>']],
    ["[up](#intro)", ['<a class="md-anchor" href="#intro">up</a>']],
    ["[file](src/main.cpp)", ['<a class="md-file-link" href="#" data-file-path="src/main.cpp">file</a>']],
    ["![chart](docs/c.png)", ['data-mac-path="docs/c.png" alt="chart"']],
    ["H<sub>2</sub>O<br>x", ["H<sub>2</sub>O<br>x"]],
    ['<a href="https://x.test" onclick="go()">go</a>', ['<a href="https://x.test" target="_blank" rel="noopener noreferrer">go</a>']],
    ['<img src="https://x.test/i.png" width="40px" height="9999999" alt="i">', ['width="40px"', 'alt="i"']],
    ["**a *b* c**", ["<strong>a <em>b</em> c</strong>"]],
    ["~~a ~ b~~", ["<del>a ~ b</del>"]],
    ['<a href="https://x.test"><img src="https://x.test/a.png" alt="a"></a>', ['<a href="https://x.test" target="_blank" rel="noopener noreferrer"><img class="markdown-image" src="https://x.test/a.png" alt="a" loading="lazy"></a>']],
    ['<a href="docs/x.md"><img src="pics/a.png"> `c`</a>', ['data-file-path="docs/x.md"><img class="markdown-image" data-mac-path="pics/a.png" alt="" loading="lazy"> <code>c</code></a>']],
  ])("%s", (text, expected) => {
    const html = renderMarkdown(text);
    for (const part of expected) expect(html).toContain(part);
  });

  it.each([
    ["[x](javascript:alert)", "[x](javascript:alert)"],
    ["[md link](JavaScript&#58;alert(1)) after", "[md link](JavaScript:alert(1)) after"],
    ["see [x](VBScript:y) and [z](data:text/html,a)", "see [x](VBScript:y) and [z](data:text/html,a)"],
  ])("a link to a script address stays as its text: %s", (text, shown) => {
    const html = renderMarkdown(text);
    expect(html).not.toContain("<a");
    expect(new DOMParser().parseFromString(html, "text/html").body.textContent).toBe(shown);
  });

  it.each([
    ["xABC-12", "md-ref"],
    ["ABC-12x", "md-ref"],
    ["crm:abc", "md-ref"],
    ["[x](javascript:alert)", "<a"],
    ["[x](//evil.test/a)", "<a"],
    ['<img src="https://x.test/i.png" height="9999999">', "height"],
  ])("%s draws no %s", (text, absent) => {
    expect(renderMarkdown(text)).not.toContain(absent);
  });

  it.each([
    '<a href="https://x.test"><img src="https://x.test/a.png"></a>',
    '<p><a href="https://x.test"><img src="a.png"><br><sub>2</sub></a></p>',
    "[![a](https://x.test/a.png) `c`](https://x.test) <a href=\"#b\">\\* [[D]]</a>",
  ])("no mark reaches the output of %s", (text) => {
    expect(renderMarkdown(text)).not.toMatch(/[\u0000-\u0004]/);
  });

  it.each([
    ["[[Q&A notes]]", "Q&A notes", "Q&A notes"],
    ['[[a "b" <c>]]', 'a "b" <c>', 'a "b" <c>'],
    ["[[ spaced\\_name ]]", "spaced_name", "spaced_name"],
    [`[[${"x".repeat(120)}]]`, "x".repeat(120), "x".repeat(120)],
    [`[[${"&".repeat(120)}]]`, "&".repeat(120), "&".repeat(120)],
  ])("a document reference %s opens the document named as written", (text, id, label) => {
    const button = dom(renderMarkdown(text)).querySelector(".md-ref")!;
    expect(parseReference(button)).toEqual({ kind: "doc", id });
    expect(button.textContent).toBe(label);
  });

  it.each([
    ['<a href="https://x.test/?a=1&amp;b=2">x</a>', "a", "href", "https://x.test/?a=1&b=2"],
    ['<img src="https://x.test/b.svg?l=a&amp;c=d" alt="Q&amp;A">', "img", "src", "https://x.test/b.svg?l=a&c=d"],
    ['<img src="https://x.test/b.svg" alt="Q&amp;A &quot;x&quot;">', "img", "alt", 'Q&A "x"'],
    ['<img src="pics/a&amp;b.png">', "img", "data-mac-path", "pics/a&b.png"],
    ['<a href="docs/a&amp;b.md">x</a>', "a", "data-file-path", "docs/a&b.md"],
  ])("reads the entities of a tag's values as the browser would: %s", (text, tag, attr, value) => {
    expect(dom(renderMarkdown(text)).querySelector(tag)?.getAttribute(attr)).toBe(value);
  });

  it.each([`[[${"x".repeat(121)}]]`, "[[a `code` b]]", "[[a <br> b]]", "[[  ]]"])("%s is no document reference", (text) => {
    const html = renderMarkdown(text);
    expect(html).not.toContain("md-ref");
    expect(html).not.toMatch(/[\u0000-\u0004]/);
  });

  it("marks that stand for stored fragments never come from the text", () => {
    // A typed mark pair must not pull in the link stored under the same number.
    const html = renderMarkdown("[a](https://x.test) \u00020\u0002 `c` \u00010\u0001");
    expect(html).toBe(
      '<p><a href="https://x.test" target="_blank" rel="noopener noreferrer">a</a> 0 <code>c</code> 0</p>',
    );
  });
});

describe("hostile input", () => {
  it.each([
    "<script>window.x=1</script>",
    '<img src=x onerror="window.x=1">',
    '<img src="javascript:alert(1)">',
    '<a href="javascript:alert(1)">x</a>',
    "[x](javascript:alert(1))",
    "![x](javascript:alert(1))",
    '<p onclick="x()">hi</p>',
    '<div onmouseover="x()">\n',
    '<picture>\n<source media="(prefers-color-scheme: dark)" srcset="javascript:x">\n<img src="data:text/html,x" onerror="y">\n</picture>',
    "<svg onload=alert(1)>",
    '<iframe src="https://x.test"></iframe>',
    "```carousel\n![a](javascript:x)\n```",
    '```diagram\n{"title":"<script>","nodes":[{"id":"<img src=x onerror=y>","label":"\\"><script>"}]}\n```',
    "[[<script>alert(1)</script>]]",
    "@<img/src/onerror=x>",
    '<a href="https://x.test"><img src="javascript:x" onerror="y"><b onclick="z">b</b></a>',
    '<a href="https://x.test/&quot;onclick=&quot;x()">y</a><img src="https://x.test/&quot;onerror=&quot;x()">',
    '<a href="&#106;avascript:x()">j</a><a href="java&amp;script:x()">k</a>',
    "[x][r]\n\n[r]: javascript:alert(1)",
    "<javascript:alert(1)> [x](<javascript:alert(1)>) [y](&#106;avascript:alert(1)) [z](\\javascript:x)",
    "![x](data:image/svg+xml,<svg/onload=alert(1)>) ![y][d]\n\n[d]: vbscript:x",
    '[a](https://x.test "t\\" onclick=\\"x") ![b](https://x.test/i.png "t\\" onerror=\\"x")',
    'www.x.test/"onclick="x https://x.test/"><script>x</script>',
    '```a"onclick=x\nb\n```',
    "| a\" onclick=\"x | b |\n|:-|-:|\n| <img src=x onerror=y> | c |",
    "<sub onclick=x>s</sub><a href='https://x.test' onclick=y>a</a>",
  ])("%s renders inert", (text) => {
    expect(unsafeParts(renderMarkdown(text))).toEqual([]);
    expect(unsafeParts(renderChat(text))).toEqual([]);
  });
});

describe("pictures and carousels", () => {
  it("keeps colour-scheme sources and loads local ones later", () => {
    const html = renderMarkdown(
      '<picture>\n<source media="(prefers-color-scheme: dark)" srcset="dark.png">\n' +
        '<source media="print" srcset="https://x.test/p.png">\n<img src="https://x.test/light.png" alt="logo">\n</picture>',
    );
    expect(html).toBe(
      '<picture><source media="(prefers-color-scheme: dark)" data-mac-srcset="dark.png">' +
        '<img class="markdown-image" src="https://x.test/light.png" alt="logo" loading="lazy"></picture>',
    );
  });

  it("draws a carousel of three slides with steps only where a neighbour exists", () => {
    const html = renderMarkdown("```carousel\n![one](https://x.test/1.png)\n<!-- slide -->\n![two](b.png)\n<!-- slide -->\n![three](https://x.test/3.png)\n```");
    const box = dom(html);
    const picks = box.querySelectorAll<HTMLInputElement>("input.carousel-pick");
    expect(picks).toHaveLength(3);
    expect(picks[0].checked).toBe(true);
    expect(new Set(Array.from(picks).map((p) => p.name)).size).toBe(1);
    const slides = box.querySelectorAll("figure.carousel-slide");
    expect(slides[1].getAttribute("aria-label")).toBe("2 / 3");
    expect(slides[0].querySelector('span[aria-label="Previous slide"]')).not.toBeNull();
    expect(slides[0].querySelector('label[aria-label="Next slide"]')?.getAttribute("for")).toBe(picks[1].id);
    expect(slides[2].querySelector('span[aria-label="Next slide"]')).not.toBeNull();
    expect(slides[1].querySelector("img")?.getAttribute("data-mac-path")).toBe("b.png");
  });

  it("falls back to code when a slide is not one image", () => {
    expect(renderMarkdown("```carousel\n![a](https://x.test/1.png) and text\n```")).toContain('<pre><code class="language-carousel">');
  });
});

describe("diagrams", () => {
  const draw = (input: unknown) => renderMarkdown("```diagram\n" + JSON.stringify(input) + "\n```");

  it("reports bad bodies as code with the reason", () => {
    expect(renderMarkdown("```diagram\n{oops\n```")).toMatch(/<pre class="md-diagram-error" title="not JSON: [^"]+"><code>\{oops<\/code><\/pre>/);
    expect(draw({ edges: [] })).toContain('title="no nodes"');
  });

  it("draws a cycle as one edge down and one back edge", () => {
    const html = draw({ nodes: [{ id: "a" }, { id: "b" }], edges: [{ from: "a", to: "b" }, { from: "b", to: "a" }] });
    const box = dom(html);
    const edges = Array.from(box.querySelectorAll("path.dg-edge"));
    expect(edges).toHaveLength(2);
    const back = edges.filter((e) => e.classList.contains("dg-back"));
    expect(back.map((e) => e.querySelector("title")?.textContent)).toEqual(["b → a"]);
    const layout = layoutDiagram(cleanDiagram({ nodes: [{ id: "a" }, { id: "b" }], edges: [{ from: "a", to: "b" }, { from: "b", to: "a" }] }));
    expect(layout.placed.get("a")!.row).toBe(0);
    expect(layout.placed.get("b")!.row).toBe(1);
  });

  it.each([
    ["weights below one", [0.5, 0.25], ["3.0", "2.5"]],
    ["weights above one", [4, 1], ["3.0", "2.1"]],
    ["no weights", [undefined, undefined], ["3.0", "3.0"]],
    ["a weight of nothing", [0, 0], ["3.0", "3.0"]],
    ["a negative weight beside a real one", [-2, 2], ["1.2", "3.0"]],
  ])("draws edge strokes by the heaviest edge: %s", (_, weights, strokes) => {
    const html = draw({
      nodes: [{ id: "a" }, { id: "b" }, { id: "c" }],
      edges: [
        { from: "a", to: "b", weight: weights[0] },
        { from: "b", to: "c", weight: weights[1] },
      ],
    });
    const widths = Array.from(dom(html).querySelectorAll("path.dg-edge")).map((e) => e.getAttribute("stroke-width"));
    expect(widths).toEqual(strokes);
  });

  it("splits a layer of seven into rows of four and three", () => {
    const nodes = Array.from({ length: 7 }, (_, i) => ({ id: `n${i}` }));
    const layout = layoutDiagram(cleanDiagram({ nodes }));
    expect(layout.rows.map((r) => r.length)).toEqual([4, 3]);
    expect(layout.height).toBe(24 + 2 * 52 + 76 + 24);
  });

  it("cleans its input and sizes boxes and subtitles", () => {
    const input = cleanDiagram({
      nodes: [
        { id: "core", label: "Core", size: 12345, files: 40, lang: "TypeScript", group: "g1" },
        { id: "core" },
        { id: "" },
        { id: "ui", size: 999 },
        { id: "t", role: "test", files: 0, highlights: ["a", 1, "b", "c", "d", "e", "f"] },
      ],
      edges: [{ from: "core", to: "ui", weight: 4 }, { from: "core", to: "core" }, { from: "core", to: "nope" }],
    });
    expect(input.nodes.map((n) => n.id)).toEqual(["core", "ui", "t"]);
    expect(input.nodes[2].files).toBeUndefined();
    expect(input.nodes[2].highlights).toEqual(["a", "b", "c", "d", "e"]);
    expect(input.edges).toHaveLength(1);
    const box = dom(drawDiagram(input, { selectedId: "core" }));
    const core = box.querySelector('g.dg-node[data-id="core"]')!;
    expect(core.classList.contains("dg-hl")).toBe(true);
    expect(core.querySelector("title")?.textContent).toBe("core, (TypeScript), 12345 lines, 40 files");
    expect(core.querySelector(".dg-sub")?.textContent).toBe("12.3k LOC · 40f");
    expect(core.querySelector(".dg-lang")?.textContent).toBe("TS");
    expect(box.querySelector('g.dg-node[data-id="ui"]')!.classList.contains("dg-out")).toBe(true);
    expect(box.querySelector('g.dg-node[data-id="t"]')!.classList.contains("dg-dim")).toBe(true);
    expect(box.querySelector('g.dg-node[data-id="t"]')!.classList.contains("dg-role-test")).toBe(true);
    expect(box.querySelector('g.dg-node[data-id="ui"] .dg-sub')?.textContent).toBe("999 LOC");
    expect(box.querySelector("path.dg-edge")?.getAttribute("stroke-width")).toBe("3.0");
    expect(box.querySelector("svg")?.getAttribute("aria-label")).toBe("diagram");
    expect(box.querySelectorAll(".dg-legend")).toHaveLength(2);
  });

  it.each([
    ["the selection", { selectedId: "b", hoveredId: "c" }, { a: "dg-in", b: "dg-hl", c: "dg-out" }],
    ["the hover without a selection", { hoveredId: "a" }, { a: "dg-hl", b: "dg-out", c: "dg-dim" }],
    ["the hover beside a selection it does not hold", { selectedId: "gone", hoveredId: "c" }, { a: "dg-dim", b: "dg-in", c: "dg-hl" }],
    ["nothing", { selectedId: "gone" }, { a: "", b: "", c: "" }],
  ])("highlights %s", (_, options, marks) => {
    const input = cleanDiagram({ nodes: [{ id: "a" }, { id: "b" }, { id: "c" }], edges: [{ from: "a", to: "b" }, { from: "b", to: "c" }] });
    const html = drawDiagram(input, options);
    const box = dom(html);
    for (const [id, mark] of Object.entries(marks)) {
      const classes = Array.from(box.querySelector(`g.dg-node[data-id="${id}"]`)!.classList);
      expect(classes.filter((c) => ["dg-hl", "dg-in", "dg-out", "dg-dim"].includes(c)).join(" ")).toBe(mark);
    }
  });

  it("keeps at most sixty nodes and a hundred and sixty edges", () => {
    const nodes = Array.from({ length: 80 }, (_, i) => ({ id: `n${String(i).padStart(2, "0")}` }));
    const edges = [];
    for (let i = 0; i < 60; i++) for (let j = i + 1; j < 60 && edges.length < 300; j++) edges.push({ from: nodes[i].id, to: nodes[j].id });
    const input = cleanDiagram({ nodes, edges });
    expect(input.nodes).toHaveLength(60);
    expect(input.edges).toHaveLength(160);
  });
});

describe("tasks", () => {
  it("flips the n-th box outside code and leaves the rest", () => {
    const text = "- [ ] one\n```\n- [ ] code\n```\n* [x] two\n- [ ] three";
    expect(toggleTask(text, 1)).toBe("- [ ] one\n```\n- [ ] code\n```\n* [ ] two\n- [ ] three");
    expect(toggleTask(text, 2)).toBe("- [ ] one\n```\n- [ ] code\n```\n* [x] two\n- [x] three");
    expect(toggleTask(text, 9)).toBe(text);
  });

  it("keeps the line endings of the text", () => {
    expect(toggleTask("- [ ] a\r\n- [ ] b\r\n", 1)).toBe("- [ ] a\r\n- [x] b\r\n");
  });

  it.each([
    ["numbered and bulleted boxes", "1. [ ] first\n2) [X] second\n- [ ] third\n* [x]"],
    ["boxes around fences and comments", "- [ ] a\n~~~~\n- [ ] fenced\n~~~~\n<!-- hidden\n- [ ] commented\n-->\n  - [x] b"],
    ["a box glued to its text is no box", "- [ ]glued\n- [ ] real\n-[ ] no blank"],
    ["nested boxes, boxes in quotes, loose lists and tabs", "- [ ] top\n  - [x] nested\n    1. [ ] deep\n\n> - [ ] quoted\n>\n>   [x] text\n\n-\t[ ] tab\n+ [x] plus"],
    ["boxes after a fence inside an item", "1. run\n   ```\n   - [ ] fenced\n   ```\n2. [x] done\n   - [ ] sub"],
  ])("the n-th rendered box is the one flipped: %s", (_, text) => {
    const boxes = (t: string) =>
      Array.from(dom(renderMarkdown(t)).querySelectorAll(".md-task input")).map((box) => (box as HTMLInputElement).checked);
    const before = boxes(text);
    expect(before.length).toBeGreaterThan(0);
    before.forEach((checked, i) => {
      const after = boxes(toggleTask(text, i));
      expect(after).toEqual(before.map((c, k) => (k === i ? !checked : c)));
    });
    expect(toggleTask(text, before.length)).toBe(text);
  });
});

describe("after rendering", () => {
  it("loads local images, replaces the ones that fail and revokes on clean-up", async () => {
    const box = dom(renderMarkdown("![good](a.png)\n\n![bad](b.png)\n\n![web](https://x.test/w.png)"));
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    const load = vi.fn((path: string) => (path === "a.png" ? Promise.resolve("blob:one") : Promise.reject(new Error("gone"))));
    const stop = loadLocalImages(box, load);
    await new Promise((r) => setTimeout(r, 0));
    expect(load.mock.calls.map((c) => c[0])).toEqual(["a.png", "b.png"]);
    expect(box.querySelector('img[alt="good"]')?.getAttribute("src")).toBe("blob:one");
    expect(box.querySelector("span.image-missing")?.textContent).toBe("bad");
    stop();
    expect(revoke).toHaveBeenCalledWith("blob:one");
    revoke.mockRestore();
  });

  it("finds references and names mission buttons", () => {
    const box = dom(renderMarkdown("ABC-3 mission:5 mission:6 mission:7"));
    const issue = box.querySelector('.md-ref[data-ref-kind="issue"]')!;
    expect(parseReference(issue)).toEqual({ kind: "issue", id: "3" });
    expect(parseReference(box)).toBeNull();
    const bad = dom('<button class="md-ref" data-ref-kind="shell" data-ref-id="1">x</button>').firstElementChild;
    expect(parseReference(bad)).toBeNull();
    const count = labelMissionRefs(box, [{ id: 5, ticket: "SHOP-5", title: "Pay" }, { id: 6, title: "Ship" }], (id) => `#${id}`);
    expect(count).toBe(3);
    const labels = Array.from(box.querySelectorAll('.md-ref[data-ref-kind="mission"]')).map((b) => [b.textContent, b.getAttribute("title")]);
    expect(labels).toEqual([["SHOP-5", "Pay"], ["Ship", "Ship"], ["#7", null]]);
  });
});
