/*
 * Exercises the signing and checking of marker lines, each made of a value, a blank and 64 hex
 * digits, and the handling of the key file behind those digests. The first tests pass a fixed key
 * by hand and need no key on disk. The next group goes through the process's cached key, whose
 * folder comes from an environment variable, so the cache must be dropped whenever that folder or
 * the file changes. The last group calls the key file function directly on a temporary folder and
 * sets threads, forked processes and a killed writer against it, checking that callers end up with
 * the key in the file.
 */
#include "mission/checks/signed_markers.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "../git/git_fixture.h"
#include "mission/checks/check_pass_key.h"
#include "support/env.h"
#include "support/forked.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "test_names.h"

namespace bm::mission {
namespace {

using namespace testing;
namespace ctx = mission::marker_context;
namespace fs = std::filesystem;

// Bytes count up from the seed and wrap past 255, so the result is repeatable and neighbouring
// seeds differ: fixed_key(1) starts 01 02 03, fixed_key(2) starts 02 03 04.
mission::CheckPassKey fixed_key(std::uint8_t seed) {
  mission::CheckPassKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
  return key;
}

std::string upper(std::string text) {
  // std::toupper is undefined for negative values other than EOF, and plain char may be signed,
  // hence the step through unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(SignedMarker, DigestIsHmacOverContextLineFeedAndValue) {
  auto key = fixed_key(1);
  std::string line = mission::sign_marker(key, ctx::graded_head, "mission-3:abc");
  // A SHA-256 digest is 32 bytes, written as 64 hex digits after the value and one blank.
  ASSERT_EQ(line.size(), std::string("mission-3:abc ").size() + 64);
  EXPECT_TRUE(line.starts_with("mission-3:abc "));
  for (char c : line.substr(line.size() - 64)) EXPECT_TRUE(std::isxdigit(c) && !std::isupper(c)) << line;
  EXPECT_EQ(verify_signed_marker(key, ctx::graded_head, line), "mission-3:abc");
  // The digest covers the context word and the value, and depends on the key.
  EXPECT_NE(mission::marker_digest(key, ctx::graded_head, "a"), mission::marker_digest(key, ctx::check_passes, "a"));
  // Joined without a separator, both pairs would read "abc". The line feed between context and
  // value keeps them apart: "ab\nc" against "a\nbc".
  EXPECT_NE(mission::marker_digest(key, "ab", "c"), mission::marker_digest(key, "a", "bc"));
  EXPECT_NE(mission::marker_digest(key, ctx::graded_head, "a"), mission::marker_digest(fixed_key(2), ctx::graded_head, "a"));
}

TEST(SignedMarker, KnownHmacValue) {
  // HMAC-SHA256 with a key of 32 bytes 0x00..0x1f over "c\nv", worked out apart
  // with Python's hmac module.
  mission::CheckPassKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(mission::marker_digest(key, "c", "v"), "09323585a9038fc4479ea7b3d64aa69a43911ea73ed43042b02fc607f70e2dec");
}

// Rows with a value must verify and give back exactly that text, without the white space that
// trails the line. Rows with nullopt must be refused. Values contain blanks themselves, so the
// digest has to be split off from the end of the line, not at the first blank.
TEST(SignedMarker, LinesThatDoNotVerify) {
  auto key = fixed_key(7);
  std::string good = mission::sign_marker(key, ctx::check_passes, "crit 1 passed at abc");
  std::string digest = good.substr(good.size() - 64);
  std::string value = "crit 1 passed at abc";
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> value;
  } cases[] = {
      {"as signed", good, value},
      {"value with blanks, trailing line feed", good + "\n", value},
      {"trailing blank before the line feed", good + " \n", value},
      {"upper-case digest", value + " " + upper(digest), std::nullopt},
      {"63 characters", value + " " + digest.substr(1), std::nullopt},
      {"no blank at all", digest, std::nullopt},
      {"value edited", "crit 2 passed at abc " + digest, std::nullopt},
      {"other context", mission::sign_marker(key, ctx::base_checks, value), std::nullopt},
      {"other key", mission::sign_marker(fixed_key(8), ctx::check_passes, value), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = verify_signed_marker(key, ctx::check_passes, c.line);
    if (c.value) {
      EXPECT_EQ(got, *c.value) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }
}

TEST(SignedMarker, SignedListKeepsVerifiedValuesAndCountsTheRest) {
  auto key = fixed_key(3);
  // Three lines verify. The forged line and the one signed for another context make up the 2 in
  // the log message below; the line holding just blanks is skipped without being counted.
  std::string text = mission::sign_marker(key, ctx::visual_passes, "one") + "\n" +
                     mission::sign_marker(key, ctx::visual_passes, "two words") + "\n   \n" + "forged " +
                     std::string(64, 'a') + "\n" + mission::sign_marker(key, ctx::check_passes, "wrong context") + "\n" +
                     mission::sign_marker(key, ctx::visual_passes, "three") + "\n";
  // The text is handed in ready-made; the path is there to be named in the log message, and the
  // test creates no such file.
  auto values = verify_signed_lines(key, ctx::visual_passes, text, "/tmp/visual.txt");
  EXPECT_EQ(values, (std::vector<std::string>{"one", "two words", "three"}));
  EXPECT_NE(log_text().find("ignored 2 unsigned or wrongly signed line(s) in /tmp/visual.txt; their checks run again"),
            std::string::npos);
}

// Each test gets its own data folder, so the process's key is made afresh there.
class ProcessKeyTest : public ::testing::Test {
 protected:
  // Must be declared before home, whose initializer reads data.path(). Members are built before
  // SetUp runs, so the cache is dropped with the new folder already in place.
  bm::testing::TempDir data{"marker-data"};
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  void SetUp() override { mission::reset_check_pass_key_cache_for_testing(); }
  void TearDown() override { mission::reset_check_pass_key_cache_for_testing(); }
};

// The key file holds exactly the hex form of the key, with no line feed, and only its owner may
// read or write it.
TEST_F(ProcessKeyTest, CustomDataFolderKeepsItsKeyInTheKeyFile) {
  auto key = mission::load_check_pass_key();
  ASSERT_TRUE(key);
  auto path = data.path() / "check-pass.key";
  EXPECT_EQ(read_file(path), mission::check_pass_key_hex(*key));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // Another process (a fresh cache) reads the same key back.
  mission::reset_check_pass_key_cache_for_testing();
  // With the cache dropped, an equal key can only have come from the file, since a newly made one
  // would differ.
  EXPECT_EQ(mission::load_check_pass_key(), key);
}

TEST_F(ProcessKeyTest, GradedHeadNamesItsMissionAndCommit) {
  auto marker = signed_graded_head(12, "deadbeef");
  ASSERT_TRUE(marker);
  Json value = *marker;
  EXPECT_EQ(graded_head_of(12, &value), "deadbeef");
  EXPECT_FALSE(graded_head_of(1, &value));
  EXPECT_FALSE(graded_head_of(12, nullptr));
  Json number = 5;
  EXPECT_FALSE(graded_head_of(12, &number));
  // A graded head without a commit is refused when signing, and line values that lack one are
  // refused when reading, as the next case shows.
  EXPECT_FALSE(signed_graded_head(12, ""));

  // The markers below are signed correctly with the process's own key, so each refusal comes from
  // the value or the context and not from a bad digest.
  auto key = *mission::load_check_pass_key();
  Json prefix_only = mission::sign_marker(key, ctx::graded_head, "mission-12:");
  EXPECT_FALSE(graded_head_of(12, &prefix_only));
  // "mission-123:abc" also begins with "mission-12", so the colon has to be part of the
  // comparison.
  Json other = mission::sign_marker(key, ctx::graded_head, "mission-123:abc");
  EXPECT_FALSE(graded_head_of(12, &other));
  Json skip_context = mission::sign_marker(key, ctx::skip_merged_check, "mission-12:abc");
  EXPECT_FALSE(graded_head_of(12, &skip_context));
}

TEST_F(ProcessKeyTest, SkipMarkerServesOnlyItsMission) {
  auto key = *mission::load_check_pass_key();
  Json marker = mission::sign_marker(key, ctx::skip_merged_check, "mission-7");
  EXPECT_TRUE(skip_merged_check_signed(7, &marker));
  // The whole value must match: "mission-7" is a prefix of "mission-70", yet must not serve
  // mission 70.
  EXPECT_FALSE(skip_merged_check_signed(70, &marker));
  Json graded_context = mission::sign_marker(key, ctx::graded_head, "mission-7");
  EXPECT_FALSE(skip_merged_check_signed(7, &graded_context));
  EXPECT_FALSE(skip_merged_check_signed(7, nullptr));
  // Unlike verify_signed_marker, this call takes no key and relies on the process's own.
  EXPECT_EQ(verify_signed_value(ctx::skip_merged_check, marker.get<std::string>()), "mission-7");
}

TEST_F(ProcessKeyTest, NewKeyMakesOldMarkersReadAsUnsigned) {
  auto marker = signed_graded_head(4, "abc");
  ASSERT_TRUE(marker);
  // Both steps are needed. With the file left in place the same key would be read back, and with
  // the cache left in place the old key could still verify the marker.
  std::filesystem::remove(data.path() / "check-pass.key");
  mission::reset_check_pass_key_cache_for_testing();
  Json value = *marker;
  EXPECT_FALSE(graded_head_of(4, &value));
}

// These tests pass the folder as an argument, so they set no environment variable and reset no
// cache.
class KeyFileTest : public ::testing::Test {
 protected:
  bm::testing::TempDir folder{"key-file"};
};

TEST_F(KeyFileTest, ReadsKeysInEitherCaseWithWhiteSpaceAround) {
  // This seed gives the bytes a0 to bf, so each one has a letter in its hex form and the change to
  // upper case really alters the text.
  mission::CheckPassKey key = fixed_key(0xA0);
  write_file(folder / "check-pass.key", "  " + upper(mission::check_pass_key_hex(key)) + "\n");
  EXPECT_EQ(check_pass_key_file(folder.path()), key);
}

TEST_F(KeyFileTest, BadOrOddKeyFilesAreNotUsedNorReplaced) {
  // One digit short. The file must stay as it was, because replacing it would invalidate the
  // markers signed with whatever key it was meant to hold.
  write_file(folder / "check-pass.key", std::string(63, 'a'));
  EXPECT_FALSE(check_pass_key_file(folder.path()));
  EXPECT_EQ(read_file(folder / "check-pass.key"), std::string(63, 'a'));
  EXPECT_NE(log_text().find("check pass key " + (folder / "check-pass.key").string() + " is unreadable; not used"),
            std::string::npos);

  // The length is right here, but z is not a hex digit.
  write_file(folder / "check-pass.key", std::string(62, 'a') + "zz");
  EXPECT_FALSE(check_pass_key_file(folder.path()));

  std::filesystem::remove(folder / "check-pass.key");
  std::filesystem::create_directory(folder / "check-pass.key");
  EXPECT_FALSE(check_pass_key_file(folder.path()));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "check-pass.key"));
  EXPECT_NE(log_text().find("is not a regular file; not used"), std::string::npos);
}

TEST_F(KeyFileTest, MakesTheFileOnceAndLogsIt) {
  auto made = check_pass_key_file(folder.path());
  ASSERT_TRUE(made);
  EXPECT_NE(log_text().find("made the check pass key " + (folder / "check-pass.key").string() +
                            " (development build, 0600)"),
            std::string::npos);
  EXPECT_EQ(check_pass_key_file(folder.path()), made);
}

TEST_F(KeyFileTest, ConcurrentMakersAgreeOnOneKey) {
  constexpr int kMakers = 8;
  // Sized up front so that each thread writes its own element: no lock is needed and nothing is
  // moved while the threads run.
  std::vector<std::optional<mission::CheckPassKey>> keys(kMakers);
  {
    // The jthreads join when this scope ends, so the keys are complete before they are compared.
    // Each lambda copies i, which the loop goes on changing.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kMakers; ++i)
      threads.emplace_back([&, i] { keys[i] = check_pass_key_file(folder.path()); });
  }
  auto on_disk = mission::parse_check_pass_key(read_file(folder / "check-pass.key"));
  ASSERT_TRUE(on_disk);
  // The key appears whole, so a loser always reads the winner's.
  for (const auto& key : keys) EXPECT_EQ(key, on_disk);
}

// Empty is the one bad content that gets replaced; a file with 63 digits is left alone, as tested
// above.
TEST_F(KeyFileTest, AnEmptyKeyFileIsReplacedByANewKey) {
  fs::path path = folder / "check-pass.key";
  write_file(path, "");
  auto key = check_pass_key_file(folder.path());
  ASSERT_TRUE(key) << "a zero-length key is never used, nor kept forever";
  EXPECT_EQ(mission::parse_check_pass_key(read_file(path)), key);
  EXPECT_EQ(check_pass_key_file(folder.path()), key);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_NE(log_text().find("replaced the empty check pass key " + path.string() + " with a new one"),
            std::string::npos);
}

// A maker dies while it writes the key: no empty key file is left, and the next maker
// makes a key that verifies everywhere after it.
TEST_F(KeyFileTest, AMakerKilledWhileWritingLeavesNoEmptyKey) {
  // The file size limit is set in the child alone, so the parent can still write a key later. The
  // child leaves through _exit, which skips destructors and so keeps the shared temporary folder
  // in place.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Its first byte written to a file ends it, as a kill in the middle would.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
    (void)check_pass_key_file(folder.path());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Death by signal shows that the child got as far as writing; otherwise it would have reached
  // _exit(0).
  EXPECT_TRUE(WIFSIGNALED(status));
  fs::path path = folder / "check-pass.key";
  EXPECT_FALSE(fs::exists(path) && fs::file_size(path) == 0) << "an empty key file was left";
  auto key = check_pass_key_file(folder.path());
  ASSERT_TRUE(key);
  EXPECT_EQ(check_pass_key_file(folder.path()), key);
}

// Processes that start together (no key yet, or an empty one left behind) all end up
// with the one key in the file.
TEST_F(KeyFileTest, ProcessesRacingForTheKeyAgree) {
  for (bool empty_first : {false, true}) {
    SCOPED_TRACE(empty_first ? "an empty key file at the start" : "no key file at the start");
    // Removes the key of the previous round; on the first round there is no file and remove simply
    // returns false.
    fs::remove(folder / "check-pass.key");
    if (empty_first) write_file(folder / "check-pass.key", "");
    constexpr int kProcesses = 8;
    auto race = bm::testing::race_children(kProcesses, [&] {
      auto key = check_pass_key_file(folder.path());
      // A failed child still answers with 64 characters, so the answers keep their places in the
      // joined bytes and the failure shows up as dashes.
      return key ? mission::check_pass_key_hex(*key) : std::string(64, '-');
    });
    const std::string& all = race.bytes;
    ASSERT_EQ(all.size(), 64u * kProcesses);
    std::string on_disk = read_file(folder / "check-pass.key");
    ASSERT_TRUE(mission::parse_check_pass_key(on_disk)) << on_disk;
    // Process 2, for example, owns characters 128 to 191. The order of the answers does not
    // matter, as each must equal the file.
    for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(all.substr(64 * p, 64), on_disk) << "process " << p;
  }
}

}  // namespace
}  // namespace bm::mission
