/*
 * Checks how issue files are created, read and counted, and how the quick readers pull a few keys
 * out of them. Creating and reading work on whole JSON records, with the live folder and the
 * archive seen as one number range. The brief and summary readers take one path plus a buffer that
 * the caller owns and can pass again, while scan_top_level() is tested on plain text without a
 * folder.
 */
#include "store/store_issues.h"

#include "store/store_scan.h"
#include "store_fixture.h"

namespace bm::mcp {
namespace {

using namespace testing;

using IssueFiles = testing::StoreTest;

// The highest number in either folder counts: 3 is live and 7 archived, so the new issue is 8.
// Collecting the keys in turn fixes their order in the file as well.
TEST_F(IssueFiles, CreationTakesTheNumberAfterLiveAndArchivedIssues) {
  put_issue({{"id", 3}});
  put_archived({{"id", 7}});
  auto issue = create_issue_record(ctx, "  Fix the login  ", "steps", "ann");
  ASSERT_TRUE(issue) << issue.error();
  EXPECT_EQ((*issue)["id"], 8);
  Json stored = file_json(issue_path(8));
  EXPECT_EQ(stored, *issue);
  std::vector<std::string> keys;
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "body", "status", "assignee", "created", "updated",
                                            "comments", "labels"}));
  EXPECT_EQ(stored["title"], "Fix the login");
  EXPECT_EQ(stored["status"], "todo");
  EXPECT_EQ(stored["assignee"], "");
  EXPECT_EQ(stored["labels"], Json::array({"Suggested"}));
  EXPECT_EQ(stored["created"], stored["updated"]);
  ASSERT_EQ(stored["comments"].size(), 1u);
  const Json& c = stored["comments"][0];
  EXPECT_EQ(c["author"], "ann");
  EXPECT_EQ(c["text"], "Created the issue.");
  EXPECT_EQ(c["app"], true);
  EXPECT_EQ(c["timed"], true);
  EXPECT_GT(c["time"].get<double>(), 0);
  EXPECT_NE(log().find("issue: #8 created by ann, tagged suggested (title 13 chars, body 5 chars, 0 attachment(s))"),
            std::string::npos);
}

TEST_F(IssueFiles, CreationWithoutAuthorOrTitle) {
  auto blank = create_issue_record(ctx, "   ", "", "");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "An issue needs a title.");
  // The refusal comes before any issues folder is made; the fixture itself creates just the hub
  // folder.
  EXPECT_FALSE(std::filesystem::exists(ctx.hub_dir / "issues"));

  // Seven two-byte characters are logged as 7 chars, so the count is in characters, after
  // trimming. With no author there is no first comment and no "by".
  auto issue = create_issue_record(ctx, " \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 ", "", "");
  ASSERT_TRUE(issue);
  EXPECT_EQ(read_text(issue_path(1)).find("\"comments\":[]") != std::string::npos, true);
  EXPECT_NE(log().find("#1 created, tagged suggested (title 7 chars, body 0 chars"), std::string::npos);
}

TEST_F(IssueFiles, CreationInKoreanUsesKoreanTexts) {
  bm::testing::ScopedEnv lang("BRINDLEMOR_LANGUAGE", "ko");
  auto issue = create_issue_record(ctx, "제목", "", "ann");
  ASSERT_TRUE(issue);
  EXPECT_EQ((*issue)["labels"], Json::array({"추천"}));
  EXPECT_EQ((*issue)["comments"][0]["text"], "이슈를 만들었습니다.");
}

TEST_F(IssueFiles, ReadingPrefersTheLiveFile) {
  put_archived({{"id", 4}, {"title", "old"}});
  EXPECT_EQ((*read_issue_json(ctx, 4))["title"], "old");
  put_issue({{"id", 4}, {"title", "new"}});
  EXPECT_EQ((*read_issue_json(ctx, 4))["title"], "new");
  EXPECT_FALSE(read_issue_json(ctx, 5));
  write_text(archive_path(9), "x");
  write_text(ctx.hub_dir / "issues" / "archive" / ".json", "{}");
  write_text(ctx.hub_dir / "issues" / "archive" / "notes.txt", "x");
  // Names decide here, not contents: 4.json, 9.json with its bad text and the bare .json make 3.
  // path::extension() is empty for .json, so counting by it would give 2.
  EXPECT_EQ(count_archived_issues(ctx.hub_dir), 3u);
}

// A null list is replaced where it stands, so comments stays the first key; a missing one is added
// at the end.
TEST_F(IssueFiles, PushCommentMakesAListWhenThereIsNone) {
  Json issue = Json::parse(R"({"comments":null,"id":1})");
  push_comment(issue, Json{{"text", "a"}});
  EXPECT_EQ(issue.dump(), R"({"comments":[{"text":"a"}],"id":1})");
  push_comment(issue, Json{{"text", "b"}});
  EXPECT_EQ(issue["comments"].size(), 2u);
  Json bare = Json::parse(R"({"id":1})");
  push_comment(bare, Json{{"text", "c"}});
  EXPECT_EQ(bare.dump(), R"({"id":1,"comments":[{"text":"c"}]})");
}

using IssueBriefs = testing::StoreTest;

// When a key comes twice the last one wins, so id is 2. Text where a number belongs gives 0 for id
// and an empty mission or updated, yet still a brief. A mission of 7.9 is cut to 7.
TEST_F(IssueBriefs, ReadsThreeKeysAndSkipsTheRest) {
  write_text(issue_path(1),
             R"( {"title":"a \"quoted\" {text}","id":1,"mission":7,"body":[1,{"x":"]"}],"updated":12,"id":2} )");
  std::string buffer;
  auto brief = read_issue_brief(ctx, issue_path(1), buffer);
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->id, 2);
  EXPECT_EQ(brief->mission, 7);
  EXPECT_EQ(brief->updated, 12.0);

  write_text(issue_path(2), R"({"id":"2","mission":"7","updated":"x"})");
  auto texts = read_issue_brief(ctx, issue_path(2), buffer);
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->id, 0);
  EXPECT_FALSE(texts->mission);
  EXPECT_FALSE(texts->updated);

  write_text(issue_path(3), R"({"id":3,"mission":7.9})");
  EXPECT_EQ(read_issue_brief(ctx, issue_path(3), buffer)->mission, 7);
}

// Keys arrive decoded (b\/c becomes b/c) while values stay raw, quotes and escapes included. An
// entry is handed over once its own value is complete, before the rest is checked: {"a":1} {}
// fails but has already delivered a. A caller must therefore look at the result before using what
// it collected.
TEST(ScanTopLevel, HandsEachKeyWithTheRawTextOfItsValue) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  struct {
    std::string_view text;
    bool ok;
    Entries entries;
  } cases[] = {
      {R"( { "a" : 1 , "b\/c":"x]}\"" , "d":{"e":[1,{"f":null}]},"g":[ ] } )",
       true,
       {{"a", "1"}, {"b/c", R"("x]}\"")"}, {"d", R"({"e":[1,{"f":null}]})"}, {"g", "[ ]"}}},
      {"{}", true, {}},
      {R"({"a":-1.5e3,"b":true})", true, {{"a", "-1.5e3"}, {"b", "true"}}},
      {R"({"a":1} {})", false, {{"a", "1"}}},
      {R"({"a":[1,,2]})", false, {}},
      {R"({"a":{"b":1})", false, {{"a", R"({"b":1})"}}},
      {R"({"a":tru})", false, {}},
      {R"({"a":"open)", false, {}},
      {R"({"a" 1})", false, {}},
      {"[]", false, {}},
  };
  for (const auto& c : cases) {
    Entries seen;
    bool ok = scan_top_level(c.text, [&](std::string_view key, std::string_view value) {
      seen.emplace_back(std::string(key), std::string(value));
    });
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(seen, c.entries) << c.text;
  }
}

// Files 1, 2, 4 and 5 have content that is not one JSON object, so each leaves a log line. The
// empty file 3 and the absent file 6 are skipped in silence.
TEST_F(IssueBriefs, DamagedFilesAreLoggedAndSkipped) {
  std::string buffer;
  write_text(issue_path(1), R"({"id":1}x)");
  write_text(issue_path(2), "   \n");
  write_text(issue_path(3), "");
  write_text(issue_path(4), R"({"id":4,)");
  write_text(issue_path(5), R"([1])");
  for (int n = 1; n <= 6; ++n) EXPECT_FALSE(read_issue_brief(ctx, issue_path(n), buffer)) << n;
  std::string lines = log();
  EXPECT_NE(lines.find("could not read issues/1.json in demo-0000abcd (9 bytes): not valid JSON"), std::string::npos);
  EXPECT_NE(lines.find("could not read issues/2.json"), std::string::npos);
  EXPECT_EQ(lines.find("issues/3.json"), std::string::npos);
  EXPECT_NE(lines.find("could not read issues/4.json"), std::string::npos);
  EXPECT_NE(lines.find("could not read issues/5.json"), std::string::npos);
  EXPECT_EQ(lines.find("issues/6.json"), std::string::npos);
}

TEST_F(IssueBriefs, ALargeFileDoesNotKeepItsBuffer) {
  std::string big = R"({"id":1,"body":")" + std::string(40000, 'x') + R"("})";
  write_text(issue_path(1), big);
  std::string buffer;
  ASSERT_TRUE(read_issue_brief(ctx, issue_path(1), buffer));
  // The file is over 40000 bytes, so a buffer that held it has to give memory back; clear() alone
  // usually keeps the capacity.
  EXPECT_LE(buffer.capacity(), 16384u);
}

// A has_ flag tells that the key is present, even with null, false or 0, while mission itself
// stays empty for null. The 3 among the labels is left out.
TEST_F(IssueBriefs, SummariesMarkKeysWhateverTheirValues) {
  write_text(issue_path(1),
             R"({"id":1,"mission":null,"follows":false,"starting":0,"labels":["a",3,"b"],"status":"todo","due":5})");
  std::string buffer;
  auto s = read_issue_summary(ctx, issue_path(1), buffer);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->has_mission);
  EXPECT_FALSE(s->mission);
  EXPECT_TRUE(s->has_follows);
  EXPECT_TRUE(s->has_starting);
  EXPECT_FALSE(s->has_workflow);
  EXPECT_EQ(s->labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s->status, "todo");
  EXPECT_EQ(s->due, 5.0);
}

// The order is by number: -2, 3, 4, 7. The original name is kept because 007.json could not be
// found again from 7 alone.
TEST_F(IssueBriefs, NumberedIdsKeepUnusualStems) {
  for (const char* name : {"3.json", "+4.json", "007.json", "-2.json", "x.json", "5.txt", "1.5.json"})
    write_text(ctx.hub_dir / "issues" / name, "{}");
  auto ids = numbered_json_ids(ctx.hub_dir / "issues");
  sort_numbered_ids(ids);
  std::vector<std::string> names;
  for (const auto& id : ids) names.push_back(id.file_name());
  EXPECT_EQ(names, (std::vector<std::string>{"-2.json", "3.json", "+4.json", "007.json"}));
}

}  // namespace
}  // namespace bm::mcp
