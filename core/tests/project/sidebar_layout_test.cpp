/*
 * Checks how sidebar.json is read, changed and written, mostly by comparing exact bytes. Key order
 * and unknown keys are part of what is kept: a typed reader takes one part out of the layout, its
 * writer puts that part back, and the rest passes through unchanged. Other tests cover failed
 * writes, changes from several threads, the textual comparison of project paths, and the purge
 * that removes a deleted project. Path and row-key rules are tested as tables, since the purge and
 * the folder operations depend on them.
 */
#include "project/sidebar_layout.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "project/sidebar_folders.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_text;
using bm::testing::write_file;

class SidebarLayoutTest : public ::testing::Test {
 protected:
  fs::path file() const { return data.path() / "sidebar.json"; }
  // Takes raw text and not a layout, so tests can store malformed JSON and fix the exact spelling
  // that a later write is compared with.
  void put(std::string_view bytes) { write_file(file(), bytes); }
  std::string bytes() const { return read_text(file()); }
  // Counts temporaries left beside the file. A write must leave none, whether it succeeded or
  // failed.
  std::size_t temp_files() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(data.path()))
      if (entry.path().filename().string().starts_with("sidebar.json.tmp.")) ++n;
    return n;
  }
  bm::testing::TempDir data{"bm-sidebar"};
};

// The file as this program writes it: compact, every key the sidebar knows plus keys of
// others and of later versions, non-ASCII text and numbers of each kind.
constexpr std::string_view kWritten =
    R"({"recent":false,"groups":[{"name":"Plans","collapsed":true,"project":"/p/a"},{"name":"Loose","collapsed":false}],)"
    R"("membership":{"d|/p/a|Notes":"/p/a|Plans","f|/p/a|3":"/p/a|Plans"},)"
    R"("order":{"group|/p/a|Plans":["f|/p/a|3","d|/p/a|Notes"],"list|/p/a":["b|/p/a","h|/p/a"]},)"
    R"("foldedWorkflowFolders":["/p/a|Nightly"],"hidden":["/p/b"],"projectSequence":["/p/b","/p/a"],)"
    R"("hiddenPages":["mail"],"future":{"n":[1,-2,2.5,1e+100,null],"text":"폴더 \"é\"\n"}})";

TEST_F(SidebarLayoutTest, ReadAndWriteRoundTripByteForByte) {
  put(kWritten);
  ASSERT_TRUE(write_sidebar(data.path(), read_sidebar(data.path())));
  EXPECT_EQ(bytes(), kWritten);

  // The typed writers give the same bytes back for what they read.
  SidebarLayout layout = read_sidebar(data.path());
  // The keys written here are already in the layout and are replaced where they stand. The byte
  // comparison would therefore also catch a writer that moved its key to the end.
  write_groups(layout, read_groups(layout));
  write_membership(layout, read_membership(layout));
  write_order(layout, read_order(layout));
  write_text_list(layout, "foldedWorkflowFolders", read_text_list(layout, "foldedWorkflowFolders"));
  ASSERT_TRUE(write_sidebar(data.path(), layout));
  EXPECT_EQ(bytes(), kWritten);
  EXPECT_EQ(temp_files(), 0u);
}

TEST_F(SidebarLayoutTest, AChangeKeepsKeysItDoesNotOwn) {
  put(kWritten);
  auto hidden = set_project_hidden(data.path(), "/p/c", true);
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_EQ(*hidden, (std::vector<std::string>{"/p/b", "/p/c"}));
  std::string expected(kWritten);
  // The 17 is the length of the searched text, "hidden":["/p/b"] with its quotes. Change both
  // together, or the replacement cuts into the neighbouring keys.
  expected.replace(expected.find(R"("hidden":["/p/b"])"), 17, R"("hidden":["/p/b","/p/c"])");
  EXPECT_EQ(bytes(), expected);
}

// The same memberships and lists are given in two different orders, and the first layout also has
// an empty folder| list. Sorting, together with leaving out the empty list, makes both come out as
// the same bytes.
TEST_F(SidebarLayoutTest, MembershipAndOrderAreWrittenSortedSoEqualContentGivesEqualBytes) {
  SidebarLayout first = Json::object(), second = Json::object();
  first["membership"] = {{"d|/p|b", "/p|F"}, {"d|/p|a", "/p|F"}};
  second["membership"] = {{"d|/p|a", "/p|F"}, {"d|/p|b", "/p|F"}};
  first["order"] = {{"list|/p", {"x"}}, {"group|/p|F", {"y"}}, {"folder|/p|W", Json::array()}};
  second["order"] = {{"group|/p|F", {"y"}}, {"list|/p", {"x"}}};
  std::vector<std::string> written;
  for (auto* layout : {&first, &second}) {
    // Starts from an empty layout, so the order of top-level keys follows from the two writes
    // below and not from the input.
    SidebarLayout out = Json::object();
    write_membership(out, read_membership(*layout));
    write_order(out, read_order(*layout));
    ASSERT_TRUE(write_sidebar(data.path(), out));
    written.push_back(bytes());
  }
  EXPECT_EQ(written[0], written[1]);
  EXPECT_EQ(written[0],
            R"({"membership":{"d|/p|a":"/p|F","d|/p|b":"/p|F"},"order":{"group|/p|F":["y"],"list|/p":["x"]}})");
}

TEST_F(SidebarLayoutTest, UndecodableFilesReadEmptyWithOneLogLineMissingFileSilently) {
  // The first two texts are valid JSON but not objects; the others are cut short or have text
  // after the object. All four count as undecodable.
  for (std::string_view text : {"[1,2]", R"("text")", R"({"groups": [)", R"({"a":1} x)"}) {
    put(text);
    bm::testing::LogSince log;
    EXPECT_EQ(read_sidebar(data.path()), Json::object()) << text;
    EXPECT_EQ(log.count("could not be decoded, starting empty"), 1u) << text;
  }
  // Blanks after the object are accepted, unlike the stray x above.
  put("{\"a\":1}\n \t");
  EXPECT_EQ(read_sidebar(data.path()), Json({{"a", 1}}));
  fs::remove(file());
  bm::testing::LogSince log;
  EXPECT_EQ(read_sidebar(data.path()), Json::object());
  EXPECT_FALSE(log.has("could not be decoded"));
}

TEST_F(SidebarLayoutTest, KeysAreSetInPlaceAppendedAndRemovedByMovingTheLastKey) {
  // Removal fills the gap with the last key instead of moving everything up: without b, the order
  // a, b, c, d, e becomes a, e, c, d. Removing d, by then the last key, moves nothing.
  SidebarLayout layout = Json::parse(R"({"a":1,"b":2,"c":3,"d":4})");
  set_layout_key(layout, "b", 20);
  set_layout_key(layout, "e", 5);
  EXPECT_EQ(layout.dump(), R"({"a":1,"b":20,"c":3,"d":4,"e":5})");
  remove_layout_key(layout, "b");
  EXPECT_EQ(layout.dump(), R"({"a":1,"e":5,"c":3,"d":4})");
  remove_layout_key(layout, "d");
  remove_layout_key(layout, "missing");
  EXPECT_EQ(layout.dump(), R"({"a":1,"e":5,"c":3})");
}

TEST_F(SidebarLayoutTest, TypedReadersTakeWhatDecodesAndWritersRemoveEmptyKeys) {
  // A group may be an array in the order name, collapsed, project, or an object in which a missing
  // collapsed means false. Memberships and text lists drop just the entries of the wrong type, and
  // an order list with no text left disappears.
  SidebarLayout layout = Json::parse(R"({
    "groups": [["Plans", true, "/p"], {"name": "Two", "extra": 1}],
    "membership": {"d|/p|a": "/p|Plans", "d|/p|b": 3},
    "order": {"list|/p": ["x", 1, "y"], "group|/p|Plans": [1, 2], "folder|/p|W": "no"},
    "hidden": ["/p", 4, "/q"], "projectSequence": "no"})");
  EXPECT_EQ(read_groups(layout),
            (std::vector<SidebarGroup>{{"Plans", true, "/p"}, {"Two", false, std::nullopt}}));
  EXPECT_EQ(read_membership(layout), (SidebarMembership{{"d|/p|a", "/p|Plans"}}));
  EXPECT_EQ(read_order(layout), (SidebarOrder{{"list|/p", {"x", "y"}}}));
  EXPECT_EQ(read_text_list(layout, "hidden"), (std::vector<std::string>{"/p", "/q"}));
  EXPECT_TRUE(read_text_list(layout, "projectSequence").empty());

  // One bad group spoils the whole list, so the next write of "groups" replaces it.
  for (std::string_view bad : {R"([{"name":"A"},{"collapsed":true}])", R"([{"name":"A","collapsed":"yes"}])",
                               R"([{"name":"A"},7])", R"([{"name":"A","project":3}])"}) {
    SidebarLayout spoiled = Json::object();
    spoiled["groups"] = Json::parse(bad);
    EXPECT_TRUE(read_groups(spoiled).empty()) << bad;
  }
  // The id is what memberships refer to: project|name, or the bare name for a group without a
  // project.
  EXPECT_EQ(SidebarGroup({"A", false, std::nullopt}).id(), "A");
  EXPECT_EQ(SidebarGroup({"A", false, "/p"}).id(), "/p|A");

  write_groups(layout, {});
  write_membership(layout, {});
  // An order made up of nothing but empty lists counts as empty, so the whole key goes. The
  // unreadable projectSequence stays because nobody wrote it.
  write_order(layout, {{"list|/p", {}}});
  write_text_list(layout, "hidden", {});
  EXPECT_EQ(layout.dump(), R"({"projectSequence":"no"})");
}

TEST_F(SidebarLayoutTest, AFailedWriteGivesTheSystemTextAndLeavesNoTemporary) {
  put(kWritten);
  fs::remove(file());
  // A directory with something in it now stands at the path of the file, so the new content cannot
  // take its place. The old file had to go first, as a directory cannot be made below a regular
  // file.
  fs::create_directories(file() / "inside");
  auto written = write_sidebar(data.path(), Json({{"a", 1}}));
  ASSERT_FALSE(written);
  // The text comes from the system and differs between platforms, so it is checked for being there
  // and not for its wording.
  EXPECT_FALSE(written.error().empty());
  EXPECT_EQ(temp_files(), 0u);

  // A data folder that is a file cannot be made.
  write_file(data.path() / "plain", "x");
  EXPECT_FALSE(write_sidebar(data.path() / "plain", Json::object()));
}

// Each change reads the file, adds one path and writes it back. If two threads could interleave
// there, one path would be lost. The 8 threads add 10 distinct paths each, so exactly 80 must
// remain.
TEST_F(SidebarLayoutTest, ChangesMadeAtOnceAllLand) {
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n)
    threads.emplace_back([&, n] {
      for (int k = 0; k < 10; ++k) ASSERT_TRUE(set_project_hidden(data.path(), fmt::format("/p/{}-{}", n, k), true));
    });
  // The threads use the fixture by reference, so they must end before the result is read and the
  // directory is deleted.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(hidden_projects(data.path()).size(), 80u);
}

// The comparison works on text alone: slashes are unified, the long-path prefix is removed, UNC in
// any case becomes a leading double slash, and trailing slashes go. Letter case and "." segments
// stay as they are, and the file system is not asked.
TEST(SidebarPaths, NormalizedForComparison) {
  struct Case {
    std::string_view text, normalized;
  } cases[] = {
      {R"(\\?\C:\work\repo\)", "C:/work/repo"},
      {R"(\\?\UNC\server\share)", "//server/share"},
      {"//?/unc/server/share/", "//server/share"},
      {R"(\\?\)", ""},
      {"/", ""},
      {"/a/b///", "/a/b"},
      {"/a/./B", "/a/./B"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_project_path(c.text), c.normalized) << c.text;
  EXPECT_TRUE(same_project_path("/a/b/", {"/x", "/a/b"}));
  EXPECT_TRUE(same_project_path("/a/b", {"/a/b"}));
  // A path that normalizes to nothing matches nothing, not even another empty one. Otherwise "/"
  // and a blank entry would count as the same project.
  EXPECT_FALSE(same_project_path("", {""}));
  EXPECT_FALSE(same_project_path("/", {"/a"}));
  EXPECT_FALSE(same_project_path("/a/B", {"/a/b"}));
}

// The path in a key must equal the project path once normalized, so a trailing slash is harmless.
// Document keys also need a target after the second bar, and unknown kinds such as x and dd are
// refused.
TEST(SidebarRowKeys, BelongToTheirProject) {
  struct Case {
    std::string_view row;
    // Applies to t| rows. If empty, the project path and anything below it belong, though not
    // /p/ab, which merely shares the characters. If filled, the list alone decides, and /p/a/wt is
    // out unless named.
    std::vector<std::string> worktrees;
    bool belongs;
  } cases[] = {
      {"b|/p/a", {}, true},
      {"b|/p/a/", {}, true},
      {"h|/p/b", {}, false},
      {"d|/p/a|Notes", {}, true},
      {"d|/p/a/|Notes", {}, true},
      {"d|/p/a|", {}, false},
      {"x|/p/a|Notes", {}, false},
      {"dd|/p/a|Notes", {}, false},
      {"m|/p/a|4", {}, true},
      {"p|/p/a", {}, false},
      {"t|/p/a", {}, true},
      {"t|/p/a/wt", {}, true},
      {"t|/p/ab", {}, false},
      {"t|/elsewhere/wt", {}, false},
      {"t|/elsewhere/wt/", {"/elsewhere/wt"}, true},
      {"t|/p/a/wt", {"/elsewhere/wt"}, false},
      {"t|", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(row_belongs_to_project(c.row, "/p/a", c.worktrees), c.belongs) << c.row;
}

// An entry goes if either side refers to the deleted project: a membership by its row or its
// folder, an order list by its key, and single rows out of the lists that stay. /a/bc shares the
// prefix and must survive. Entries that do not parse as a reference, such as the number 1 in
// hidden or folder|/a/b without a name, are kept.
TEST_F(SidebarLayoutTest, PurgeRemovesEverythingOfTheDeletedProject) {
  put(R"({"groups":[{"name":"F","collapsed":false,"project":"/a/b"},{"name":"G","collapsed":false,"project":"/a/bc"}],)"
      R"("membership":{"d|/a/b|x":"/a/bc|G","d|/a/bc|y":"/a/b|F","d|/a/bc|z":"/a/bc|G","t|/a/b/wt":"/a/bc|G",)"
      R"("t|/a/bc":"/a/bc|G","t|/w/side":"/a/bc|G"},)"
      R"("order":{"list|/a/b/":["b|/a/b"],"group|/a/b|F":["d|/a/bc|y"],"folder|/a/b":["keep"],)"
      R"("list|/a/bc":["t|/a/b","t|/a/bc","d|/a/b|x"],"group|/a/bc|G":["t|/w/side"]},)"
      R"("foldedWorkflowFolders":["/a/b|W","/a/bc|W","/a/b"],"hidden":["/a/b",1,"/a/bc"],)"
      R"("projectSequence":["/a/b"],"collapsed":["/a/b/F","/a/bc/F","/a/b"],"recent":true})");
  bm::testing::LogSince log;
  // The path is trimmed and the blank one ignored. The side worktree lies outside /a/b, so its row
  // can be recognised only through the last argument. That row was the sole entry of G's list,
  // whose key therefore goes too.
  auto purged = purge_deleted_project_sidebar(data.path(), {" /a/b ", ""}, {"/w/side"});
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_TRUE(*purged);
  // projectSequence has become empty, and recent, the last key, takes its place. That is why
  // recent now stands before collapsed.
  EXPECT_EQ(bytes(),
            R"({"groups":[{"name":"G","collapsed":false,"project":"/a/bc"}],)"
            R"("membership":{"d|/a/bc|z":"/a/bc|G","t|/a/bc":"/a/bc|G"},)"
            R"("order":{"folder|/a/b":["keep"],"list|/a/bc":["t|/a/bc"]},)"
            R"("foldedWorkflowFolders":["/a/bc|W","/a/b"],"hidden":[1,"/a/bc"],"recent":true,)"
            R"("collapsed":["/a/bc/F"]})");
  EXPECT_TRUE(log.has("purged deleted project sidebar entries for /a/b (1 group(s) removed)"));

  // Nothing of it left: a second purge changes nothing and writes nothing.
  std::string before = bytes();
  auto again = purge_deleted_project_sidebar(data.path(), {"/a/b"}, {});
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(bytes(), before);
}

TEST_F(SidebarLayoutTest, PurgeWithoutFileOrPathsReportsNoChange) {
  auto missing = purge_deleted_project_sidebar(data.path(), {"/a/b"}, {});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(fs::exists(file()));
  put(R"({"hidden":["/a/b"]})");
  // Worktrees alone purge nothing: /a/b is named as one here, yet without a usable project path
  // the file stays as it was.
  auto blank = purge_deleted_project_sidebar(data.path(), {"  ", ""}, {"/a/b"});
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);
  EXPECT_EQ(bytes(), R"({"hidden":["/a/b"]})");
}

}  // namespace
}  // namespace bm::project
