/*
 * Pins the exact text of the notice for work that clashes with its origin branch. Each test sets
 * BRINDLEMOR_LANGUAGE for its own scope, so the same call gives the Korean or the English wording.
 */
#include "system/merge_conflict_notice.h"

#include <gtest/gtest.h>

#include "support/env.h"

namespace bm::system {
namespace {

TEST(MergeConflictNotice, KoreanSettlesParticlesAfterTheNameAndTheNumber) {
  testing::ScopedEnv language("BRINDLEMOR_LANGUAGE", "ko");
  std::string said = merge_conflict_message("mission 42", "main", {"a.txt", "src/b.cpp"}, 42);
  EXPECT_TRUE(said.starts_with("mission 42가 origin/main과 a.txt, src/b.cpp에서 충돌합니다. ")) << said;
  EXPECT_TRUE(said.ends_with("id에는 42를 넣으세요.")) << said;
  EXPECT_NE(said.find("merge origin/main and resolve: a.txt, src/b.cpp — 이 폴더에서 git merge origin/main을 실행해"),
            std::string::npos)
      << said;
  // With no files the list's slot is filled with nothing, which leaves the bare blank before 에서.
  EXPECT_TRUE(merge_conflict_message("Login fix", "dev", {}, 7).starts_with("Login fix가 origin/dev과 에서")) ;
  // The particle depends on how the number is read: 42 ends in a vowel and takes 를, 3 ends in a
  // consonant and takes 을.
  EXPECT_TRUE(merge_conflict_message("Login fix", "dev", {}, 3).ends_with("id에는 3을 넣으세요."));
}

TEST(MergeConflictNotice, EnglishIsTheTemplateFilledIn) {
  testing::ScopedEnv language("BRINDLEMOR_LANGUAGE", "en");
  EXPECT_EQ(merge_conflict_message("Login fix", "main", {"a.txt", "b.txt"}, 7),
            "Login fix clashes with origin/main in a.txt, b.txt. Please merge origin/main and resolve: a.txt, b.txt — "
            "run git merge origin/main in this folder, commit, test and call mission_finish again with 7 as id.");
}

}  // namespace
}  // namespace bm::system
