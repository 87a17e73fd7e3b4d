/*
 * Checks how commit and work tree references turn into a title, a list of paths and a diff while
 * the contents of secret files stay out. Each test that needs a repository builds a real one
 * through RefProject, changes files in it, and resolves the reference through the hub folder. The
 * tests look both at the text given to the bot and at the log, whose path counts include the
 * omitted files. Refusals cover malformed or unknown commits, a hub without a project folder, and
 * a folder that is not a repository.
 */
#include "bot/ref_git.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "ref_fixture.h"
#include "support/app_log.h"

namespace bm::bot {
namespace {
using test::RefProject;

// The secret name here is a folder: config/.env/readme.md is withheld because of its middle part,
// although readme.md alone is harmless. In turn src/key.rs shows that "key" in a name is not
// enough to withhold a file.
TEST(CommitRef, ShowsHeaderStatAndDiffButOnlyTheNamesOfSecretFiles) {
  RefProject project;
  project.init_git();
  project.commit({{"readme.md", "hello\n"}}, "start");
  std::string sha = project.commit(
      {{"config/.env/readme.md", "TOKEN=hunter2\n"}, {"src/key.rs", "fn key() {}\n"}}, "add key and env");
  testing::LogSince log;
  auto ref = resolve_commit_ref(project.hub(), sha);
  ASSERT_TRUE(ref.has_value()) << ref.error();
  // The label shortens the full sha to 12 digits, while the title uses the short form git itself
  // picks, followed by the author and the subject.
  EXPECT_EQ(ref->label, "commit commit:" + sha.substr(0, 12));
  EXPECT_EQ(ref->title, project.git_out({"rev-parse", "--short", sha}) + " Ada: add key and env");
  EXPECT_TRUE(ref->text.starts_with("Omitted the contents of secret files: config/.env/readme.md.\n")) << ref->text;
  EXPECT_NE(ref->text.find("src/key.rs"), std::string::npos);
  EXPECT_NE(ref->text.find("+fn key() {}"), std::string::npos);
  EXPECT_EQ(ref->text.find("hunter2"), std::string::npos);
  EXPECT_TRUE(log.has(fmt::format("ref commit:{} in shop-0a1b2c3d: 2 paths, 1 secret omitted", sha)));
}

// Once the one path is withheld there is nothing left to diff. Git takes an empty path list as
// "all paths", so this case must not end in a plain call without paths, which would bring the
// secret back.
TEST(CommitRef, ACommitOfOnlyASecretFileHasAnEmptyDiff) {
  RefProject project;
  project.init_git();
  std::string sha = project.commit({{".env", "KEY=secret-value\n"}}, "env");
  testing::LogSince log;
  // Seven digits is the shortest prefix the reference accepts.
  auto ref = resolve_commit_ref(project.hub(), sha.substr(0, 7));
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_TRUE(ref->text.starts_with("Omitted the contents of secret files: .env.\n"));
  EXPECT_TRUE(ref->text.ends_with("\n")) << ref->text;
  EXPECT_EQ(ref->text.find("secret-value"), std::string::npos);
  EXPECT_TRUE(log.has("1 paths, 1 secret omitted"));
}

TEST(CommitRef, RefusesWhatIsNotACommit) {
  RefProject project;
  project.init_git();
  project.commit({{"a.txt", "a\n"}}, "a");
  struct Case {
    const char* sha;
    const char* error;
    const char* log;
  };
  // The first two fail on form, by length and by a character that is not a hex digit. ABCDEF1 has
  // a valid form, upper case included, so it gets as far as git and fails there with a different
  // sentence.
  const Case cases[] = {
      {"abc12", "commit:abc12 is not a commit: write commit:<7 to 40 hex digits>.",
       "ref commit refused in shop-0a1b2c3d: not 7 to 40 hex digits (5 chars)"},
      {"xyz1234", "commit:xyz1234 is not a commit: write commit:<7 to 40 hex digits>.", "not 7 to 40 hex digits (7 chars)"},
      {"ABCDEF1", "There is no commit ABCDEF1 in the project.", "ref commit:ABCDEF1 not found in shop-0a1b2c3d"},
  };
  for (const auto& c : cases) {
    testing::LogSince log;
    auto ref = resolve_commit_ref(project.hub(), c.sha);
    ASSERT_FALSE(ref.has_value()) << c.sha;
    EXPECT_EQ(ref.error(), c.error);
    EXPECT_TRUE(log.has(c.log)) << c.sha;
  }
}

TEST(CommitRef, NeedsTheProjectFolder) {
  // An empty hub has no folder.json, so there is no project folder to look in.
  testing::TempDir hub;
  EXPECT_EQ(resolve_commit_ref(hub.path(), "abcdef1").error(), "This project has no folder, so commit: cannot be read.");
}

TEST(DiffRef, ACleanTreeSaysSo) {
  RefProject project;
  project.init_git();
  project.commit({{"a.txt", "a\n"}}, "a");
  auto ref = resolve_diff_ref(project.hub(), std::nullopt);
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_EQ(ref->label, "change git:diff");
  EXPECT_EQ(ref->title, "No uncommitted changes");
  EXPECT_EQ(ref->text, "The work tree is clean.");
}

TEST(DiffRef, ListsSecretFilesWithoutTheirContents) {
  RefProject project;
  project.init_git();
  project.commit({{"a.txt", "one\n"}, {"old.txt", "moved\n"}, {"keys/deploy.pem", "old key\n"}}, "start");
  // Makes four changes of different kinds: an edit, an edit of a tracked secret, a new untracked
  // secret, and a staged move. The title and the log therefore say 4, and the log counts 2 of them
  // as secret.
  testing::write_file(project.repo() / "a.txt", "two\n");
  testing::write_file(project.repo() / "keys/deploy.pem", "PRIVATE KEY MATERIAL\n");
  testing::write_file(project.repo() / ".env.local", "PASSWORD=swordfish\n");
  project.git({"mv", "old.txt", "new.txt"});
  testing::LogSince log;
  auto ref = resolve_diff_ref(project.hub(), std::nullopt);
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_EQ(ref->title, "4 changed files");
  EXPECT_TRUE(ref->text.starts_with("Omitted the contents of secret files: ")) << ref->text;
  EXPECT_NE(ref->text.find("keys/deploy.pem"), std::string::npos);
  EXPECT_NE(ref->text.find(".env.local"), std::string::npos);
  EXPECT_NE(ref->text.find("Changed paths: "), std::string::npos);
  EXPECT_NE(ref->text.find("+two"), std::string::npos);
  EXPECT_EQ(ref->text.find("PRIVATE KEY MATERIAL"), std::string::npos);
  EXPECT_EQ(ref->text.find("swordfish"), std::string::npos);
  // The move is listed once, under the path that follows its entry.
  auto listed = ref->text.substr(ref->text.find("Changed paths: "));
  // Keeps just the line of changed paths, because the diff further down may name either side of
  // the move.
  listed = listed.substr(0, listed.find('\n'));
  EXPECT_EQ(listed.find("new.txt"), std::string::npos) << listed;
  EXPECT_NE(listed.find("old.txt"), std::string::npos) << listed;
  EXPECT_TRUE(log.has("ref git:diff in shop-0a1b2c3d: 4 paths, 2 secret omitted"));
}

TEST(DiffRef, CutsTheDiffAt800Characters) {
  RefProject project;
  project.init_git();
  project.commit({{"big.txt", "x\n"}}, "start");
  std::string big;
  // The 300 lines hold about 3200 characters, well past the limit. The é takes two bytes, so a cut
  // counted in bytes would leave fewer than 800 characters.
  for (int i = 0; i < 300; ++i) big += fmt::format("line {} é\n", i);
  testing::write_file(project.repo() / "big.txt", big);
  auto ref = resolve_diff_ref(project.hub(), std::nullopt);
  ASSERT_TRUE(ref.has_value()) << ref.error();
  // Skips the line of changed paths, which ends in a full stop, so that the count covers the diff
  // alone. No secret file is changed here, so no other line comes before it.
  auto diff = ref->text.substr(ref->text.find(".\n") + 2);
  EXPECT_EQ(system::utf8_char_count(diff), 800u);
}

TEST(DiffRef, UsesTheWorkFolderAndRefusesAFolderThatIsNoRepository) {
  RefProject project;
  project.init_git();
  project.commit({{"a.txt", "a\n"}}, "a");
  testing::TempDir plain;
  testing::LogSince log;
  // The project folder is a repository, yet the call is refused: an existing work folder takes its
  // place and is not merely a second try.
  EXPECT_EQ(resolve_diff_ref(project.hub(), plain.path()).error(),
            "This project folder is not a git repository, so git:diff cannot be read.");
  EXPECT_TRUE(log.has("ref git:diff refused in shop-0a1b2c3d: not a git repository"));
  // A work folder that does not exist falls back to the project folder.
  EXPECT_TRUE(resolve_diff_ref(project.hub(), plain.path() / "gone").has_value());
  testing::TempDir hub;
  EXPECT_EQ(resolve_diff_ref(hub.path(), std::nullopt).error(), "This project has no folder, so git:diff cannot be read.");
}

}  // namespace
}  // namespace bm::bot
