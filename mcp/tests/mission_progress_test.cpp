// The progress note an agent leaves on its mission, and what a mission with no checks is
// told while grading is off, through the real companion's MCP server.
#include <gtest/gtest.h>

#include <string>

#include "hub_session.h"
#include "system/paths.h"

namespace bm::mcp {
namespace {
using namespace testing;

// Each test stores its missions with put_mission first, then calls start, then talks to the server
// through call and reads the result back with mission_json.
class MissionProgress : public testing::HubSession {
 protected:
  void SetUp() override { own_session(); }
  std::string log_text() const { return testing::read_file_text(system::data_dir() / "logs" / "brindlemor.log"); }
};

TEST_F(MissionProgress, IsListedAndKeepsOneTrimmedLineWithItsTime) {
  put_mission({{"id", 1}, {"status", "running"}, {"agent", "ada"}});
  // This merged mission has the same agent as mission 1, so the call without an id further down
  // has to choose the open mission of the two.
  put_mission({{"id", 2}, {"status", "merged"}, {"agent", "ada"}});
  start();
  Json tools = request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}})["result"]["tools"];
  auto listed = std::find_if(tools.begin(), tools.end(), [](const Json& t) { return t["name"] == "mission_progress"; });
  ASSERT_NE(listed, tools.end());
  EXPECT_EQ((*listed)["inputSchema"]["required"], Json::array({"note"}));

  Answer a = call("mission_progress", {{"id", 1}, {"note", "  reading   the\nlogin form  "}});
  ASSERT_FALSE(a.error) << a.text;
  EXPECT_TRUE(a.text.starts_with("noted on DEM-1 (mission 1) at ")) << a.text;
  EXPECT_TRUE(a.text.ends_with(": reading the login form")) << a.text;
  Json m = mission_json(1);
  // Only the ends are trimmed in the stored note. The run of spaces and the line break inside it
  // stay, while the reply above shows the same note folded to single spaces.
  EXPECT_EQ(m["progress"], "reading   the\nlogin form");
  EXPECT_TRUE(m["progressAt"].is_number());
  // The count is taken after trimming: 7 for "reading", 3 spaces, 3 for "the", 1 line break, 5 for
  // "login", 1 space and 4 for "form" make 24.
  EXPECT_NE(log_text().find("1 progress noted by ada (24 chars)"), std::string::npos) << log_text();

  // Without an id the session's own mission takes the note.
  Answer own = call("mission_progress", {{"note", "testing"}});
  ASSERT_FALSE(own.error) << own.text;
  EXPECT_EQ(mission_json(1)["progress"], "testing");
}

TEST_F(MissionProgress, RefusesWhatIsNoNote) {
  put_mission({{"id", 1}, {"status", "running"}, {"agent", "ada"}});
  put_mission({{"id", 2}, {"status", "merged"}, {"agent", "bo"}});
  start();
  // The limit counts characters, not bytes. This note is 1000 bytes but 500 characters, so it is
  // accepted on its own at the end of the test, and one more letter makes the refused 501.
  std::string accented(500 * 2, ' ');
  for (std::size_t i = 0; i < 500; ++i) accented.replace(i * 2, 2, "\xC3\xA9");  // é, two bytes
  struct Case {
    Json arguments;
    Answer answer;
  };
  // In order: a note that is not text, an unknown mission, a mission that is no longer open, a
  // note that is blank once trimmed, and one character too many.
  const Case cases[] = {
      {{{"id", 1}, {"note", 7}}, err("Missing argument \"note\".")},
      {{{"id", 9}, {"note", "x"}}, err("There is no mission 9.")},
      {{{"id", 2}, {"note", "x"}}, err("Mission 2 is merged. A progress note is kept only while it is open.")},
      {{{"id", 1}, {"note", " \n "}},
       err("The progress note is empty. mission_progress takes one line of what the mission is doing, at most 500 "
           "characters.")},
      {{{"id", 1}, {"note", accented + "e"}}, err("The progress note is 501 characters. mission_progress keeps at most 500.")},
  };
  for (const auto& c : cases) EXPECT_EQ(call("mission_progress", c.arguments), c.answer) << c.arguments.dump();
  // Checked before the accepted call below, since that one does store a note on mission 1.
  EXPECT_FALSE(mission_json(1).contains("progress"));
  ASSERT_FALSE(call("mission_progress", {{"id", 1}, {"note", accented}}).error);
  EXPECT_EQ(mission_json(1)["progress"], accented);
}

TEST_F(MissionProgress, WithoutAMissionOfItsOwnTheSessionIsAskedForAnId) {
  // No mission is stored before the start, so there is nothing a call without an id could fall
  // back on.
  start();
  EXPECT_EQ(call("mission_progress", {{"note", "x"}}),
            err("There is no open mission for this session. Pass id, the mission's number."));
}

// With grading off a check would be turned away, so criteria without one are not sent
// back for checks.
TEST_F(MissionProgress, CriteriaWithoutChecksAreNotSentBackForChecksWhileGradingIsOff) {
  put_mission({{"id", 1}, {"status", "planning"}});
  put_mission({{"id", 2}, {"status", "planning"}});
  start();
  // The switch is written after the server has started and flipped again between the two calls, so
  // the answers show that a change takes effect without a restart. Each call defines a mission of
  // its own, which keeps the first criteria out of the second answer.
  write_file(system::data_dir() / "grade-missions", "off\n");
  Answer off = call("mission_define", {{"id", 1}, {"criteria", {"The greeting says hello"}}});
  ASSERT_FALSE(off.error) << off.text;
  EXPECT_EQ(after_label(off), ". Do the work now without waiting for anyone. When every criterion is met, call mission_finish.");
  write_file(system::data_dir() / "grade-missions", "on\n");
  Answer on = call("mission_define", {{"id", 2}, {"criteria", {"The greeting says hello"}}});
  EXPECT_NE(on.text.find("call mission_define again with a check"), std::string::npos) << on.text;
}

}  // namespace
}  // namespace bm::mcp
