/*
 * Checks how the sidebar's hidden pages and sort mode are read from and saved to one sidebar.json.
 * The tests put raw text in the file, call a reader or saver on the same temp folder, and compare
 * the result and, after a save, the exact bytes. Both settings share the file, so a save has to
 * leave the keys it does not own as they were.
 */
#include "project/sidebar_pages.h"

#include <gtest/gtest.h>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
using Pages = std::vector<std::string>;

class SidebarPagesTest : public ::testing::Test {
 protected:
  void put(std::string_view text) { bm::testing::write_file(data.path() / "sidebar.json", text); }
  std::string bytes() const { return bm::testing::read_text(data.path() / "sidebar.json"); }
  bm::testing::TempDir data{"bm-sidebar-pages"};
};

TEST_F(SidebarPagesTest, HiddenPagesKeepKnownNamesOnceInTheFixedOrder) {
  EXPECT_TRUE(read_hidden_pages(data.path()).empty());
  put(R"({"hiddenPages":["crm","mail","crm","stats",3],"other":1})");
  // "crm" comes first and twice in the file but is given once, after "mail"; "stats" and the
  // number 3 are dropped.
  EXPECT_EQ(read_hidden_pages(data.path()), (Pages{"mail", "crm"}));
  bm::testing::LogSince log;
  EXPECT_EQ(*save_hidden_pages(data.path(), {"threads", "mail", "nope"}), (Pages{"mail", "threads"}));
  EXPECT_TRUE(log.has(R"(hidden pages: ["mail", "threads"])"));
  EXPECT_EQ(bytes(), R"({"hiddenPages":["mail","threads"],"other":1})");
  EXPECT_EQ(*save_hidden_pages(data.path(), {}), Pages{});
  EXPECT_EQ(bytes(), R"({"hiddenPages":[],"other":1})");
  EXPECT_EQ(known_sidebar_pages().size(), 13u);
}

TEST_F(SidebarPagesTest, SortModeFromItsTwoFlags) {
  EXPECT_EQ(read_sidebar_sort(data.path()), "projectNewest");
  // A flag that is not a boolean counts as missing: "yes" does not turn recent on, and "no" does
  // not turn newest first off.
  struct Case {
    std::string_view file, mode;
  } cases[] = {
      {R"({"recent":"yes","projectsNewestFirst":false})", "project"},
      {R"({"recent":true,"projectsNewestFirst":false})", "recent"},
      {R"({"recent":false,"projectsNewestFirst":"no"})", "projectNewest"},
      {R"([true])", "projectNewest"},
  };
  for (const auto& c : cases) {
    put(c.file);
    EXPECT_EQ(read_sidebar_sort(data.path()), c.mode) << c.file;
  }
  put(R"({"hidden":["/p"]})");
  // An unknown mode is not refused: the default is saved in its place, with both flags written
  // out.
  EXPECT_EQ(*save_sidebar_sort(data.path(), "name"), "projectNewest");
  EXPECT_EQ(bytes(), R"({"hidden":["/p"],"recent":false,"projectsNewestFirst":true})");
  EXPECT_EQ(*save_sidebar_sort(data.path(), "recent"), "recent");
  EXPECT_EQ(bytes(), R"({"hidden":["/p"],"recent":true,"projectsNewestFirst":false})");
  EXPECT_EQ(read_sidebar_sort(data.path()), "recent");
}

}  // namespace
}  // namespace bm::project
