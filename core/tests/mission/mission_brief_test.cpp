#include "mission/mission_brief.h"

#include <gtest/gtest.h>

#include "../hub/record_test_support.h"
#include "mission_test_support.h"
#include "support/env.h"

namespace bm::mission {
namespace {

using bm::testing::log_count;

TEST(BriefTerms, WordsPartsAndLetterPairs) {
  EXPECT_EQ(brief_terms("Fix the login-form crash in auth_view.md"),
            (std::vector<std::string>{"login", "form", "login-form", "crash", "auth", "view", "auth_view.md"}));
  EXPECT_EQ(brief_terms("로그인 창"), (std::vector<std::string>{"로그", "그인"}));
  EXPECT_EQ(brief_terms("the and 12 345 ab .hidden- /x"), (std::vector<std::string>{"hidden"}));
  EXPECT_EQ(brief_terms("Merge tests mission"), std::vector<std::string>{});
}

class MissionBrief : public testing::ProjectHubTest {
 protected:
  void commit(const std::string& file, const std::string& subject) {
    repo.write(file, subject);
    repo.commit_all(subject);
  }
};

TEST_F(MissionBrief, RanksTheFilesOfTheClosestEarlierTickets) {
  commit("src/login.cc", "[APP-1] Login form validation");
  commit("src/login.h", "[APP-1] Login form errors");
  commit("src/cart.cc", "[APP-2] Shopping cart totals");
  commit("src/cart.h", "[APP-3] Cart discount codes");
  commit("src/other.cc", "No ticket: login form tweak");
  commit("src/mine.cc", "[APP-9] Login form of my own ticket");
  commit("src/wip.cc", "[wip] login form");
  std::vector<std::string> files =
      related_files(repo.path(), "HEAD", "Login form shows no errors", std::string("APP-9"), {}, 8);
  EXPECT_EQ(files, (std::vector<std::string>{"src/login.cc", "src/login.h"}));

  // Tracked files named in the goal count by name.
  EXPECT_EQ(related_files(repo.path(), "HEAD", "see README", std::nullopt, {}, 8),
            (std::vector<std::string>{"README"}));
  EXPECT_TRUE(related_files(repo.path(), "HEAD", "the and fix", std::nullopt, {}, 8).empty());

  std::string brief = mission_brief(repo.path(), hub, "Title\nLogin form errors", std::nullopt);
  EXPECT_EQ(brief,
            "Files the earlier work closest to this goal changed; start reading here before searching the "
            "repository: src/login.cc, src/login.h, src/mine.cc. ");
  EXPECT_EQ(log_count("mission: 3 related file(s) in "), 1u);
  EXPECT_EQ(mission_brief(repo.path(), hub, "Nothing alike", std::string("APP-1")), "");
}

}  // namespace
}  // namespace bm::mission
