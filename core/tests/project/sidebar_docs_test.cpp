#include "project/sidebar_docs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "git/git_fixture.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::write_file;

class SidebarDocs : public ::testing::Test {
 protected:
  void SetUp() override { trim_docs_listing_cache({}); }
  // A document whose modification time is `seconds` after the Unix epoch.
  void doc(std::string_view id, int seconds) {
    fs::path path = hub / "docs" / fmt::format("{}.md", id);
    write_file(path, "text");
    set_time(path, seconds);
  }
  static void set_time(const fs::path& path, int seconds) {
    auto since_epoch = std::chrono::seconds(seconds) - std::chrono::system_clock::now().time_since_epoch();
    fs::last_write_time(path, fs::file_time_type::clock::now() + since_epoch);
  }
  void tree(std::string_view parents) {
    write_file(hub / "docs" / ".tree.json", fmt::format(R"({{"parents":{}}})", parents));
  }
  std::vector<SidebarDoc> docs() { return list_sidebar_docs(hub).docs; }
  testing::TempDir dir;
  fs::path hub = dir / "hub";
};

TEST_F(SidebarDocs, ChildrenFoldIntoTheirTopWithTheBranchsLatestChange) {
  doc("a", 5);
  doc("b", 9);
  doc("c", 7);
  tree(R"({"c":"a"})");
  EXPECT_EQ(docs(), (std::vector<SidebarDoc>{{"b", 9000}, {"a", 7000}}));
}

TEST_F(SidebarDocs, EqualTimesGoByIdAndBrokenParentsLeaveDocumentsOnTop) {
  for (std::string_view id : {"b", "a", "c", "d"}) doc(id, 100);
  // A missing parent, a missing child, a null parent and a document its own parent.
  tree(R"({"a":"nowhere","ghost":"b","c":null,"d":"d"})");
  EXPECT_EQ(docs(), (std::vector<SidebarDoc>{{"a", 100000}, {"b", 100000}, {"c", 100000}, {"d", 100000}}));
}

TEST_F(SidebarDocs, BrokenTreeFileListsEveryDocumentAndACycleShowsNone) {
  doc("x", 10);
  doc("y", 20);
  write_file(hub / "docs" / ".tree.json", "{not json");
  EXPECT_EQ(docs(), (std::vector<SidebarDoc>{{"y", 20000}, {"x", 10000}}));
  doc("top", 1);
  tree(R"({"x":"y","y":"x"})");
  EXPECT_EQ(docs(), (std::vector<SidebarDoc>{{"top", 1000}}));
}

TEST_F(SidebarDocs, AtMostThirtyNewestAndComposedIds) {
  for (int n = 0; n < 35; ++n) doc(fmt::format("d{:02}", n), 1000 + n);
  doc("Cafe\xCC\x81", 5000);  // "e" and a combining accent
  auto shown = docs();
  ASSERT_EQ(shown.size(), 30u);
  EXPECT_EQ(shown[0].id, "Caf\xC3\xA9");
  EXPECT_EQ(shown[1].id, "d34");
  EXPECT_EQ(shown[29].id, "d06");
}

TEST_F(SidebarDocs, UnchangedFolderIsAnsweredFromTheKeptListingAndOnlyChangedFilesAreTakenAgain) {
  doc("a", 5);
  doc("b", 6);
  SidebarDocList first = list_sidebar_docs(hub);
  EXPECT_EQ(first.read_again, 2u);
  EXPECT_EQ(docs_listing_cache_size(), 1u);

  SidebarDocList again = list_sidebar_docs(hub);
  EXPECT_EQ(again.read_again, 0u);
  EXPECT_EQ(again.reused, 2u);

  // An edit in place moves no folder: the kept answer holds until the folder changes.
  set_time(hub / "docs" / "a.md", 50);
  EXPECT_EQ(docs(), first.docs);
  doc("c", 7);
  fs::path folder = hub / "docs";
  set_time(folder, 60);  // the folder's stamp moves even within one clock tick
  SidebarDocList later = list_sidebar_docs(hub);
  EXPECT_EQ(later.read_again, 2u);  // a.md changed, c.md new
  EXPECT_EQ(later.reused, 1u);
  EXPECT_EQ(later.docs, (std::vector<SidebarDoc>{{"a", 50000}, {"c", 7000}, {"b", 6000}}));
}

TEST_F(SidebarDocs, MissingDocsFolderGivesNothing) {
  EXPECT_TRUE(docs().empty());
  EXPECT_TRUE(docs().empty());
}

}  // namespace
}  // namespace bm::project
