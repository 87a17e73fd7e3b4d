/*
 * Pins how a channel name maps to its file under the hub, and when that file counts as having been
 * modified. The naming test needs no folder on disk; the second one grows a real file from missing
 * to empty to filled.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "hub/channel_post.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using bm::hub::channel_file;
using bm::hub::channel_modified;

TEST(ChannelFile, OneRuleTurnsAChannelNameIntoItsFile) {
  fs::path hub = "/h";
  EXPECT_EQ(channel_file(hub, "#ops"), channel_file(hub, "ops"));
  EXPECT_EQ(*channel_file(hub, "ops"), hub / "channels" / "ops.jsonl");
  EXPECT_EQ(*channel_file(hub, "##ops"), hub / "channels" / "#ops.jsonl") << "only one '#' goes";
  // Outer spaces and the final dot go, and the two bytes of U+0085 give one dash, not two.
  EXPECT_EQ(*channel_file(hub, " a/b:c\x01\xc2\x85z. "), hub / "channels" / "a-b-c--z.jsonl")
      << "slashes, colons and C0 and C1 controls become dashes";
  // Windows reserves "con" as a device name, hence the underscore.
  EXPECT_EQ(*channel_file(hub, "con"), hub / "channels" / "_con.jsonl");
  EXPECT_EQ(channel_file(hub, " . . "), std::unexpected(std::string("The channel needs a name.")));
  // The name is cut to 240 characters; ".jsonl" adds 6.
  EXPECT_EQ(channel_file(hub, std::string(300, 'x'))->filename().string().size(), 240u + 6);
}

TEST(ChannelFile, ModifiedGivesTheTimeOfAFileWithMessages) {
  bm::testing::TempDir hub{"bm-channel"};
  EXPECT_EQ(channel_modified(hub.path(), "ops"), std::nullopt);
  bm::testing::write_file(hub / "channels" / "ops.jsonl", "");
  EXPECT_EQ(channel_modified(hub.path(), "#ops"), std::nullopt) << "an empty file says nothing";
  bm::testing::write_file(hub / "channels" / "ops.jsonl", "{}\n");
  // Two hours back, so that returning the current time would fail.
  auto when = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(hub / "channels" / "ops.jsonl", when);
  auto modified = channel_modified(hub.path(), "ops");
  ASSERT_TRUE(modified);
  double expected = std::chrono::duration<double>(std::chrono::file_clock::to_sys(when).time_since_epoch()).count();
  EXPECT_NEAR(*modified, expected, 1e-3);
}

}  // namespace
