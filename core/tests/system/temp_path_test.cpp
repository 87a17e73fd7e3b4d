/*
 * Checks that temporary paths lie beside their target, differ from call to call and are names
 * only, with nothing created on disk.
 */
#include "system/temp_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace bm::system {
namespace {

TEST(TempPathBeside, IsAHiddenSiblingNamedByFileProcessAndCounter) {
  auto first = temp_path_beside("/data/hqs/.orders.json");
  EXPECT_EQ(first.parent_path(), "/data/hqs");
  // A dot goes before the full file name, so a name that starts with one gets two: process 4242
  // might yield "..orders.json.4242.7.tmp".
  auto prefix = fmt::format("..orders.json.{}.", ::getpid());
  auto name = first.filename().string();
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  ASSERT_TRUE(name.ends_with(".tmp")) << name;
  // The 4 is the length of ".tmp".
  auto counter = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  EXPECT_FALSE(counter.empty());
  EXPECT_EQ(counter.find_first_not_of("0123456789"), std::string::npos) << name;

  EXPECT_EQ(temp_path_beside("plain.json").parent_path(), ".") << "a bare name lies in the current folder";
}

TEST(TempPathBeside, NeverRepeatsAndCreatesNothing) {
  testing::TempDir dir;
  std::set<std::filesystem::path> seen;
  // No file is created between calls, so the names must differ without relying on what the folder
  // holds.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert(temp_path_beside(dir / "f.json")).second);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace bm::system
