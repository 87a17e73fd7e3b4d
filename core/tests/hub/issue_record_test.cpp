/*
 * Checks the stored form of an issue: decoding text into a record, encoding it back, and saving it
 * to a file. Decoding is strict about typed keys and keeps unknown ones in `extra`, so that a
 * record written by another program survives a round trip. A repeated typed key makes
 * `decode_issue` fail, and a lenient parse followed by `issue_from_document` can still rescue it.
 * `serialize_issue` returns the bytes and the stamp of what it wrote, so a caller can fill a cache
 * without reading the file.
 */
#include "hub/issue_record.h"

#include <gtest/gtest.h>

#include "hub/file_stamp.h"
#include "record_test_support.h"
#include "support/temp_dir.h"
#include "system/json_reader.h"

namespace bm::hub {
namespace {

using bm::testing::fixture;

TEST(IssueRecord, CompactAndTwoSpaceFilesReadTheSameAndWriteTheCompactBytes) {
  std::string compact = fixture("hub", "issue_full.json");
  auto a = decode_issue(compact);
  auto b = decode_issue(fixture("hub", "issue_full_pretty.json"));
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);
  // The compact form is the one that is written: the indented file also encodes to these bytes, so
  // its layout is not preserved.
  EXPECT_EQ(encode_issue(*a), compact);
  EXPECT_EQ(encode_issue(*b), compact);
  ASSERT_EQ(a->comments.size(), 2u);
  EXPECT_EQ(a->comments[0].app, true);
  EXPECT_EQ(a->comments[0].extra.find("reaction")->get<std::string>(), "+1");
  // Keys without a typed field end up here, for the issue and separately for each comment, like
  // `reaction` above.
  EXPECT_EQ(a->extra.size(), 4u);
}

TEST(IssueRecord, DefaultsAndOptionalKeysFollowTheStoredForm) {
  auto issue = decode_issue(fixture("hub", "issue_minimal.json"));
  ASSERT_TRUE(issue) << issue.error();
  EXPECT_FALSE(issue->unseen);
  EXPECT_FALSE(issue->labels);
  // The integer time reads as a float and is written back with ".0"; the null unseen is dropped.
  EXPECT_EQ(
      encode_issue(*issue),
      R"({"id":3,"title":"Plain","body":"","status":"todo","assignee":"","created":700000000.0,"updated":700000000.5,"comments":[]})");
  // A list that is present but empty is written as `"labels":[]`, while an absent one leaves the
  // key out. Unknown keys follow after the typed ones.
  issue->labels.emplace();
  issue->extra.set("x", Json::parse(R"({"n":{"m":[1]}})"));
  EXPECT_EQ(
      encode_issue(*issue),
      R"({"id":3,"title":"Plain","body":"","status":"todo","assignee":"","created":700000000.0,"updated":700000000.5,"comments":[],"labels":[],"x":{"n":{"m":[1]}}})");
}

TEST(IssueRecord, RefusesWhatTheStoredFormDoesNotAllow) {
  const std::string tail =
      R"("title":"T","body":"","status":"custom col","assignee":"","created":1,"updated":2,"comments":[])";
  struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"{\"id\":-3," + tail + "}", true},
      {"{\"id\":3.5," + tail + "}", false},
      {"{\"id\":9223372036854775808," + tail + "}", false},
      {"{\"id\":1e2," + tail + "}", false},
      {"{\"id\":1," + tail + ",\"id\":2}", false},
      {"{\"id\":1," + tail + ",\"x\":1,\"x\":2}", true},
      {"{\"id\":1," + tail + "} x", false},
      {"[{\"id\":1," + tail + "}]", false},
      {R"({"id":1,"title":"T","body":"","status":"s","assignee":"","created":1,"updated":2,"comments":[{"author":null,"text":"t","time":1}]})",
       false},
      {R"({"id":1,"title":"T","body":"","status":"s","assignee":"","created":1,"updated":2,"comments":null})", false},
      {R"({"id":1,"title":"T","body":"","status":"s","assignee":"","created":1,"updated":2})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto issue = decode_issue(c.text);
    EXPECT_EQ(issue.has_value(), c.ok) << (issue ? "" : issue.error());
    if (issue) {
      EXPECT_EQ(issue->status, "custom col");
    }
  }
}

TEST(IssueRecord, EachTypedKeyIsWrittenBackUnderItsOwnName) {
  const std::string base =
      R"({"id":1,"title":"T","body":"B","status":"todo","assignee":"A","created":1.5,"updated":2.5,"comments":[]})";
  // Each value differs from the one in `base`, and title and body differ from each other, so a key
  // that is read into or written from the wrong field shows up. `unseen`, `mission` and `labels`
  // are missing from `base`, which covers optional keys being added.
  const bm::testing::KeyValue cases[] = {
      {"id", "-4"},
      {"title", R"("title")"},
      {"body", R"("body")"},
      {"status", R"("doing")"},
      {"assignee", R"("codex")"},
      {"created", "3.5"},
      {"updated", "4.5"},
      {"comments", R"([{"author":"a","text":"t","time":5.5,"app":true},{"author":"b","text":"u","time":6.5}])"},
      {"unseen", "true"},
      {"mission", "7"},
      {"labels", R"(["bug","ui"])"},
  };
  bm::testing::expect_each_key_written_back(base, cases, decode_issue, encode_issue);
}

TEST(IssueRecord, TolerantReadingRescuesOnlyRepeatedKeys) {
  std::string text = fixture("hub", "issue_status_twice.json");
  auto strict = decode_issue(text);
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().find("duplicate field `status`"), std::string::npos);
  auto issue = issue_from_document(*system::parse_json_lenient(text));
  ASSERT_TRUE(issue) << issue.error();
  EXPECT_EQ(issue->status, "review");
  // Leniency ends at repeated keys: a record without `comments` is still refused.
  EXPECT_FALSE(issue_from_document(*system::parse_json_lenient(fixture("hub", "issue_no_comments.json"))));
}

TEST(SerializeIssue, CreatesTheFolderAndReturnsTheBytesAndStamp) {
  bm::testing::TempDir hub("hub-issue");
  auto issue = decode_issue(fixture("hub", "issue_full.json"));
  ASSERT_TRUE(issue);
  auto path = hub.path() / "issues" / "12.json";
  // The `issues` folder does not exist yet, so this call has to create it.
  auto saved = serialize_issue(hub.path(), *issue, path);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(bm::testing::read_bytes(path), fixture("hub", "issue_full.json"));
  EXPECT_EQ(saved->bytes, bm::testing::read_bytes(path));
  EXPECT_EQ(saved->stamp, hub_file_stamp(path));
  // The listing holds the record alone, so the save left no helper file behind.
  EXPECT_EQ(bm::testing::folder_listing(hub.path() / "issues"), "12.json\n");
}

TEST(SerializeIssue, AFailedSaveIsLoggedAndNamesTheFile) {
  bm::testing::TempDir hub("hub-issue");
  auto issue = decode_issue(fixture("hub", "issue_full.json"));
  auto path = hub.path() / "issues" / "12.json";
  // A folder with something in it stands where the record should go. A file cannot replace it, so
  // the save is bound to fail at the target path.
  std::filesystem::create_directories(path / "occupied");
  auto saved = serialize_issue(hub.path(), *issue, path);
  ASSERT_FALSE(saved);
  // The returned message names the file relative to the hub and gives no cause. The log line also
  // names the hub and has room for the reason after its colon.
  EXPECT_EQ(saved.error(), "Could not save issues/12.json.");
  EXPECT_EQ(bm::testing::log_count("hub: could not save issues/12.json in " + hub.path().filename().string() + ": "),
            1u);
  // After the failure the folder holds the same single entry as before: nothing half written
  // remains, and the obstacle itself is untouched.
  EXPECT_EQ(bm::testing::folder_listing(hub.path() / "issues"), "12.json\n");
  EXPECT_TRUE(std::filesystem::is_directory(path / "occupied"));
}

}  // namespace
}  // namespace bm::hub
