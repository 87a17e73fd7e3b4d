#include "bot/bot_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "support/files.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

void put(const fs::path& file, std::string_view bytes) { bm::testing::write_file(file, bytes); }

std::string bot(std::string_view name, std::string_view more = "") {
  return R"({"name":")" + std::string(name) + R"(","role":"r","engine":"claude","created":1)" + std::string(more) + "}";
}

TEST(BotFolders, TheLocationOfAProjectKey) {
  struct {
    std::string key;
    bool refused;
  } cases[] = {{"alpha-0000000a", false}, {"_all", false}, {"", true}, {".x", true}, {"a/b", true}, {"a\\b", true}};
  for (const auto& c : cases) {
    auto location = project_bots_location("/d", c.key);
    ASSERT_EQ(location.has_value(), !c.refused) << c.key;
    if (c.refused) {
      EXPECT_EQ(location.error(), "There is no such project.");
    } else {
      EXPECT_EQ(location->project_bots, fs::path("/d/hub") / c.key / "bots");
      EXPECT_EQ(location->shared_bots, fs::path("/d/bots"));
      EXPECT_EQ(location->hub, c.key);
    }
  }
}

TEST(BotFolders, BothFoldersAreReadTheProjectsFirstAndBrokenFilesPassedOver) {
  bm::testing::TempDir root;
  auto location = project_bots_location(root.path(), "alpha-0000000a");
  ASSERT_TRUE(location);
  struct {
    const char* file;
    std::string text;
    bool shared;
  } files[] = {
      {"own.json", bot("Own", R"(,"everywhere":true,"idle":15,"extra":[1])"), false},
      {"same.json", bot("same"), false},
      {"same.json", bot("same"), true},  // not shadowed here
      {"helper.json", bot("helper"), true},
      {"nameless.json", R"({"role":"r","engine":"claude","created":1})", false},
      {"late.json", R"({"name":"late","role":"r","engine":"claude","created":"today"})", false},
      {"typed.json", bot("typed", R"(,"autonomous":"no")"), false},
      {"list.json", bot("list", R"(,"projects":[1])"), true},
      {"syntax.json", "{", false},
      {"upper.JSON", bot("upper"), false},
      {".json", bot("dot"), false},
      {".hidden.json", bot("hidden"), true},
      {"notes.txt", bot("notes"), true},
  };
  for (const auto& f : files) put((f.shared ? location->shared_bots : location->project_bots) / f.file, f.text);
  std::vector<std::string> own, shared;
  for (const auto& b : list_folder_bots(*location)) {
    (b.everywhere ? shared : own).push_back(b.name);
    EXPECT_EQ(b.record.contains("everywhere"), b.everywhere) << b.name;
  }
  std::sort(own.begin(), own.end());
  std::sort(shared.begin(), shared.end());
  EXPECT_EQ(own, (std::vector<std::string>{"Own", "same"}));
  EXPECT_EQ(shared, (std::vector<std::string>{"helper", "same"}));
  // The project's bots come before the shared ones whatever the directory order.
  auto all = list_folder_bots(*location);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(all[0].everywhere);
  EXPECT_FALSE(all[1].everywhere);
  EXPECT_TRUE(all[2].everywhere);
  EXPECT_TRUE(all[3].everywhere);
}

TEST(BotFolders, MissingFoldersGiveNoBots) {
  bm::testing::TempDir root;
  auto location = project_bots_location(root.path(), "none-00000000");
  ASSERT_TRUE(location);
  EXPECT_TRUE(list_folder_bots(*location).empty());
}

}  // namespace
}  // namespace bm::bot
