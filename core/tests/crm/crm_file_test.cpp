/*
 * Checks how a CRM store becomes the text of crm.json and how that text is read back, mostly by
 * comparing exact bytes and log lines. Two ways of reading differ in strictness. The store readers
 * parse the whole document, skip a bad record and keep its neighbours, while the contact stream
 * hands contacts over one by one and stops at the first error. Writing goes through a temporary
 * file that is renamed, so a failure must leave the target alone. The last test covers the
 * conversion of CRM times to Unix milliseconds.
 */
#include "crm/crm_file.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::crm {
namespace {

using namespace testing;

TEST(CrmFile, StoreIsWrittenCompactInItsKeyOrderWithOptionalKeysLeftOut) {
  TempDir dir;
  CrmStore store;
  // The values are given in field order: id, name, site, note, author, updated, extra. The time
  // 1e9 must be written as 1000000000, without exponent or fraction.
  store.accounts.push_back({"A1", "Acme", "", "", "me", 1e9, {}});
  Deal plain = testing::deal("D1", "Plain");
  // A whole amount is written as 1500 and a fractional one as 1500.5. D1 sets no close, follow-up
  // or topic, so those keys are absent from its record, while its empty texts are still written.
  plain.amount = 1500;
  Deal full = testing::deal("D2", "Full");
  full.amount = 1500.5;
  full.close = 800000000.25;
  full.follow_up = FollowUp{"proj", -7, 800000001, {}};
  // Other keys stay with the object they belong to: `seen` ends up inside `followUp`, and `color`
  // at the end of the deal.
  full.follow_up->extra.set("seen", true);
  full.topic = "renewal";
  full.extra.set("color", "red");
  store.deals = {plain, full};
  store.activities.push_back({"X1", "", "D2", "call", "said \"hi\"\n", 800000002, "me", "mail", {}});
  store.extra.set("version", 3);
  auto path = dir / "crm.json";

  ASSERT_TRUE(serialize_crm_store(store, path));
  EXPECT_EQ(read_text(path),
            R"({"accounts":[{"id":"A1","name":"Acme","site":"","note":"","author":"me","updated":1000000000}],)"
            R"("deals":[{"id":"D1","title":"Plain","account":"","contact":"","amount":1500,"stage":"lead","note":"",)"
            R"("author":"","updated":800000000},{"id":"D2","title":"Full","account":"","contact":"","amount":1500.5,)"
            R"("stage":"lead","close":800000000.25,"note":"","author":"","updated":800000000,)"
            R"("followUp":{"project":"proj","issue":-7,"at":800000001,"seen":true},"topic":"renewal","color":"red"}],)"
            R"("activities":[{"id":"X1","contact":"","deal":"D2","kind":"call","text":"said \"hi\"\n","at":800000002,)"
            R"("author":"me","source":"mail"}],"version":3})")
      << "no contacts key while the list is empty";

  store = CrmStore{};
  store.contacts.push_back(testing::contact("C1", "Ann"));
  // JSON has no NaN, so the time is written as null.
  store.contacts[0].updated = std::nan("");
  ASSERT_TRUE(serialize_crm_store(store, path));
  EXPECT_EQ(read_text(path),
            R"({"accounts":[],"contacts":[{"id":"C1","name":"Ann","email":"","phone":"","role":"","account":"",)"
            R"("note":"","author":"","updated":null}],"deals":[],"activities":[]})");
  // The single entry is crm.json itself, after two writes to the same path.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
}

TEST(CrmFile, ReadThenWriteKeepsEveryKeyInItsPlace) {
  TempDir dir;
  auto path = dir / "crm.json";
  // Reading and writing puts a file into a fixed order. The lists come first, then `first`,
  // `middle` and `last` in their old sequence. Inside the deal, `amount` moves ahead of `stage`,
  // the unknown `z` goes last with its null kept, and absent texts appear as empty ones.
  const std::string text =
      R"({"first":1,"accounts":[{"id":"A","name":"N","updated":5,"x":{"y":[1,2]}}],"middle":"m",)"
      R"("deals":[{"id":"D","title":"T","stage":"won","updated":6.5,"z":null,"amount":2}],"activities":[],"last":[true]})";
  write_file(path, text);
  CrmStore store = read_crm_store(path, true);
  ASSERT_EQ(store.deals.size(), 1u);
  EXPECT_EQ(store.deals[0].amount, 2);
  ASSERT_TRUE(serialize_crm_store(store, path));
  EXPECT_EQ(read_text(path),
            R"({"accounts":[{"id":"A","name":"N","site":"","note":"","author":"","updated":5,"x":{"y":[1,2]}}],)"
            R"("deals":[{"id":"D","title":"T","account":"","contact":"","amount":2,"stage":"won","note":"",)"
            R"("author":"","updated":6.5,"z":null}],"activities":[],"first":1,"middle":"m","last":[true]})");
}

TEST(CrmFile, UnreadableRecordsAreLeftOutAndTheOthersRead) {
  TempDir dir;
  auto path = dir / "crm.json";
  // The bad record is placed before the good one, so the test passes only if reading goes on after
  // a skip. A null `email` is an error, although leaving the key out is not.
  struct {
    const char* list;
    const char* bad;
    const char* good;
    const char* logged;
  } cases[] = {
      {"contacts", R"({"id":"C0","updated":1})", R"({"id":"C1","name":"Ann","updated":1})",
       "skipped unreadable contact record: missing field `name`"},
      {"contacts", R"({"id":"C0","name":"Bo","email":null,"updated":1})", R"({"id":"C1","name":"Ann","updated":1})",
       "skipped unreadable contact record: invalid type: null"},
      {"deals", R"({"id":"D0","title":"T","stage":"lead","updated":1,"followUp":{"project":"p","issue":3.5,"at":1}})",
       R"({"id":"D1","title":"T","stage":"lead","updated":1})",
       "skipped unreadable deal record: invalid type: floating point `3.5`"},
      {"deals", R"({"id":"D0","title":"T","stage":7,"updated":1})",
       R"({"id":"D1","title":"T","stage":"lead","updated":1})", "skipped unreadable deal record: invalid type: number, expected a string"},
      {"accounts", "7", R"({"id":"A1","name":"N","updated":1})", "skipped unreadable account record:"},
      {"activities", R"({"id":"X0","kind":"k","at":1})", R"({"id":"X1","contact":"","kind":"k","at":1})",
       "skipped unreadable activity record: missing field `contact`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    // Doubled braces are literal in fmt, so the text becomes {"contacts":[bad,good]} for the first
    // case.
    write_file(path, fmt::format(R"({{"{}":[{},{}]}})", c.list, c.bad, c.good));
    LogSince log;
    CrmFileRead read = read_crm_file(path, true);
    // A record with wrong fields is still valid JSON: it raises the count of skipped records but
    // does not make the file unparsable.
    EXPECT_FALSE(read.unparsable);
    EXPECT_EQ(read.skipped, 1u);
    const CrmStore& s = read.store;
    std::string kept = !s.contacts.empty()     ? s.contacts[0].id
                       : !s.deals.empty()      ? s.deals[0].id
                       : !s.accounts.empty()   ? s.accounts[0].id
                       : !s.activities.empty() ? s.activities[0].id
                                               : "";
    // Good ids end in 1 and bad ones in 0, so D1 leaves "1" after its letter is dropped.
    EXPECT_EQ(kept.substr(1), "1");
    EXPECT_EQ(s.contacts.size() + s.deals.size() + s.accounts.size() + s.activities.size(), 1u);
    EXPECT_TRUE(log.has(c.logged)) << log.text();
  }
}

TEST(CrmFile, FilesThatDoNotParseReadAsTheEmptyStoreWithOneLine) {
  TempDir dir;
  auto path = dir / "crm.json";
  // The cases are a list that is null, a second document, a stray character, a trailing comma, an
  // array at the top and a text cut off midway. Two of them hold a complete account before the
  // error, and that account must be dropped too.
  const char* cases[] = {
      R"({"deals":null})",    R"({"accounts":[]} {"deals":[]})",
      R"({"accounts":[]}x)",  R"({"accounts":[{"id":"A","name":"N","updated":1},]})",
      R"([{"accounts":[]}])", R"({"accounts":[{"id":"A","name":"N","updated":1}],"deals":[{"id":)",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    write_file(path, text);
    LogSince log;
    CrmFileRead read = read_crm_file(path, true);
    EXPECT_TRUE(read.unparsable);
    EXPECT_TRUE(read.store.accounts.empty());
    EXPECT_TRUE(read.store.extra.empty());
    EXPECT_TRUE(log.has(fmt::format("could not read crm.json ({} bytes): ", std::string_view(text).size())))
        << log.text();
    EXPECT_TRUE(log.has(" at line 1 column ")) << "the parser's text names the place";
  }
  // Absent, empty and unopenable files are the empty store without a word.
  LogSince quiet;
  write_file(path, "");
  EXPECT_FALSE(read_crm_file(path, true).unparsable);
  EXPECT_FALSE(read_crm_file(dir / "missing.json", true).unparsable);
  // The folder itself is passed as the file here, which is the case that cannot be opened.
  EXPECT_FALSE(read_crm_file(dir.path(), true).unparsable);
  EXPECT_EQ(quiet.text(), "");
}

TEST(CrmFile, ReadWithoutActivitiesDropsThemAndAListGivenTwiceKeepsTheLast) {
  TempDir dir;
  auto path = dir / "crm.json";
  write_file(path, R"({"activities":[{"id":"X","contact":"","kind":"k","at":1}],)"
                   R"("accounts":[{"id":"A","name":"N","updated":1}],"accounts":[{"id":"B","name":"N","updated":1}]})");
  // False leaves the activities out. The repeated `accounts` key replaces the earlier list instead
  // of adding to it, so B remains and A is gone.
  CrmStore without = read_crm_store(path, false);
  EXPECT_TRUE(without.activities.empty());
  EXPECT_TRUE(without.extra.empty()) << "the skipped activities are not kept among the other keys";
  ASSERT_EQ(without.accounts.size(), 1u);
  EXPECT_EQ(without.accounts[0].id, "B");
  EXPECT_EQ(read_crm_store(path, true).activities.size(), 1u);
}

TEST(CrmFile, AFailedWriteLeavesTheTargetAsItWas) {
  TempDir dir;
  // The target is a folder: the rename fails and the temporary file goes.
  std::filesystem::create_directories(dir / "crm.json" / "inner");
  // A file cannot be renamed over a folder. The single entry counted below shows that the
  // temporary file was removed after the failure.
  auto failed = serialize_crm_store(CrmStore{}, dir / "crm.json");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "crm.json" / "inner"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // The folder cannot be made: a file stands in its place.
  write_file(dir / "plain", "x");
  // The parent path is a regular file, so no folder can be made there, and that file must keep its
  // content.
  EXPECT_FALSE(serialize_crm_store(CrmStore{}, dir / "plain" / "crm.json"));
  EXPECT_EQ(read_text(dir / "plain"), "x");
}

TEST(CrmFile, ContactsStreamHandsEachContactOverAndStopsAtTheFirstError) {
  TempDir dir;
  auto path = dir / "crm.json";
  // The 7 is no valid deal, but the stream passes over keys other than `contacts` without checking
  // their records. Text after the closing brace goes unnoticed here, while the store reader calls
  // such a file unparsable.
  write_file(path,
             R"({"deals":[7],"contacts":[{"id":"C1","name":"A","updated":1}],"x":{},"contacts":[{"id":"C2","name":"B","updated":2}]} trailing)");
  auto contacts = streamed_contacts(path);
  ASSERT_EQ(contacts.size(), 2u) << "other keys skipped, a second list streamed too, the tail not examined";
  EXPECT_EQ(contacts[1].id, "C2");
  EXPECT_TRUE(read_crm_contacts_whole(path));

  struct Case {
    const char* text;
    std::size_t handed;
    const char* error;
  };
  // `handed` counts the contacts delivered before the error: in the first case C1 is passed on and
  // C2 then fails for its missing name. A repeated key is an error in the stream.
  const Case cases[] = {
      {R"({"contacts":[{"id":"C1","name":"A","updated":1},{"id":"C2","updated":2}]})", 1, "missing field `name`"},
      {R"({"contacts":[{"id":"C1","name":"A","name":"B","updated":1}]})", 0, "duplicate field `name`"},
      {R"({"contacts":null})", 0, "invalid type"},
      {R"([])", 0, "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    LogSince log;
    // The stream's result alone does not show that contacts are missing, since the error goes to
    // the log. Code that would act on the full list, such as deleting the originals, needs the
    // result of read_crm_contacts_whole.
    EXPECT_EQ(streamed_contacts(path).size(), c.handed) << "what was handed before the error stays";
    EXPECT_TRUE(log.has(fmt::format("could not read contacts of crm.json ({} bytes): ", std::string_view(c.text).size())))
        << log.text();
    EXPECT_TRUE(log.has(c.error)) << log.text();
    EXPECT_FALSE(read_crm_contacts_whole(path)) << "a caller that must see every contact is told";
  }
  write_file(path, R"({"deals":[]})");
  // A file without the key simply has no contacts.
  EXPECT_TRUE(streamed_contacts(path).empty());
}

TEST(CrmFile, StoreRecordsAreReadAsGenericValuesSoARepeatedKeyKeepsItsLastValue) {
  TempDir dir;
  auto path = dir / "crm.json";
  // The later value wins at both levels: the name becomes B, `x` becomes 2 and the follow-up's
  // issue becomes 2. The contact stream would reject this same contact for its repeated name.
  write_file(path, R"({"contacts":[{"id":"C1","name":"A","x":1,"name":"B","x":2,"updated":1}],"deals":[{"id":"D","title":"T","stage":"s","updated":1,"followUp":{"project":"p","issue":1,"issue":2,"at":3}}]})");
  CrmStore store = read_crm_store(path, true);
  ASSERT_EQ(store.contacts.size(), 1u);
  EXPECT_EQ(store.contacts[0].name, "B");
  EXPECT_EQ(store.contacts[0].extra.find("x")->dump(), "2");
  ASSERT_EQ(store.deals.size(), 1u);
  EXPECT_EQ(store.deals[0].follow_up->issue, 2);

  // One bad value inside the follow-up costs the whole deal, not just the follow-up. The account
  // fails because it is an array where an object is expected.
  write_file(path, R"({"accounts":[[1]],"deals":[{"id":"D","title":"T","stage":"s","updated":1,"followUp":{"project":"p","issue":7.5,"at":3}}]})");
  LogSince log;
  store = read_crm_store(path, true);
  EXPECT_TRUE(store.accounts.empty());
  EXPECT_TRUE(store.deals.empty());
  EXPECT_TRUE(log.has("skipped unreadable account record: invalid type: sequence, expected Account")) << log.text();
  EXPECT_TRUE(log.has("skipped unreadable deal record:")) << log.text();
}

TEST(CrmTimes, TimesBecomeUnixMillisecondsRoundedHalfAway) {
  // CRM times count seconds from the start of 2001, which is 978307200 seconds after the Unix
  // epoch. Time 0 thus gives 978307200000, and 1.5 adds 1500 ms.
  EXPECT_EQ(crm_time_to_unix_ms(0), 978307200000);
  EXPECT_EQ(crm_time_to_unix_ms(1.5), 978307201500);
  // This time lies a quarter of a second before 1970, so the result is negative: -0.25 s becomes
  // -250 ms.
  EXPECT_EQ(crm_time_to_unix_ms(-978307200.25), -250);
  // NaN and huge values have no integer equivalent, and converting them directly is undefined in
  // C++. NaN therefore gives 0, and 1e300 is held at the largest 64-bit value.
  EXPECT_EQ(crm_time_to_unix_ms(std::nan("")), 0);
  EXPECT_EQ(crm_time_to_unix_ms(1e300), std::numeric_limits<std::int64_t>::max());
  double now = crm_now();
  double unix_now = static_cast<double>(std::time(nullptr));
  // std::time normally counts whole seconds and the clock moves on between the two calls, hence
  // the tolerance of 2 seconds.
  EXPECT_NEAR(now + kUnixAt2001, unix_now, 2.0);
}

}  // namespace
}  // namespace bm::crm
