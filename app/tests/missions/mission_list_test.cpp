#include "bodies/mission_list.h"

#include <gtest/gtest.h>

#include "../commands/hub_fixture.h"
#include "mission/wait_reason.h"

namespace bm::app::commands {
namespace {

class MissionListTest : public HubCommandsTest {
 protected:
  void put(const mission::Mission& m) {
    fs::create_directories(hub / "missions");
    write_text(hub / "missions" / fmt::format("{}.json", m.id), mission::encode_mission(m));
  }
  static mission::Mission plain(std::int64_t id, std::string status = "planning") {
    mission::Mission m;
    m.id = id;
    m.title = fmt::format("Mission {}", id);
    m.goal = "  the goal  ";
    m.status = std::move(status);
    return m;
  }
  static mission::Mission lined(std::int64_t id, double at) {
    mission::Mission m = plain(id, "running");
    m.finished = true;
    m.branch = fmt::format("b{}", id);
    m.base_branch = "work";
    m.lined = at;
    return m;
  }
};

TEST_F(MissionListTest, ViewsCarryPlacesPhasesAndWaitDetailNewestFirst) {
  put(lined(1, 900));
  put(lined(2, 100));
  mission::Mission queued = plain(3);
  queued.queued = true;
  mission::set_memory_wait(queued, "place", mission::WaitDetail(mission::WaitQueueAhead{2, 1}));
  queued.extra.set("effort", " default ");
  queued.extra.set("displayTitle", "Shown title");
  put(queued);
  mission::Mission paused = plain(4, "running");
  paused.paused = true;
  paused.extra.set("effort", " high ");
  put(paused);

  Json list = bodies::mission_list(hub);
  ASSERT_EQ(list.size(), 4u);
  std::vector<std::int64_t> ids;
  for (const auto& v : list) ids.push_back(v.at("id"));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 3, 2, 1}));
  EXPECT_EQ(list[3].at("place"), 2);
  EXPECT_EQ(list[2].at("place"), 1);
  EXPECT_EQ(list[3].at("phase"), "waiting");
  EXPECT_EQ(list[1].at("place"), nullptr);
  EXPECT_EQ(list[1].at("title"), "Shown title");
  EXPECT_EQ(list[1].at("goal"), "the goal");
  EXPECT_FALSE(list[1].contains("effort"));
  EXPECT_EQ(list[1].at("waitDetail"), (Json{{"kind", "queueAhead"}, {"ahead", 2}, {"room", 1}}));
  EXPECT_EQ(list[1].at("queued"), true);
  EXPECT_EQ(list[0].at("phase"), "paused");
  EXPECT_EQ(list[0].at("effort"), "high");
  EXPECT_FALSE(list[0].contains("waitDetail"));
}

TEST_F(MissionListTest, KeepsTheNewestFiftyMergedMissions) {
  for (std::int64_t id = 1; id <= 60; ++id) put(plain(id, "merged"));
  put(plain(61));
  Json list = bodies::mission_list(hub);
  ASSERT_EQ(list.size(), 51u);
  EXPECT_EQ(list[0].at("id"), 61);
  EXPECT_EQ(list[50].at("id"), 11);
  EXPECT_NE(log_text().find("list: 51 of 61 missions sent, 10 older merged ones left out"), std::string::npos);
}

TEST_F(MissionListTest, AnEmptyHubListsNothing) { EXPECT_EQ(bodies::mission_list(hub), Json::array()); }

}  // namespace
}  // namespace bm::app::commands
