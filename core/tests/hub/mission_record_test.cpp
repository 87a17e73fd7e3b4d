/*
 * Pins how mission records go to and from JSON. decode_mission gives the full record, which holds
 * the keys it does not know in an ordered extra list so that encode_mission can write them back;
 * decode_mission_wire gives a smaller summary that turns some keys into counts and flags and also
 * takes a positional array. Both readers are run on the same fixtures and on inline text, so the
 * places where they differ are visible side by side. The tests at the end drive
 * read_criterion_list on a JsonReader directly, checking the exact error text and where the reader
 * stops.
 */
#include "hub/mission_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "record_test_support.h"
#include "system/json_reader.h"

namespace bm::hub {
namespace {

using bm::testing::fixture;

std::string mission_fixture(std::string_view name) { return fixture("mission", name); }

TEST(MissionRecord, FixturesRoundTripByteForByte) {
  for (const char* name : {"full.json", "minimal.json"}) {
    SCOPED_TRACE(name);
    std::string text = mission_fixture(name);
    auto mission = decode_mission(text);
    ASSERT_TRUE(mission) << mission.error();
    if (std::string_view(name) == "minimal.json") {
      // criteria is always written, even when the file had none.
      EXPECT_EQ(encode_mission(*mission),
                R"({"id":1,"title":"Plain","goal":"Plain","status":"planning","criteria":[]})");
    } else {
      // full.json already has the writer's key order, spacing and number format, so this equality
      // covers the layout of the output as well as its values.
      EXPECT_EQ(encode_mission(*mission), text);
    }
  }
}

TEST(MissionRecord, TwoSpaceFormReadsAsTheCompactOne) {
  auto compact = decode_mission(mission_fixture("full.json"));
  auto pretty = decode_mission(mission_fixture("full_pretty.json"));
  ASSERT_TRUE(compact) << compact.error();
  ASSERT_TRUE(pretty) << pretty.error();
  EXPECT_EQ(*compact, *pretty);
  // Encoding the indented form must give the compact file again, so nothing of the input's layout
  // may stay in the record, not even inside the extra values.
  EXPECT_EQ(encode_mission(*pretty), mission_fixture("full.json"));
}

TEST(MissionRecord, FullFixtureHoldsTypedAndExtraKeys) {
  auto m = decode_mission(mission_fixture("full.json"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->id, 42);
  EXPECT_EQ(m->status, "running");
  ASSERT_EQ(m->criteria.size(), 2u);
  EXPECT_EQ(m->criteria[0].seconds, 12.5);
  // note is not a typed key of a criterion, so its value is kept whole as JSON.
  EXPECT_EQ(m->criteria[0].extra.find("note")->dump(), R"({"by":"grader"})");
  // passed has three states: true, false and no verdict. This entry has no verdict, which must not
  // be read as false.
  EXPECT_FALSE(m->criteria[1].passed.has_value());
  // A negative count is kept as it stands, neither refused nor clamped to zero.
  EXPECT_EQ(m->sent_back, -1);
  std::vector<std::string> extra_order;
  for (const auto& [key, value] : m->extra) extra_order.push_back(key);
  // The order is that of the file and not sorted, as zeta before alpha shows. displayTitle,
  // leftWork, cleanupPid, mergedCommit and finishedAs are typed in the summary but are plain extra
  // keys here, so a key can belong to one reader's list and not to the other's.
  EXPECT_EQ(extra_order, (std::vector<std::string>{"usageLimitResume", "displayTitle", "leftWork", "cleanupPid",
                                                   "mergedCommit", "finishedAs", "zeta", "alpha"}));
}

TEST(MissionRecord, RepeatedExtraKeyKeepsFirstPlaceAndLastValue) {
  auto m = decode_mission(mission_fixture("extra_repeated.json"));
  ASSERT_TRUE(m) << m.error();
  // An empty paused is left out of the text below instead of being written as null.
  EXPECT_FALSE(m->paused.has_value());
  // A repeated extra key is merged, while a repeated typed key such as status is refused in the
  // next test. note keeps its place before after, although its value is the later one.
  EXPECT_EQ(encode_mission(*m),
            R"({"id":7,"title":"T","goal":"G","status":"running","criteria":[],"note":"second","after":["BRI-1"]})");
}

TEST(MissionRecord, RefusesBadRecordsWithAnErrorNamingThePlace) {
  struct Case {
    const char* text;
    const char* error_part;
  } cases[] = {
      {R"({"id":1.0,"title":"T","goal":"G","status":"s"})", "floating point"},
      {R"({"id":"1","title":"T","goal":"G","status":"s"})", "invalid type"},
      {R"({"id":1,"title":"T","goal":"G","status":"s","paused":"yes"})", "invalid type"},
      {R"({"id":1,"title":"T","goal":"G","status":"s","regrades":2.5})", "floating point"},
      {R"({"id":1,"title":"T","goal":"G","status":"s","status":"t"})", "duplicate field `status`"},
      {R"({"id":1,"title":"T","status":"s"})", "missing field `goal`"},
      {R"({"id":9223372036854775808,"title":"T","goal":"G","status":"s"})", "invalid value"},
      {R"({"id":1,"title":"T","goal":"G","status":"s","criteria":[{"text":"x"}]})", "missing field `id`"},
      {R"({"id":1,"title":"T","goal":"G","status":"s","criteria":[{"id":1,"id":2,"text":"x"}]})",
       "duplicate field `id`"},
      {R"({"id":1,"title":"T","goal":"G","status":"s"} x)", "trailing characters"},
      {R"([1,"T","G","s"])", "invalid type"},
      {R"({"id":1,"title":"T","goal":"G","status":"s",})", "trailing comma"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = decode_mission(c.text);
    // This has to be an ASSERT, because error() is only meaningful after a failed decode and the
    // next two lines read it.
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << m.error();
    EXPECT_NE(m.error().find("line 1 column"), std::string::npos) << m.error();
  }
}

TEST(MissionRecord, AcceptsNegativeIdsOddStatusesAndTrailingWhiteSpace) {
  // White space may surround the object, unlike the stray x refused above. The decoder takes
  // status as free text, so "Running" passes here; the check against the list of known statuses is
  // made in save_mission.
  auto m = decode_mission(" {\"id\":-5,\"title\":\"T\",\"goal\":\"G\",\"status\":\"Running\"}\n\t ");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->id, -5);
  EXPECT_EQ(m->status, "Running");
}

TEST(MissionRecord, RepeatedTypedKeyIsRecoveredByTheTolerantReading) {
  std::string text = mission_fixture("status_twice.json");
  // The strict decoder must fail first, otherwise the tolerant path below would be tested on a
  // file that does not need it.
  ASSERT_FALSE(decode_mission(text));
  auto document = system::parse_json_lenient(text);
  ASSERT_TRUE(document) << document.error();
  // The repeat is settled on the way through the lenient document, so the record comes out with
  // one status and encodes to text that the strict decoder can read again.
  auto m = mission_from_document(*document);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->status, "waiting");
  EXPECT_EQ(encode_mission(*m), R"({"id":8,"title":"T","goal":"G","status":"waiting","criteria":[],"keep":1})");

  // Tolerance covers repeated keys but not text after the value. Both readers refuse this file, so
  // nothing is recovered from it.
  std::string trailing = mission_fixture("trailing.json");
  EXPECT_FALSE(decode_mission(trailing));
  EXPECT_FALSE(system::parse_json_lenient(trailing));
}

TEST(MissionRecord, WritesStandardEscapesAndNonFiniteTimesAsNull) {
  Mission m;
  m.id = 3;
  m.title = "a/b\tc\x01\"\\";
  m.goal = "é";
  m.status = "planning";
  // JSON has no form for infinity. It is written as null, and null reads back as an empty created,
  // so the time is lost but the record stays readable.
  m.created = std::numeric_limits<double>::infinity();
  // A whole number in a floating-point field still gets its ".0", as 1000000000.0 below shows.
  m.updated = 1e9;
  std::string text = encode_mission(m);
  EXPECT_EQ(text,
            "{\"id\":3,\"title\":\"a/b\\tc\\u0001\\\"\\\\\",\"goal\":\"é\",\"status\":\"planning\","
            "\"criteria\":[],\"created\":null,\"updated\":1000000000.0}");
  auto back = decode_mission(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->created.has_value());
  EXPECT_EQ(back->title, m.title);
}

TEST(MissionRecord, ExtraKeysReplaceInPlaceAndRemoveBySwappingTheLast) {
  system::ExtraKeys extra;
  extra.set("a", 1);
  extra.set("b", 2);
  extra.set("c", 3);
  // Setting a again gives a=10, b=2, c=3, with a still in front. Removing a then moves the last
  // entry into its slot, which gives c=3, b=2. Code that depends on the order of extra keys must
  // expect this move after a removal.
  extra.set("a", 10);
  extra.remove("a");
  std::vector<std::string> order;
  for (const auto& [key, value] : extra) order.push_back(key + "=" + value.dump());
  EXPECT_EQ(order, (std::vector<std::string>{"c=3", "b=2"}));
}

TEST(MissionWire, ReadsTheSummaryKeysOfTheFullFixture) {
  auto w = decode_mission_wire(mission_fixture("full.json"));
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->id, 42);
  EXPECT_EQ(w->display_title, "Login");
  // The summary keeps two counters instead of the criteria themselves: two entries, of which only
  // the first has passed set to true.
  EXPECT_EQ(w->criteria.total, 2);
  EXPECT_EQ(w->criteria.passed, 1);
  // mergedCommit is present in this fixture, as the list of extra keys above shows, yet the flag
  // is false. Presence is not enough: the cases further down show that null and an empty string
  // both count as no commit.
  EXPECT_FALSE(w->merged_commit);
  EXPECT_TRUE(w->finished_as);
  ASSERT_TRUE(w->left_work);
  EXPECT_EQ(w->left_work->files, (std::vector<std::string>{"a.txt", "b/c.txt"}));
  EXPECT_EQ(w->cleanup_pid, 4242);
}

TEST(MissionWire, ArrayOfThirtyOneValuesReadsLikeTheObject) {
  auto w = decode_mission_wire(mission_fixture("wire_array.json"));
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->id, 5);
  EXPECT_EQ(w->status, "merged");
  EXPECT_EQ(w->criteria.total, 3);
  EXPECT_EQ(w->criteria.passed, 1);
  EXPECT_EQ(w->agent, "codex");
  EXPECT_EQ(w->created, 788000000.0);
  EXPECT_EQ(w->cleanup_pid, 12);
  EXPECT_TRUE(w->merged_commit);
  ASSERT_TRUE(w->left_work);
  EXPECT_EQ(w->left_work->folder, "/w");
  EXPECT_EQ(w->left_work_aged_at, 3u);
  EXPECT_EQ(w->blocked_tries, 4);
  EXPECT_FALSE(w->finished_as);
  // The full record has no array form.
  EXPECT_FALSE(decode_mission(mission_fixture("wire_array.json")));
  // A short array is refused; the places it lacks are not filled in as empty.
  EXPECT_FALSE(decode_mission_wire("[5,\"short\"]"));
}

TEST(MissionWire, CriteriaEntriesAndFlagsFollowTheirRules) {
  // extra is spliced into an otherwise complete object, and the numbers and flags are compared
  // only when ok is true. A criterion may be an object or an array of at most one value: [[true]]
  // counts as passed, [[]] adds to the total only, and [[true,false]] refuses the whole record. An
  // empty object is enough to set finished_as, while merged_commit needs a string with text in it.
  struct Case {
    const char* extra;
    bool ok;
    int total, passed;
    bool merged_commit, finished_as;
  } cases[] = {
      {R"("criteria":[{"passed":true,"text":"t","check":"c"}])", true, 1, 1, false, false},
      {R"("criteria":[[true]])", true, 1, 1, false, false},
      {R"("criteria":[[]])", true, 1, 0, false, false},
      {R"("criteria":[[true,false]])", false, 0, 0, false, false},
      {R"("criteria":[{"passed":true,"passed":false}])", false, 0, 0, false, false},
      {R"("criteria":{"passed":true})", false, 0, 0, false, false},
      {R"("mergedCommit":"")", true, 0, 0, false, false},
      {R"("mergedCommit":null)", true, 0, 0, false, false},
      {R"("mergedCommit":"abc")", true, 0, 0, true, false},
      {R"("finishedAs":{})", true, 0, 0, false, true},
      {R"("finishedAs":null)", true, 0, 0, false, false},
      {R"("leftWork":["/f",["a","b"]])", true, 0, 0, false, false},
      {R"("leftWork":{"folder":"/f"})", false, 0, 0, false, false},
      {R"("blockedTries":"3")", false, 0, 0, false, false},
      {R"("leftWorkAgedAt":-1)", false, 0, 0, false, false},
      {R"("other":{"deep":[{"x":1}]},"weird":[1,2])", true, 0, 0, false, false},
      {R"("title":"again")", false, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    // The prefix already holds title, so the last case makes a second one and is refused as a
    // repeat of a typed key.
    std::string text = std::string(R"({"id":1,"title":"T","goal":"G","status":"running",)") + c.extra + "}";
    SCOPED_TRACE(text);
    auto w = decode_mission_wire(text);
    // The assertion also fails when a text that should be refused was read, and then there is no
    // error to print, hence the test of w inside the message.
    ASSERT_EQ(w.has_value(), c.ok) << (w ? "" : w.error());
    if (!c.ok) continue;
    EXPECT_EQ(w->criteria.total, c.total);
    EXPECT_EQ(w->criteria.passed, c.passed);
    EXPECT_EQ(w->merged_commit, c.merged_commit);
    EXPECT_EQ(w->finished_as, c.finished_as);
  }
}

TEST(MissionWire, CountsStopAtTheSixteenBitLimit) {
  std::string text = R"({"id":1,"title":"T","goal":"G","status":"running","criteria":[)";
  // 70000 entries go past 65535, the largest unsigned 16-bit number. Both counters must stay
  // there; one that wrapped round would show 70000 - 65536 = 4464.
  for (int i = 0; i < 70000; ++i) text += i ? ",{\"passed\":true}" : "{\"passed\":true}";
  text += "]}";
  auto w = decode_mission_wire(text);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->criteria.total, 65535);
  EXPECT_EQ(w->criteria.passed, 65535);
}

TEST(MissionWire, FullRecordKeepsWhatOnlyTheSummaryRefuses) {
  std::string text =
      R"({"id":1,"title":"T","goal":"G","status":"running","leftWork":{"folder":"/f"},"blockedTries":"x"})";
  // leftWork lacks its files and blockedTries is not a number, and the summary types both keys.
  // The full record holds them as extra keys without looking inside, so loading and saving such a
  // mission must lose neither.
  EXPECT_FALSE(decode_mission_wire(text));
  auto m = decode_mission(text);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(
      encode_mission(*m),
      R"({"id":1,"title":"T","goal":"G","status":"running","criteria":[],"leftWork":{"folder":"/f"},"blockedTries":"x"})");
}

TEST(MissionRecord, EachTypedKeyIsWrittenBackUnderItsOwnName) {
  const std::string base = R"({"id":1,"title":"T","goal":"G","status":"S","criteria":[]})";
  // Where base already has the key, the value here differs from it, so a key that was ignored on
  // reading cannot pass by keeping its base value.
  const bm::testing::KeyValue cases[] = {
      {"id", "-9"},
      {"title", R"("title")"},
      {"goal", R"("goal")"},
      {"status", R"("status")"},
      {"statusBeforeWait", R"("before")"},
      {"waitingOn", R"("BRI-2")"},
      {"criteria", R"([{"id":3,"text":"c","check":"k","passed":true,"output":"o","seconds":2.5}])"},
      {"directory", R"("/d")"},
      {"branch", R"("b")"},
      {"baseDirectory", R"("/bd")"},
      {"baseBranch", R"("bb")"},
      {"agent", R"("codex")"},
      {"finished", "true"},
      {"grader", R"("g")"},
      {"lined", "3.5"},
      {"summary", R"("sum")"},
      {"commit", R"("c0ffee")"},
      {"conflict", "true"},
      {"blocked", R"("bl")"},
      {"stuck", "true"},
      {"queued", "true"},
      {"paused", "true"},
      {"graded", "true"},
      {"regrades", "3"},
      {"sentBack", "4"},
      {"hookProblem", R"("hp")"},
      {"created", "5.5"},
      {"updated", "6.5"},
  };
  bm::testing::expect_each_key_written_back(base, cases, decode_mission, encode_mission);
  std::set<std::string_view> covered;
  for (const auto& c : cases) covered.insert(c.key);
  // Compares in both directions: a key added to kMissionKeys without a case fails here, and so
  // does a case whose key is no longer in that list.
  EXPECT_EQ(covered, std::set<std::string_view>(kMissionKeys.begin(), kMissionKeys.end()));
}

TEST(MissionWire, EachArrayPlaceReadsAsItsKey) {
  // The order of this table is the order of the array form: the value at place i belongs to
  // places[i].key. The array carries no names, so adding or moving a key in the middle changes the
  // meaning of each place after it.
  const bm::testing::KeyValue places[] = {
      {"id", "5"},
      {"title", R"("t2")"},
      {"displayTitle", R"("shown")"},
      {"goal", R"("g2")"},
      {"status", R"("s2")"},
      {"waitingOn", R"("w")"},
      {"criteria", "[[true],[false]]"},
      {"directory", R"("/d")"},
      {"branch", R"("b")"},
      {"baseDirectory", R"("/bd")"},
      {"baseBranch", R"("bb")"},
      {"agent", R"("codex")"},
      {"finished", "true"},
      {"lined", "2.5"},
      {"conflict", "true"},
      {"blocked", R"("bl")"},
      {"stuck", "true"},
      {"queued", "true"},
      {"paused", "true"},
      {"created", "3.5"},
      {"updated", "4.5"},
      {"bot", R"("bot")"},
      {"memoryWait", R"("mw")"},
      {"cleanupPid", "9"},
      {"cleanupAt", "5.5"},
      {"mergedCommit", R"("abc")"},
      {"leftWork", R"(["/f",["a"]])"},
      {"leftWorkAgedAt", "3"},
      {"blockedAt", "6.5"},
      {"blockedTries", "2"},
      {"finishedAs", "{}"},
  };
  Json base_array = Json::array();
  for (std::size_t i = 0; i < std::size(places); ++i) base_array.push_back(nullptr);
  // Places 0, 1, 3 and 4 are id, title, goal and status, set to the same values as in the object
  // text passed below. Place 2 is displayTitle and stays null like the rest, so both starting
  // points describe the same mission.
  base_array[0] = 1;
  base_array[1] = "T";
  base_array[3] = "G";
  base_array[4] = "S";
  bm::testing::expect_array_places_read_as_keys(places, base_array, R"({"id":1,"title":"T","goal":"G","status":"S"})",
                                                decode_mission_wire);
}

TEST(MissionRecord, FoundAndCriterionCheckReadBothForms) {
  // The object form ignores unknown keys such as x, but the array form has a fixed length: a third
  // value is refused two lines down.
  EXPECT_EQ(found_from_json(Json::parse(R"({"folder":"/f","files":["a"],"x":1})")), (Found{"/f", {"a"}}));
  EXPECT_EQ(found_from_json(Json::parse(R"(["/f",["a"]])")), (Found{"/f", {"a"}}));
  EXPECT_FALSE(found_from_json(Json::parse(R"(["/f",["a"],1])")));
  EXPECT_FALSE(found_from_json(Json::parse(R"({"files":[]})")));
  EXPECT_EQ(criterion_check_from_json(Json::parse(R"(["make test"])"))->check, "make test");
  EXPECT_EQ(criterion_check_from_json(Json::parse(R"({"check":"x","text":"y"})"))->check, "x");
  EXPECT_FALSE(criterion_check_from_json(Json::parse(R"(["a","b"])")));
}

}  // namespace
}  // namespace bm::hub

namespace bm::hub {
namespace {

std::expected<std::vector<Criterion>, std::string> read_list(std::string_view text) {
  system::JsonReader reader(text);
  auto list = read_criterion_list(reader);
  // Texts that should decode end in a "!", which is not JSON. The list must be read without
  // stumbling over it, and the reader must then stand in front of it; a reader that ran on too far
  // would otherwise go unnoticed.
  if (list && reader.peek() != '!') return std::unexpected("reader not left past the list at " + std::to_string(reader.offset()));
  return list;
}

// A request's criterion list: typed keys by their decoded names, extra keys kept in the
// order first met with their last value, and the reader left right after the array.
TEST(CriterionList, ReadsEveryKeyAndKeepsTheRest) {
  auto list = read_list(
      R"( [{"\u0069d":3,"text":"it shows","check":null,"passed":false,"output":"o","seconds":2,)"
      R"("quiet":0.5,"Text":"other","nested":{"a":[1]},"quiet":0.7},{"id":-4,"text":"t","seconds":1.5e0}] !)");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  const Criterion& first = (*list)[0];
  EXPECT_EQ(first.id, 3);
  EXPECT_EQ(first.text, "it shows");
  EXPECT_EQ(first.check, std::nullopt);
  // An optional equals false only when it holds a value, so this also tells a stored false from a
  // missing one.
  EXPECT_EQ(first.passed, false);
  EXPECT_EQ(first.output, "o");
  // A floating-point key takes the integer literal 2, although an integer key does not take 1.0.
  EXPECT_EQ(first.seconds, 2.0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.extra) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"quiet", "Text", "nested"}));
  EXPECT_EQ(*first.extra.find("quiet"), Json(0.7));
  EXPECT_EQ(*first.extra.find("nested"), Json::parse(R"({"a":[1]})"));
  EXPECT_EQ((*list)[1].id, -4);
  EXPECT_EQ((*list)[1].seconds, 1.5);
  EXPECT_EQ(read_list("[] !").value(), std::vector<Criterion>{});
}

// Columns count from 0 at the fault; a missing key is found just past its object.
TEST(CriterionList, RefusesWhatIsNotACriterionAndSaysWhere) {
  struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"null", "invalid type: null, expected a sequence at line 1 column 0"},
      {R"({"id":1})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"id":1,"text":"a"},"b"])", "invalid type: string, expected struct Criterion at line 1 column 21"},
      {R"([[1,"a"]])", "invalid type: sequence, expected struct Criterion at line 1 column 1"},
      {"[null]", "invalid type: null, expected struct Criterion at line 1 column 1"},
      {"[{}]", "missing field `id` at line 1 column 3"},
      {R"([{"text":"a"}])", "missing field `id` at line 1 column 13"},
      {"[{\"id\":1,\n\"check\":\"x\"}]", "missing field `text` at line 2 column 12"},
      {R"([{"id":null,"text":"a"}])", "invalid type: null, expected i64 at line 1 column 7"},
      {R"([{"id":1.0,"text":"a"}])", "invalid type: floating point `1.0`, expected i64 at line 1 column 7"},
      {R"([{"id":1,"text":null}])", "invalid type: null, expected a string at line 1 column 16"},
      {R"([{"id":1,"text":"a","passed":"yes"}])", "invalid type: string, expected a boolean at line 1 column 29"},
      {R"([{"id":1,"text":"a","check":null,"check":"x"}])", "duplicate field `check` at line 1 column 41"},
      {R"([{"id":1,"id":2,"text":"a"}])", "duplicate field `id` at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto list = read_list(c.text);
    ASSERT_FALSE(list) << c.text;
    // The whole message is compared because read_list also fails, with a text of its own, when a
    // bad list was accepted and no "!" follows it.
    EXPECT_EQ(list.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace bm::hub
