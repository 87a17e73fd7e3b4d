#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/desk_fixture.h"
#include "support/temp_dir.h"

namespace bm::app::commands {
namespace {

using git::testing::git_ok;

class TuningCommandsTest : public DeskRepoTest {
 protected:
  std::string file(std::string_view name) { return bm::testing::read_text(hub / name); }
  bool has(std::string_view name) { return fs::exists(hub / name); }
  void mission(const fs::path& in_hub, int id, std::string_view status, std::string_view base = "main") {
    bm::testing::write_file(
        in_hub / "missions" / fmt::format("{}.json", id),
        fmt::format(R"({{"id":{},"title":"M{}","goal":"g","status":"{}","baseBranch":"{}"}})", id, id, status, base));
  }
};

TEST_F(TuningCommandsTest, BoostIsReadSetAndRefusedForABadKey) {
  mission(hub, 1, "running");
  EXPECT_EQ(ok("project_boost", where()), (Json{{"target", 4}, {"paused", 0}, {"open", 1}}));
  EXPECT_EQ(ok("set_project_boost", where({{"enabled", true}, {"target", 0}})),
            (Json{{"target", 1}, {"paused", 0}, {"open", 1}}));
  EXPECT_EQ(file("boost"), "1\n");
  EXPECT_EQ(ok("set_project_boost", where({{"enabled", true}})), (Json{{"target", 4}, {"paused", 0}, {"open", 1}}));
  EXPECT_EQ(ok("set_project_boost", where({{"enabled", false}, {"target", 7}})),
            (Json{{"target", 0}, {"paused", 0}, {"open", 1}}));
  EXPECT_EQ(file("boost"), "off\n");

  std::string negative = refused("set_project_boost", where({{"enabled", true}, {"target", -2}}));
  EXPECT_NE(negative.find("target"), std::string::npos) << negative;
  EXPECT_EQ(file("boost"), "off\n");
  for (const char* bad : {"", "a/b", ".hidden"}) {
    EXPECT_EQ(refused("project_boost", {{"project", bad}}), "There is no such project.") << bad;
    EXPECT_EQ(refused("set_project_boost", {{"project", bad}, {"enabled", true}}), "There is no such project.");
  }
  EXPECT_TRUE(hub_changes().empty()) << "boost commands announce nothing themselves";
}

TEST_F(TuningCommandsTest, AllBoostsArePausedAndResumedAcrossProjects) {
  git::testing::Repo other{"bm-other"};
  fs::path other_hub = hub::hub_folder_name(other.path(), system::data_dir(), "");
  ASSERT_TRUE(hub::create_hub_folder(other_hub, other.path()));
  std::string other_key = other_hub.filename().string();
  bm::testing::write_file(other_hub / "boost", "off\n");
  bm::testing::write_file(hub / "boost", "6\n");

  Json paused = ok("pause_all_projects_boost", {{"pause", true}});
  EXPECT_EQ(paused[key], (Json{{"target", 0}, {"paused", 6}, {"open", 0}})) << paused.dump();
  EXPECT_EQ(paused[other_key], (Json{{"target", 0}, {"paused", 0}, {"open", 0}})) << paused.dump();
  EXPECT_EQ(file("boost"), "off 6\n");
  EXPECT_EQ(bm::testing::read_text(other_hub / "boost"), "off\n");

  Json resumed = ok("pause_all_projects_boost", {{"pause", false}});
  EXPECT_EQ(resumed[key], (Json{{"target", 6}, {"paused", 0}, {"open", 0}}));
  EXPECT_EQ(file("boost"), "6\n");
  EXPECT_EQ(bm::testing::read_text(other_hub / "boost"), "off\n");
  std::error_code ec;
  fs::remove_all(other_hub, ec);
}

}  // namespace
}  // namespace bm::app::commands
