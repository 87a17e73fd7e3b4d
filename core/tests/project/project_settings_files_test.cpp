/*
 * Checks how three one-word settings files of a hub folder are read. Each case overwrites a file
 * in a temporary folder and calls its reader, which trims the text and gives a fixed default when
 * the file is absent or its word is not accepted. A bad file therefore reads just like a missing
 * one.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "project/project_tuning.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// read.
void put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(ProjectSettingsFiles, OneWordFilesReadWithTheirDefaults) {
  testing::TempDir hub;
  EXPECT_EQ(read_finish_mode(hub.path()), "merge");
  EXPECT_EQ(read_pass_wait(hub.path()), "10m");
  EXPECT_EQ(read_stack_depth(hub.path()), 8u);
  EXPECT_EQ(read_finish_mode(hub / "missing"), "merge");

  // Case matters: "PR" falls back to merge, while " pr " is trimmed and accepted.
  const std::pair<const char*, const char*> finishes[] = {
      {"push\n", "push"}, {"PR", "merge"}, {" pr ", "pr"}, {"", "merge"}};
  for (auto [text, mode] : finishes) {
    put(hub / "finish", text);
    EXPECT_EQ(read_finish_mode(hub.path()), mode) << text;
  }
  // "15m" is a well-formed duration but not one of the accepted words, so it gives 10m.
  const std::pair<const char*, const char*> waits[] = {
      {"  30m  ", "30m"}, {"15m", "10m"}, {"", "10m"}, {"off\n", "off"}};
  for (auto [text, wait] : waits) {
    put(hub / "pass-wait", text);
    EXPECT_EQ(read_pass_wait(hub.path()), wait) << text;
  }
  // The number is compared, not its spelling: "+4" and "04" both give 4. 6 and 16 parse but are
  // not accepted depths, and the last value overflows 64 bits; all three give 8.
  const std::pair<const char*, std::uint32_t> depths[] = {{"+4", 4},
                                                          {"04", 4},
                                                          {"1\n", 1},
                                                          {"2", 2},
                                                          {"8", 8},
                                                          {"16", 8},
                                                          {"0", 8},
                                                          {"-1", 8},
                                                          {"6", 8},
                                                          {"+", 8},
                                                          {"99999999999999999999", 8}};
  for (auto [text, depth] : depths) {
    put(hub / "stack-depth", text);
    EXPECT_EQ(read_stack_depth(hub.path()), depth) << text;
  }
  // A folder in the file's place reads as the default.
  fs::remove(hub / "finish");
  fs::create_directory(hub / "finish");
  EXPECT_EQ(read_finish_mode(hub.path()), "merge");
}

}  // namespace
}  // namespace bm::project
