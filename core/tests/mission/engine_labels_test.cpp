/*
 * Checks the small lookups that launching and grading lean on: engine names and agent labels, the
 * approval and grading settings, the commit of a worktree, and the state shown for a requested
 * mission. The tests share no fixture; those that need files write them into their own temporary
 * folder. Bad or absent input is expected to give an empty or default answer and no error.
 */
#include "agent/engine_labels.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "../git/git_fixture.h"
#include "../hub/record_test_support.h"
#include "mission/checks/grade_setting.h"
#include "mission/launch/approval.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::testing::ScopedEnv;
using bm::testing::write_bytes;

// The first word of a label has to match a display name exactly. That name is not always the
// engine name with a capital: dadi is shown as Voru and tav as TAV, so the mapping needs a table.
TEST(EngineLabels, MapBothWaysCaseSensitively) {
  struct {
    const char* label;
    std::optional<std::string> engine;
  } cases[] = {
      {"Codex 1A2B", "codex"}, {"codex 1A2B", std::nullopt}, {"Claude", "claude"},
      {"Voru 0001", "dadi"},   {"TAV FFFF", "tav"},          {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::engine_from_label(c.label), c.engine) << c.label;
  EXPECT_EQ(agent::engine_label("antigravity"), "Antigravity");
  EXPECT_EQ(agent::engine_label("Codex"), std::nullopt);
  // The four hex digits are not known beforehand, so only the shape is compared. An unknown engine
  // name gets a Claude label.
  std::regex shape("(Grok|Claude) [0-9A-F]{4}");
  std::string grok = agent::new_agent_label("grok");
  EXPECT_TRUE(std::regex_match(grok, shape)) << grok;
  EXPECT_TRUE(grok.starts_with("Grok "));
  EXPECT_TRUE(agent::new_agent_label("nobody").starts_with("Claude "));
  EXPECT_EQ(agent::engine_from_label(agent::new_agent_label("codex")), "codex");
}

// An exact value in the variable comes first, then the trimmed content of the approval file, then
// "ask".
TEST(ApprovalMode, TheVariableWinsOnlyWhenExact) {
  bm::testing::TempDir data("approval");
  // Clears the variable for the whole test, so a value set on the machine cannot decide the
  // result.
  ScopedEnv clear("BRINDLEMOR_APPROVAL", nullptr);
  EXPECT_EQ(approval_mode(data.path()), "ask");
  EXPECT_FALSE(grade_missions_on(data.path()));
  write_bytes(data.path() / "approval", "all\n");
  EXPECT_EQ(approval_mode(data.path()), "all");
  EXPECT_TRUE(grade_missions_on(data.path()));  // no grade-missions file needed
  {
    // Spaces are forgiven in the file but not here: " tools" is ignored and the file's "all"
    // stands.
    ScopedEnv padded("BRINDLEMOR_APPROVAL", " tools");
    EXPECT_EQ(approval_mode(data.path()), "all");
  }
  {
    ScopedEnv exact("BRINDLEMOR_APPROVAL", "tools");
    EXPECT_EQ(approval_mode(data.path()), "tools");
    // Outside the "all" mode, grading needs a grade-missions file that says "on" once trimmed;
    // "yes" does not count.
    EXPECT_FALSE(grade_missions_on(data.path()));
    write_bytes(data.path() / "grade-missions", "  on \n");
    EXPECT_TRUE(grade_missions_on(data.path()));
    write_bytes(data.path() / "grade-missions", "yes");
    EXPECT_FALSE(grade_missions_on(data.path()));
  }
  // The variable is clear again after the block, so this unknown word is really read from the file
  // and falls back to "ask".
  write_bytes(data.path() / "approval", "everything");
  EXPECT_EQ(approval_mode(data.path()), "ask");
}

// A mission without a directory, a folder that does not exist and a folder without a repository
// all give no commit.
TEST(WorktreeHead, TheCommitOfAnExistingWorktreeOnly) {
  bm::git::testing::Repo repo("head");
  hub::Mission m;
  EXPECT_FALSE(agent::worktree_head(m));
  m.directory = repo.path().string();
  EXPECT_EQ(agent::worktree_head(m), repo.head());
  m.directory = (repo.path() / "missing").string();
  EXPECT_FALSE(agent::worktree_head(m));
  bm::testing::TempDir plain("no-repo");
  m.directory = plain.path().string();
  EXPECT_FALSE(agent::worktree_head(m));
}

TEST(SessionEngines, NamesAndMetaRecords) {
  EXPECT_TRUE(agent::is_session_engine("Codex"));
  EXPECT_TRUE(agent::is_session_engine("antigravity"));
  EXPECT_FALSE(agent::is_session_engine("dadi"));
  EXPECT_FALSE(agent::is_session_engine("tav"));
  EXPECT_EQ(agent::meta_engine(Json{{"engine", "Grok"}, {"kind", "shell"}}), "Grok");
  // An engine that is not a string is passed over in favour of the kind, which comes back in lower
  // case, while a usable engine is returned as written.
  EXPECT_EQ(agent::meta_engine(Json{{"engine", 3}, {"kind", "Claude"}}), "claude");
  EXPECT_EQ(agent::meta_engine(Json::array()), "");
  EXPECT_EQ(agent::meta_engine(Json::object()), "");
}

TEST(RequestedMissionStates, EachEntryWithAMissionNumberIsListed) {
  bm::testing::TempDir root("requested");
  fs::path hub = root.path() / "hub" / "app-00000001";
  fs::path missions = hub / "missions";
  write_bytes(missions / "1.json", R"({"id":1,"title":"One","status":"merged","stuck":true})");
  write_bytes(missions / "2.json", R"({"id":2,"title":"Two","displayTitle":"  ","status":"running","startError":"x"})");
  write_bytes(missions / "3.json",
              R"({"id":3,"title":"Three","displayTitle":"Shown","status":"running","blocked":"b"})");
  write_bytes(missions / "4.json", R"({"id":4,"status":"running","blocked":null,"startError":null})");
  write_bytes(missions / "5.json", R"([1,2])");
  Json entries =
      Json::parse(R"([{"mission":1,"asked":"merge it"},{"mission":2},{"mission":3},{"mission":4},{"mission":5},)"
                  R"({"mission":6,"asked":"gone?"},{"mission":"7"},{"mission":1.5},"x"])");
  // Merged wins over the stuck flag in mission 1, and a start error makes mission 2 stuck. The
  // blank display title of 2 gives way to its title. Null fields in 4 count as absent, so it is
  // working. File 5 holds no object but exists, so it is working too, while 6 has no file and is
  // gone. Entries whose mission is not a whole number are left out.
  auto rows = agent::requested_mission_states(hub, entries);
  std::vector<agent::RequestedMissionState> expected = {
      {"One", "merged", 1, "merge it"}, {"Two", "stuck", 2, ""}, {"Shown", "blocked", 3, ""},
      {"", "working", 4, ""},           {"", "working", 5, ""},  {"", "gone", 6, "gone?"},
  };
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace bm::mission
