/*
 * Pins the text rules for commit messages with tables of literal input and expected output. A
 * subject is sorted into a kind, split into type and description, given a key tag, or followed by
 * a co-author trailer. The inputs are plain strings and small structs, so no repository is set up
 * and each case stands alone.
 */
#include "git/commit_policy.h"

#include <gtest/gtest.h>
#include <optional>


namespace bm::git {
namespace {

// Some subjects hold words of two kinds, and these rows fix which one wins: "Fix slow test" is fix
// although it ends in "test". A bare "Merge" falls through to feat, so the chore rule needs more
// than that word.
TEST(CommitPolicy, KindsComeFromTheFirstMatchingRow) {
  struct {
    const char* subject;
    const char* kind;
  } cases[] = {
      {"Merge branch 'main'", "chore"}, {"Merge", "feat"},         {"Revert \"x\"", "revert"},
      {"Speed up the build", "perf"},   {"Fix slow test", "fix"},  {"버그 수정", "fix"},
      {"문서 정리", "docs"},            {"Update README", "docs"}, {"Clean up parser", "refactor"},
      {"Add login", "feat"},            {"ADD TESTS", "test"},
  };
  for (const auto& c : cases) EXPECT_EQ(commit_kind(c.subject), c.kind) << c.subject;
}

// The type keeps its scope and its "!" but is lowercased, and the description is trimmed at both
// ends. "fixes" is refused because a known type must match whole, and "feat(api" because its scope
// never closes.
TEST(CommitPolicy, ConventionalSubjectsParseOnlyKnownTypesWithValidTails) {
  using C = ConventionalSubject;
  struct {
    const char* subject;
    std::optional<C> want;
  } cases[] = {
      {"feat(api)!: x", C{"feat(api)!", "x"}},
      {"fix!: x", C{"fix!", "x"}},
      {"Docs:   spaced  ", C{"docs", "spaced"}},
      {"fixes: x", std::nullopt},
      {"feat(api: x", std::nullopt},
      {"wip: x", std::nullopt},
      {"no colon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_conventional_subject(c.subject), c.want) << c.subject;
}

TEST(CommitPolicy, LatinDescriptionsSkipMergesAndOtherScripts) {
  // The nullopt, the merge and the Korean title are passed over; the fourth entry then loses both
  // its tag and its type.
  EXPECT_EQ(first_latin_description({std::nullopt, "Merge branch main", "한국어 제목", "[K] fix: Typo in header",
                                     "later"}),
            "Typo in header");
  EXPECT_EQ(first_latin_description({"Café crème"}), "Café crème");
  // One Latin word after Greek text isn't enough, whereas the accented letters above do count as
  // Latin.
  EXPECT_EQ(first_latin_description({"Ελληνικά words"}), std::nullopt);
  EXPECT_EQ(first_latin_description({"1234"}), std::nullopt);
  EXPECT_EQ(subject_after_tag("\n\n  [K-1] Title  \nbody"), "Title");
  // U+2028 and U+2029 separate lines here just as "\n" does.
  EXPECT_EQ(commit_subject("\u2028\n  first\u2029second"), "first");
}

TEST(CommitPolicy, RemainingWorkMessageKeepsLatinParts) {
  RemainingWork m;
  m.title = "Add login";
  // The title doesn't become the description: with no commit, summary or earlier subject, a fixed
  // sentence stands in.
  EXPECT_EQ(remaining_work_message(m, std::nullopt, {}), "feat: keep the mission's remaining work");

  m.commit = "[OLD] fix(ui): something";
  m.summary = "Login form with checks.";
  m.criteria = {"Form validates", "로그인 된다"};
  // The key replaces the OLD tag, "fix(ui)" comes from m.commit and "Login page" from the third
  // subject. The Korean criterion is dropped, which leaves one bullet.
  EXPECT_EQ(remaining_work_message(m, "K-7", {std::nullopt, "Merge x", "feat: Login page"}),
            "[K-7] fix(ui): Login page\n\nLogin form with checks.\n\nCompletion criteria:\n- Form validates");
}

TEST(CommitPolicy, FirstLinesTakeTheSubjectForm) {
  struct {
    const char* message;
    std::optional<std::string> key;
    const char* want;
  } cases[] = {
      {"[K] anything", "K", "[K] anything"},
      {"[OLD-3] x", "K", "[K] feat: x"},
      {"Update docs", std::nullopt, "docs: Update docs"},
      {"fix(db): leak\n\nbody\n", "K", "[K] fix(db): leak\n\nbody\n"},
      {"fixup! earlier", "K", "fixup! earlier"},
      {"", "K", ""},
      {"[note] keep tag", std::nullopt, "feat: [note] keep tag"},
  };
  // A key replaces a different leading tag, but without a key the tag stays as ordinary text
  // behind the added type.
  for (const auto& c : cases) EXPECT_EQ(normalize_commit_message(c.message, c.key), c.want) << c.message;
}

TEST(CommitPolicy, CoAuthorTrailerGoesWhereTrailersBelong) {
  const std::string t = coauthor_trailer_line();
  struct {
    std::string message;
    bool flag;
    std::string want;
  } cases[] = {
      {"Subject", true, "Subject\n\n" + t},
      {"Subject", false, "Subject"},
      {"Subject\n\nBody.\n\nSigned-off-by: Someone <s@x>", true,
       "Subject\n\nBody.\n\nSigned-off-by: Someone <s@x>\n" + t},
      {"Subject\n\nBody text: not a trailer line", true, "Subject\n\nBody text: not a trailer line\n\n" + t},
      {"Subject\n\nBody.\n# comment\n# ------------------------ >8 ------------------------\ndiff", true,
       "Subject\n\nBody.\n\n" + t + "\n# comment\n# ------------------------ >8 ------------------------\ndiff"},
      {"Subject\n\n" + t, true, "Subject\n\n" + t},
      {"squash! Subject", true, "squash! Subject"},
      {"# only a comment", true, "# only a comment"},
      {"Subject\n", true, "Subject\n\n" + t + "\n"},
  };
  // The trailer joins an existing trailer block directly, and otherwise follows a blank line. It
  // must stand above the scissors line, because git cuts the message there.
  for (const auto& c : cases) EXPECT_EQ(add_coauthor_trailer(c.message, c.flag), c.want) << c.message;

  EXPECT_TRUE(has_own_coauthor("x\n\n  co-authored-by: BRINDLEMOR <a@b>"));
  EXPECT_FALSE(has_own_coauthor("x\n# ---- >8 ----\nCo-Authored-By: Brindlemor <a@b>"));
  EXPECT_FALSE(has_own_coauthor("x\n\nCo-Authored-By: Someone <s@x>"));
  EXPECT_TRUE(is_scissors_line("# ------------------------ >8 ------------------------\r"));
  EXPECT_FALSE(is_scissors_line("# >8 --"));
}

}  // namespace
}  // namespace bm::git
