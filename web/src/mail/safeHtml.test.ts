import { describe, expect, it } from "vitest";

import { buildSafeHtmlDoc, hasRenderableHtml, rewriteProtocolRelative } from "./safeHtml";

// The sheet's inner markup of a built document, parsed back as the frame would.
function sheetOf(html: string): HTMLElement {
  const doc = new DOMParser().parseFromString(buildSafeHtmlDoc(html), "text/html");
  const sheet = doc.querySelector<HTMLElement>("body > .sheet");
  if (!sheet) throw new Error("no sheet");
  return sheet;
}

describe("hasRenderableHtml", () => {
  it.each([
    ["", false],
    ["   \n", false],
    ["<p>Hello</p>", true],
    ["<html><head><title>only a title</title><style>p{}</style></head><body> </body></html>", false],
    ['<img src="cid:logo@x">', false],
    ['<img src="CID:logo@x">', false],
    ['<img src="https://example.test/a.png">', true],
    ["<hr>", true],
    ["<table><tr><td></td></tr></table>", true],
    ["<script>document.write('x')</script>", false],
  ])("%j shows something: %s", (html, expected) => {
    expect(hasRenderableHtml(html)).toBe(expected);
  });
});

describe("buildSafeHtmlDoc", () => {
  it("keeps no way to run, submit, frame or refresh", () => {
    const html =
      '<html><head><meta http-equiv="refresh" content="0;url=https://evil.test"><base href="https://evil.test/"></head>' +
      '<body onload="steal()"><p onclick="x()" OnMouseOver="y()">Hi</p><script>alert(1)</script>' +
      '<iframe src="https://evil.test"></iframe><object data="x"></object><svg><a xlink:href="javascript:1">s</a></svg>' +
      '<form action="https://evil.test/post"><input name="q" formaction="https://evil.test"><button>Go</button></form>' +
      '<a href="javascript:alert(1)">js</a><a href="data:text/html,x">data</a><a href="/relative">rel</a>' +
      '<a href="//cdn.example.test/x">proto</a><a href="mailto:bob@example.test">mail</a>' +
      '<a href="https://example.test/a b" target="_top" ping="https://evil.test">ok</a></body></html>';
    const built = buildSafeHtmlDoc(html);
    for (const gone of ["steal()", "x()", "y()", "alert(1)", "<iframe", "<object", "<svg", "<form", "action=", "formaction", "refresh", "evil.test/\"", "ping=", "_top"])
      expect(built).not.toContain(gone);
    const sheet = sheetOf(html);
    const links = Array.from(sheet.querySelectorAll("a")).map((a) => [a.textContent, a.getAttribute("href")]);
    expect(links).toEqual([
      ["js", null],
      ["data", null],
      ["rel", null],
      ["proto", "https://cdn.example.test/x"],
      ["mail", "mailto:bob@example.test"],
      ["ok", "https://example.test/a%20b"],
    ]);
    // The form's fields stay, without the form around them.
    expect(sheet.querySelector("input[name=q]")).not.toBeNull();
    expect(sheet.querySelector("button")?.textContent).toBe("Go");
  });

  it("is one standalone document under its own policy and opens links outside", () => {
    const doc = new DOMParser().parseFromString(buildSafeHtmlDoc("<p>x</p>"), "text/html");
    expect(buildSafeHtmlDoc("<p>x</p>").startsWith("<!doctype html><html><head><meta charset=\"utf-8\">")).toBe(true);
    expect(doc.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content")).toBe(
      "default-src 'none'; img-src https: http: data: cid:; style-src 'unsafe-inline'; font-src data: local:;",
    );
    expect(doc.querySelectorAll("base")).toHaveLength(1);
    expect(doc.querySelector("base")?.getAttribute("target")).toBe("_blank");
    expect(doc.querySelector("base")?.hasAttribute("href")).toBe(false);
  });

  it("moves the mail's styles into the head where a closing tag cannot end them early", () => {
    const html =
      '<html><head><style>p{color:red}</style></head><body style="background:&quot;x&quot;">' +
      "<style>h1{background:url(//img.example.test/b.png)}</style><h1>T</h1></body></html>";
    const built = buildSafeHtmlDoc(html);
    const doc = new DOMParser().parseFromString(built, "text/html");
    const styles = Array.from(doc.head.querySelectorAll("style")).map((s) => s.textContent);
    expect(styles.slice(1)).toEqual(["p{color:red}", "h1{background:url(https://img.example.test/b.png)}"]);
    expect(doc.body.querySelectorAll("style")).toHaveLength(0);
    expect(doc.querySelector(".sheet")?.getAttribute("style")).toBe('background:"x"');
  });

  it("drops inline-part pictures and animation", () => {
    const sheet = sheetOf('<p>a</p><img src=" cid:logo"><img src="https://example.test/p.png">');
    expect(Array.from(sheet.querySelectorAll("img")).map((i) => i.getAttribute("src"))).toEqual(["https://example.test/p.png"]);
  });

  it.each([
    ['<img src="//a.test/x.png">', '<img src="https://a.test/x.png">'],
    ["<td background=//a.test/bg.png>", "<td background=https://a.test/bg.png>"],
    ['<img srcset=\'//a.test/1x.png 1x\'>', "<img srcset='https://a.test/1x.png 1x'>"],
    ["url(\\'//a.test/f.woff\\')", "url(\\'https://a.test/f.woff\\')"],
    ['<img src="///local">', '<img src="///local">'],
    ['<a href="//x">', '<a href="//x">'],
  ])("rewrites %s", (text, expected) => {
    expect(rewriteProtocolRelative(text)).toBe(expected);
  });
});
