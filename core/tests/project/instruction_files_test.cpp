/*
 * Covers the default AGENTS.md, CLAUDE.md and MEMORY.md: writing the missing ones in a chosen
 * language, telling an engine which to read, and parsing the rules out of MEMORY.md. The parts
 * depend on each other, since the parser recognises the template's first line by its "100" and the
 * choice of CLAUDE.md text depends on what AGENTS.md already says. Real folders and repositories
 * are used, and environment variables select the notice language and the work branch.
 */
#include "project/instruction_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "git/git_fixture.h"
#include "project/memory_md.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/language.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::log_text;
using git::testing::read_file;
using git::testing::Repo;
using git::testing::write_file;

bool logged(const std::string& line) { return log_text().find(line) != std::string::npos; }

// Used whole as the English CLAUDE.md, and from "Record" onward as the tail of the English
// bridging text, so a change in wording has to suit both uses.
const char* kEnglishClaude =
    "This file is edited directly by the user. AI must not modify this file.\n\n# User Memory\n"
    "Record implicit user preferences and requirements that are not explicitly stated in MEMORY.md, and refer to it "
    "while developing.\n\n# Project Description\n<!-- Describe the purpose and core features of this project. -->\n\n"
    "# Coding Rules\n<!-- List the rules and conventions agents should follow in this project. -->\n";

TEST(InstructionFiles, KoreanFolderGetsTheThreeKoreanTexts) {
  testing::TempDir dir;
  // The locale is reduced to its language: ko_KR.UTF-8 becomes ko, which is also what the log line
  // shows.
  auto created = write_instruction_files(dir.path(), "ko_KR.UTF-8");
  EXPECT_EQ(created, (std::vector<std::string>{"AGENTS.md", "CLAUDE.md", "MEMORY.md"}));
  EXPECT_EQ(read_file(dir / "AGENTS.md"), "CLAUDE.md에 있는 내용을 따른다. AI는 이 파일을 수정할 수 없다.\n");
  EXPECT_EQ(read_file(dir / "MEMORY.md"),
            "1. 이 파일은 100줄을 넘어갈 수 없게 가변적으로 유지한다. AI는 이 첫번째 규칙은 수정할 수 없다.\n");
  EXPECT_EQ(read_file(dir / "CLAUDE.md"),
            "이 파일은 유저가 직접 수정한다. AI는 이 파일을 수정할 수 없다.\n\n# 유저 메모리\n"
            "유저가 명시하지 않았지만 암묵적으로 요구하는 사항은 MEMORY.md에 작성하고 참고하여 개발한다.\n\n"
            "# 프로젝트 설명\n<!-- 이 프로젝트의 목적과 핵심 기능을 적어 주세요. -->\n\n# 코딩 규칙\n"
            "<!-- 이 프로젝트에서 에이전트가 따라야 할 규칙을 적어 주세요. -->\n");
  EXPECT_TRUE(logged("created project instruction files (AGENTS.md, CLAUDE.md, MEMORY.md) in " + dir.path().string() +
                     " (lang=ko, bridged_agents=false)"));
}

TEST(InstructionFiles, UnknownLanguageWritesEnglishAndExistingFilesStay) {
  testing::TempDir dir;
  // A file that already exists keeps its content and is left out of the returned names. Once all
  // three are present, a further call creates nothing and returns an empty list.
  write_file(dir / "MEMORY.md", "1. mine\n");
  auto created = write_instruction_files(dir.path(), "eo");
  EXPECT_EQ(created, (std::vector<std::string>{"AGENTS.md", "CLAUDE.md"}));
  EXPECT_EQ(read_file(dir / "AGENTS.md"), "Follow the instructions in CLAUDE.md. AI must not modify this file.\n");
  EXPECT_EQ(read_file(dir / "CLAUDE.md"), kEnglishClaude);
  EXPECT_EQ(read_file(dir / "MEMORY.md"), "1. mine\n");
  EXPECT_TRUE(write_instruction_files(dir.path(), "en").empty());
}

TEST(InstructionFiles, ProjectsOwnAgentsRulesGetABridgingClaudeFile) {
  struct Case {
    const char* agents;
    bool bridged;
  };
  // AGENTS.md counts as the project's own rules only if it has text that does not mention
  // CLAUDE.md. The second case mentions it in other letter case and the third is blank, so both
  // get the ordinary CLAUDE.md. In all three cases AGENTS.md itself stays as it was.
  for (const auto& c : {Case{"Use tabs. Run make check.\n", true}, Case{"See Claude.MD for the rules.\n", false},
                        Case{"  \n", false}}) {
    testing::TempDir dir;
    write_file(dir / "AGENTS.md", c.agents);
    auto created = write_instruction_files(dir.path(), "en");
    EXPECT_EQ(created, (std::vector<std::string>{"CLAUDE.md", "MEMORY.md"})) << c.agents;
    EXPECT_EQ(read_file(dir / "AGENTS.md"), c.agents);
    std::string claude = read_file(dir / "CLAUDE.md");
    if (c.bridged) {
      // The bridge differs from the ordinary text only in its first paragraph, which sends the
      // reader to AGENTS.md; the heading and everything from "Record" on are the same.
      EXPECT_EQ(claude, "Follow the instructions in AGENTS.md. AI must not modify this file.\n\n# User Memory\n" +
                            std::string(kEnglishClaude).substr(std::string(kEnglishClaude).find("Record")));
    } else {
      EXPECT_EQ(claude, kEnglishClaude) << c.agents;
    }
    EXPECT_TRUE(logged(std::string("bridged_agents=") + (c.bridged ? "true" : "false")));
  }
  EXPECT_TRUE(claude_md_bridge_text("ko").starts_with(
      "AGENTS.md에 있는 내용을 따른다. AI는 이 파일을 수정할 수 없다.\n\n# 유저 메모리\n"));
}

TEST(InstructionFiles, EveryLanguageKeepsWhatTheReadersRelyOn) {
  for (const auto& language : system::SUPPORTED_LANGUAGES) {
    InstructionTexts texts = instruction_texts(language.code);
    std::string_view memory = texts.memory_md;
    EXPECT_NE(texts.agents_md.find("CLAUDE.md"), std::string_view::npos) << language.code;
    EXPECT_NE(texts.claude_md.find("\n# "), std::string_view::npos) << language.code;
    // The parser drops a first line only if it contains "100". A translation without that number
    // would turn the file's own rule into a user preference, and the check below for no parsed
    // rules would fail.
    EXPECT_NE(memory.substr(0, memory.find('\n')).find("100"), std::string_view::npos) << language.code;
    for (std::string_view text : {texts.agents_md, texts.claude_md, texts.memory_md})
      EXPECT_TRUE(text.ends_with('\n')) << language.code;
    EXPECT_TRUE(parse_memory_rules(memory).empty()) << language.code;
    std::string bridge = claude_md_bridge_text(language.code);
    // The bridge is itself the content of CLAUDE.md, so its first line must lead to AGENTS.md, and
    // naming CLAUDE.md anywhere would send the reader back to the same file.
    EXPECT_NE(bridge.substr(0, bridge.find('\n')).find("AGENTS.md"), std::string::npos) << language.code;
    EXPECT_EQ(bridge.find("CLAUDE.md"), std::string::npos) << language.code;
  }
  // Region and encoding are ignored, whether the separator is an underscore or a hyphen.
  EXPECT_TRUE(instruction_texts("ja_JP.UTF-8").agents_md.starts_with("CLAUDE.md の指示"));
  EXPECT_EQ(instruction_texts("fr-CA").agents_md, instruction_texts("fr").agents_md);
  EXPECT_EQ(instruction_texts("en-GB").claude_md, kEnglishClaude);
}

TEST(InstructionFiles, NoticeNamesWhatTheEngineShouldRead) {
  struct Case {
    std::vector<const char*> files;
    const char* engine;
    std::string notice;
  };
  const std::string missing = "This project is missing some default instruction files; read ";
  // The notice lists the files that are present, not the absent ones. It stays empty when the
  // engine's own file is there: AGENTS.md alone is enough for codex and CLAUDE.md alone for
  // claude, while each is told about the other's file. The leading blank and capital in "
  // Claude-code" do not change which engine is meant.
  const Case cases[] = {
      {{"AGENTS.md", "CLAUDE.md", "MEMORY.md"}, "codex", ""},
      {{"AGENTS.md"}, " Claude-code", missing + "AGENTS.md before starting work. "},
      {{"CLAUDE.md", "MEMORY.md"}, "codex", missing + "CLAUDE.md, MEMORY.md before starting work. "},
      {{"CLAUDE.md"}, "claude", ""},
      {{"AGENTS.md"}, "codex", ""},
      {{"MEMORY.md"}, "codex", missing + "MEMORY.md before starting work. "},
      {{},
       "codex",
       "This project does not have AGENTS.md, CLAUDE.md, or MEMORY.md yet; follow Brindlemor's global rules and "
       "create MEMORY.md (with its immutable 100-line rule 1) and commit it if durable preferences arise. "},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const char* file : c.files) write_file(dir / file, "x\n");
    EXPECT_EQ(instruction_files_notice(dir.path(), c.engine), c.notice) << c.engine << " " << c.files.size();
  }
  testing::TempDir dir;
  fs::create_directory(dir / "AGENTS.md");  // a folder of that name is no file
  EXPECT_TRUE(instruction_files_notice(dir.path(), "codex").starts_with("This project does not have"));
  // The notice takes its language from this variable rather than from a parameter, so it is set
  // only after the English expectations.
  testing::ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  write_file(dir / "CLAUDE.md", "x\n");
  EXPECT_EQ(instruction_files_notice(dir.path(), "codex"),
            "이 프로젝트에는 기본 지침 파일 일부가 없습니다. 작업을 시작하기 전에 CLAUDE.md를 읽으세요. ");
}

TEST(MemoryRules, MarkersHeadingsAndTheFilesOwnRuleAreLeftOut) {
  EXPECT_TRUE(parse_memory_rules("1. Keep this file dynamic and under 100 lines. AI must not modify this first rule.\n")
                  .empty());
  // The first line goes because of its "100", and the heading and the blank line are skipped. The
  // markers "- ", "12. " and "• " are stripped, but a marker needs a blank after it, so "*bold*
  // stays" and "-dash without blank" survive whole.
  EXPECT_EQ(parse_memory_rules("1. Keep this under 100 lines.\n# Tone\n- Short answers\n\n12. Reply in Korean\n"
                               "• No emoji\n*bold* stays\n-dash without blank\n"),
            (std::vector<std::string>{"Short answers", "Reply in Korean", "No emoji", "*bold* stays",
                                      "-dash without blank"}));
  // A first line without "100" is a rule like any other.
  EXPECT_EQ(parse_memory_rules("- first\n"), std::vector<std::string>{"first"});
  std::string long_file;
  for (int n = 1; n <= 150; ++n) long_file += "- rule " + std::to_string(n) + " of 100\n";
  auto rules = parse_memory_rules(long_file);
  ASSERT_EQ(rules.size(), 99u);
  EXPECT_EQ(rules.front(), "rule 2 of 100");
  EXPECT_EQ(rules.back(), "rule 100 of 100");
}

TEST(MemoryRules, WorkBranchCopyWinsOverTheFolders) {
  // Names the work branch that is looked up. The steps below follow the order of preference from
  // the weakest source to the strongest: the folder, then the branch's commit, then a worktree
  // with that branch checked out.
  testing::ScopedEnv branch{"BRINDLEMOR_WORK_BRANCH", "lane"};
  Repo repo("memo");
  repo.write("MEMORY.md", "1. under 100 lines\n- folder rule\n");
  EXPECT_EQ(read_memory_rules(repo.path()), std::vector<std::string>{"folder rule"});
  EXPECT_EQ(read_work_branch_file(repo.path(), "MEMORY.md"), std::nullopt);  // no work branch yet

  repo.commit_all("memory");
  // The branch is made after the commit, so it holds "folder rule". The edit that follows stays
  // uncommitted in the folder and must not show.
  repo.git({"branch", "lane"});
  repo.write("MEMORY.md", "1. under 100 lines\n- edited in the folder\n");
  EXPECT_EQ(read_memory_rules(repo.path()), std::vector<std::string>{"folder rule"});  // from the branch

  testing::TempDir elsewhere;
  repo.git({"worktree", "add", (elsewhere / "lane").string(), "lane"});
  // This edit is not committed either, yet it wins, because a checked-out work branch is read from
  // its worktree's files and not from its last commit.
  write_file(elsewhere / "lane" / "MEMORY.md", "1. under 100 lines\n- worktree rule\n");
  EXPECT_EQ(read_memory_rules(repo.path()), std::vector<std::string>{"worktree rule"});
  EXPECT_EQ(read_work_branch_file(repo.path(), "missing.md"), std::nullopt);
}

}  // namespace
}  // namespace bm::project
