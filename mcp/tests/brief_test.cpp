// The goal brief as a mission's hand-off runs it: the built companion against a real git
// repository, with and without a hub that names the earlier missions.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hub/issue_record.h"
#include "hub/issue_store.h"
#include "reliability/process.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;
using testing::run_zor;

const std::string kUsage =
    "usage: brindlemor-zor brief [--rev <commit>] <repo> <hub folder|-> <own ticket|-> <goal file>\n";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A project with a few commits on different subjects, a hub whose issue 3 carries
// mission 7 and whose issue 4 carries mission 8, and a goal about the parser.
class Brief : public ::testing::Test {
 protected:
  bm::testing::TempDir dir{"bm-brief"};
  fs::path repo = dir / "project";
  fs::path hub = dir / "hub";
  fs::path goal = dir / "goal.md";
  std::string parser_commit, older_parser_commit, first_commit;

  void SetUp() override {
    fs::create_directories(repo);
    git({"init", "-q", "-b", "main"});
    git({"config", "user.email", "dev@example.com"});
    git({"config", "user.name", "Dev"});
    first_commit = commit("README.md", "readme\n", "docs: project readme");
    older_parser_commit = commit("src/config/parser.cpp", "int parse();\n", "[BM-3] feat: config parser");
    commit("ui/theme.css", "body{}\n", "style: darker theme colours");
    parser_commit = commit("src/config/parser_errors.cpp", "int error();\n", "[BM-4] fix: parser error lines");
    commit("ui/button.css", "button{}\n", "style: rounder buttons");

    bm::testing::write_file(hub / "ticket-prefix", "BM\n");
    for (auto [mission, title] : {std::pair{7, "Config parser"}, std::pair{8, "Parser error lines"}}) {
      bm::testing::write_file(hub / "missions" / (std::to_string(mission) + ".json"),
                              fmt::format(R"({{"id":{},"title":"{}","goal":"{}","status":"merged"}})", mission,
                                          title, title));
    }
    for (auto [issue_title, mission] : {std::pair{"one", 0}, std::pair{"two", 0}, std::pair{"Config parser", 7},
                                        std::pair{"Parser errors", 8}}) {
      auto created = hub::create_issue(hub, issue_title, "", "dev");
      ASSERT_TRUE(created) << created.error();
      if (mission == 0) continue;
      auto linked = *created;
      linked.mission = mission;
      ASSERT_TRUE(hub::write_issue(hub, linked));
    }
    bm::testing::write_file(goal, "Make the config parser report error lines with their column.\n");
  }

  std::string git(std::vector<std::string> args) {
    reliability::ChildCommand command;
    command.program = "git";
    command.args = std::move(args);
    command.cwd = repo;
    auto outcome = reliability::wait_with_timeout(command, std::chrono::seconds(60), false);
    EXPECT_TRUE(outcome && outcome->code == 0) << (outcome ? outcome->stderr_bytes : outcome.error());
    return outcome ? outcome->stdout_bytes : std::string();
  }
  std::string commit(const std::string& file, const std::string& text, const std::string& subject) {
    bm::testing::write_file(repo / file, text);
    git({"add", "-A"});
    git({"commit", "-q", "-m", subject});
    auto hash = git({"rev-parse", "--short", "HEAD"});
    return hash.substr(0, hash.find('\n'));
  }
};

TEST_F(Brief, ArgumentsThatDoNotFitPrintTheUsageLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {repo.string(), "-", "-"},
      {"--rev", "HEAD", repo.string(), "-", "-"},
      {repo.string(), "-", "-", goal.string(), "extra"},
      {"--rev", "HEAD", repo.string(), "-", "-", goal.string(), "extra"},
      {"--revision", "HEAD", repo.string(), "-", "-", goal.string()},
  };
  for (const auto& args : cases) {
    std::vector<std::string> call = {"brief"};
    call.insert(call.end(), args.begin(), args.end());
    auto ran = run_zor(call);
    EXPECT_EQ(ran.status, 2) << args.size();
    EXPECT_EQ(ran.out, "") << args.size();
    EXPECT_EQ(ran.err, kUsage) << args.size();
  }
}

TEST_F(Brief, AnUnreadableGoalFileIsNamedOnStandardError) {
  for (const fs::path& missing : {dir / "no-such-goal.md", dir.path()}) {
    auto ran = run_zor({"brief", repo.string(), "-", "-", missing.string()});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "cannot read " + missing.string() + "\n");
  }
}

TEST_F(Brief, NamesTheCommitsClosestToTheGoalAndTheirEarlierMissions) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;  // the brief's lines before the timing line
  } cases[] = {
      // No hub, no own ticket, from HEAD: both parser commits, the one sharing more words first.
      {{repo.string(), "-", "-", goal.string()},
       {parser_commit + " [BM-4] fix: parser error lines | files: src/config/parser_errors.cpp",
        older_parser_commit + " [BM-3] feat: config parser | files: src/config/parser.cpp"}},
      // With the hub each commit names the mission its ticket key links.
      {{repo.string(), hub.string(), "-", goal.string()},
       {parser_commit +
            " [BM-4] fix: parser error lines | files: src/config/parser_errors.cpp | earlier mission BM-4 #8 "
            "\"Parser error lines\" (merged)",
        older_parser_commit +
            " [BM-3] feat: config parser | files: src/config/parser.cpp | earlier mission BM-3 #7 \"Config parser\" "
            "(merged)"}},
      // The own ticket's commits are not an earlier mission.
      {{repo.string(), hub.string(), "BM-4", goal.string()},
       {parser_commit + " [BM-4] fix: parser error lines | files: src/config/parser_errors.cpp",
        older_parser_commit +
            " [BM-3] feat: config parser | files: src/config/parser.cpp | earlier mission BM-3 #7 \"Config parser\" "
            "(merged)"}},
      // From an older revision the later parser commit is not history yet.
      {{"--rev", older_parser_commit, repo.string(), "-", "-", goal.string()},
       {older_parser_commit + " [BM-3] feat: config parser | files: src/config/parser.cpp"}},
      {{"--rev", "HEAD~4", repo.string(), "-", "-", goal.string()}, {}},
      // A hub folder that is not one still gives the brief, without missions.
      {{repo.string(), (dir / "no-hub").string(), "-", goal.string()},
       {parser_commit + " [BM-4] fix: parser error lines | files: src/config/parser_errors.cpp",
        older_parser_commit + " [BM-3] feat: config parser | files: src/config/parser.cpp"}},
      // A revision that is not one, or one that reads like an option, gives an empty brief.
      {{"--rev", "no-such-branch", repo.string(), "-", "-", goal.string()}, {}},
      {{"--rev", "--all", repo.string(), "-", "-", goal.string()}, {}},
      // A folder that is no repository gives an empty brief too.
      {{dir.path().string(), "-", "-", goal.string()}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> call = {"brief"};
    call.insert(call.end(), c.args.begin(), c.args.end());
    auto ran = run_zor(call);
    SCOPED_TRACE(c.args.front() + " " + c.args[c.args.size() - 3] + " " + c.args[c.args.size() - 2]);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    auto lines = lines_of(ran.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("ms ")) << lines.back();
    auto ms = lines.back().substr(3);
    EXPECT_FALSE(ms.empty());
    EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << ms;
    lines.pop_back();
    EXPECT_EQ(lines, c.want);
  }
}

TEST_F(Brief, AGoalThatSharesNoWordWithTheHistoryGivesOnlyTheTimingLine) {
  bm::testing::write_file(goal, "Translate the onboarding emails into Korean.\n");
  auto ran = run_zor({"brief", repo.string(), hub.string(), "-", goal.string()});
  EXPECT_EQ(ran.status, 0);
  auto lines = lines_of(ran.out);
  ASSERT_EQ(lines.size(), 1u) << ran.out;
  EXPECT_TRUE(lines[0].starts_with("ms "));
}

TEST_F(Brief, KeepsToEightLinesAndListsAtMostFourFilesEach) {
  for (int i = 0; i < 6; ++i) bm::testing::write_file(repo / "src/lexer" / fmt::format("part{}.cpp", i), "x\n");
  commit("src/lexer/part6.cpp", "x\n", "feat: lexer tokens");
  for (int i = 0; i < 10; ++i) commit(fmt::format("notes/n{}.txt", i), "n\n", fmt::format("docs: lexer note {}", i));
  bm::testing::write_file(goal, "Speed up the lexer.\n");
  auto ran = run_zor({"brief", repo.string(), "-", "-", goal.string()});
  EXPECT_EQ(ran.status, 0);
  auto lines = lines_of(ran.out);
  ASSERT_EQ(lines.size(), 9u) << ran.out;
  EXPECT_TRUE(lines.back().starts_with("ms "));
  // The commit whose files are the lexer's too comes first though it is the oldest.
  EXPECT_TRUE(lines[0].ends_with(" feat: lexer tokens | files: src/lexer/part0.cpp, src/lexer/part1.cpp, "
                                 "src/lexer/part2.cpp, src/lexer/part3.cpp, +3 more"))
      << lines[0];
  // Then the notes, newest first.
  EXPECT_TRUE(lines[1].ends_with(" docs: lexer note 9 | files: notes/n9.txt")) << lines[1];
  EXPECT_TRUE(lines[7].ends_with(" docs: lexer note 3 | files: notes/n3.txt")) << lines[7];
}

}  // namespace
}  // namespace bm::mcp
