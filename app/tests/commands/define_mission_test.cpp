// The missions page's criteria command through the command table, against a real
// project repository and its hub.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../missions/mission_fixture.h"

namespace bm::app::commands {
namespace {

// Adds two ways to change a mission: through the command under test, and straight into the hub to
// set up states that the command itself does not produce.
class DefineMissionTest : public MissionCommandsTest {
 protected:
  // Takes the criteria as raw Json so that tests can also send malformed shapes. The regular form
  // is a list of pairs, each a text and a check, where the check may be null.
  shell::CommandResult define(std::int64_t id, Json criteria) {
    return call("define_mission", {{"project", key}, {"id", id}, {"criteria", std::move(criteria)}});
  }
  void save(hub::Mission m) {
    // Writes past the command, so it adds nothing to the change events the tests count.
    auto saved = hub::save_mission(hub, std::move(m));
    ASSERT_TRUE(saved) << saved.error();
  }
};

TEST_F(DefineMissionTest, CriteriaAreRecordedAndThePlannedMissionMovesIntoWork) {
  hub::Mission m = make_mission("Add a login page");
  ASSERT_EQ(m.status, "planning");

  // No criteria: the list is answered and the mission stays planned.
  auto answer = define(m.id, Json::array());
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_NE(find_view(*answer, m.id), nullptr);
  EXPECT_TRUE(stored_mission(m.id).criteria.empty());
  EXPECT_EQ(stored_mission(m.id).status, "planning");
  // The event is sent even though an empty list altered nothing in the stored mission.
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions"})}));

  // A check of spaces counts as none; the first criterion starts the work.
  answer = define(m.id, Json::array({Json::array({"  The page loads  ", "   "}),
                                     Json::array({"Tests pass", " true "})}));
  ASSERT_TRUE(answer) << answer.error();
  // Read back from the hub, so the checks cover what was saved and not just what was answered.
  hub::Mission recorded = stored_mission(m.id);
  EXPECT_EQ(recorded.status, "running");
  ASSERT_EQ(recorded.criteria.size(), 2u);
  // Ids are numbered from 1 in the order of the list, and the text is stored without its outer
  // spaces.
  EXPECT_EQ(recorded.criteria[0].id, 1);
  EXPECT_EQ(recorded.criteria[0].text, "The page loads");
  EXPECT_EQ(recorded.criteria[0].check, std::nullopt);
  EXPECT_EQ(recorded.criteria[1].id, 2);
  EXPECT_EQ(recorded.criteria[1].check, "true");
  // The view carries the number of criteria, not the criteria themselves.
  EXPECT_EQ(find_view(*answer, m.id)->at("criteria"), 2);
  EXPECT_NE(log_text().find(fmt::format("{} criteria recorded (2)", m.id)), std::string::npos);

  // A new text for the same command keeps its measured run time.
  recorded.criteria[1].seconds = 42;
  // The run time is put in directly, as if the check had been run and measured.
  save(recorded);
  // The new list replaces the old one, so two criteria become one. The surviving command moves
  // from second place to first and gets another text, yet keeps its 42 seconds: the time is
  // matched by command, not by position or wording.
  answer = define(m.id, Json::array({Json::array({"Every test passes", "true"})}));
  ASSERT_TRUE(answer) << answer.error();
  recorded = stored_mission(m.id);
  ASSERT_EQ(recorded.criteria.size(), 1u);
  EXPECT_EQ(recorded.criteria[0].text, "Every test passes");
  EXPECT_EQ(recorded.criteria[0].seconds, 42);
  // The events add up over the test: three accepted calls, one event each, and none from the
  // direct save.
  EXPECT_EQ(changed_areas().size(), 3u);
}

TEST_F(DefineMissionTest, RefusalsChangeNothingAndSendNoEvent) {
  hub::Mission m = make_mission("Add a login page");
  hub::Mission merged = make_mission("Fix the footer");
  merged.status = "merged";
  save(merged);
  // Taken after both missions are stored, so any later difference comes from a refused call.
  auto before = hub_files();

  const std::string arg_error = "invalid args `criteria` for command `define_mission`: ";
  // Each row breaks one rule. The merged row has well-formed criteria, with a null check, so only
  // the mission's status can refuse it; the missing row uses an empty list, which is accepted for
  // a mission that exists.
  struct Case {
    std::string what;
    std::int64_t id;
    Json criteria;
    std::string error;
  } cases[] = {
      {"text of spaces", m.id, Json::array({Json::array({"   ", "true"})}), "A criterion needs words."},
      {"one element", m.id, Json::array({Json::array({"Loads"})}),
       arg_error + "invalid length 1, expected a tuple of size 2"},
      {"three elements", m.id, Json::array({Json::array({"Loads", nullptr, "x"})}),
       arg_error + "invalid length 3, expected a tuple of size 2"},
      {"check a number", m.id, Json::array({Json::array({"Loads", 5})}),
       arg_error + "invalid type: integer `5`, expected a string"},
      {"text null", m.id, Json::array({Json::array({nullptr, "true"})}),
       arg_error + "invalid type: null, expected a string"},
      {"not a list", m.id, Json("Loads"), arg_error + "invalid type: string \"Loads\", expected a sequence"},
      {"merged", merged.id, Json::array({Json::array({"Loads", nullptr})}),
       fmt::format("Mission {} is merged.", merged.id)},
      {"missing", 999, Json::array(), "There is no mission 999."},
  };
  for (const auto& c : cases) {
    auto answer = define(c.id, c.criteria);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
  }
  // The project key looks like a path out of the projects folder and must be answered as an
  // unknown project.
  auto unknown = call("define_mission", {{"project", "../elsewhere"}, {"id", m.id}, {"criteria", Json::array()}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "There is no such project.");
  // Compares the hub's files as a whole after all the refusals, so a partial write by any one of
  // them would show.
  EXPECT_EQ(hub_files(), before);
  EXPECT_TRUE(changed_areas().empty());
}

}  // namespace
}  // namespace bm::app::commands
