import { describe, expect, it } from "vitest";
import { contextRows, findMentions, mentionedPath, mentionsIssue, missionState, type ContextMission } from "./contextModel";

const mission = (id: number, phase: string, more: Partial<ContextMission> = {}): ContextMission => ({ id, title: `M${id}`, phase, ...more });

describe("mentions in a text", () => {
  it("finds keys, numbers, missions, document names and ids in the order written, each once", () => {
    const text = "See ABC-4 and #12, then mission:3 and [[Plan|the plan]] with [[Notes.md]]; doc:0a1b2c. ABC-4 again, XABC-5 not.";
    expect(findMentions(text, "ABC")).toEqual([
      { kind: "issue", value: "4" },
      { kind: "issue", value: "12", needsIssue: true },
      { kind: "mission", value: "3" },
      { kind: "doc", value: "Plan" },
      { kind: "doc", value: "Notes" },
      { kind: "doc", value: "doc:0a1b2c", byId: true },
    ]);
  });

  it("does not read the inside of double brackets twice", () => {
    expect(findMentions("[[src/app.ts]] and [[#7]]", "")).toEqual([
      { kind: "doc", value: "src/app.ts" },
      { kind: "doc", value: "#7" },
    ]);
  });

  it.each([
    ["src/app.ts:12:3,", false, "src/app.ts"],
    ["web/main.tsx#L4-L9.", false, "web/main.tsx"],
    ["Makefile", true, "Makefile"],
    ["README.md", false, null],
    ["src/no-extension", false, null],
    ["/etc/passwd", true, null],
    ["../secret.txt", true, null],
    ["src/", true, null],
    ["a/b.exe", false, null],
  ])("the word %s (marked %s) names the file %s", (word, marked, path) => {
    expect(mentionedPath(word, marked)).toBe(path);
  });

  it("skips web addresses and mail links, keeps marked and slashed paths", () => {
    const text = "https://example.com/a/b.ts mailto:me@x.org (file:Makefile) and `src/cart.js:3`";
    expect(findMentions(text, "").map((m) => m.value)).toEqual(["Makefile", "src/cart.js"]);
  });

  it("reads the board only for a text that mentions an issue", () => {
    expect(mentionsIssue("we use SHA-256 over TLS-13 and RFC-9110")).toBe(false);
    expect(mentionsIssue("fixed in #12")).toBe(true);
    expect(mentionsIssue("see SHOP-3")).toBe(true);
    expect(mentionsIssue("colour &#12; is no issue")).toBe(false);
  });
});

describe("context rows", () => {
  const issues = [
    { id: 4, title: "Cart total", status: "doing" },
    { id: 9, title: "Tax", status: "review" },
    { id: 10, title: "Old", status: "done" },
  ];

  it("keeps a #number only when the board has it, and names keys with the prefix", () => {
    const rows = contextRows(findMentions("ABC-4 and #12 and #10", "ABC"), { issues, keyPrefix: "ABC", missions: [] });
    expect(rows.map((r) => [r.key, r.label, r.state, r.dimmed])).toEqual([
      ["issue:4", "ABC-4 Cart total", "doing", false],
      ["issue:10", "ABC-10 Old", "done", true],
    ]);
    const withTwelve = contextRows(findMentions("#12", "ABC"), { issues: [...issues, { id: 12, title: "New", status: "todo" }], keyPrefix: "ABC", missions: [] });
    expect(withTwelve.map((r) => r.label)).toEqual(["ABC-12 New"]);
  });

  it("puts issues in review first, leaves the document itself out and keeps twelve", () => {
    const text = `[[Self]] ${Array.from({ length: 14 }, (_, i) => `mission:${i + 1}`).join(" ")} ABC-9`;
    const rows = contextRows(findMentions(text, "ABC"), { issues, keyPrefix: "ABC", missions: [mission(2, "merged")], selfDoc: "self" });
    expect(rows).toHaveLength(12);
    expect(rows[0].key).toBe("issue:9");
    expect(rows.some((r) => r.kind === "doc")).toBe(false);
    expect(rows[1]).toMatchObject({ key: "mission:1", label: "mission:1", state: undefined });
    expect(rows[2]).toMatchObject({ key: "mission:2", label: "M2", state: "merged", dimmed: true });
  });

  it.each([
    [mission(1, "merged"), "merged"],
    [mission(1, "notStarted"), "planning"],
    [mission(1, "working", { drafting: true }), "planning"],
    [mission(1, "working"), "running"],
    [mission(1, "working", { resting: true }), "waiting"],
    [mission(1, "working", { queued: true }), "waiting"],
    [mission(1, "waiting"), "waiting"],
  ])("a mission %o is %s", (m, state) => {
    expect(missionState(m)).toBe(state);
  });
});
