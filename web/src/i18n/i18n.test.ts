import { afterEach, describe, expect, it, vi } from "vitest";
import { format, resolveParticles } from "./format";
import { chooseLanguage, languageOf } from "./language";
import { L, type TextPair } from "./pairs";
import { keysFor, osOf } from "./platform";
import { addWords, sayAll, setBundleLoaderForTesting, setDeviceOs, tableOf, wordsAtOnce, wordsFor } from "./words";
import "./index";

// Every text table module of the page, so a table added later is checked too.
const TABLE_MODULES = import.meta.glob<Record<string, unknown>>(["./texts.ts", "./*Texts.ts"], { eager: true });

function isPair(value: unknown): value is TextPair {
  return typeof value === "object" && value !== null && typeof (value as TextPair).english === "string" &&
    typeof (value as TextPair).korean === "string";
}

// The pairs under a table value: plain pairs, their OS variants, and counted one/many forms.
function pairsIn(value: unknown, path: string): [string, TextPair][] {
  if (typeof value !== "object" || value === null) return [];
  const own: [string, TextPair][] = isPair(value) ? [[path, value]] : [];
  const nested = Object.entries(value)
    .filter(([key]) => key !== "korean" && key !== "english")
    .flatMap(([key, inner]) => pairsIn(inner, `${path}.${key}`));
  return [...own, ...nested];
}

const placeholders = (text: string) => (text.match(/%(?:\d+\$)?[@d]/g) ?? []).length;

afterEach(() => {
  setBundleLoaderForTesting(null);
  setDeviceOs("mac");
  vi.restoreAllMocks();
});

describe("choosing the language", () => {
  it("maps locale tags to page languages", () => {
    const cases: [string, string | null][] = [
      ["ko_KR.UTF-8", "ko"], ["zh-TW", "zh-Hant"], ["zh-Hant-HK", "zh-HK"], ["yue", "zh-HK"],
      ["zh-SG", "zh-Hans"], ["zh-Hans-TW", "zh-Hans"], ["en-NZ", "en-AU"], ["en-IN", "en-GB"], ["en-CA", "en"],
      ["en", "en"], ["es-MX", "es-419"], ["es-ES", "es"], ["fr-CA", "fr-CA"], ["fr-BE", "fr"], ["pt", "pt-BR"],
      ["pt-AO", "pt-PT"], ["nn-NO", "nb"], ["iw", "he"], ["in", "id"], ["de@euro", "de"], ["sr-RS", null],
      ["", null], ["-_", null],
    ];
    for (const [tag, code] of cases) expect([tag, languageOf(tag)]).toEqual([tag, code]);
  });

  it("takes the first tag that maps, else English", () => {
    expect(chooseLanguage(["", "sr", "de-AT"])).toBe("de");
    expect(chooseLanguage([])).toBe("en");
    expect(chooseLanguage([null, undefined, "xx"])).toBe("en");
  });
});

describe("format", () => {
  it("fills plain and numbered placeholders", () => {
    expect(format("%1$@h %2$@m", [3, 5])).toBe("3h 5m");
    expect(format("%@ of %@", [2])).toBe("2 of ");
    expect(format("%2$@ before %1$@, then %@", ["a", "b"])).toBe("b before a, then a");
    expect(format("%d left", [null])).toBe(" left");
    expect(format("%@", [1, 2, 3])).toBe("1");
  });

  it("resolves Korean particles from the sound before them", () => {
    const cases: [string, string][] = [
      ["Codex이(가) 이어받음", "Codex가 이어받음"],
      ["Grok이(가) 이어받음", "Grok이 이어받음"],
      ["메일(으)로", "메일로"],
      ["CRM(으)로", "CRM으로"],
      ["7(으)로", "7로"],
      ["3을(를)", "3을"],
      ["'책'을(를)", "'책'을"],
      ["GitHub은(는)", "GitHub는"],
      ["table(으)로", "table로"],
      ["nothing to fix", "nothing to fix"],
      ["사과와(과) 배", "사과와 배"],
    ];
    for (const [text, want] of cases) expect(resolveParticles(text)).toBe(want);
    expect(format("%@이(가) 이어받음", ["Codex"])).toBe("Codex가 이어받음");
  });
});

describe("key names on other systems", () => {
  it("spells Mac glyphs as key names", () => {
    const cases: [string, string][] = [
      ["Ask a bot (⌘⇧A)", "Ask a bot (Ctrl+Shift+A)"],
      ["⌘-click to pick several and start each as a new mission", "Ctrl-click to pick several and start each as a new mission"],
      ["Reset zoom (⌘0)", "Reset zoom (Ctrl+0)"],
      ["Click to show hidden files (⌘⇧.)", "Click to show hidden files (Ctrl+Shift+.)"],
      ["Send (⌘↩)", "Send (Ctrl+Enter)"],
      ["Press ⌘. to stop", "Press Ctrl. to stop"],
      ["Hold ⌥ and drag", "Hold Alt and drag"],
    ];
    for (const [text, want] of cases) expect(keysFor(text, "linux")).toBe(want);
    expect(keysFor("Ask a bot (⌘⇧A)", "mac")).toBe("Ask a bot (⌘⇧A)");
  });

  it("reads the computer from a user agent", () => {
    expect(osOf("Mozilla/5.0 (Windows NT 10.0)")).toBe("windows");
    expect(osOf("Mozilla/5.0 (X11; Linux x86_64)")).toBe("linux");
    expect(osOf("Mozilla/5.0 (Macintosh; Intel Mac OS X)")).toBe("mac");
    expect(osOf("")).toBe("mac");
  });
});

describe("words objects", () => {
  it("builds Korean and English at once, placeholder texts as formatters", () => {
    const en = wordsAtOnce("en");
    expect(en.language).toBe("en");
    expect(en.projects).toBe("Projects");
    expect(en.showMore(3)).toBe("Show 3 more");
    expect(en.status.waiting).toBe("Waiting");
    expect(en.boardFilter.mine).toBe("My tickets");
    expect(wordsAtOnce("de")).toBe(en);
    expect(wordsAtOnce("ko").language).toBe("ko");
  });

  it("reads a bundle by the English wording and shows English where it has none", async () => {
    setBundleLoaderForTesting(async (code): Promise<Record<string, string>> =>
      code === "ja" ? { "%@ archived": "%@ 件アーカイブ済み", "Show %@ more": "さらに %2$@ / %1$@" } : {},
    );
    const ja = await wordsFor("ja");
    expect(ja.archived(4)).toBe("4 件アーカイブ済み");
    expect(ja.showMore(2, 5)).toBe("さらに 5 / 2");
    expect(ja.board).toBe("Board");
    expect(await wordsFor("ja")).toBe(ja);
    expect((await wordsFor("fi")).projects).toBe("Projects");
  });

  it("keeps one words object when two loads of a language race", async () => {
    setBundleLoaderForTesting(async () => ({}));
    const [a, b] = await Promise.all([wordsFor("sv"), wordsFor("sv")]);
    expect(a).toBe(b);
    expect(a.rightToLeft).toBe(false);
    expect((await wordsFor("ar")).rightToLeft).toBe(true);
  });

  it("shows the en-GB wordings in British English and Australian English", async () => {
    const gb = await wordsFor("en-GB");
    const au = await wordsFor("en-AU");
    await import("./pages");
    expect(gb.uiTrashOne).toBe("Move to Bin");
    expect(au.uiTrashOne).toBe("Move to Bin");
    expect(gb.mailUnreadSpoken(3)).toBe("3 unread emails");
    expect(gb.projects).toBe("Projects");
    expect(wordsAtOnce("en").uiTrashOne).toBe("Move to Trash");
  });

  it("picks the wording of the device's system, then its translation", async () => {
    setBundleLoaderForTesting(async () => ({ "Show in File Explorer": "Im Explorer zeigen", "Show in Finder": "Im Finder zeigen" }));
    setDeviceOs("windows");
    expect(wordsAtOnce("en").showInFinder).toBe("Show in File Explorer");
    expect((await wordsFor("de")).showInFinder).toBe("Im Explorer zeigen");
    setDeviceOs("linux");
    expect(wordsAtOnce("en").showInFinder).toBe("Show in file manager");
  });

  it("rebuilds shortcut texts when the device system changes", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    expect(wordsAtOnce("en").barAskBotTitle).toBe("Ask a bot (⌘⇧A)");
    setDeviceOs("linux");
    expect(info).toHaveBeenCalledWith("[i18n] words now name the computer as linux does");
    expect(wordsAtOnce("en").barAskBotTitle).toBe("Ask a bot (Ctrl+Shift+A)");
  });

  it("joins a later module's words into the objects built before it", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    const before = wordsAtOnce("ko");
    addWords((_language, look) => sayAll({ laterText: L("나중", "Later") }, look));
    expect(before.laterText).toBe("나중");
    expect(wordsAtOnce("en").laterText).toBe("Later");
    expect(info.mock.calls.at(-1)?.[0]).toMatch(/^\[i18n\] more words joined \d+ language\(s\)$/);
  });

  it("gives the pages' counted and split texts", async () => {
    await import("./pages");
    const en = wordsAtOnce("en");
    expect(en.uiMessageCount(1)).toBe("1 message");
    expect(en.uiMessageCount(2)).toBe("2 messages");
    expect(en.botWorked(1)).toBe("Worked once");
    expect(en.botWorked(4)).toBe("Worked 4 times");
    expect(en.uiMissionParts).toEqual({ before: "What should be done in ", after: "?" });
    expect(en.recoveryTitle(1)).toBe("1 recovered agent");
    expect(en.recoveryNeedsYouCount(3)).toBe("3 need you");
    expect(en.noDocs).toBe("Nothing here yet.");
    expect(en.channelKeysHint).toBe("Return to send · Shift+Return for new line");
  });
});

describe("the shipped text tables", () => {
  it("give every pair a Korean and an English wording with the same placeholders and key glyphs", () => {
    expect(Object.keys(TABLE_MODULES)).toEqual(expect.arrayContaining(
      ["./texts.ts", "./shellTexts.ts", "./pageTexts.ts", "./workTexts.ts", "./terminalTexts.ts"],
    ));
    const pairs = Object.entries(TABLE_MODULES).flatMap(([file, exports]) => pairsIn(exports, file));
    for (const file of Object.keys(TABLE_MODULES)) expect(pairs.some(([path]) => path.startsWith(file))).toBe(true);
    const faults = pairs.flatMap(([path, { korean, english }]) => {
      const found: string[] = [];
      if (korean.trim() === "") found.push(`${path}: no Korean wording`);
      if (english.trim() === "") found.push(`${path}: no English wording`);
      if (korean && placeholders(korean) !== placeholders(english)) found.push(`${path}: placeholders differ`);
      for (const glyph of "⌘⇧⌥⌃↩") {
        if (korean && korean.split(glyph).length !== english.split(glyph).length) found.push(`${path}: ${glyph} differs`);
      }
      return found;
    });
    expect(faults).toEqual([]);
  });

  it("never give one word key two wordings in two tables, since every table joins one words object", () => {
    const seen = new Map<string, { file: string; english: string }>();
    const clashes: string[] = [];
    for (const [file, exports] of Object.entries(TABLE_MODULES))
      for (const table of Object.values(exports)) {
        if (typeof table !== "object" || table === null) continue;
        for (const [key, value] of Object.entries(table)) {
          if (!isPair(value)) continue;
          const before = seen.get(key);
          if (before && before.file !== file && before.english !== value.english) clashes.push(`${key}: ${before.file} and ${file}`);
          else if (!before) seen.set(key, { file, english: value.english });
        }
      }
    expect(clashes).toEqual([]);
  });

  it("shows the Korean page in Korean, particles settled by the filled names", async () => {
    await import("./pages");
    await import("./workTexts");
    const ko = wordsAtOnce("ko");
    expect(ko.projects).toBe("프로젝트");
    expect(ko.status.todo).toBe("할 일");
    expect(ko.agentsAtLimit("Claude", "Codex")).toBe("Claude 한도 도달 · Codex가 이어받음");
    expect(ko.agentsAtLimit("Codex", "Grok")).toBe("Codex 한도 도달 · Grok이 이어받음");
    expect(ko.switchTo("CRM")).toBe("CRM으로 전환");
    expect(ko.permissionsLost("알림")).toBe("앱 서명이 바뀌어 알림을 다시 켜야 합니다.");
    expect(ko.recoveryTitle(1)).toBe("복구된 에이전트 1개");
    expect(ko.uiMissionParts).toEqual({ before: "", after: "에서 무엇을 하시겠습니까?" });
  });
});

describe("translation tables", () => {
  it("loads a supported language's table, the British one for both en-GB and en-AU, and nothing for other codes", async () => {
    const british = await tableOf("en-GB");
    expect(british["Move to Trash"]).toBe("Move to Bin");
    expect(await tableOf("en-AU")).toEqual(british);
    for (const code of ["en", "ko", "xx", "en-gb", ""]) expect(await tableOf(code)).toEqual({});
  });
});
