/*
 * Checks how JSON records are written to disk, read back, edited in place, compared and put in
 * order. The first three tests use the store fixture and judge each call by three things at once:
 * the file text, the returned result and the hub log. The others work on values in memory. They
 * compare dump() text wherever key order is part of the contract, because that order decides the
 * bytes that reach the file.
 */
#include "store/store_json.h"

#include <optional>
#include <unistd.h>

#include <cmath>

#include "store_fixture.h"

namespace bm::mcp {
namespace {

using namespace testing;

using JsonObjectFiles = StoreTest;

TEST_F(JsonObjectFiles, WritesCompactTextAndCreatesTheFolder) {
  Json issue = Json::object();
  issue["id"] = 3;
  issue["title"] = "say \"hi\"";
  ASSERT_TRUE(write_json_object_file(ctx, issue, issue_path(3)));
  EXPECT_EQ(read_text(issue_path(3)), R"({"id":3,"title":"say \"hi\""})");
  // Listing the folder shows that the write left no second file, such as a temporary one, beside
  // the record.
  for (const auto& entry : std::filesystem::directory_iterator(ctx.hub_dir / "issues"))
    EXPECT_EQ(entry.path().filename(), "3.json");

  ASSERT_TRUE(write_json_object_file(ctx, Json::object(), issue_path(4)));
  EXPECT_EQ(read_text(issue_path(4)), "{}");
}

TEST_F(JsonObjectFiles, FailuresNameTheFileAndLeaveNothingBehind) {
  // A plain file takes the name of the issues folder, so the folder cannot be created. The caller
  // gets a short message with the relative path, while the log line also names the hub and goes on
  // to a reason after the last colon.
  write_text(ctx.hub_dir / "issues", "a plain file");
  auto blocked = write_json_object_file(ctx, Json::object(), issue_path(3));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Could not save issues/3.json.");
  EXPECT_NE(log().find("hub: could not save issues/3.json in demo-0000abcd: "), std::string::npos);

  // Here the parent folder is fine but the target name is itself a folder, so the write fails at
  // its destination. The loop then checks that nothing else stayed behind in missions.
  std::filesystem::create_directories(ctx.hub_dir / "missions" / "5.json");
  auto folder = write_json_object_file(ctx, Json::object(), mission_path(5));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Could not save missions/5.json.");
  for (const auto& entry : std::filesystem::directory_iterator(ctx.hub_dir / "missions"))
    EXPECT_EQ(entry.path().filename(), "5.json");
}

TEST_F(JsonObjectFiles, ReadsOnlyWholeObjects) {
  write_text(issue_path(1), R"({"id":1})");
  write_text(issue_path(2), "[]");
  write_text(issue_path(3), "\"text\"");
  write_text(issue_path(4), "");
  write_text(issue_path(5), "{\"id\":5} x");
  auto one = read_json_object_file(ctx, issue_path(1));
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)["id"], 1);
  // Number 6 was never written, so it covers the missing file. Number 5 starts with a complete
  // object, yet the text after it makes the whole file unreadable.
  for (int n : {2, 3, 4, 5, 6}) EXPECT_FALSE(read_json_object_file(ctx, issue_path(n))) << n;
  std::string lines = log();
  EXPECT_NE(lines.find("could not read issues/2.json in demo-0000abcd (2 bytes): not valid JSON"), std::string::npos);
  EXPECT_NE(lines.find("could not read issues/3.json"), std::string::npos);
  EXPECT_NE(lines.find("could not read issues/5.json"), std::string::npos);
  // An empty file is refused like the others but adds no log line, unlike valid JSON of the wrong
  // type, which is reported as not valid JSON.
  EXPECT_EQ(lines.find("issues/4.json"), std::string::npos);
}

// Removing a key moves the last key into the gap instead of shifting the rest: a, b, c without a
// becomes c, b. Setting an existing key keeps its position, and a new key goes to the end.
TEST(JsonKeyOrder, RemovalMovesTheLastKeyIntoItsPlace) {
  Json o = Json::parse(R"({"a":1,"b":2,"c":3})");
  json_put_opt_value(o, "a", std::nullopt);
  EXPECT_EQ(o.dump(), R"({"c":3,"b":2})");
  json_put_number(o, "b", 9);
  EXPECT_EQ(o.dump(), R"({"c":3,"b":9})");
  json_put_opt_string(o, "b", std::nullopt);
  EXPECT_EQ(o.dump(), R"({"c":3})");
  json_put_true(o, "d");
  EXPECT_EQ(o.dump(), R"({"c":3,"d":true})");
}

TEST(JsonKeyOrder, DueAndReplaces) {
  Json o = Json::object();
  // JSON has no infinity, so an infinite due is kept as a null entry. That differs from
  // std::nullopt, which removes the key altogether.
  json_put_opt_due(o, INFINITY);
  EXPECT_TRUE(o["due"].is_null());
  json_put_opt_due(o, 12.5);
  EXPECT_EQ(o["due"], 12.5);
  json_put_opt_due(o, std::nullopt);
  EXPECT_FALSE(o.contains("due"));
  json_put_opt_replaces(o, 4);
  EXPECT_EQ(o.dump(), R"({"replaces":4})");
}

TEST(RecordOrder, SortsByTruncatedClampedIdsKeepingTiesInOrder) {
  struct Case {
    const char* name;
    std::vector<const char*> records;
    std::vector<const char*> sorted;
  };
  // Each case lists the records as stored and then as sorted. In the fractions case 2.9, 2 and 2.1
  // all have key 2 and keep their input order, while 0.5 becomes 0 and -2.9 becomes -2. In the
  // clamped case 18446744073709551615 and 1e30 both drop to 9223372036854775807, so they tie with
  // the record that holds that value.
  const Case cases[] = {
      {"plain", {R"({"id":3})", R"({"id":1})", R"({"id":2})"}, {R"({"id":1})", R"({"id":2})", R"({"id":3})"}},
      {"no id sits at 0", {R"({"id":1})", R"({"x":1})", R"({"id":-3})"}, {R"({"id":-3})", R"({"x":1})", R"({"id":1})"}},
      {"non-numbers count as 0",
       {R"({"id":1})", R"({"id":"7"})", R"({"id":true})", R"({"id":null})", R"({"id":[2]})", R"({"id":{"a":2}})"},
       {R"({"id":"7"})", R"({"id":true})", R"({"id":null})", R"({"id":[2]})", R"({"id":{"a":2}})", R"({"id":1})"}},
      {"fractions cut toward zero, ties stay",
       {R"({"id":2.9,"n":"a"})", R"({"id":2})", R"({"id":-2.9})", R"({"id":0.5})", R"({"id":2.1,"n":"b"})"},
       {R"({"id":-2.9})", R"({"id":0.5})", R"({"id":2.9,"n":"a"})", R"({"id":2})", R"({"id":2.1,"n":"b"})"}},
      {"clamped to 64 bits",
       {R"({"id":18446744073709551615})", R"({"id":-1e30})", R"({"id":9223372036854775807})", R"({"id":1e30})"},
       {R"({"id":-1e30})", R"({"id":18446744073709551615})", R"({"id":9223372036854775807})", R"({"id":1e30})"}},
      {"one", {R"({"id":5})"}, {R"({"id":5})"}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<Json> records;
    for (const char* text : c.records) records.push_back(Json::parse(text));
    sort_records_by_id(records);
    // Both sides go through parse and dump, so the comparison does not depend on how a number such
    // as 1e30 was spelled in the table.
    std::vector<std::string> got, want;
    for (const auto& r : records) got.push_back(r.dump());
    for (const char* text : c.sorted) want.push_back(Json::parse(text).dump());
    EXPECT_EQ(got, want) << c.name;
  }
  // JSON text cannot express NaN, so this value is built in memory. A key of 0 matters because NaN
  // compares false with everything and would break the ordering that a sort relies on.
  Json with_nan = Json::object();
  with_nan["id"] = std::nan("");
  EXPECT_EQ(record_id_key(with_nan), 0);
}

TEST(JsonObjects, EqualityIgnoresKeyOrder) {
  // The nested object is reordered too, so ignoring key order has to hold below the top level.
  EXPECT_TRUE(json_objects_equal(Json::parse(R"({"a":1,"b":{"x":1,"y":2}})"),
                                 Json::parse(R"({"b":{"y":2,"x":1},"a":1})")));
  EXPECT_FALSE(json_objects_equal(Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":2})")));
  EXPECT_FALSE(json_objects_equal(Json::parse(R"({"a":1})"), Json::parse(R"({"a":2})")));
}

}  // namespace
}  // namespace bm::mcp
