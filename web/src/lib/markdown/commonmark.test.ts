import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";
import { encodeUrl } from "./escape";
import { renderMarkdown } from "./markdown";

interface Example {
  markdown: string;
  html: string;
  section: string;
  number: number;
}

// The examples as the CommonMark project ships them (the version pinned in the lock);
// "→" stands for a tab there.
const examples = (createRequire(import.meta.url)("commonmark-spec") as { tests: Example[] }).tests.map((e) => ({
  ...e,
  markdown: e.markdown.replace(/→/g, "\t"),
  html: e.html.replace(/→/g, "\t"),
}));

const BLOCK_TAGS = new Set(
  (
    "article header aside hgroup blockquote hr iframe body li map button object canvas ol caption output col p " +
    "colgroup pre dd progress div section dl table td dt tbody embed textarea fieldset tfoot figcaption th figure " +
    "thead footer tr form ul h1 h2 h3 h4 h5 h6 video script style"
  ).split(" "),
);

const escapeText = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

// The page's own additions, taken off before comparing: heading ids, classes, where a
// link opens, lazy loading, and the data attributes that carry a local file's path
// (those stand for the address a plain renderer writes into href or src).
function pageAttributes(el: Element): [string, string][] {
  const attrs: [string, string][] = [];
  for (const a of Array.from(el.attributes)) {
    if (a.name === "class" && /^language-/.test(a.value)) attrs.push([a.name, a.value]);
    if (["id", "class", "target", "rel", "loading"].includes(a.name) || a.name.startsWith("data-")) continue;
    if (a.name === "href" && el.hasAttribute("data-file-path")) continue;
    attrs.push([a.name, a.value]);
  }
  const file = el.getAttribute("data-file-path") ?? el.getAttribute("data-mac-path");
  if (file !== null) attrs.push([el.tagName === "A" ? "href" : "src", encodeUrl(file)]);
  return attrs;
}

// The CommonMark test runner's normal form: whitespace between block tags dropped,
// inner whitespace collapsed outside <pre>, attributes sorted, entities resolved.
export function normalize(html: string, page: boolean): string {
  const template = document.createElement("template");
  template.innerHTML = html;
  let out = "";
  let last: "start" | "end" | "data" | "" = "";
  let lastTag = "";
  let inPre = 0;
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === Node.TEXT_NODE) {
        let data = child.textContent ?? "";
        const afterTag = last === "start" || last === "end";
        if (afterTag && lastTag === "br") data = data.replace(/^\n+/, "");
        if (!inPre) data = data.replace(/\s+/g, " ");
        if (afterTag && BLOCK_TAGS.has(lastTag) && !inPre) data = last === "start" ? data.trimStart() : data.trim();
        out += escapeText(data);
        last = "data";
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        const el = child as Element;
        if (page && el.tagName === "DIV" && el.classList.contains("md-table-wrap")) {
          walk(el);
          continue;
        }
        const tag = el.tagName.toLowerCase();
        if (tag === "pre") inPre++;
        if (BLOCK_TAGS.has(tag)) out = out.trimEnd();
        const attrs = page ? pageAttributes(el) : Array.from(el.attributes).map((a): [string, string] => [a.name, a.value]);
        attrs.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
        out += `<${tag}${attrs.map(([k, v]) => ` ${k}="${escapeText(v)}"`).join("")}>`;
        last = "start";
        lastTag = tag;
        const content = el instanceof HTMLTemplateElement ? el.content : el;
        if (!["br", "hr", "img", "input", "source"].includes(tag)) {
          walk(content);
          if (tag === "pre") inPre--;
          else if (BLOCK_TAGS.has(tag)) out = out.trimEnd();
          out += `</${tag}>`;
          last = "end";
          lastTag = tag;
        }
      }
    }
  };
  walk(template.content);
  return out.trim();
}

// Examples left out, each for a reason the page holds to.
const RAW_HTML = [
  21, 31, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169,
  170, 171, 172, 173, 174, 176, 177, 178, 180, 181, 182, 185, 186, 187, 189, 190, 191, 201, 344, 475, 476, 477, 491,
  494, 524, 536, 613, 614, 615, 616, 617, 623, 626, 627, 628, 629, 630, 631, 642, 643,
];
const LEFT_OUT: { why: string; numbers: number[] }[] = [
  { why: "raw HTML: the page shows tags as text (only its few checked tags pass, rebuilt)", numbers: RAW_HTML },
  { why: "an empty link target: the page has nothing to open, so the link text stays text", numbers: [200, 485, 486, 487, 567] },
  { why: "a path with blanks or quotes is not opened as a file, so the link text stays text", numbers: [195, 489, 504, 507] },
  { why: "schemes other than http, https and mailto are not opened, so the address stays text", numbers: [596, 598, 599, 601] },
  { why: "a bare web or mail address is a link on the page, as GitHub draws it", numbers: [606, 608, 611, 612] },
  { why: "[[name]] is the page's reference to a document", numbers: [548, 590] },
];

const leftOut = new Map<number, string>();
for (const group of LEFT_OUT) for (const n of group.numbers) leftOut.set(n, group.why);

describe("CommonMark examples", () => {
  const run = examples.filter((e) => !leftOut.has(e.number));
  // Messages and chat show tags as text; an example without comments or divisions (which
  // only documents take) renders alike there.
  it.each(run.map((e) => [`${e.number} (${e.section})`, e] as const))("example %s", (_, e) => {
    const expected = normalize(e.html, false);
    expect(normalize(renderMarkdown(e.markdown), true)).toBe(expected);
    if (!/<(!--|\/?div)/i.test(e.markdown)) expect(normalize(renderMarkdown(e.markdown, { allowHtml: false }), true)).toBe(expected);
  });

  // A left-out example that starts to pass no longer needs its excuse.
  it.each(examples.filter((e) => leftOut.has(e.number)).map((e) => [e.number, leftOut.get(e.number)!, e] as const))(
    "example %s is left out: %s",
    (_, __, e) => {
      expect(normalize(renderMarkdown(e.markdown), true)).not.toBe(normalize(e.html, false));
    },
  );

  it("names only examples that exist, each once, and raw HTML only where the input has a tag", () => {
    expect(examples.length).toBe(652);
    const named = LEFT_OUT.flatMap((group) => group.numbers);
    expect(new Set(named).size).toBe(named.length);
    expect(named.filter((n) => !examples.some((e) => e.number === n))).toEqual([]);
    expect(RAW_HTML.filter((n) => !/<[A-Za-z!/?]/.test(examples[n - 1].markdown))).toEqual([]);
  });
});

// Every element and attribute the renderer may emit; anything else leaked from the input.
const PAGE_TAGS = new Set(
  ("p h1 h2 h3 h4 h5 h6 pre code ul ol li input blockquote hr table thead tbody tr th td strong em del a img br " +
    "button span div sub sup picture source").split(" "),
);
const PAGE_ATTRIBUTES = new Set(
  "class id href src alt title target rel loading width height align start type disabled checked media srcset".split(" "),
);

function leaks(html: string): string[] {
  const box = document.createElement("div");
  box.innerHTML = html;
  const found: string[] = [];
  for (const el of Array.from(box.querySelectorAll("*"))) {
    const tag = el.tagName.toLowerCase();
    if (!PAGE_TAGS.has(tag)) found.push(`<${tag}>`);
    for (const attr of Array.from(el.attributes)) {
      if (!PAGE_ATTRIBUTES.has(attr.name) && !attr.name.startsWith("data-")) found.push(`${tag}[${attr.name}]`);
      if (["href", "src", "srcset"].includes(attr.name) && !/^(https?:|mailto:|#)/i.test(attr.value))
        found.push(`${tag}[${attr.name}=${attr.value}]`);
    }
  }
  return found;
}

describe("raw HTML stays inert", () => {
  const raw = examples.filter((e) => RAW_HTML.includes(e.number));
  it.each(raw.map((e) => [e.number, e] as const))("example %s", (_, e) => {
    expect(leaks(renderMarkdown(e.markdown))).toEqual([]);
    // With HTML off not even the checked tags pass: every "<" the text holds is shown.
    const off = renderMarkdown(e.markdown, { allowHtml: false });
    expect(leaks(off)).toEqual([]);
    expect(off).not.toMatch(/<(div|sub|sup|picture|source)\b/);
  });

  it("shows a script, a frame and an event handler as text", () => {
    const html = renderMarkdown('<script>x()</script>\n\n<iframe src="https://x.test"></iframe>\n\n<b onclick="y()">b</b>');
    expect(html).toBe(
      "<p>&lt;script&gt;x()&lt;/script&gt;</p>\n<p>&lt;iframe src=&quot;https://x.test&quot;&gt;&lt;/iframe&gt;</p>\n" +
        "<p>&lt;b onclick=&quot;y()&quot;&gt;b&lt;/b&gt;</p>",
    );
  });
});

const same = (markdown: string, expected: string) =>
  expect(normalize(renderMarkdown(markdown), true)).toBe(normalize(expected, false));

describe("GitHub additions", () => {
  it.each([
    [
      "a table",
      "| foo | bar |\n| --- | --- |\n| baz | bim |",
      "<table><thead><tr><th>foo</th><th>bar</th></tr></thead><tbody><tr><td>baz</td><td>bim</td></tr></tbody></table>",
    ],
    [
      "aligned columns",
      "| abc | defghi | x |\n:-: | -----------: |:--\nbar | baz | y",
      '<table><thead><tr><th align="center">abc</th><th align="right">defghi</th><th align="left">x</th></tr></thead>' +
        '<tbody><tr><td align="center">bar</td><td align="right">baz</td><td align="left">y</td></tr></tbody></table>',
    ],
    [
      "escaped bars in cells and code",
      "| f\\|oo  |\n| ------ |\n| b `\\|` az |\n| b **\\|** im |",
      "<table><thead><tr><th>f|oo</th></tr></thead><tbody><tr><td>b <code>|</code> az</td></tr>" +
        "<tr><td>b <strong>|</strong> im</td></tr></tbody></table>",
    ],
    [
      "a quote ends the table",
      "| abc | def |\n| --- | --- |\n| bar | baz |\n> bar",
      "<table><thead><tr><th>abc</th><th>def</th></tr></thead><tbody><tr><td>bar</td><td>baz</td></tr></tbody></table>" +
        "<blockquote><p>bar</p></blockquote>",
    ],
    [
      "a line without bars is a row, a blank line ends the table",
      "| abc | def |\n| --- | --- |\n| bar | baz |\nbar\n\nbar",
      "<table><thead><tr><th>abc</th><th>def</th></tr></thead><tbody><tr><td>bar</td><td>baz</td></tr>" +
        "<tr><td>bar</td><td></td></tr></tbody></table><p>bar</p>",
    ],
    [
      "a delimiter row of another width makes no table",
      "| abc | def |\n| --- |\n| bar |",
      "<p>| abc | def |\n| --- |\n| bar |</p>",
    ],
    [
      "short rows are filled, long ones cut",
      "| abc | def |\n| --- | --- |\n| bar |\n| bar | baz | boo |",
      "<table><thead><tr><th>abc</th><th>def</th></tr></thead><tbody><tr><td>bar</td><td></td></tr>" +
        "<tr><td>bar</td><td>baz</td></tr></tbody></table>",
    ],
    ["a header alone", "| abc | def |\n| --- | --- |", "<table><thead><tr><th>abc</th><th>def</th></tr></thead></table>"],
    ["one-dash delimiters", "a|b\n-|-\n1|2", "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>"],
    [
      "a paragraph line above the header stays a paragraph",
      "intro\n| a | b |\n|---|---|",
      "<p>intro</p><table><thead><tr><th>a</th><th>b</th></tr></thead></table>",
    ],
    ["strikethrough with one or two tildes", "~~Hi~~ Hello, ~there~ world!", "<p><del>Hi</del> Hello, <del>there</del> world!</p>"],
    ["strikethrough does not cross paragraphs", "This ~~has a\n\nnew paragraph~~.", "<p>This ~~has a</p><p>new paragraph~~.</p>"],
    ["three tildes strike nothing", "This will ~~~not~~~ strike.", "<p>This will ~~~not~~~ strike.</p>"],
    ["a www address", "Visit www.commonmark.org/help for more.", '<p>Visit <a href="http://www.commonmark.org/help">www.commonmark.org/help</a> for more.</p>'],
    [
      "trailing punctuation is not part of the address",
      "Visit www.commonmark.org.\n\nVisit www.commonmark.org/a.b.",
      '<p>Visit <a href="http://www.commonmark.org">www.commonmark.org</a>.</p>' +
        '<p>Visit <a href="http://www.commonmark.org/a.b">www.commonmark.org/a.b</a>.</p>',
    ],
    [
      "closing brackets are kept while they balance",
      "www.google.com/search?q=Markup+(business)\n\nwww.google.com/search?q=Markup+(business)))\n\n(www.google.com/search?q=Markup+(business))\n\nwww.google.com/search?q=(business))+ok",
      '<p><a href="http://www.google.com/search?q=Markup+(business)">www.google.com/search?q=Markup+(business)</a></p>' +
        '<p><a href="http://www.google.com/search?q=Markup+(business)">www.google.com/search?q=Markup+(business)</a>))</p>' +
        '<p>(<a href="http://www.google.com/search?q=Markup+(business)">www.google.com/search?q=Markup+(business)</a>)</p>' +
        '<p><a href="http://www.google.com/search?q=(business))+ok">www.google.com/search?q=(business))+ok</a></p>',
    ],
    [
      "an entity-like end is not part of the address",
      "www.google.com/search?q=commonmark&hl=en\n\nwww.google.com/search?q=commonmark&hl;",
      '<p><a href="http://www.google.com/search?q=commonmark&amp;hl=en">www.google.com/search?q=commonmark&amp;hl=en</a></p>' +
        '<p><a href="http://www.google.com/search?q=commonmark">www.google.com/search?q=commonmark</a>&amp;hl;</p>',
    ],
    ["an address ends at <", "www.commonmark.org/he<lp", '<p><a href="http://www.commonmark.org/he">www.commonmark.org/he</a>&lt;lp</p>'],
    [
      "web addresses",
      "http://commonmark.org\n\n(Visit https://encrypted.google.com/search?q=Markup+(business))\n\nhttp://localhost:5173/x",
      '<p><a href="http://commonmark.org">http://commonmark.org</a></p>' +
        '<p>(Visit <a href="https://encrypted.google.com/search?q=Markup+(business)">https://encrypted.google.com/search?q=Markup+(business)</a>)</p>' +
        '<p><a href="http://localhost:5173/x">http://localhost:5173/x</a></p>',
    ],
    [
      "mail addresses",
      "foo@bar.baz\n\nhello@mail+xyz.example isn't valid, but hello+xyz@mail.example is.",
      '<p><a href="mailto:foo@bar.baz">foo@bar.baz</a></p>' +
        '<p>hello@mail+xyz.example isn\'t valid, but <a href="mailto:hello+xyz@mail.example">hello+xyz@mail.example</a> is.</p>',
    ],
    [
      "mail addresses end at a dot, not at a dash or underscore",
      "a.b-c_d@a.b\n\na.b-c_d@a.b.\n\na.b-c_d@a.b-\n\na.b-c_d@a.b_",
      '<p><a href="mailto:a.b-c_d@a.b">a.b-c_d@a.b</a></p><p><a href="mailto:a.b-c_d@a.b">a.b-c_d@a.b</a>.</p>' +
        "<p>a.b-c_d@a.b-</p><p>a.b-c_d@a.b_</p>",
    ],
    ["no address inside a link or code", "[see www.x.test](https://y.test) `www.z.test`", '<p><a href="https://y.test">see www.x.test</a> <code>www.z.test</code></p>'],
  ])("%s", (_, markdown, expected) => same(markdown, expected));
});

describe("what agents write", () => {
  it.each([
    ...["c#", "ts:path", ".env", "python {x}"].map((info) => [
      `a fence with the info string ${info}`,
      "```" + info + "\nA=1\n```\nafter",
      `<pre><code class="language-${info.split(" ")[0]}">A=1\n</code></pre><p>after</p>`,
    ]),
    [
      "a nested list keeps the numbering",
      "1. Step\n   - a\n2. Two\n\n3. Three",
      "<ol><li><p>Step</p><ul><li>a</li></ul></li><li><p>Two</p></li><li><p>Three</p></li></ol>",
    ],
    ["a list may start at 3", "3. c\n4. d", '<ol start="3"><li>c</li><li>d</li></ol>'],
    ["bullets nest", "- a\n  - b\n    - c\n- d", "<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li><li>d</li></ul>"],
    [
      "a fence inside an item keeps the list whole",
      "1. Run:\n   ```sh\n   make\n   ```\n2. Test",
      '<ol><li>Run:<pre><code class="language-sh">make\n</code></pre></li><li>Test</li></ol>',
    ],
    ["quote lines make one quote", "> a\n> b\nlazy", "<blockquote><p>a\nb\nlazy</p></blockquote>"],
    [
      "a link with brackets in its address",
      "[Foo](https://en.wikipedia.org/wiki/Foo_(bar))",
      '<p><a href="https://en.wikipedia.org/wiki/Foo_(bar)">Foo</a></p>',
    ],
    ["a link with a title", '[a](https://x.test "The title")', '<p><a href="https://x.test" title="The title">a</a></p>'],
    ["a reference link", "[docs][d]\n\n[d]: https://x.test/docs 'Docs'", '<p><a href="https://x.test/docs" title="Docs">docs</a></p>'],
    ["underscores and entities", "_em_ __strong__ &copy; &#x41; &ngE;", "<p><em>em</em> <strong>strong</strong> © A ≧̸</p>"],
    ["an angle autolink", "<https://x.test/a?b=1>", '<p><a href="https://x.test/a?b=1">https://x.test/a?b=1</a></p>'],
    ["closing hashes", "## T ##", "<h2>T</h2>"],
    ["plus bullets and setext headings", "+ a\n+ b\n\nTitle\n=====\nSub\n---", "<ul><li>a</li><li>b</li></ul><h1>Title</h1><h2>Sub</h2>"],
    ["indented code and hard breaks", "    code <x>\n\nline  \nnext\\\nlast", "<pre><code>code &lt;x&gt;\n</code></pre><p>line<br>next<br>last</p>"],
  ])("%s", (_, markdown, expected) => same(markdown, expected));
});

describe("pathological input", () => {
  // Each input is built at a given size; its render time must grow about as the size does.
  const n = 20000;
  const cases: [string, (n: number) => string][] = [
    ["nested brackets", (n) => "[".repeat(n) + "a" + "]".repeat(n)],
    ["unclosed brackets", (n) => "[a".repeat(n)],
    ["nested emphasis", (n) => "*".repeat(n) + "a" + "*".repeat(n)],
    ["openers without closers", (n) => "*a ".repeat(n) + "_a ".repeat(n)],
    ["mixed runs", (n) => "*a **a ".repeat(n)],
    ["unclosed code spans", (n) => Array.from({ length: Math.round(Math.sqrt(4.5 * n)) }, (_, i) => "`".repeat(i + 1) + "a").join(" ")],
    ["unclosed link destinations", (n) => "[a](b".repeat(n)],
    ["destinations deep in brackets", (n) => "[a](" + "(".repeat(n)],
    ["links after many openers", (n) => "[".repeat(n) + "[a](b)".repeat(n)],
    ["unclosed tags and comments", (n) => "<a href=x>".repeat(n) + "<!--".repeat(n) + "<sub>".repeat(n) + "</a>"],
    ["nested quotes", (n) => "> ".repeat(n / 4) + "a"],
    ["many unclosed HTML paragraphs", (n) => "<p>a\n".repeat(n)],
    ["many bare addresses", (n) => "www.x.test a@b.test ABC-1 @kim ".repeat(n / 4)],
    ["delimiter rows under a long paragraph", (n) => "a|b|c\n|-|\n".repeat(2 * n)],
    ["many definitions", (n) => "[a]: /u 't'\n".repeat(n) + "[a]"],
    ["addresses with long ends", (n) => "www.x.test/" + ")".repeat(n) + " https://x.test/" + ".".repeat(n) + "&amp;".repeat(n)],
  ];
  // This process's CPU time, fastest of a few runs: other programs on a loaded machine take
  // wall-clock time from the test but not CPU time from it.
  const cpuMs = () => {
    const used = process.cpuUsage();
    return (used.user + used.system) / 1000;
  };
  const timed = (text: string) => {
    const start = cpuMs();
    renderMarkdown(text, { mentions: true });
    return cpuMs() - start;
  };
  it.each(cases)("%s render in time that grows with the input, not its square", (_, make) => {
    const smallText = make(n / 8);
    const largeText = make(n);
    renderMarkdown(smallText, { mentions: true });
    // The sizes take turns, so a burst of load elsewhere reaches both, and the fastest of
    // each is kept.
    let small = Infinity;
    let large = Infinity;
    for (let run = 0; run < 5; run++) {
      small = Math.min(small, timed(smallText));
      large = Math.min(large, timed(largeText));
    }
    // Eight times the input: about eight times the work when linear, sixty-four when quadratic.
    expect(large).toBeLessThan(24 * small + 40);
  });
});
