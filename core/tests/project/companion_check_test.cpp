/*
 * Runs small shell scripts, and the built companion itself, through the version check and compares
 * the result with what each program did. Every script adds a line to a shared file when it starts,
 * so a test can tell a real start from an answer out of memory. That memory belongs to the process
 * and outlives a test; it holds successes but not failures, and it is emptied when it would grow
 * past its limit.
 */
#include "project/companion_check.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/version.h"

namespace bm::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::testing::write_executable;

class CompanionCheckTest : public ::testing::Test {
 protected:
  bm::testing::TempDir dir{"companion-check"};
  // A companion of our making whose every start leaves a line in `starts`.
  fs::path companion(std::string_view name, std::string_view body) {
    fs::path file = dir.path() / name;
    write_executable(file, fmt::format("#!/bin/sh\necho started >> '{}'\n{}\n", (dir.path() / "starts").string(), body));
    return file;
  }
  std::size_t starts() {
    std::string text = bm::testing::read_text(dir.path() / "starts");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(CompanionCheckTest, TheBuiltCompanionIsReadyWithItsVersion) {
  fs::path zor = bm::testing::built_program("brindlemor-zor");
  bm::testing::LogSince log;
  CompanionCheck check = check_companion(zor, 10s);
  EXPECT_TRUE(check.ready) << check.error.value_or("");
  EXPECT_EQ(check.path, zor.string());
  EXPECT_EQ(check.version, fmt::format("brindlemor-zor {}", system::kVersion));
  EXPECT_EQ(check.error, std::nullopt);
  EXPECT_TRUE(log.has(fmt::format("brindlemor-zor ready at {}: brindlemor-zor {}", zor.string(), system::kVersion)));
}

TEST_F(CompanionCheckTest, EachAnswerOfTheProgramBecomesItsResult) {
  struct Case {
    const char* name;
    const char* body;
    bool ready;
    std::optional<std::string> version;
    std::optional<std::string> error;
  };
  // Exit status 0 means ready, with the trimmed output as version, or the bare program name when
  // nothing was printed. Otherwise the trimmed error output is the message, and without any the
  // exit status is named. A program ended by a signal has no exit status and is reported as -1.
  const Case cases[] = {
      {"silent", "exit 0", true, "brindlemor-zor", std::nullopt},
      {"spaced", "printf '  brindlemor-zor 9.9\\n\\n'", true, "brindlemor-zor 9.9", std::nullopt},
      {"three", "exit 3", false, std::nullopt, "Exited with status 3"},
      {"says", "echo '  the store is broken ' >&2; exit 1", false, std::nullopt, "the store is broken"},
      {"killed", "kill -9 $$", false, std::nullopt, "Exited with status -1"},
  };
  for (const auto& c : cases) {
    CompanionCheck check = check_companion(companion(c.name, c.body), 10s);
    EXPECT_EQ(check.ready, c.ready) << c.name;
    EXPECT_EQ(check.version, c.version) << c.name;
    EXPECT_EQ(check.error, c.error) << c.name;
    EXPECT_EQ(check.path, (dir.path() / c.name).string()) << c.name;
  }
}

TEST_F(CompanionCheckTest, WhatIsNotAProgramFileIsSaidInOneSentence) {
  // Without a path the result has no path either. A folder and a missing file share one sentence,
  // and there the path is kept.
  EXPECT_EQ(check_companion(std::nullopt, 10s),
            (CompanionCheck{false, std::nullopt, std::nullopt, "Bundled brindlemor-zor binary was not found."}));
  for (const fs::path& path : {dir.path(), dir.path() / "missing"})
    EXPECT_EQ(check_companion(path, 10s),
              (CompanionCheck{false, path.string(), std::nullopt, "Bundled brindlemor-zor path is not a file."}));
  fs::path plain = dir.path() / "plain";
  bm::testing::write_file(plain, "not a program");
  bm::testing::LogSince log;
  CompanionCheck check = check_companion(plain, 10s);
  EXPECT_FALSE(check.ready);
  // The wording of a failed start is left open here; what matters is that the log line carries the
  // same text as the result.
  ASSERT_TRUE(check.error);
  EXPECT_TRUE(log.has("brindlemor-zor check failed to spawn " + plain.string() + ": " + *check.error));
}

TEST_F(CompanionCheckTest, AProgramThatHangsIsEndedAtTheLimit) {
  fs::path pid_file = dir.path() / "pid";
  // The shell writes its process id and then becomes the sleep through exec, so the id in the file
  // is that of the hanging process itself and not of a parent shell.
  fs::path hanging = companion("hangs", fmt::format("echo $$ > '{}'\nexec sleep 30", pid_file.string()));
  auto started = std::chrono::steady_clock::now();
  CompanionCheck check = check_companion(hanging, 300ms);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(check.ready);
  EXPECT_EQ(check.error, "Timed out waiting for brindlemor-zor --version.");
  // The lower bound shows that the limit was really waited for. The upper one lies far below the
  // 30 seconds of the sleep, so the check did not wait for the program to finish.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  pid_t pid = std::stoi(bm::testing::read_text(pid_file));
  // Signal 0 is not delivered and merely tells whether the process exists. An ended child that
  // nobody has waited for still exists, so this also needs the child to have been reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "the hung companion must be gone";
}

TEST_F(CompanionCheckTest, OnlySuccessIsRememberedAndOnlyForTheSameFile) {
  fs::path good = companion("good", "echo v1");
  bm::testing::LogSince log;
  EXPECT_EQ(check_companion(good, 10s).version, "v1");
  EXPECT_EQ(starts(), 1u);
  // Begins a new stretch of log, because the ready line of the first check would otherwise still
  // be found.
  log = bm::testing::LogSince();
  EXPECT_EQ(check_companion(good, 10s).version, "v1");
  EXPECT_EQ(starts(), 1u) << "an unchanged file is not started again";
  EXPECT_FALSE(log.has("brindlemor-zor ready at"));

  // Replaced by a file of another size: started again.
  companion("good", "echo version-two");
  EXPECT_EQ(check_companion(good, 10s).version, "version-two");
  EXPECT_EQ(starts(), 2u);

  fs::path bad = companion("bad", "exit 2");
  EXPECT_FALSE(check_companion(bad, 10s).ready);
  EXPECT_FALSE(check_companion(bad, 10s).ready);
  // The two starts of the good program and two of the bad one make 4. A remembered failure would
  // have left 3.
  EXPECT_EQ(starts(), 4u) << "a failure is checked again";
}

TEST_F(CompanionCheckTest, TheMemoryIsEmptiedBeforeItHoldsMoreThanSixtyFour) {
  std::vector<fs::path> files;
  // One more than the memory holds, and each file is a separate identity.
  for (int i = 0; i < 65; ++i) files.push_back(companion(fmt::format("c{}", i), "exit 0"));
  // Sixty-five new successes force one emptying after the first of them was stored,
  // whatever earlier checks of this process left behind.
  for (const auto& f : files) ASSERT_TRUE(check_companion(f, 10s).ready);
  // From an empty memory c0 to c63 fill it, then c64 empties it and is stored alone. Entries left
  // by earlier tests bring an emptying forward, but c0 is gone at the end in either case.
  std::size_t before = starts();
  // The last of the 65 came in last; asking for the first again starts it only when the
  // memory was emptied on the way.
  ASSERT_TRUE(check_companion(files.back(), 10s).ready);
  EXPECT_EQ(starts(), before) << "the newest success is remembered";
  ASSERT_TRUE(check_companion(files.front(), 10s).ready);
  EXPECT_EQ(starts(), before + 1) << "the 65th identity emptied the memory before it was stored";
}

}  // namespace
}  // namespace bm::project
