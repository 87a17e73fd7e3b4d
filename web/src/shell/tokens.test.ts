// Every design token a style sheet or a screen reads must be one the look defines in both
// looks: an unknown name falls back to its light-only default and leaves the dark look
// with dark grounds behind dark text, or white sheets behind near-white labels.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { tokenSet } from "./look";

// The front end's tests run from its own folder.
const SRC = join(process.cwd(), "src/");

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(css|ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

function names(lines: string[]): Set<string> {
  return new Set(lines.map((line) => /^--([a-z0-9-]+):/.exec(line)?.[1]).filter((n): n is string => !!n));
}

describe("the design tokens", () => {
  it("are the same names in both looks", () => {
    expect([...names(tokenSet(true))]).toEqual([...names(tokenSet(false))]);
  });

  it("cover every name the style sheets and screens read", () => {
    const defined = names(tokenSet(false));
    const unknown: string[] = [];
    const texts = sources(SRC).map((path) => ({ path, text: readFileSync(path, "utf8") }));
    // A screen may set a property of its own on an element (a measured row height).
    for (const { text } of texts) for (const m of text.matchAll(/["'(\s{;]--([a-z][a-z0-9-]*)["']?\s*:/g)) defined.add(m[1]);
    for (const { path, text } of texts)
      for (const m of text.matchAll(/var\(--([a-z][a-z0-9-]*)/g))
        if (!defined.has(m[1])) unknown.push(`${path.slice(SRC.length)}: --${m[1]}`);
    expect([...new Set(unknown)]).toEqual([]);
  });
});
