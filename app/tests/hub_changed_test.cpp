/*
 * Checks how a change in a project's hub becomes a rising epoch and a "hub-changed" event, and how
 * a project id leads to its folder. The fixture points the program at a temporary data folder. The
 * epoch tests read a project's change token before and after a call, so they compare values
 * relative to each other and never expect a fixed number. The notification test listens on a bus
 * through a sink, and the lookup tests build small hubs on disk.
 */
#include "hub_changed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "hub_watch/watch_support.h"
#include "project/shared_reads.h"
#include "shell/events.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::app {
namespace {
namespace fs = std::filesystem;

// The order of the members matters: the folder must exist before its path goes into the
// environment. The language is pinned because the tests compare refusal texts word for word.
struct HubChangedTest : ::testing::Test {
  bm::testing::TempDir data{"bm-hubchanged"};
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  bm::testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};

  std::uint64_t generation_of(std::string_view project) {
    return project::change_token(project::sidebar_path_key(data / "hub" / std::string(project)));
  }

  // Without a folder the hub directory exists but holds no folder.json, which is a different case
  // from a project that has no hub at all.
  void make_hub(const std::string& name, const std::optional<std::string>& folder) {
    fs::create_directories(data / "hub" / name);
    if (folder) std::ofstream(data / "hub" / name / "folder.json") << Json{{"path", *folder}}.dump();
  }
};

TEST_F(HubChangedTest, OnlySidebarAreasOfAProjectIssueAnEpoch) {
  // An empty area list counts as a sidebar change, one matching area among others is enough, and
  // the match is case-sensitive: "Issues" issues nothing.
  struct {
    std::vector<std::string> areas;
    bool issues_epoch;
  } cases[] = {
      {{"alerts"}, false}, {{"issues"}, true},  {{}, true}, {{"alerts", "worktrees"}, true},
      {{"agents"}, false}, {{"Issues"}, false},
  };
  for (const auto& c : cases) {
    std::uint64_t before = generation_of("p-1");
    std::uint64_t epoch = changed_hub_areas(data.path(), "p-1", c.areas);
    SCOPED_TRACE(::testing::PrintToString(c.areas));
    if (c.issues_epoch) {
      EXPECT_GT(epoch, before);
      // The returned epoch must also be the token now stored, so that a reader of either sees the
      // same generation.
      EXPECT_EQ(generation_of("p-1"), epoch);
    } else {
      EXPECT_EQ(epoch, 0u);
      EXPECT_EQ(generation_of("p-1"), before);
    }
  }
}

TEST_F(HubChangedTest, AChangeOfNoProjectMarksEveryHubButCarriesNoEpoch) {
  std::uint64_t before = generation_of("p-2");
  // Returning 0 does not mean that nothing was marked: "settings" still advances the token of p-2,
  // whereas "mail" leaves it alone.
  EXPECT_EQ(changed_hub_areas(data.path(), "", {"settings"}), 0u);
  EXPECT_GT(generation_of("p-2"), before);
  before = generation_of("p-2");
  EXPECT_EQ(changed_hub_areas(data.path(), "", {"mail"}), 0u);
  EXPECT_EQ(generation_of("p-2"), before);
}

TEST_F(HubChangedTest, NotificationCarriesTheKeysInOrderAndARisingEpoch) {
  shell::EventBus bus;
  testing::EventSink sink;
  sink.attach(bus);
  notify_hub_changed(bus, "p-3", {"missions", "issues"});
  notify_hub_changed(bus, "p-3", {"issues"});
  notify_hub_changed(bus, "", {"crm"});
  auto sent = sink.payloads("hub-changed");
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::string> keys;
  // Iteration shows the stored key order. A Json type that sorted its keys would give areas, at,
  // epoch, project.
  for (auto it = sent[0].begin(); it != sent[0].end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("project", "areas", "epoch", "at"));
  EXPECT_EQ(sent[0]["project"], "p-3");
  EXPECT_EQ(sent[0]["areas"], Json::array({"missions", "issues"}));
  EXPECT_GT(sent[1]["epoch"].get<std::uint64_t>(), sent[0]["epoch"].get<std::uint64_t>());
  EXPECT_EQ(sent[2]["epoch"], 0);
  EXPECT_EQ(sent[2]["project"], "");
  EXPECT_TRUE(sent[2]["at"].is_number_integer());
  // Equality is allowed because the events can fall within the same clock tick.
  EXPECT_LE(sent[0]["at"].get<std::int64_t>(), sent[2]["at"].get<std::int64_t>());
}

TEST_F(HubChangedTest, ProjectFolderComesFromTheProjectsHub) {
  make_hub("app-0000000a", "/work/app");
  make_hub("bare-0000000b", std::nullopt);
  // The path comes from folder.json as written; the test never creates /work/app.
  EXPECT_EQ(find_project_folder("app-0000000a").value(), fs::path("/work/app"));
  EXPECT_EQ(find_project_folder("bare-0000000b").error(), "This project's folder could not be found.");
  EXPECT_EQ(find_project_folder("nothing-00000000").error(), "This project's folder could not be found.");
  EXPECT_EQ(hub_dir_of_project("app-0000000a").value(), data / "hub" / "app-0000000a");
  EXPECT_EQ(hub_dir_of_project("../up").error(), "There is no such project.");
}

TEST_F(HubChangedTest, KoreanInterfaceGetsTheKoreanRefusal) {
  // Overrides the fixture's "en" for this test, so the language is read after the fixture was set
  // up.
  bm::testing::ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  EXPECT_EQ(find_project_folder("nothing-00000000").error(), "이 프로젝트의 폴더를 찾지 못했습니다.");
}

}  // namespace
}  // namespace bm::app
