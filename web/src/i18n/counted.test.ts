import { describe, expect, it } from "vitest";
import { englishArticle, singularNouns, takesSingular } from "./format";
import { setBundleLoaderForTesting, wordsAtOnce, wordsFor } from "./words";
import "./sidebarTexts";
import "./changesTexts";
import "./rightpaneTexts";
import "./vocabTexts";
import "./settingsTexts";
import "./botsTexts";
import "./tuningTexts";
import "./usageTexts";
import "../sidebar/worktreeTexts";
import "../sidebar/laterTexts";

describe("counted texts", () => {
  it("say one thing in the singular in English and keep Korean as it is", () => {
    const en = wordsAtOnce("en");
    const ko = wordsAtOnce("ko");
    const cases: [string, unknown[], string, string][] = [
      ["sideHiddenProjects", [1], "1 hidden project", "숨긴 프로젝트 1개"],
      ["sideHiddenProjects", [2], "2 hidden projects", "숨긴 프로젝트 2개"],
      ["sideHiddenProjects", [0], "0 hidden projects", "숨긴 프로젝트 0개"],
      ["sideOpenIssues", [1], "1 open issue", "열린 이슈 1개"],
      ["sideOpenIssues", ["1"], "1 open issue", "열린 이슈 1개"],
      ["sideOpenIssues", [11], "11 open issues", "열린 이슈 11개"],
      ["changesSummary", [1, 3, 0], "1 changed file, +3 -0", "변경된 파일 1개, +3 -0"],
      ["changesSummary", [4, 3, 1], "4 changed files, +3 -1", "변경된 파일 4개, +3 -1"],
      ["sideFolderLabel", ["Ops", 1], "Folder Ops, 1 item", "폴더 Ops, 항목 1개"],
      ["sideFolderLabel", [1, 3], "Folder 1, 3 items", "폴더 1, 항목 3개"],
      ["sideWaitingSessions", [1], "1 session waiting for you", "기다리는 세션 1개"],
      ["sideUncommitted", [1], "1 uncommitted file", "커밋하지 않은 파일 1개"],
      ["sideCommitsAhead", [1], "1 commit ahead of base branch", "기준 브랜치보다 1커밋 앞섬"],
      ["valDays", [1], "1 day", "1일"],
      ["valDays", [14], "14 days", "14일"],
      ["botRecordTip", [7, 1, 0], "Last 7 days: 1 mission finished, 0 merged", "최근 7일: 미션 1개 완료, 0개 병합"],
      ["todayWorkflows", [1], "1 workflow", "워크플로 1개"],
      ["tuneSessionsEnded", [1], "1 session running in this project is ended.", "이 프로젝트에서 실행 중인 세션 1개가 끝납니다."],
      // Several counts, each with its own noun.
      ["sideBoostPausedTotal", [1, 3], "Boost paused in 1 project, 3 missions to keep. Right-click to resume all",
        "프로젝트 1개에서 부스트가 멈춤, 유지할 미션 3개. 오른쪽 클릭으로 모두 재개"],
      ["sideBoostPausedTotal", [2, 1], "Boost paused in 2 projects, 1 mission to keep. Right-click to resume all",
        "프로젝트 2개에서 부스트가 멈춤, 유지할 미션 1개. 오른쪽 클릭으로 모두 재개"],
      ["sideBoostTotal", [1, 0, 1], "1 boosted project: 0/1 mission running. Click to go to them",
        "부스트 중인 프로젝트 1개: 미션 0/1개 실행 중. 누르면 그곳으로 갑니다"],
      ["sideBoostTotal", [3, 2, 4], "3 boosted projects: 2/4 missions running. Click to go to them",
        "부스트 중인 프로젝트 3개: 미션 2/4개 실행 중. 누르면 그곳으로 갑니다"],
      ["sideBoostOn", [1, 1], "Boost mode: 1/1 mission running. When one ends, the next ticket in to do starts. Click to turn it off",
        "부스트 모드: 미션 1/1개 실행 중. 하나가 끝나면 할 일의 다음 티켓이 시작됩니다. 누르면 끕니다"],
      ["momentumDetailLine", [1, 1, 1, "2h"], "1 mission, 1 workflow and 1 merged in all · agents worked 2h today",
        "지금까지 미션 1개, 워크플로 1개, 병합 1개 · 오늘 에이전트 작업 2h"],
    ];
    for (const [key, args, english, korean] of cases) {
      expect(en[key](...args), `${key}(${args.join(", ")})`).toBe(english);
      expect(ko[key](...args), `${key}(${args.join(", ")})`).toBe(korean);
    }
  });

  it("give British English its singular and leave a translated language its own wording", async () => {
    setBundleLoaderForTesting(async (code): Promise<Record<string, string>> =>
      code === "de" ? { "%@ hidden projects": "%@ ausgeblendete Projekte" } : {},
    );
    try {
      expect((await wordsFor("en-GB")).sideHiddenProjects(1)).toBe("1 hidden project");
      expect((await wordsFor("de")).sideHiddenProjects(1)).toBe("1 ausgeblendete Projekte");
    } finally {
      setBundleLoaderForTesting(null);
    }
  });

  it("take the singular only for one, in English", () => {
    const cases: [string, unknown, boolean][] = [
      ["en", 1, true], ["en-GB", "1", true], ["en", 0, false], ["en", 21, false], ["en", 1.5, false],
      ["ko", 1, false], ["de", 1, false], ["en", "one", false],
    ];
    for (const [language, count, singular] of cases) expect(takesSingular(language, count), `${language} ${count}`).toBe(singular);
  });
});

describe("singular nouns of several counts", () => {
  it("turn only the word right after a count of one, numbered placeholders too", () => {
    const nouns: ([string, string] | null)[] = [["files", "file"], ["lines", "line"]];
    const cases: [string, unknown[], string, string][] = [
      ["%@ files, %@ lines", [1, 1], "en", "%@ file, %@ line"],
      ["%@ files, %@ lines", [2, 1], "en", "%@ files, %@ line"],
      ["%2$@ lines in %1$@ files", [1, 5], "en", "%2$@ lines in %1$@ file"],
      ["%@ filesystems, %@ lines", [1, 1], "en", "%@ filesystems, %@ line"],
      ["%@ files, %@ lines", [1, 1], "ko", "%@ files, %@ lines"],
    ];
    for (const [text, args, language, want] of cases) expect(singularNouns(text, nouns, args, language), text).toBe(want);
  });
});

describe("English articles", () => {
  it("put an before a vowel sound", () => {
    const cases: [string, string][] = [
      ["Antigravity", "an"], ["Claude", "a"], ["Codex", "a"], ["Grok", "a"], ["OpenAI", "an"], ["Ultra", "an"],
      ["unit", "a"], ["hour", "an"], ["Europe", "a"],
    ];
    for (const [word, article] of cases) expect(englishArticle(word), word).toBe(article);
    expect(wordsAtOnce("en").usageAddAccount("Antigravity")).toBe("Add an Antigravity account");
    expect(wordsAtOnce("en").usageAddAccount("Claude")).toBe("Add a Claude account");
    expect(wordsAtOnce("ko").usageAddAccount("Antigravity")).toBe("Antigravity 계정 추가");
  });
});
