import { describe, expect, it } from "vitest";
import { sessionPlace, withCheckout } from "./sessionPlace";

const projects = [
  { key: "shop", path: "/src/shop" },
  { key: "shop-api", path: "/src/shop/api" },
  { key: "blog", path: "/src/blog" },
  { key: "notes", path: "/srv/notes" },
];
const checkouts = {
  shop: [
    { path: "/src/shop", main: true },
    { path: "/src/shop/.pool/fix-cart", main: false },
  ],
  "shop-api": [{ path: "/src/shop/api", main: true }],
  blog: [
    { path: "/src/blog", main: true },
    { path: "/tmp/wt/blog-tax", main: false },
  ],
};

describe("the place of a live session", () => {
  it.each([
    ["its workflow's project first", { directory: "/src/blog", workflowProject: "shop", project: "/src/blog" }, { project: "shop", tree: null }],
    ["the project its project path names", { directory: "/x", project: "/src/blog" }, { project: "blog", tree: null }],
    ["a project path below a project's folder", { directory: "", project: "/src/shop/api/lib" }, { project: "shop-api", tree: null }],
    ["the project with a worktree holding the folder", { directory: "/tmp/wt/blog-tax/src" }, { project: "blog", tree: "/tmp/wt/blog-tax" }],
    ["the longest worktree holding it", { directory: "/src/shop/api/x" }, { project: "shop-api", tree: "/src/shop/api" }],
    ["a project folder holding it when no list names it", { directory: "/srv/notes/x" }, { project: "notes", tree: null }],
    ["a pool worktree, not the main checkout", { directory: "/src/shop/.pool/fix-cart" }, { project: "shop", tree: "/src/shop/.pool/fix-cart" }],
    ["never the main checkout for a pool folder it does not list", { directory: "/src/shop/.pool/other" }, { project: "shop", tree: null }],
    ["the active project when nothing holds it", { directory: "/elsewhere" }, { project: "blog", tree: null }],
    ["paths alike without case and with backslashes", { directory: "\\SRC\\Blog\\" }, { project: "blog", tree: "/src/blog" }],
  ])("%s", (_why, session, want) => {
    expect(sessionPlace(session, projects, checkouts, "blog")).toEqual(want);
  });
});

describe("a launched mission's folder in its project's worktrees", () => {
  it.each([
    ["added when missing", [{ path: "/src/shop", main: true }], "/src/shop/.pool/m7", [{ path: "/src/shop", main: true }, { path: "/src/shop/.pool/m7", branch: "m7", main: false }]],
    ["kept once when listed in another spelling", [{ path: "/src/shop/.pool/m7/", main: false }], "/SRC/shop/.pool/m7", [{ path: "/src/shop/.pool/m7/", main: false }]],
    ["the start of a list not read yet", undefined, "/src/shop/.pool/m7", [{ path: "/src/shop/.pool/m7", branch: "m7", main: false }]],
  ])("%s", (_name, list, path, expected) => {
    expect(withCheckout(list, path, "m7")).toEqual(expected);
  });
});
