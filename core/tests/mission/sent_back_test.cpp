/*
 * Checks the two fingerprints used to tell whether anything changed, one of a checkout's content
 * and one of a mission's criteria, and the record that stores both when a mission is sent back.
 * The code fingerprint is a text whose first word stands for the content, with the base branch and
 * its commit at the end when a base is given. The sent-back record lives in the mission's extra
 * data under "sentBackState", and it is dropped when the mission's folder cannot be fingerprinted.
 */
#include "mission/merging/sent_back_record.h"

#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "mission/worktrees/code_fingerprint.h"
#include "mission_test_support.h"

namespace bm::mission {
namespace {

using namespace testing;

// A missing fingerprint gives an empty string, so two failures would compare equal. The test
// therefore asserts the first fingerprint exists before comparing trees with it.
std::string tree_of(const std::optional<std::string>& fingerprint) {
  return fingerprint ? fingerprint->substr(0, fingerprint->find(' ')) : "";
}

TEST(CodeFingerprint, FollowsTheWholeContentWithoutTouchingTheIndex) {
  Repo repo("fp");
  repo.write("a.txt", "a\n");
  // The raw bytes are compared, because fingerprinting has to take in the untracked a.txt without
  // staging it in the user's own index.
  std::string index_before = bm::git::testing::read_file(repo / ".git/index");
  auto clean = fingerprint_mission_code(repo.path(), std::nullopt);
  ASSERT_TRUE(clean);
  EXPECT_EQ(bm::git::testing::read_file(repo / ".git/index"), index_before);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? a.txt\n");

  // Same content, same tree; an edit gives another; ignored files do not count.
  EXPECT_EQ(tree_of(fingerprint_mission_code(repo.path(), std::nullopt)), tree_of(clean));
  // The ignore rule goes into the repository's private exclude file. A .gitignore in the checkout
  // would itself be new content and change the tree.
  repo.write(".git/info/exclude", "*.log\n");
  repo.write("noise.log", "x");
  EXPECT_EQ(tree_of(fingerprint_mission_code(repo.path(), std::nullopt)), tree_of(clean));
  repo.write("a.txt", "b\n");
  EXPECT_NE(tree_of(fingerprint_mission_code(repo.path(), std::nullopt)), tree_of(clean));

  auto with_base = fingerprint_mission_code(repo.path(), std::string("main"));
  ASSERT_TRUE(with_base);
  EXPECT_TRUE(with_base->ends_with(" main " + repo.head())) << *with_base;
  EXPECT_FALSE(fingerprint_mission_code(repo.path() / "missing", std::nullopt));
}

TEST(SentBack, RecordsTheStateOrRemovesAnOldOne) {
  Repo repo("sent");
  hub::Mission m = plain_mission(3, "running");
  m.directory = repo.path().string();
  // No criteria still give a fixed, non-empty fingerprint.
  EXPECT_EQ(criteria_fingerprint({}), "cbf29ce484222325");
  m.criteria = {criterion(1, "a"), criterion(-2, "b")};
  m.criteria[0].check = "true";
  record_sent_back(m, 4, "fix the tests");
  const Json* state = m.extra.find("sentBackState");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->at("head"), repo.head());
  EXPECT_EQ(state->at("criteria"), criteria_fingerprint(m.criteria));
  EXPECT_EQ(state->at("round"), 4);
  EXPECT_EQ(state->at("said"), "fix the tests");
  std::vector<std::string> keys;
  for (const auto& [key, value] : state->items()) keys.push_back(key);
  // This is not alphabetical order, so it pins the order in which the fields are written.
  EXPECT_EQ(keys, (std::vector<std::string>{"head", "tree", "criteria", "round", "said"}));

  // Criteria that differ in text, check or id fingerprint differently.
  auto other = m.criteria;
  other[1].text = "c";
  EXPECT_NE(criteria_fingerprint(other), criteria_fingerprint(m.criteria));

  // The mission still carries the record from round 4. With its folder gone there is no state to
  // record, and keeping the old entry would pass off round 4 as the latest.
  m.directory = (repo.path() / "gone").string();
  record_sent_back(m, 5, "again");
  EXPECT_FALSE(m.extra.contains("sentBackState"));
}

}  // namespace
}  // namespace bm::mission
