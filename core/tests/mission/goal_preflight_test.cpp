/*
 * Checks the text pieces put before an agent starts on a goal. One reads the goal's words for
 * facts that the user alone may hold (accounts, earlier decisions, a budget), looks each up in the
 * vault names, the memory entries and the document names, and asks for whatever is left. The other
 * finds lessons of past failures that fit the ticket and quotes them under a length cap. Either
 * piece is an empty string when there is nothing to say, so it can be joined to a prompt without a
 * test.
 */
#include "mission/goals/goal_preflight.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "../hub/record_test_support.h"
#include "mission_test_support.h"
#include "support/env.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A slot is its label, the list that filled it (none yet after reading) and a number: 0 for
// accounts, 1 for decision phrases and 2 for the budget in these cases.
struct ExtractCase {
  const char* goal;
  std::vector<PreflightSlot> slots;
};

TEST(PreflightSlots, AreReadFromTheGoalWords) {
  // Slots come out by kind, not by place in the text: "the budget we agreed on" gives the decision
  // first. A budget with its amount beside it ("under 500 euros") leaves nothing to ask. Six
  // services are named in the fourth goal, but no more than four slots come back.
  const std::vector<ExtractCase> cases = {
      {"Title\nDeploy the site with my GitHub login", {{"github account", std::nullopt, 0}}},
      {"Title\nUse the budget we agreed on.", {{"we agreed on", std::nullopt, 1}, {"budget", std::nullopt, 2}}},
      {"Title\nKeep the budget under 500 euros", {}},
      {"Title\nThe account for Slack, notion, JIRA, figma, aws and stripe: login first",
       {{"slack account", std::nullopt, 0},
        {"notion account", std::nullopt, 0},
        {"jira account", std::nullopt, 0},
        {"figma account", std::nullopt, 0}}},
      // A service without any credential word is no account slot; a service inside
      // another word is not the service.
      {"Title\nPost the release notes on github", {}},
      {"Title\nlogin with the awsome tool", {}},
      // Only the first decision phrase of the list counts, cut at five words.
      {"x\nAs we discussed, ask me about the exact wording of the banner!!",
       {{"ask me about the exact", std::nullopt, 1}}},
      {"목표\n예산은 내가 정한 대로", {{"내가 정한 대로", std::nullopt, 1}, {"예산", std::nullopt, 2}}},
  };
  for (const ExtractCase& c : cases) EXPECT_EQ(extract_preflight_slots(c.goal), c.slots) << c.goal;
}

TEST(PreflightSlots, AreFilledFromTheFirstListThatKnowsThem) {
  KnownInfo known;
  known.vault_names = {"GitHub-Deploy token"};
  known.memory_entries = {"Slack workspace: acme", "Budget is 3000 a month"};
  known.notes = {"Team agreed decisions"};
  // "github account" is found in "GitHub-Deploy token", so case and the word "account" do not
  // count. Vault, memory and notes are tried in that order, and a slot in none of them keeps an
  // empty source.
  std::vector<PreflightSlot> slots = {{"github account", std::nullopt, 0},
                                      {"slack account", std::nullopt, 0},
                                      {"notion account", std::nullopt, 0},
                                      {"we agreed on", std::nullopt, 1},
                                      {"budget", std::nullopt, 2},
                                      {"the ok", std::nullopt, 1}};
  fill_preflight_slots(slots, known);
  EXPECT_EQ(slots[0].source, "vault");
  EXPECT_EQ(slots[1].source, "memory");
  EXPECT_EQ(slots[2].source, std::nullopt);
  EXPECT_EQ(slots[3].source, "notes");  // key "agreed"
  EXPECT_EQ(slots[4].source, "memory");
  EXPECT_EQ(slots[5].source, std::nullopt);  // no word longer than three characters

  KnownInfo squeezed;
  // The underscore must not matter: "docker hub" is found in "docker_hub" once the separators are
  // left out on both sides.
  squeezed.vault_names = {"docker_hub robot"};
  std::vector<PreflightSlot> docker = {{"docker hub account", std::nullopt, 0}};
  fill_preflight_slots(docker, squeezed);
  EXPECT_EQ(docker[0].source, "vault");
}

class RequiredInfo : public testing::ProjectHubTest {};

TEST_F(RequiredInfo, AsksOnlyForWhatNoListHolds) {
  const std::string goal = "Ship it\nDeploy with my GitHub login and the Vercel account, within the budget";
  std::string piece = required_info_piece(hub.hub_folder, goal);
  EXPECT_EQ(piece,
            "This goal seems to need information only the user has: 'github account', 'vercel account', 'budget'. "
            "Look for it first with vault_list, MEMORY.md and doc_list. Ask only for what is still missing, all of "
            "it in one short question that starts with '[Required info]', once, and go on after the answer. "
            "Decide everything else by your own recommendation. ");
  // With nothing filled the brackets in the log line stay empty, and the three labels are listed
  // in the order of the question.
  EXPECT_EQ(log_count("3 slot(s) found, 0 filled (), 3 left for the user (github account, vercel account, budget)"),
            1u);

  // The vault of the data folder, the project's MEMORY.md and the hub's documents.
  write_bytes(data.path() / "vault-names.json", R"([{"name":"GitHub login"},{"other":1}])");
  repo.write("MEMORY.md", "# Notes\n- Vercel team: acme\n");
  // The word "budget" is in the file's name and not in its content, so the match rests on the
  // name.
  write_bytes(hub.hub_folder / "docs" / "Budget plan.md", "3000");
  EXPECT_EQ(required_info_piece(hub.hub_folder, goal), "");
  EXPECT_EQ(log_count("3 slot(s) found, 3 filled (github account by vault, vercel account by memory, budget by "
                      "notes), 0 left for the user ()"),
            1u);
}

TEST_F(RequiredInfo, SpeaksKoreanWhenTheInterfaceDoes) {
  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  // The slot keeps the goal's own word, 예산, so the question quotes it in the user's language.
  EXPECT_EQ(required_info_piece(hub.hub_folder, "t\n예산 안에서"),
            "이 목표에는 사용자만 아는 정보가 필요해 보입니다: '예산'. vault_list, MEMORY.md, doc_list로 먼저 찾아 "
            "채우세요. 그래도 비어 있는 것만 '[필수 정보]'로 시작하는 질문 하나에 모두 묶어 한 번만 짧게 묻고, 답을 "
            "받은 뒤 진행하세요. 그 밖의 결정은 묻지 말고 추천안으로 정하세요. ");
}

class FailureLessons : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"lessons"};
  // The resolution is pasted into the JSON as it is, so it must hold no quotes or backslashes.
  void write_memory(const std::string& resolution) {
    write_bytes(data / "autonomy" / "failure_memory.json",
                R"({"lessons":[{"id":"L1","ticketKey":"APP-3","tags":["oauth"],"affectedPaths":["src/auth/login.ts"],)"
                R"("symptomSignature":"token refresh loop","verifiedRootCause":"stale cache","failedApproaches":[],)"
                R"("resolution":")" + resolution + R"("}],"regressionTests":[]})");
  }
};

TEST_F(FailureLessons, ReachTheBriefCappedWithTheirCount) {
  // At this point the memory file does not exist yet, which gives an empty piece and no error.
  EXPECT_EQ(failure_lessons_piece(data.path(), "Fix login", "The oauth flow", {"web/src/auth/login.ts"}), "");
  write_memory("cleared it");
  EXPECT_EQ(failure_lessons_piece(data.path(), "Unrelated", "Paint the wall", {}), "");
  // Two things fit here: the tag "oauth" is in the text, and the lesson's path is the tail of the
  // touched one. The capped call below passes no paths, which shows that the tag alone is enough.
  std::string piece = failure_lessons_piece(data.path(), "Fix login", "The oauth flow", {"web/src/auth/login.ts"});
  EXPECT_EQ(piece,
            " ## Relevant Past Failures & Verified Resolutions\n- **APP-3** (root cause: stale cache): cleared it\n");
  // The piece begins with a blank that sets it off from the text before it; the logged length
  // leaves that blank out.
  EXPECT_EQ(log_count(fmt::format("failure memory injected 1 relevant lesson(s) into brief ({} chars)",
                                  piece.size() - 1)),
            1u);

  write_memory(std::string(1500, 'r'));
  std::string capped = failure_lessons_piece(data.path(), "Fix login", "oauth", {});
  ASSERT_TRUE(capped.ends_with("…"));
  // Sizes are in bytes: one leading blank, 1199 bytes of text and three for the ellipsis make
  // 1203. The log leaves out the blank and says 1202.
  EXPECT_EQ(capped.size(), 1 + 1199 + std::string("…").size());
  EXPECT_EQ(log_count("relevant lesson(s) into brief (1202 chars)"), 1u);
}

}  // namespace
}  // namespace bm::mission
