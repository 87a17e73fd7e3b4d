import { describe, expect, it } from "vitest";
import { wordsAtOnce } from "../../i18n";
import { agentDisplayName, agentMark, agentSuffix, engineName, engineOf } from "./agents";
import { parseMailto } from "./mail";
import {
  checkMark, lastLines, latestMissionIn, missionNote, needsAttention, sameWaitDetail, sizeText, stageText, ticketNumber,
  trustTag, waitText, type MissionLike,
} from "./missions";
import { compareNames, fileUrlToPath, inside, isWorktreePath, projectNameFromUrl, samePath, shellQuote } from "./paths";
import { sentence } from "./sentence";

const en = wordsAtOnce("en");
const ko = wordsAtOnce("ko");

describe("agent names and marks", () => {
  it("marks an engine-named agent with its engine and any other with its letters", () => {
    expect(agentMark("codex helper")).toEqual({ kind: "codex", mark: "Cx", tint: "var(--codex)" });
    expect(agentMark("claude-1a2b").mark).toBe("Cl");
    expect(agentMark("DADI")).toEqual({ kind: "dadi", mark: "Mu", tint: "mediumslateblue" });
    expect(agentMark("bob")).toEqual({ kind: null, mark: "Bo", tint: null });
    expect(agentMark("  x y")).toEqual({ kind: null, mark: "Xy", tint: null });
    expect(agentMark("")).toEqual({ kind: null, mark: "?", tint: null });
    // A name that only starts with an engine's letters is no engine's.
    expect(engineOf("claudette")).toBeNull();
    expect(engineOf(" Grok ")?.id).toBe("grok");
  });

  it("reads an engine-named agent with the engine's name", () => {
    expect(agentDisplayName("claude-1a2b")).toBe("Claude 1A2B");
    expect(agentDisplayName("codex - reviewer")).toBe("Codex reviewer");
    expect(agentDisplayName("codex")).toBe("Codex");
    expect(agentDisplayName("claude-123456789")).toBe("Claude 123456789");
    expect(agentDisplayName("bob")).toBe("bob");
    expect(agentSuffix("tav-9")).toBe("9");
    expect(agentSuffix("bob")).toBe("");
    expect(engineName("dadi")).toBe("Voru");
    expect(engineName("other")).toBe("other");
  });
});

describe("paths", () => {
  it("quotes for the shell of the path's own system", () => {
    const cases: [string, string][] = [
      ["/tmp/a b", "'/tmp/a b'"],
      ["/tmp/it's", "'/tmp/it'\\''s'"],
      ["C:/x/y", "C:\\x\\y"],
      ["C:\\Program Files\\x\\", '"C:\\Program Files\\x\\\\"'],
      ['C:\\a "b"', '"C:\\a \\"b\\""'],
      ["\\\\server\\share", "\\\\server\\share"],
      ["/tmp/a\x07b", "/tmp/ab"],
    ];
    for (const [path, quoted] of cases) expect([path, shellQuote(path)]).toEqual([path, quoted]);
  });

  it("compares paths and tells what lies inside", () => {
    expect(samePath("C:\\Work\\Shop\\", "c:/work/shop")).toBe(true);
    expect(samePath("/a/b", "/a/bc")).toBe(false);
    expect(inside("/home/me/shop/src", "/home/me/shop")).toBe(true);
    expect(inside("/home/me/shop", "/home/me/shop")).toBe(true);
    expect(inside("/home/me/shopping", "/home/me/shop")).toBe(false);
    expect(inside("/Home/Me/Shop/x", "/home/me/shop")).toBe(true);
    expect(isWorktreePath("/x/Worktrees/shop-1")).toBe(true);
    expect(isWorktreePath("/x/.merge-stacks/1")).toBe(true);
    expect(isWorktreePath("/x/worktree")).toBe(false);
    expect(["item10", "Item9", "item1"].sort(compareNames)).toEqual(["item1", "Item9", "item10"]);
  });

  it("reads file addresses and repository names", () => {
    expect(fileUrlToPath("file://server/share/a.txt")).toBe("\\\\server\\share\\a.txt");
    expect(fileUrlToPath("file:///home/me/a%20b.txt")).toBe("/home/me/a b.txt");
    expect(fileUrlToPath("file://localhost/etc/hosts")).toBe("/etc/hosts");
    expect(fileUrlToPath("file:///C:/x.txt")).toBe("C:/x.txt");
    expect(fileUrlToPath("# file:///x")).toBeNull();
    expect(fileUrlToPath("https://x/y")).toBeNull();
    expect(fileUrlToPath("file:///bad%zz")).toBeNull();
    expect(projectNameFromUrl("https://github.com/me/shop.git/ ")).toBe("shop");
    expect(projectNameFromUrl("git@github.com:me/blog.git")).toBe("blog");
    expect(projectNameFromUrl("C:\\repos\\tool")).toBe("tool");
  });
});

describe("mail links", () => {
  it("takes the addresses, subject and body of a mailto link", () => {
    expect(parseMailto("mailto:alex?cc=sam&subject=Hi%20there")).toEqual({
      to: "alex", cc: "sam", subject: "Hi there", body: "", inReplyTo: "", link: "",
    });
    const many = parseMailto("MAILTO:a%40x.com?TO=b@x.com&Cc=c@x.com&cc=d@x.com&body=one%0D%0Atwo%0Dthree&bad=%zz")!;
    expect(many.to).toBe("a@x.com, b@x.com");
    expect(many.cc).toBe("c@x.com, d@x.com");
    expect(many.body).toBe("one\ntwo\nthree");
    expect(parseMailto("mailto:?subject=%E0%A4%A")!.subject).toBe("%E0%A4%A");
    expect(parseMailto("alex@x.com")).toBeNull();
  });
});

describe("mission texts", () => {
  it("says why a mission waits", () => {
    const cases: [MissionLike, string][] = [
      [{ waitDetail: { kind: "cpuHigh", loadPerCpu: 1.234, threshold: 1 } }, "The computer is busy (load 1.2 per core, limit 1.0)"],
      [{ waitDetail: { kind: "memoryCap", active: 3, limit: 3, physical: 1610612736 } }, "3 agents are running (at most 3 with 1.5GB of memory)"],
      [{ waitDetail: { kind: "memoryLow", available: 524288000, needed: 1073741824, active: 2, settling: 0 } }, "500MB of memory free, 1.0GB needed"],
      [{ waitDetail: { kind: "memoryLow", available: 524288000, needed: 1073741824, active: 2, settling: 2 } }, "500MB of memory free, 1.0GB needed (2 just-started agents settling)"],
      [{ waitDetail: { kind: "memoryPressure", pressure: "critical" } }, "Memory is critically short"],
      [{ waitDetail: { kind: "memoryPressure", pressure: "high" } }, "Memory is getting tight"],
      [{ waitDetail: { kind: "after", tickets: ["SHOP-1", "SHOP-2"] } }, "Starts after SHOP-1, SHOP-2"],
      [{ waitDetail: { kind: "after", tickets: [] }, waitReason: "ignored" }, ""],
      [{ waitReason: "  the disk is full " }, "the disk is full"],
      [{ wait: "place" }, "Waiting for a free place"],
      [{ wait: "memory", waitReason: " " }, "Waiting for memory"],
      [{}, ""],
    ];
    for (const [mission, text] of cases) expect(waitText(mission, en)).toBe(text);
    expect(waitText({ waitDetail: { kind: "queueAhead", ahead: 2, room: 1 } }, ko)).toBe("앞에 2개가 기다립니다 (빈자리 1개)");
    expect(sizeText(1610612736)).toBe("1.5GB");
    expect(sizeText(524288000)).toBe("500MB");
    const a = { kind: "coreLimit", active: 1, limit: 2, cores: 4 } as const;
    expect(sameWaitDetail(a, { ...a })).toBe(true);
    expect(sameWaitDetail(a, { ...a, cores: 8 })).toBe(false);
    expect(sameWaitDetail(null, undefined)).toBe(true);
  });

  it("picks the note that applies first", () => {
    const cases: [MissionLike, string][] = [
      [{ paused: true, stuck: true }, "Paused"],
      [{ stuck: true, stage: "Testing" }, "Stuck"],
      [{ conflict: true }, "Not merged"],
      [{ stage: "Writing tests", waiting: true }, "Writing tests"],
      [{ resting: true, working: true }, "Waiting"],
      [{ waiting: true }, "Waiting to merge, #1"],
      [{ waiting: true, place: 3 }, "Waiting to merge, #3"],
      [{ wait: "memory" }, "Waiting for memory"],
      [{ queued: true }, "Queued"],
      [{ started: false }, "Preparing"],
      [{ finished: true }, "Testing"],
      [{ drafting: true }, "Drafting criteria"],
      [{}, "Working"],
    ];
    for (const [mission, note] of cases) expect([mission, missionNote(mission, en)]).toEqual([mission, note]);
    expect(missionNote({ stage: "old" }, en, "given")).toBe("given");
    expect(needsAttention({ stuck: true })).toBe(true);
    expect(needsAttention({ stuck: true, paused: true })).toBe(false);
  });

  it("shows the time in a stage", () => {
    const since = 1_000_000;
    const at = (seconds: number) => stageText({ stageBase: "Building", stageSince: since }, since + seconds * 1000, en);
    expect(at(42)).toBe("Building, 42s");
    expect(at(125)).toBe("Building, 2m 5s");
    expect(at(3 * 3600 + 7 * 60 + 9)).toBe("Building, 3h 7m");
    expect(stageText({ stage: "Merging" }, 0, en)).toBe("Merging");
    expect(stageText({}, 0, en)).toBe("");
  });

  it("reads checks, trust, last lines, tickets and the latest mission", () => {
    expect([{ passed: true }, { passed: false }, {}].map(checkMark)).toEqual(["✓", "✕", "○"]);
    expect(trustTag({ trust: "free", weakPoints: ["x"] })).toBe("free");
    expect(trustTag({ weakPoints: ["x"] })).toBe("weak");
    expect(trustTag({ weakPoints: [] })).toBe("");
    expect(lastLines("1\n2\n3\n4\n\n  \n", 2)).toBe("3\n4");
    expect(ticketNumber("SHOP-12")).toBe(12);
    expect(ticketNumber("SHOP-0")).toBeNull();
    expect(ticketNumber("shop-12")).toBeNull();
    const missions = [
      { id: 3, folder: "a", merged: true },
      { id: 2, folder: "a" },
      { id: 1, folder: "a" },
      { id: 9, folder: "b" },
    ];
    expect(latestMissionIn(missions, "a")?.id).toBe(2);
    expect(latestMissionIn(missions, "c")).toBeNull();
  });
});

describe("a rejection's sentence", () => {
  it("drops one leading \"Error: \" from an error or a thrown text, and reads nothing as empty", () => {
    expect(sentence(new Error("Error: The file changed on disk."))).toBe("The file changed on disk.");
    expect(sentence("Error: Error: twice")).toBe("Error: twice");
    expect(sentence(new Error("Errors: kept"))).toBe("Errors: kept");
    expect(sentence(undefined)).toBe("");
    expect(sentence(null)).toBe("");
    expect(sentence(404)).toBe("404");
  });
});
