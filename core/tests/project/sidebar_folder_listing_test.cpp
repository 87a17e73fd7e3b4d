/*
 * Checks how sidebar.json becomes the folders shown for one project: groups name the folders,
 * membership maps an item key to a folder key, and order holds saved row orders. Item keys are
 * d|project|name for documents and f|project|id for workflows; folder keys are project|name. Most
 * tests write a layout, call project_sidebar_folders with the fixture's documents and workflows,
 * and compare the views. Parsed layouts stay cached between calls, so SetUp empties the cache
 * before each fixture test.
 */
#include "project/sidebar_folder_listing.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "hub/hub_folders.h"
#include "project/sidebar_listing.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using bm::testing::write_file;

// Puts the earlier times back on a rewritten file, so that its modification time does not give the
// change away.
void keep_mtime(const fs::path& path, const struct stat& before) {
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class SidebarFolderListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // A zero age drops every entry, so the cache sizes checked below start from nothing.
    prune_sidebar_cache({});
    hub = data.path() / "projects" / "shop";
    ASSERT_TRUE(hub::create_hub_folder(hub, project.path()));
    // The project's key is its recorded folder path, and the key helpers below build on it.
    key = project.path().string();
  }
  void put(const Json& layout) { write_file(data.path() / "sidebar.json", layout.dump()); }
  std::vector<SidebarFolderView> folders() { return project_sidebar_folders(data.path(), hub, docs, workflows); }
  std::string d(std::string_view name) const { return fmt::format("d|{}|{}", key, name); }
  std::string f(std::int64_t id) const { return fmt::format("f|{}|{}", key, id); }
  std::string id(std::string_view name) const { return fmt::format("{}|{}", key, name); }
  // `collapsed` is a Json value so that a test can also store something that is not a boolean.
  Json group(std::string_view name, Json collapsed = false) const {
    return {{"name", name}, {"collapsed", collapsed}, {"project", key}};
  }

  bm::testing::TempDir data{"bm-sidebar-data"};
  bm::testing::TempDir project{"bm-sidebar-project"};
  fs::path hub;
  std::string key;
  // The order here is the listing's order, not an order by time; the numbers are update times that
  // feed a folder's `latest`.
  std::vector<FolderMemberDoc> docs = {{"Alpha", 10}, {"Beta", 40}, {"Gamma", 20}, {"Caf\u00e9", 5}};
  std::vector<FolderMemberWorkflow> workflows = {{1, 30}, {2, 50}};
};

TEST_F(SidebarFolderListing, FoldersShowTheirMembersInTheSavedOrder) {
  put({{"groups", {group("Plans", true), group("Empty"), group(""), {{"name", "Theirs"}, {"project", "/else"}},
                   group("Notes", "yes")}},
       {"membership",
        {{d("Alpha"), id("Plans")}, {d("Beta"), id("Plans")}, {d("Gamma"), id("Plans")}, {f(1), id("Plans")},
         {d("Gone"), id("Plans")}, {"d|/else|Alpha", id("Plans")}, {d("Cafe\u0301"), id("Notes")}, {f(2), "/else|Plans"}}},
       {"order", {{"group|" + id("Plans"), {f(1), d("Gone"), d("Gamma"), "d|/else|Beta", d("Alpha")}}}}});
  auto views = folders();
  // Five groups are saved, but the one with an empty name and the one of another project are
  // dropped.
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].name, "Plans");
  EXPECT_TRUE(views[0].collapsed);
  // Beta is not in the saved order: it follows Alpha, its predecessor in the listing's order.
  EXPECT_EQ(views[0].rows, (std::vector<SidebarRow>{{"workflow", "1"}, {"doc", "Gamma"}, {"doc", "Alpha"}, {"doc", "Beta"}}));
  // The newest member decides: of Alpha 10, Beta 40, Gamma 20 and workflow 1 at 30, Beta gives 40.
  // "Gone" matches no document and adds nothing.
  EXPECT_EQ(views[0].latest, 40u);
  EXPECT_EQ(views[1].name, "Empty");
  EXPECT_TRUE(views[1].rows.empty());
  EXPECT_EQ(views[1].latest, 0u);
  // Another composition of the same name finds the document; a collapsed that is no boolean is false.
  EXPECT_EQ(views[2].rows, (std::vector<SidebarRow>{{"doc", "Caf\u00e9"}}));
  EXPECT_FALSE(views[2].collapsed);
  EXPECT_EQ(sidebar_folder_view_to_json(views[2]),
            Json::parse(R"({"name":"Notes","rows":[{"kind":"doc","id":"Café"}],"latest":5,"collapsed":false})"));
}

TEST_F(SidebarFolderListing, AMemberMissingFromTheSavedOrderFirstInTheListingGoesFirst) {
  // The order's key has a slash after the project path, yet it still has to be found: workflow 2
  // comes before Beta as saved. Alpha has no predecessor in the listing to follow, so it goes to
  // the front.
  put({{"groups", {group("Plans")}},
       {"membership", {{d("Alpha"), id("Plans")}, {d("Beta"), id("Plans")}, {f(2), id("Plans")}}},
       {"order", {{"group|" + key + "/|Plans", {f(2), d("Beta")}}}}});
  auto views = folders();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].rows, (std::vector<SidebarRow>{{"doc", "Alpha"}, {"workflow", "2"}, {"doc", "Beta"}}));
}

TEST_F(SidebarFolderListing, ProjectWithoutFolderRecordIsKeyedByItsHubName) {
  // With the record gone the key falls back to the last part of the hub's path, and the layout's
  // keys must use that name as well.
  fs::remove(hub / "folder.json");
  EXPECT_EQ(hub_project_key(hub), "shop");
  put({{"groups", {{{"name", "Plans"}, {"project", "shop"}}}}, {"membership", {{"d|shop|Alpha", "shop|Plans"}}}});
  auto views = folders();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].rows, (std::vector<SidebarRow>{{"doc", "Alpha"}}));
}

TEST_F(SidebarFolderListing, TheCacheFollowsTheFileStamp) {
  fs::path file = data.path() / "sidebar.json";
  put({{"groups", {group("AAAA")}}});
  ASSERT_EQ(folders().at(0).name, "AAAA");
  // The stamp is taken after the first parse, so it is the one the cached entry was read with.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  // Same size and the old modification time: still the cached parse.
  put({{"groups", {group("BBBB")}}});
  keep_mtime(file, before);
  EXPECT_EQ(folders().at(0).name, "AAAA");

  // A new size is noticed.
  put({{"groups", {group("CCCCC")}}});
  // The modification time is put back again, so the one extra byte is all that differs.
  keep_mtime(file, before);
  EXPECT_EQ(folders().at(0).name, "CCCCC");

  fs::remove(file);
  EXPECT_TRUE(folders().empty());
  // A missing file gives no folders but still takes up a cache entry.
  EXPECT_EQ(sidebar_cache_size(), 1u);
  // The entry was used moments ago, so a limit of one hour keeps it, while the zero limit below
  // removes it.
  prune_sidebar_cache(std::chrono::hours(1));
  EXPECT_EQ(sidebar_cache_size(), 1u);
  prune_sidebar_cache({});
  EXPECT_EQ(sidebar_cache_size(), 0u);
}

TEST_F(SidebarFolderListing, SixteenCachedLayoutsHalveBeforeTheSeventeenth) {
  std::vector<std::unique_ptr<bm::testing::TempDir>> folders_made;
  for (int n = 0; n < 17; ++n) {
    // The folders are kept alive in the vector so that each round has its own path and adds its
    // own entry.
    folders_made.push_back(std::make_unique<bm::testing::TempDir>("bm-sidebar-many"));
    project_sidebar_folders(folders_made.back()->path(), hub, docs, workflows);
    if (n == 15) {
      EXPECT_EQ(sidebar_cache_size(), 16u);
    }
  }
  // The seventeenth layout finds 16 entries, which are cut to 8 before it is added: 8 + 1 = 9.
  EXPECT_EQ(sidebar_cache_size(), 9u);
}

TEST(SidebarKeys, SplitStripAndMerge) {
  // Only the first two bars split the key, so a name may contain bars itself. With a single bar
  // there is no name part and no result.
  auto parts = split_item_key("d|/p|a|b");
  ASSERT_TRUE(parts);
  EXPECT_EQ(std::get<0>(*parts), "d");
  EXPECT_EQ(std::get<1>(*parts), "/p");
  EXPECT_EQ(std::get<2>(*parts), "a|b");
  EXPECT_FALSE(split_item_key("b|/p"));
  EXPECT_EQ(strip_project_prefix("/p|Plans", "/p"), "Plans");
  EXPECT_EQ(strip_project_prefix("/q|Plans", "/p"), std::nullopt);
  EXPECT_EQ(strip_project_prefix("Plans", "/p"), std::nullopt);
  EXPECT_EQ(merge_saved_order({"a", "b"}, std::nullopt), (std::vector<std::string>{"a", "b"}));
  // "x" is not in the listing and is dropped; "b" is not in the saved order and goes right after
  // "a", its predecessor in the listing.
  EXPECT_EQ(merge_saved_order({"a", "b", "c"}, std::vector<std::string>{"c", "x", "a"}),
            (std::vector<std::string>{"c", "a", "b"}));
  // A file that cannot be found reads as an empty object, so callers need no separate case for it.
  EXPECT_EQ(read_json_file("/nonexistent/sidebar.json"), Json::object());
}

TEST_F(SidebarFolderListing, TheProjectListingCarriesTheFolders) {
  // build_sidebar_listing is not given the fixture's documents, so Alpha has to exist as a file in
  // the hub.
  write_file(hub / "docs" / "Alpha.md", "# Alpha\n");
  put({{"groups", {group("Plans")}}, {"membership", {{d("Alpha"), id("Plans")}}}});
  ProjectSidebarListing listing = build_sidebar_listing(hub, std::nullopt, data.path());
  ASSERT_EQ(listing.folders.size(), 1u);
  EXPECT_EQ(listing.folders[0]["name"], "Plans");
  EXPECT_EQ(listing.folders[0]["rows"], Json::parse(R"([{"kind":"doc","id":"Alpha"}])"));
  EXPECT_EQ(listing.folders[0]["latest"], listing.docs.at(0).updated);
  // Without a data folder there is no layout to read, so no folders are listed.
  EXPECT_TRUE(build_sidebar_listing(hub, std::nullopt, std::nullopt).folders.empty());
}

}  // namespace
}  // namespace bm::project
