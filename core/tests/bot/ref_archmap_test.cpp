/*
 * Checks how a bot reference to the architecture map or to a collections table becomes a label, a
 * title and a short text. The map tests write archmap/map.json under a temporary hub and resolve
 * either the whole map, with an empty part name, or one part by its id. The table tests share a
 * fixture that builds a small SQLite file before each test and resolve names against its folder.
 * Failures are compared as full sentences, and for tables the log is checked too, since it carries
 * details the sentence leaves out.
 */
#include "bot/ref_archmap.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/sqlite.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

void write_map(const fs::path& hub, const Json& map) { testing::write_file(hub / "archmap" / "map.json", map.dump()); }

// The file count is fixed at 3, which is why the expected texts below say "3 files". Without a
// lang the key is absent rather than null, and the part is then described as "code".
Json node(const std::string& id, std::uint64_t size, std::optional<std::string> lang = std::nullopt) {
  Json n = {{"id", id}, {"label", "Label " + id}, {"size", size}, {"files", 3}};
  if (lang) n["lang"] = *lang;
  return n;
}

TEST(ArchmapRef, OverviewWithoutBranchOrCommitListsTwelveParts) {
  testing::TempDir hub;
  Json nodes = Json::array();
  // Sizes follow the index, so p12 has 12 * 10 = 120 lines. Twelve of the 15 parts are named and
  // the other 15 - 12 = 3 become "+3 more".
  for (int i = 1; i <= 15; ++i) nodes.push_back(node(fmt::format("p{}", i), static_cast<std::uint64_t>(i * 10)));
  write_map(hub.path(), {{"ir", {{"title", "Shop map"}, {"nodes", nodes}, {"edges", Json::array()}}}});
  auto ref = resolve_archmap_ref(hub.path(), "");
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_EQ(ref->label, "architecture map archmap");
  EXPECT_EQ(ref->title, "Shop map");
  EXPECT_TRUE(ref->text.starts_with("branch unknown, commit unknown, 15 parts, 0 links. Parts: p1 (10 lines), "));
  EXPECT_TRUE(ref->text.ends_with("p12 (120 lines), +3 more.")) << ref->text;
  EXPECT_EQ(ref->text.find("p13"), std::string::npos);
}

TEST(ArchmapRef, APartShowsWhatItUsesAndWhatUsesIt) {
  testing::TempDir hub;
  // The edge from app to core is there twice on purpose: links are counted and listed as they
  // stand, without merging, which gives "3 links" and "Used by: app, app".
  write_map(hub.path(),
            {{"commit", "abc123"},
             {"branch", "main"},
             {"ir",
              {{"title", "m"},
               {"nodes", {node("core", 900, "C++"), node("app", 50), node("lonely", 1)}},
               {"edges", {{{"from", "app"}, {"to", "core"}}, {{"from", "core"}, {"to", "app"}}, {{"from", "app"}, {"to", "core"}}}}}}});
  auto core = resolve_archmap_ref(hub.path(), "core");
  ASSERT_TRUE(core.has_value()) << core.error();
  EXPECT_EQ(core->label, "architecture map archmap:core");
  EXPECT_EQ(core->title, "Label core");
  EXPECT_EQ(core->text,
            "branch main, commit abc123, 3 parts, 3 links. Part core (C++, 3 files, 900 lines). Uses: app. Used by: app, app.");
  auto lonely = resolve_archmap_ref(hub.path(), "lonely");
  ASSERT_TRUE(lonely.has_value());
  // A part without edges loses both the "Uses" and the "Used by" sentence instead of showing them
  // empty.
  EXPECT_EQ(lonely->text, "branch main, commit abc123, 3 parts, 3 links. Part lonely (code, 3 files, 1 lines).");
  // Part ids are matched with their case, so "Core" does not find "core".
  EXPECT_EQ(resolve_archmap_ref(hub.path(), "Core").error(), "There is no architecture map part archmap:Core.");
}

TEST(ArchmapRef, AMissingOrBrokenMapIsOneSentence) {
  testing::TempDir hub;
  EXPECT_EQ(resolve_archmap_ref(hub.path(), "").error(), "No architecture map is available for this project yet.");
  // This is valid JSON but has no nodes, and it ends in the same sentence as a missing file, even
  // when a part is asked for.
  testing::write_file(hub / "archmap" / "map.json", "{\"ir\": {\"title\": \"no nodes\"}}");
  EXPECT_EQ(resolve_archmap_ref(hub.path(), "x").error(), "No architecture map is available for this project yet.");
}

class TableRef : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a half-built
  // database.
  void SetUp() override {
    auto db = system::SqliteDb::open(data.path() / "collections.sqlite", system::SqliteDb::Mode::read_write_create);
    ASSERT_TRUE(db.has_value()) << db.error();
    // The note column has no declared type, so the shape line must show its bare name with no
    // trailing space.
    ASSERT_TRUE(db->exec("CREATE TABLE sales (id INTEGER, region TEXT, note)").has_value());
    ASSERT_TRUE(db->exec("INSERT INTO sales VALUES (1, 'north', 'a'), (2, NULL, 'b')").has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE sqlite (x TEXT)").has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE big (n INTEGER)").has_value());
    // The recursive query yields 1 to 1000, far more rows than a reference shows, so the count and
    // the sample can be told apart.
    ASSERT_TRUE(db->exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000) "
                         "INSERT INTO big SELECT n FROM c").has_value());
    ASSERT_TRUE(db->exec("CREATE VIEW big_view AS SELECT n FROM big").has_value());
  }
  testing::TempDir data;
};

TEST_F(TableRef, ShowsShapeSizeAndFirstRowsWithNullAsNothing) {
  auto ref = resolve_table_ref(data.path(), "sales");
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_EQ(ref->label, "table table:sales");
  EXPECT_EQ(ref->title, "sales");
  // The NULL region leaves nothing between its two separators, which keeps the later columns in
  // place.
  EXPECT_EQ(ref->text, "table with 2 rows; columns: id INTEGER, region TEXT, note\n1 | north | a\n2 |  | b");
  auto view = resolve_table_ref(data.path(), "big_view");
  ASSERT_TRUE(view.has_value()) << view.error();
  // The count covers the whole view, while the sample stops after five rows.
  EXPECT_EQ(view->text, "view with 1000 rows; columns: n INTEGER\n1\n2\n3\n4\n5");
}

TEST_F(TableRef, RefusesNamesThatAreNotPlainIdentifiers) {
  // These break the rule in different ways: a leading digit, the sqlite_ prefix in either case, a
  // character outside the set, 129 characters, and no name at all. The bare name "sqlite" and a
  // name of 128 characters pass the check below.
  const std::vector<std::string> names{"2024_sales", "sqlite_master", "SQLITE_SEQUENCE", "a-b", std::string(129, 'a'), ""};
  for (const auto& name : names) {
    testing::LogSince log;
    auto ref = resolve_table_ref(data.path(), name);
    ASSERT_FALSE(ref.has_value()) << name;
    EXPECT_EQ(ref.error(),
              fmt::format("table:{} is not a table name: write table:<name> with letters, digits and _ only.", name));
    // The log gets the length of a refused name, not the name itself.
    EXPECT_TRUE(log.has(fmt::format("ref table refused an invalid name of {} chars", name.size())));
  }
  EXPECT_TRUE(resolve_table_ref(data.path(), "sqlite").has_value());
  EXPECT_TRUE(resolve_table_ref(data.path(), std::string(128, 'a')).error().starts_with("There is no table"));
}

TEST_F(TableRef, AnUnknownTableIsLoggedWithTheReadersError) {
  testing::LogSince log;
  EXPECT_EQ(resolve_table_ref(data.path(), "deals").error(), "There is no table table:deals in the DB.");
  EXPECT_TRUE(log.has("ref table:deals could not be read: no table or view named deals"));
  // Called directly, the reader gets no name check in front of it, so a quote and a comment mark
  // must be looked up as part of a name and not run as SQL.
  EXPECT_EQ(read_collection_table(data / "collections.sqlite", "sales\" --", 5).error(), "no table or view named sales\" --");
  testing::TempDir empty;
  EXPECT_EQ(resolve_table_ref(empty.path(), "sales").error(), "There is no table table:sales in the DB.");
}

}  // namespace
}  // namespace bm::bot
