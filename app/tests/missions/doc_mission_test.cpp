/*
 * Starts missions from a document in the hub and checks the goal text built from prompt and
 * document, the queueing on a full machine, and the refusals. Each test calls the same command and
 * then looks at the stored mission, the planned starts and the change notices.
 */
#include <gtest/gtest.h>

#include "mission_fixture.h"

namespace bm::app::commands {
namespace {

class DocMissionTest : public MissionCommandsTest {
 protected:
  // The base has to run first, because it prepares the hub this writes into.
  void SetUp() override {
    MissionCommandsTest::SetUp();
    fs::create_directories(hub / "docs");
    write_text(hub / "docs" / "Plan.md", "# Plan\n");
  }
};

TEST_F(DocMissionTest, StartsAMissionOnTheDocument) {
  // Name and prompt are trimmed and the extension is dropped: " Plan.md " becomes "Plan". A null
  // agent is accepted.
  auto answer =
      call("start_mission_from_doc", {{"project", key}, {"doc", " Plan.md "}, {"prompt", "  Review it "}, {"agent", nullptr}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->is_object());
  std::int64_t id = answer->at("id");
  EXPECT_EQ(answer->at("phase"), "working");
  EXPECT_EQ(stored_mission(id).goal,
            "Review it\n\nDocument: [[Plan]] (read it with `doc_read` name: \"Plan\", file: docs/Plan.md)");
  EXPECT_EQ(started().size(), 1u);
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "worktrees"})}));
}

TEST_F(DocMissionTest, QueuesWhenTheMachineIsFull) {
  host.pressure = system::MemoryPressure::critical;
  auto answer = call("start_mission_from_doc", {{"project", key}, {"doc", "Plan"}, {"prompt", "Review it"}, {"agent", "codex"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("queued"), true);
  EXPECT_EQ(*stored_mission(answer->at("id")).extra.find("engine"), "codex");
  EXPECT_TRUE(started().empty());
  // A queued mission has no folder yet, so the notice leaves out "worktrees".
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions"})}));
}

TEST_F(DocMissionTest, RefusalsNameWhatIsMissingAndChangeNothing) {
  auto before = hub_files();
  struct Case {
    std::string doc, prompt, error;
  } cases[] = {
      {" .md", "", "Choose a document."},
      {"Plan", "  ", "Enter a prompt."},
      {"Nope", "Review it", "There is no document named \"Nope\"."},
      {"../../secret", "Review it", "The document needs a valid name."},
  };
  for (const auto& c : cases) {
    auto answer = call("start_mission_from_doc", {{"project", key}, {"doc", c.doc}, {"prompt", c.prompt}});
    ASSERT_FALSE(answer) << c.doc;
    EXPECT_EQ(answer.error(), c.error);
  }
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  auto answer = call("start_mission_from_doc", {{"project", key}, {"doc", ""}, {"prompt", ""}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "문서를 선택해 주세요.");
  // No refusal may leave a trace in the hub.
  EXPECT_EQ(hub_files(), before);
  EXPECT_TRUE(started().empty());
}

}  // namespace
}  // namespace bm::app::commands
