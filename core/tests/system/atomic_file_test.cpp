/*
 * Exercises the atomic writers and the temporary file and folder makers against a real file
 * system. The tests cover permissions, refusals with their exact messages and log lines, name
 * collisions, and the options for shared files. Two of them fork a child that writes in a loop and
 * kill it at a random moment, then check that readers find only whole contents. Temporary names
 * come from a generator that a test can replace, which is state shared by the process and is reset
 * after each test.
 */
#include "system/atomic_file.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "support.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The environment variable points the data folder, and with it the application log, into the
// temporary root. Members are destroyed in reverse order, so the variable is restored before the
// root goes away.
struct AtomicFixture : ::testing::Test {
  testing::TempDir root{"bm-atomic"};
  testing::ScopedEnv custom{"BRINDLEMOR_HOME", (root / "data").c_str()};
  fs::path dir = root / "state";

  // Drops any generator a test installed. Those lambdas capture the test's locals by reference and
  // must not be called once it has returned.
  void TearDown() override { set_temp_name_token_for_testing({}); }

  // Looks only at the given folder, not below it, for names with the writers' own temporary
  // prefix. An empty result means a write cleaned up after itself.
  std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with(".tmp-")) names.push_back(entry.path().filename());
    return names;
  }
};

TEST(TempNameToken, IsSixteenLowercaseHexCharacters) {
  std::string a = temp_name_token();
  EXPECT_THAT(a, MatchesRegex("[0-9a-f]{16}"));
  // Two calls must differ, since a repeated token would turn concurrent temporary files into
  // collisions.
  EXPECT_NE(a, temp_name_token());
}

TEST_F(AtomicFixture, WritesPrivateFileInPrivateFolder) {
  // Folder and file start out readable by others, so the 0700 and 0600 checked below can only come
  // from the write itself.
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  test::write_text(dir / "state.json", "old");
  ::chmod((dir / "state.json").c_str(), 0644);

  ASSERT_TRUE(write_file_atomic(dir / "state.json", "new content"));
  EXPECT_EQ(test::read_text(dir / "state.json"), "new content");
  EXPECT_EQ(test::mode_of(dir / "state.json"), 0600u);
  EXPECT_EQ(test::mode_of(dir), 0700u);
  EXPECT_TRUE(leftovers(dir).empty());
}

TEST_F(AtomicFixture, CreatesMissingFoldersWithTheLastOnePrivate) {
  fs::path target = dir / "a" / "b" / "file";
  // Empty content is still a write: it must leave a file of zero bytes, not skip the work.
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(test::mode_of(dir / "a" / "b"), 0700u);
  // The ancestors get ordinary permissions: only the file's own folder is made private.
  EXPECT_EQ(
      test::mode_of(dir / "a"), 0777u & ~[] {
        // The umask can only be read by setting it, so it is set to 0 and put straight back. With
        // a umask of 022 the expected mode is 0777 & ~022 = 0755.
        mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());
}

TEST_F(AtomicFixture, RefusesALinkOrAFolderAtTheTarget) {
  fs::create_directories(dir / "a-folder");
  test::write_text(dir / "real", "kept");
  // The link leads to a regular file, so a check that followed links would let it pass. The
  // refusal has to look at the name itself.
  fs::create_symlink(dir / "real", dir / "a-link");
  for (const char* name : {"a-link", "a-folder"}) {
    fs::path target = dir / name;
    auto result = write_file_atomic(target, "replacement");
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().kind, IoError::Kind::permission_denied);
    EXPECT_EQ(result.error().text(), target.string() + " is not a regular file");
    EXPECT_THAT(test::app_log(),
                HasSubstr(" files: refused " + target.string() + ": existing path is a symlink or directory\n"));
  }
  // After both refusals the link is still a link and its target still has the old text.
  EXPECT_TRUE(fs::is_symlink(dir / "a-link"));
  EXPECT_EQ(test::read_text(dir / "real"), "kept");
  EXPECT_TRUE(fs::is_directory(dir / "a-folder"));
  EXPECT_TRUE(leftovers(dir).empty());
}

TEST_F(AtomicFixture, BadTargetsGiveTheirOwnSentence) {
  // A bare name is refused instead of being taken as relative to the current folder.
  auto bare = write_file_atomic("settings.json", "x");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().kind, IoError::Kind::invalid_input);
  EXPECT_EQ(bare.error().text(), "settings.json has no parent folder");

  // The explicit length of 3 keeps the NUL inside the string; built from the literal alone it
  // would end after "a".
  auto nul = write_file_atomic(dir / std::string("a\0b", 3), "x");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "file name contained an unexpected NUL byte");

  // A file where the folder should be.
  fs::create_directories(root / "x");
  test::write_text(root / "x" / "plain", "kept");
  auto not_folder = write_file_atomic(root / "x" / "plain" / "file", "x");
  ASSERT_FALSE(not_folder);
  // The message names the parent that is in the way, not the file that was to be written.
  EXPECT_EQ(not_folder.error().text(), (root / "x" / "plain").string() + " is not a folder of its own");
  EXPECT_EQ(test::read_text(root / "x" / "plain"), "kept");
}

TEST_F(AtomicFixture, LinkedFolderIsRefusedAsParent) {
  fs::create_directories(root / "elsewhere");
  // The link leads to a usable folder, yet the write must not go through it. The last check looks
  // in the real folder to prove that nothing arrived there.
  fs::create_directory_symlink(root / "elsewhere", dir);
  auto result = write_file_atomic(dir / "file", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), dir.string() + " is not a folder of its own");
  EXPECT_THAT(test::app_log(), HasSubstr("files: refused " + dir.string() + ": symlink or not a directory\n"));
  EXPECT_FALSE(fs::exists(root / "elsewhere" / "file"));
}

TEST_F(AtomicFixture, FolderOfAnotherAccountIsRefused) {
  // Only root can give a folder away, so under an ordinary account the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another account";
  fs::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  ::chmod(dir.c_str(), 0755);
  auto write = write_file_atomic(dir / "file", "x");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().text(), dir.string() + " belongs to another account");
  auto temp = create_temp_dir(dir, "work");
  ASSERT_FALSE(temp);
  EXPECT_EQ(temp.error().text(), dir.string() + " belongs to another account");
  // The mode is still 0755 and not 0700, so the owner is checked before permissions are tightened.
  // Even root, who could change them, is refused.
  EXPECT_EQ(test::mode_of(dir), 0755u);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(AtomicFixture, NameCollisionsAreRetriedSixteenTimes) {
  fs::create_directories(dir);
  test::write_text(dir / "p-taken.s", "");
  fs::create_directory(dir / "d-taken");

  int calls = 0;
  // The first token collides with the names made above and the second is free, so the call counter
  // shows up in the result: call 2 gives "free2" and the file "p-free2.s".
  set_temp_name_token_for_testing([&] { return ++calls == 1 ? std::string("taken") : fmt::format("free{}", calls); });
  auto file = create_temp_file(dir, "p", ".s");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, dir / "p-free2.s");
  EXPECT_EQ(test::mode_of(file->path), 0600u);

  // Starting the count again makes the folder call meet the collision first as well.
  calls = 0;
  auto folder = create_temp_dir(dir, "d");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, dir / "d-free2");
  EXPECT_EQ(test::mode_of(*folder), 0700u);

  calls = 0;
  // Each attempt now gets the same taken name, so the loop can end only by reaching its limit.
  set_temp_name_token_for_testing([&] { return ++calls, std::string("taken"); });
  auto no_file = create_temp_file(dir, "p", ".s");
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().kind, IoError::Kind::already_exists);
  EXPECT_EQ(no_file.error().text(), "no free temporary name");
  // Checked before the folder call, which uses the same counter and would push it past 16.
  EXPECT_EQ(calls, 16);
  auto no_folder = create_temp_dir(dir, "d");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text(), "no free temporary folder name");
}

TEST_F(AtomicFixture, TempDirInTheSharedTempFolderLeavesThatFolderAlone) {
  // Stands in for a system temporary folder: open to everyone, with the sticky bit set.
  fs::path shared = root / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  auto made = create_temp_dir(shared, "bm-work");
  ASSERT_TRUE(made);
  EXPECT_EQ(test::mode_of(*made), 0700u);
  EXPECT_EQ(test::mode_of(shared), 01777u);
  // Writing straight into it, as its owner, leaves it open to everyone too.
  ASSERT_TRUE(write_file_atomic(shared / "note", "x"));
  // This is the exception to making the parent private. Narrowing such a folder to 0700 would lock
  // out everyone else who uses it, so only the new file gets a private mode.
  EXPECT_EQ(test::mode_of(shared), 01777u);
  EXPECT_EQ(test::mode_of(shared / "note"), 0600u);
}

// The version written as the file's whole content: a header and a body that only
// this version has, so any mixture or truncation shows.
std::string version_text(int n) {
  // Length and letter both depend on the version. Version 8 has 200000 + 1 * 1000 bytes of 'i', so
  // a tail from another version rarely fits. The size also makes a write long enough to be
  // interrupted.
  std::string body(200'000 + n % 7 * 1000, static_cast<char>('a' + n % 26));
  return fmt::format("version {} size {}\n", n, body.size()) + body;
}

// Takes the number from the header and rebuilds the text it should have. The size is parsed only
// to check the header's form; the full comparison catches a wrong one.
bool is_whole_version(const std::string& text) {
  int n = 0;
  size_t size = 0;
  if (std::sscanf(text.c_str(), "version %d size %zu\n", &n, &size) != 2) return false;
  return text == version_text(n);
}

TEST_F(AtomicFixture, KilledWriterLeavesOneWholeVersion) {
  fs::create_directories(dir);
  fs::path target = dir / "state.json";
  // Round 0 may kill its child before anything is written, so a whole version has to be there
  // already.
  ASSERT_TRUE(write_file_atomic(target, version_text(0)));
  // A fixed seed repeats the same pauses on each run, though where the kill lands still depends on
  // scheduling.
  std::mt19937 random(20261221);
  std::uniform_int_distribution<int> pause_us(0, 4000);
  int newest = 0;
  for (int round = 0; round < 200; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The loop has no end, so the child leaves only by the signal or by a failed write. Each
      // round starts at its own number, 100000 for round 0 and 200000 for round 1, which keeps
      // versions apart. A failure uses _exit so that the child does not run the parent's clean-up
      // and delete the shared folder.
      for (int n = (round + 1) * 100000;; ++n)
        if (!write_file_atomic(target, version_text(n))) ::_exit(1);
    }
    ::usleep(static_cast<useconds_t>(pause_us(random)));
    ::kill(pid, SIGKILL);
    // Waiting reaps the child and makes sure that it no longer writes when the file is read.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A normal exit means that a write returned an error, which would leave the round proving
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;
    std::string text = test::read_text(target);
    ASSERT_TRUE(is_whole_version(text)) << "round " << round << ": " << text.substr(0, 40);
    std::sscanf(text.c_str(), "version %d", &newest);
    ASSERT_EQ(test::mode_of(target), 0600u);
  }
  // The target keeps the last version that got through, so 0 here would mean that no child ever
  // finished a write and the checks saw only the starting file.
  EXPECT_GT(newest, 0) << "some writer got a version through";
}

TEST_F(AtomicFixture, CreatesAWholeNewFileAndNeverReplacesOne) {
  fs::create_directories(dir);
  ASSERT_TRUE(create_file_atomic(dir / "1.json", "first"));
  EXPECT_EQ(test::read_text(dir / "1.json"), "first");
  EXPECT_EQ(test::mode_of(dir / "1.json"), 0600u);

  // A taken name is an error that callers can tell apart from other failures, and the first
  // content stays.
  auto again = create_file_atomic(dir / "1.json", "second");
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_already_there(again.error())) << again.error().text();
  EXPECT_EQ(test::read_text(dir / "1.json"), "first");

  // A link at the name, even a dangling one, is a taken name and is not followed.
  fs::create_symlink(root / "elsewhere", dir / "2.json");
  auto linked = create_file_atomic(dir / "2.json", "x");
  ASSERT_FALSE(linked);
  EXPECT_TRUE(is_already_there(linked.error()));
  // Following the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(root / "elsewhere"));

  // Unlike the replacing writer, creating does not make a missing folder; it fails and leaves the
  // path absent.
  EXPECT_FALSE(create_file_atomic(root / "missing" / "3.json", "x"));
  EXPECT_FALSE(fs::exists(root / "missing"));
  EXPECT_TRUE(leftovers(dir).empty());
}

TEST_F(AtomicFixture, AKilledCreatorLeavesNoPartOfAFile) {
  const std::string content = version_text(7);
  std::mt19937 random(20261227);
  std::uniform_int_distribution<int> pause_us(0, 3000);
  int seen = 0;
  for (int round = 0; round < 100; ++round) {
    // Each round needs a new folder because the child counts from 1.json again, and a name left
    // from an earlier round would be refused.
    fs::path folder = dir / std::to_string(round);
    fs::create_directories(folder);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int n = 1;; ++n)
        if (!create_file_atomic(folder / fmt::format("{}.json", n), content)) ::_exit(1);
    }
    ::usleep(static_cast<useconds_t>(pause_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the creator stopped by itself in round " << round;
    for (const auto& entry : fs::directory_iterator(folder)) {
      // A killed creator can leave its temporary file behind. That is allowed; only files under
      // their final names must be complete.
      if (entry.path().filename().string().starts_with(".tmp-")) continue;
      ASSERT_EQ(test::read_text(entry.path()), content) << "round " << round << ": " << entry.path();
      ++seen;
    }
    fs::remove_all(folder);
  }
  // Guards against an empty pass: with no finished file in any round, the comparison above would
  // never have run.
  EXPECT_GT(seen, 0) << "some file got through";
}

// Files other programs share keep their folder as it is and the umask's mode; a
// format's own temporary name is used, and nothing of it is left after a success.
TEST_F(AtomicFixture, SharedFileOptionsKeepTheFolderAndUseTheNamedTemporary) {
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  // Pins the umask so that the result does not depend on the environment: 0666 & ~022 = 0644. It
  // is put back before the first assertion, since a failing one returns at once and would leak the
  // mask into later tests.
  mode_t mask = ::umask(022);
  struct stat st {};
  auto written = write_file_atomic(
      dir / "prefs", "all",
      {.mode = 0666, .private_folder = false, .durable = false, .temp = dir / "prefs.part", .written = &st});
  ::umask(mask);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(test::read_text(dir / "prefs"), "all");
  EXPECT_EQ(test::mode_of(dir / "prefs"), 0644u);
  EXPECT_EQ(test::mode_of(dir), 0755u) << "a shared folder is not made private";
  EXPECT_FALSE(fs::exists(dir / "prefs.part"));
  EXPECT_TRUE(leftovers(dir).empty());
  EXPECT_EQ(st.st_size, 3) << "the status is the written file's";
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(AtomicFixture, AStaleNamedTemporaryIsWrittenOverAndOneThatCannotBeMadeFailsTheWrite) {
  fs::create_directories(dir);
  // The stale text is longer than the new one, so writing over it without truncating would leave
  // its tail in the result.
  test::write_text(dir / "x.part", "left by a killed writer, longer than the new text");
  ASSERT_TRUE(write_file_atomic(dir / "x", "new", {.private_folder = false, .temp = dir / "x.part"}));
  EXPECT_EQ(test::read_text(dir / "x"), "new");
  EXPECT_FALSE(fs::exists(dir / "x.part"));

  test::write_text(dir / "kept", "old");
  // The temporary's folder does not exist, so the write fails before the target is touched, and
  // the error is the system's own text.
  fs::path temp = dir / "no-such-folder" / "kept.part";
  auto failed = write_file_atomic(dir / "kept", "new", {.private_folder = false, .temp = temp});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "No such file or directory");
  EXPECT_EQ(test::read_text(dir / "kept"), "old");
}

TEST_F(AtomicFixture, NotPrivateFolderIsStillCreatedWhenMissingAndANulByteIsRefused) {
  fs::path target = dir / "new" / "deeper" / "file";
  ASSERT_TRUE(write_file_atomic(target, "x", {.private_folder = false}));
  EXPECT_EQ(test::read_text(target), "x");
  // The length 8 keeps the NUL within the folder's name. A C call would stop there and make a
  // folder called "bad", which the last check rules out.
  auto nul = write_file_atomic(dir / std::string("bad\0name", 8) / "file", "x", {.private_folder = false});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "file name contained an unexpected NUL byte");
  EXPECT_FALSE(fs::exists(dir / "bad"));
}

}  // namespace
}  // namespace bm::system
