/*
 * Follows a passed check from the code it ran on to the record that lets it be skipped later. The
 * worktree's content and base give a fingerprint, the fingerprint and the command give a pass key,
 * and the key is kept as a signed line in a file all worktrees of the repository share. The tests
 * cover each stage in that order, and end with the step after a run that decides whether its pass
 * may be kept.
 */
#include "mission/checks/check_passes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "../git/git_fixture.h"
#include "check_test_support.h"
#include "mission/checks/check_pass_key.h"
#include "mission/checks/signed_markers.h"
#include "mission/worktrees/code_fingerprint.h"
#include "support/app_log.h"
#include "support/temp_dir.h"
#include "system/hash.h"
#include "test_names.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Keys with different fill bytes differ, so a line signed with one does not verify under the
// other.
mission::CheckPassKey key_of(unsigned char fill) {
  mission::CheckPassKey key{};
  key.fill(fill);
  return key;
}


class Fingerprint : public ::testing::Test {
 protected:
  Repo repo;
};

TEST_F(Fingerprint, ReadsWorkingFilesAndUntrackedOnesWithoutTouchingTheIndex) {
  repo.write(".gitignore", "build/\n");
  repo.commit_all("ignore");
  auto clean = fingerprint_mission_code(repo.path(), std::nullopt);
  ASSERT_TRUE(clean);
  // On a clean checkout the fingerprint's tree is the one HEAD already has; the cut at 40 drops
  // the newline git prints.
  EXPECT_EQ(fingerprint_tree(*clean), repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40));
  // The form is tree, base name and base commit, parted by spaces. Without a base both last fields
  // are empty, which leaves two trailing spaces.
  EXPECT_EQ(*clean, fingerprint_tree(*clean) + "  ");

  repo.write("build/out.o", "ignored\n");
  EXPECT_EQ(fingerprint_mission_code(repo.path(), std::nullopt), clean);

  std::string index_before = read_file(repo / ".git/index");
  // One tracked edit and one untracked file, since a check can read either.
  repo.write("README", "edited\n");
  repo.write("new.txt", "untracked\n");
  auto changed = fingerprint_mission_code(repo.path(), std::nullopt);
  ASSERT_TRUE(changed);
  EXPECT_NE(fingerprint_tree(*changed), fingerprint_tree(*clean));
  // The index must stay the same byte for byte, or taking a fingerprint would change what the user
  // has staged. The loop below makes sure no bm-check-index file is left behind either.
  EXPECT_EQ(read_file(repo / ".git/index"), index_before);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), " M README\n?? new.txt\n");
  for (const auto& entry : fs::directory_iterator(repo / ".git"))
    EXPECT_FALSE(entry.path().filename().string().starts_with("bm-check-index")) << entry.path();
}

TEST_F(Fingerprint, TheBaseChangesTheFingerprintAndPassKeysButNotTheTree) {
  std::string head = repo.head();
  auto plain = fingerprint_mission_code(repo.path(), std::nullopt);
  auto on_main = fingerprint_mission_code(repo.path(), "main");
  // A base that does not resolve still gives a fingerprint, with its name kept and the commit left
  // empty.
  auto on_nothing = fingerprint_mission_code(repo.path(), "no-such-branch");
  ASSERT_TRUE(plain && on_main && on_nothing);
  EXPECT_EQ(*on_main, fingerprint_tree(*plain) + " main " + head);
  EXPECT_EQ(*on_nothing, fingerprint_tree(*plain) + " no-such-branch ");
  EXPECT_EQ(fingerprint_tree(*on_main), fingerprint_tree(*plain));
  // The base is part of the pass key, so a pass earned on one base is not found again once that
  // base moves, even if the tree is the same.
  EXPECT_NE(pass_key_of(*on_main, "make test"), pass_key_of(*plain, "make test"));
  EXPECT_EQ(pass_key_of(*on_main, "  make test\n"), pass_key_of(*on_main, "make test"));
  EXPECT_NE(pass_key_of(*on_main, "make check"), pass_key_of(*on_main, "make test"));
  // The key is the hash of the fingerprint, a newline and the trimmed command.
  EXPECT_EQ(pass_key_of("t b c", "x"), system::sha256_hex("t b c\nx"));
}

TEST_F(Fingerprint, AFolderOutsideGitHasNone) {
  bm::testing::TempDir plain{"bm-plain"};
  EXPECT_FALSE(fingerprint_mission_code(plain.path(), std::nullopt));
  EXPECT_FALSE(worktree_state_digest(plain.path()));
  EXPECT_FALSE(check_passes_file(plain.path()));
}

TEST(FingerprintSubmodules, AMovedSubmoduleIsFingerprintedAnEditedOneIsNot) {
  git::testing::SuperWithSub setup;
  const auto& super = setup.super;
  // A submodule on another commit but with no edits can be described in full, because the outer
  // tree records its commit.
  super.git({"-C", "sub", "checkout", "-q", setup.older});
  EXPECT_TRUE(fingerprint_mission_code(super.path(), std::nullopt));

  bm::testing::LogSince log;
  // The outer tree holds only the submodule's commit, so this edit would not show in it. No
  // fingerprint is given, and the checks run again.
  super.write("sub/README", "edited inside\n");
  EXPECT_FALSE(fingerprint_mission_code(super.path(), std::nullopt));
  EXPECT_TRUE(log.has("code of " + super.path().string() +
                      " not fingerprinted: a submodule holds uncommitted work; its checks all run"));
}

TEST_F(Fingerprint, TheStateDigestIsHeadWhenCleanAndMovesWithAnyChange) {
  EXPECT_EQ(worktree_state_digest(repo.path()), repo.head());
  repo.write("u.txt", "one\n");
  auto untracked = worktree_state_digest(repo.path());
  ASSERT_TRUE(untracked);
  // With changes the result is a 64-digit hash instead of HEAD's 40 digits, so the two cannot be
  // mixed up.
  EXPECT_EQ(untracked->size(), 64u);
  EXPECT_EQ(worktree_state_digest(repo.path()), untracked);
  // Git's status lists the file as untracked both before and after this, so the digest has to take
  // in more than the list of changed paths.
  repo.write("u.txt", "two, longer\n");
  auto grown = worktree_state_digest(repo.path());
  EXPECT_NE(grown, untracked);
  repo.write("README", "changed\n");
  EXPECT_NE(worktree_state_digest(repo.path()), grown);
}

class CheckPasses : public ::testing::Test {
 protected:
  fs::path file() const { return repo / ".git/brindlemor/check-passes"; }
  Repo repo;
  mission::CheckPassKey key = key_of(3);
};

TEST_F(CheckPasses, AKeptPassIsFoundFromEveryWorktreeOfTheRepository) {
  std::string pass = std::string(64, 'a');
  // The file does not exist yet; that counts as no pass, not as an error.
  EXPECT_FALSE(has_check_pass(repo.path(), pass, key));
  keep_check_pass(repo.path(), pass, key);
  EXPECT_TRUE(has_check_pass(repo.path(), pass, key));
  EXPECT_FALSE(has_check_pass(repo.path(), std::string(64, 'b'), key));
  EXPECT_FALSE(has_check_pass(repo.path(), pass, key_of(4)));

  bm::testing::TempDir other{"bm-wt"};
  repo.git({"worktree", "add", "-q", (other / "wt").string(), "-b", "side"});
  // The second worktree has its own folder but leads to the same file, so a pass earned in one is
  // found in the other.
  EXPECT_EQ(check_passes_file(other / "wt"), file());
  EXPECT_TRUE(has_check_pass(other / "wt", pass, key));

  auto lines = lines_of(read_file(file()));
  ASSERT_EQ(lines.size(), 1u);
  // The signed text begins with the 64-digit pass key and a space, which makes the 65 characters
  // compared here.
  EXPECT_EQ(verify_signed_marker(key, mission::marker_context::check_passes, lines[0])->substr(0, 65), pass + " ");
  EXPECT_EQ(read_file(file()).back(), '\n');
}

TEST_F(CheckPasses, KeepingAgainReplacesTheLineAndFourHundredIsTheLimit) {
  // Keys 0 to 400 are one more than the limit, so key 0, the oldest, falls out and 1 to 400
  // remain.
  for (int i = 0; i < 401; ++i) keep_check_pass(repo.path(), fmt::format("{:064}", i), key);
  // Key 5 is already kept, so its old line goes and a new one is put at the end. The count stays
  // at 400 and key 1 is not pushed out.
  keep_check_pass(repo.path(), fmt::format("{:064}", 5), key);
  auto lines = lines_of(read_file(file()));
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_FALSE(has_check_pass(repo.path(), fmt::format("{:064}", 0), key));
  EXPECT_TRUE(has_check_pass(repo.path(), fmt::format("{:064}", 1), key));
  EXPECT_EQ(lines.back().substr(0, 64), fmt::format("{:064}", 5));
  std::size_t fives = 0;
  for (const auto& line : lines) fives += line.starts_with(fmt::format("{:064}", 5));
  EXPECT_EQ(fives, 1u);
}

TEST_F(CheckPasses, AForgedOrTamperedLineIsNotReusedAndGoesAtTheNextWrite) {
  std::string pass(64, 'c');
  keep_check_pass(repo.path(), pass, key);
  std::string line = lines_of(read_file(file()))[0];
  // The last character is swapped for a different one whatever it was, so the line is sure to
  // change.
  line.back() = line.back() == '0' ? '1' : '0';
  // This line is correctly signed, but with another key, while the next one has no signature at
  // all. With the altered line that makes the three counted in the log.
  std::string forged = mission::sign_marker(key_of(9), mission::marker_context::check_passes, std::string(64, 'd') + " 1");
  std::string unsigned_line = std::string(64, 'e') + " 1";
  write_file(file(), line + "\n" + forged + "\n" + unsigned_line + "\n");

  bm::testing::LogSince log;
  EXPECT_FALSE(has_check_pass(repo.path(), pass, key));
  EXPECT_FALSE(has_check_pass(repo.path(), std::string(64, 'd'), key));
  EXPECT_FALSE(has_check_pass(repo.path(), std::string(64, 'e'), key));
  EXPECT_TRUE(log.has("ignored 3 unsigned or wrongly signed line(s) in " + file().string()));

  // Writing a new pass rewrites the file with verified lines only, so all three bad ones
  // disappear.
  keep_check_pass(repo.path(), std::string(64, 'f'), key);
  auto lines = lines_of(read_file(file()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(std::string(64, 'f') + " "));
}

class PassAfterCheck : public CheckPasses {
 protected:
  // Takes the fingerprint at the moment of the call, as before a check starts. A test that wants
  // the code to change during the check must edit the files after this call.
  PassRunContext context() {
    PassRunContext run;
    run.worktree = repo.path();
    run.mission = 8;
    run.fingerprint = fingerprint_mission_code(repo.path(), std::nullopt);
    run.pass_keys = {pass_key_of(*run.fingerprint, "check one")};
    // Points at the fixture's flag, so a test can cancel after the context was made.
    run.cancel = &cancel;
    return run;
  }
  CheckOutcome passed() {
    CheckOutcome outcome;
    outcome.criterion = 2;
    outcome.passed = true;
    return outcome;
  }
  std::atomic<bool> cancel{false};
};

TEST_F(PassAfterCheck, APlainPassOnUnchangedCodeIsKeptUnderTheProcessKey) {
  auto run = context();
  auto outcome = keep_pass_after_check(run, 0, passed());
  EXPECT_EQ(outcome.pass_key, run.pass_keys[0]);
  auto process_key = mission::load_check_pass_key();
  ASSERT_TRUE(process_key);
  // The pass is signed with the key the process loads for itself, not with the fixture's own key.
  EXPECT_TRUE(has_check_pass(repo.path(), *run.pass_keys[0], *process_key));
}

TEST_F(PassAfterCheck, PassesThatCannotVouchForTheirCodeAreNotKept) {
  auto process_key = mission::load_check_pass_key();
  ASSERT_TRUE(process_key);
  {
    auto run = context();
    auto outcome = passed();
    // A check reports by this line in its output that it changed its own inputs, so its pass says
    // nothing certain about the code it started on.
    outcome.output = "ok\n[bm-inputs-changed]\n";
    bm::testing::LogSince log;
    EXPECT_FALSE(keep_pass_after_check(run, 0, outcome).pass_key);
    EXPECT_TRUE(log.has(
        fmt::format("8 check of criterion 2 changed the code it ran on ({}): its pass is not kept for that code",
                    run.pass_keys[0]->substr(0, 12))));
  }
  {
    auto run = context();
    // The file appears after the fingerprint was taken, so the code no longer matches it and the
    // pass key is dropped.
    repo.write("made-by-check.txt", "x\n");
    EXPECT_FALSE(keep_pass_after_check(run, 0, passed()).pass_key);
    // Removed again so that the blocks after it start from unchanged code and fail only for their
    // own reason.
    fs::remove(repo / "made-by-check.txt");
  }
  {
    auto run = context();
    cancel = true;
    EXPECT_FALSE(keep_pass_after_check(run, 0, passed()).pass_key);
    cancel = false;
  }
  {
    auto run = context();
    auto noted = passed();
    // A pass with a note and a failed check keep their key in the outcome, unlike the cases above,
    // yet neither is written to the file.
    noted.note = "Missed a time limit";
    EXPECT_EQ(keep_pass_after_check(run, 0, noted).pass_key, run.pass_keys[0]);
    auto failed = passed();
    failed.passed = false;
    EXPECT_EQ(keep_pass_after_check(run, 0, failed).pass_key, run.pass_keys[0]);
  }
  // None of the five outcomes wrote a line, so the file was never created.
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace bm::mission
