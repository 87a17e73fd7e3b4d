/*
 * Pins the JSON form of the GitHub and web watch outcomes: field order, which unset fields the
 * writers drop, and what the readers accept. The first test compares whole strings, so a reordered
 * or newly written field breaks it, then reads a written listing back. The second runs tables of
 * raw text through both readers, where a case either reads or fails with an error that holds a
 * given fragment.
 */
#include <gtest/gtest.h>

#include <string>

#include "bot/github_listing.h"
#include "bot/web_watch.h"

namespace bm::bot {
namespace {

TEST(WatchOutcomes, TheWritersLeaveOutWhatIsUnsetInTheirOrder) {
  GithubListing failed;
  failed.error = "HTTP 500";
  EXPECT_EQ(serialize_github_outcome(failed), R"({"ok":false,"error":"HTTP 500","not_modified":false})");
  WebOutcome web;
  web.error = "HTTP 500";
  EXPECT_EQ(serialize_web_outcome(web), R"({"ok":false,"error":"HTTP 500","not_modified":false,"feed":false})");
  // Sets the optional list without filling it: a writer that tested for emptiness instead of
  // presence would drop the field.
  web.items.emplace();
  EXPECT_EQ(serialize_web_outcome(web),
            R"({"ok":false,"error":"HTTP 500","not_modified":false,"feed":false,"items":[]})")
      << "an empty list that is set is written";

  GithubListing listing;
  listing.ok = true;
  // Comments and pull are written as 0 and false although nothing sets them here, unlike the empty
  // strings, which vanish.
  listing.items = std::vector<GithubItem>{{.title = "T", .state = "open", .number = 3}};
  EXPECT_EQ(serialize_github_outcome(listing),
            R"({"ok":true,"not_modified":false,"items":[{"number":3,"title":"T","state":"open","comments":0,"pull":false}]})")
      << "an empty author and association are left out";
  auto back = read_github_outcome(serialize_github_outcome(listing));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, listing);
}

TEST(WatchOutcomes, TheReadersTakeObjectsOrArraysAndRefuseWhatIsNotAnOutcome) {
  struct Case {
    const char* text;
    const char* error;  // none: reads
  };
  // An array is read by position: [true,null,true,"e"] fills ok, error, not_modified and etag, and
  // the fields after them keep their defaults. An empty array therefore fails on ok, the first
  // field. An unknown key is skipped even with a nested value, but a repeated key is an error.
  const Case web_cases[] = {
      {R"({"ok":true})", nullptr},
      {R"({"ok":true,"unknown":[1,{"x":2}]})", nullptr},
      {R"([true,null,true,"e"])", nullptr},
      {R"({"ok":true,"items":[["id1","T"]]})", nullptr},
      {R"({"not_modified":true})", "missing field `ok`"},
      {R"({"ok":true,"ok":false})", "duplicate field `ok`"},
      {R"({"ok":"yes"})", "invalid type"},
      {R"({"ok":true,"retry_after":-1})", "invalid value"},
      {R"({"ok":true,"retry_after":1.5})", "invalid type"},
      {R"({"ok":true,"items":[{"title":"T"}]})", "missing field `id`"},
      {R"({"ok":true,"items":{}})", "invalid type"},
      {"[]", "missing field `ok`"},
      {"7", "invalid type"},
  };
  for (const Case& c : web_cases) {
    SCOPED_TRACE(c.text);
    auto read = read_web_outcome(c.text);
    if (!c.error) {
      EXPECT_TRUE(read) << read.error();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
  auto array = read_web_outcome(R"([true,null,true,"e"])");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->not_modified);
  EXPECT_EQ(array->etag, "e");
  EXPECT_FALSE(array->feed);

  const Case github_cases[] = {
      {R"({"ok":false})", nullptr},
      {R"({"ok":true,"items":[{"number":5}]})", nullptr},
      {R"({"ok":true,"items":[{"title":"no number"}]})", "missing field `number`"},
      {R"({"ok":true,"items":[{"number":-5}]})", "invalid value"},
      {R"({"error":"x"})", "missing field `ok`"},
  };
  for (const Case& c : github_cases) {
    SCOPED_TRACE(c.text);
    auto read = read_github_outcome(c.text);
    if (!c.error) {
      EXPECT_TRUE(read) << read.error();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
  // An item with nothing but its number is complete; the missing author reads as an empty string,
  // not as an error.
  auto item = read_github_outcome(R"({"ok":true,"items":[{"number":5}]})");
  ASSERT_TRUE(item && item->items);
  EXPECT_EQ((*item->items)[0].author, "");
  EXPECT_FALSE(item->not_modified);
}

}  // namespace
}  // namespace bm::bot
