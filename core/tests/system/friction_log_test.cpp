// The friction log: its strict reading, its compact writing and the recording of window events.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"
#include "system/friction_log.h"

namespace bm::system {
namespace {

std::filesystem::path log_file(const bm::testing::TempDir& data) { return data / "logs" / "friction.json"; }

TEST(FrictionLog, ReadsTheObjectAndPositionalFormsWithTheirDefaults) {
  bm::testing::TempDir data("friction");
  // With no file at all, and with an object that lacks "spots", the reading gives an empty list
  // and not an error.
  EXPECT_TRUE(read_friction_log(data.path()).empty());
  bm::testing::write_file(log_file(data), "{}");
  EXPECT_TRUE(read_friction_log(data.path()).empty());
  // A key the log does not know is skipped on reading, whatever its value.
  bm::testing::write_file(log_file(data),
                          R"( {"spots":[{"kind":"rage","screen":"board","element":"add","count":3,"first":7,)"
                          R"("last":8.25,"issue":null,"tint":{"x":[1,2]}},)"
                          R"(["dead","mail","send",18446744073709551615,1.5,2,"BM-4",2],)"
                          R"(["uturn","a","b",1,0,0]],"later":true} )");
  auto spots = read_friction_log(data.path());
  ASSERT_EQ(spots.size(), 3u);
  // Unknown keys are skipped even when their value is nested, a null issue reads like a missing
  // one, and a missing "reported" becomes 0.
  EXPECT_EQ(spots[0], (FrictionSpot{"rage", "board", "add", 3, 7.0, 8.25, std::nullopt, 0}));
  // Positional values stand in the order of the fields. The count is the largest 64-bit number,
  // which a detour through a double would not keep exact.
  EXPECT_EQ(spots[1], (FrictionSpot{"dead", "mail", "send", std::numeric_limits<std::uint64_t>::max(), 1.5, 2.0, "BM-4", 2}));
  // Six values are enough; the issue and the reported count at the end may be left off.
  EXPECT_EQ(spots[2], (FrictionSpot{"uturn", "a", "b", 1, 0, 0, std::nullopt, 0}));
  // The top-level record given positionally.
  EXPECT_EQ(parse_friction_spots(R"([[["uturn","a","b",1,0,0]]])").size(), 1u);
  EXPECT_TRUE(parse_friction_spots("[]").empty());
}

TEST(FrictionLog, AnyFlawEmptiesTheWholeList) {
  // A spot without a flaw, placed before the bad part in several samples to show that one bad
  // entry takes the good ones down with it.
  const std::string good = R"({"kind":"rage","screen":"a","element":"b","count":1,"first":0,"last":0})";
  // The flaws in order: a missing "last"; counts that are fractional, negative or in exponent
  // form; a key given twice; a null screen; a number as the issue; nine positional values, then
  // five; "spots" given twice; text after the end; an object for the list; a text cut off; and a
  // byte that is not UTF-8.
  for (std::string bad : {
           std::string(R"({"spots":[)") + good + R"(,{"kind":"rage","screen":"a","element":"b","count":1,"first":0}]})",
           std::string(R"({"spots":[)") + good + R"(,{"kind":"rage","screen":"a","element":"b","count":1.5,"first":0,"last":0}]})",
           std::string(R"({"spots":[{"kind":"rage","screen":"a","element":"b","count":-1,"first":0,"last":0}]})"),
           std::string(R"({"spots":[{"kind":"rage","screen":"a","element":"b","count":1e2,"first":0,"last":0}]})"),
           std::string(R"({"spots":[{"kind":"rage","kind":"dead","screen":"a","element":"b","count":1,"first":0,"last":0}]})"),
           std::string(R"({"spots":[{"kind":"rage","screen":null,"element":"b","count":1,"first":0,"last":0}]})"),
           std::string(R"({"spots":[{"kind":"rage","screen":"a","element":"b","count":1,"first":0,"last":0,"issue":5}]})"),
           std::string(R"({"spots":[["rage","a","b",1,0,0,null,0,"more"]]})"),
           std::string(R"({"spots":[["rage","a","b",1,0]]})"),
           std::string(R"({"spots":[)") + good + R"(],"spots":[]})",
           std::string(R"({"spots":[)") + good + R"(]} [])",
           std::string(R"({"spots":{}})"),
           std::string(R"({"spots":[)") + good + ",",
           std::string("{\"spots\":[{\"kind\":\"r\xff\",\"screen\":\"a\",\"element\":\"b\",\"count\":1,\"first\":0,\"last\":0}]}"),
       }) {
    EXPECT_TRUE(parse_friction_spots(bad).empty()) << bad;
  }
  // The counterpart: the same spot in a proper frame is read, so the samples above fail because of
  // their flaws and not because of the shared text.
  EXPECT_EQ(parse_friction_spots(std::string(R"({"spots":[)") + good + "]}").size(), 1u);
}

TEST(FrictionLog, WritesCompactKeysInOrderAndASecondSaveIsByteForByteTheSame) {
  bm::testing::TempDir data("friction");
  // Chosen for the number and string forms: a fraction that is exact in binary, a whole 5 that
  // must come out as 5.0, an exponent, the largest count, and quotes that need escaping.
  const std::vector<FrictionSpot> spots = {
      {"rage", "board/col", "add", 3, 1767070000.125, 1767070001.5, std::nullopt, 0},
      {"dead", "mail", "send \"now\"", 18446744073709551615u, 5, 1e16, "BM-4", 2},
  };
  write_friction_log(data.path(), spots);
  const std::string written = bm::testing::read_existing(log_file(data));
  // "issue" is left out when there is none, while "reported" is written even when it is 0.
  EXPECT_EQ(written,
            R"({"spots":[{"kind":"rage","screen":"board/col","element":"add","count":3,"first":1767070000.125,)"
            R"("last":1767070001.5,"reported":0},{"kind":"dead","screen":"mail","element":"send \"now\"",)"
            R"("count":18446744073709551615,"first":5.0,"last":1e16,"issue":"BM-4","reported":2}]})");
  // The log is written under this name first and then renamed, so after a save nothing may be left
  // there.
  EXPECT_FALSE(std::filesystem::exists(data / "logs" / "friction.json.tmp"));
  auto back = read_friction_log(data.path());
  EXPECT_EQ(back, spots);
  write_friction_log(data.path(), back);
  EXPECT_EQ(bm::testing::read_existing(log_file(data)), written);
  // Foreign keys and a null issue are not written back.
  bm::testing::write_file(log_file(data),
                          R"({"spots":[{"kind":"uturn","screen":"a","element":"b","count":1,"first":2,"last":2,)"
                          R"("issue":null,"shade":"x"}]})");
  // Reading has already dropped "shade" and turned the null issue into none, so saving the result
  // writes a file without them.
  write_friction_log(data.path(), read_friction_log(data.path()));
  EXPECT_EQ(bm::testing::read_existing(log_file(data)),
            R"({"spots":[{"kind":"uturn","screen":"a","element":"b","count":1,"first":2.0,"last":2.0,"reported":0}]})");
}

TEST(FrictionLog, AFailedWriteLeavesWhatStoodAndNoTemporaryFile) {
  const std::vector<FrictionSpot> one = {{"rage", "a", "b", 1, 1, 1, std::nullopt, 0}};
  // A folder in the temporary file's place: nothing is written, the old log stays.
  bm::testing::TempDir data("friction");
  write_friction_log(data.path(), one);
  const std::string before = bm::testing::read_existing(log_file(data));
  std::filesystem::create_directory(data / "logs" / "friction.json.tmp");
  // Saving an empty list would visibly change the file, so unchanged contents prove that the old
  // log was not replaced.
  write_friction_log(data.path(), std::vector<FrictionSpot>{});
  EXPECT_EQ(bm::testing::read_existing(log_file(data)), before);
  // A folder in the log's place makes the rename fail: the temporary file goes.
  bm::testing::TempDir renamed("friction");
  // The file inside makes "friction.json" a folder that is not empty, which a rename can't
  // replace.
  bm::testing::write_file(renamed / "logs" / "friction.json" / "inside", "x");
  write_friction_log(renamed.path(), one);
  EXPECT_FALSE(std::filesystem::exists(renamed / "logs" / "friction.json.tmp"));
  EXPECT_EQ(bm::testing::read_existing(renamed / "logs" / "friction.json" / "inside"), "x");
  // A file where the logs folder belongs: nothing can be written, nothing is thrown.
  bm::testing::TempDir blocked("friction");
  bm::testing::write_file(blocked / "logs", "not a folder");
  // The parent folder can't be created because a file has its name; the call must return quietly
  // and leave that file alone.
  write_friction_log(blocked.path(), one);
  EXPECT_EQ(bm::testing::read_existing(blocked / "logs"), "not a folder");
}

TEST(FrictionLog, LabelsAreNormalized) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Letters are lowered, each run of digits becomes one "#", and spaces and non-ASCII letters
  // vanish. Dots and slashes are trimmed from both ends, an "@" rejects the whole label, and so
  // does having no letter left. The cut at 64 characters comes before the last trim: 63 x and
  // "/abc" are cut to 63 x and "/", and then the slash goes too.
  for (const Case& c : std::vector<Case>{
           {"Board", "board"},
           {"Mission 42 / Step 7", "mission#/step#"},
           {"issue#12-a.b:c_d", "issue##-a.b:c_d"},
           {"./settings/", "settings"},
           {"/.a./", "a"},
           {"user@example.com", std::nullopt},
           {"123", std::nullopt},
           {"", std::nullopt},
           {"# - _", std::nullopt},
           {"Écran", "cran"},
           {"메일", std::nullopt},
           {std::string(70, 'x'), std::string(64, 'x')},
           {std::string(63, 'x') + "Y9z", std::string(63, 'x') + "y"},
           {std::string(63, 'x') + "/abc", std::string(63, 'x')},
       }) {
    EXPECT_EQ(normalize_friction_label(c.in), c.out) << c.in;
  }
}

TEST(FrictionRecording, AFirstRageEventWritesOneSpot) {
  bm::testing::TempDir data("friction");
  // One event adds at most 1000 to a count, so the 5000 here is stored as 1000. The labels are
  // normalized before they are stored, "Add 3" as "add#".
  const std::vector<FrictionEvent> events = {{"rage", "Board", "Add 3", 5000}};
  record_friction(data.path(), events, 1767070000.5);
  EXPECT_EQ(bm::testing::read_existing(log_file(data)),
            R"({"spots":[{"kind":"rage","screen":"board","element":"add#","count":1000,"first":1767070000.5,)"
            R"("last":1767070000.5,"reported":0}]})");
  // The same place again grows the count and moves only `last`; another place is added.
  const std::vector<FrictionEvent> more = {{"rage", "board", "ADD 12", 2}, {"dead", "mail", "send", 1}};
  record_friction(data.path(), more, 1767070009.0);
  auto spots = read_friction_log(data.path());
  ASSERT_EQ(spots.size(), 2u);
  EXPECT_EQ(spots[0], (FrictionSpot{"rage", "board", "add#", 1002, 1767070000.5, 1767070009.0, std::nullopt, 0}));
  EXPECT_EQ(spots[1], (FrictionSpot{"dead", "mail", "send", 1, 1767070009.0, 1767070009.0, std::nullopt, 0}));
}

TEST(FrictionRecording, DroppedEventsWriteNothing) {
  bm::testing::TempDir data("friction");
  // An unknown kind, a kind in the wrong case, a count of 0, a screen with an "@", and an element
  // without a letter: each is a reason of its own to drop an event.
  const std::vector<FrictionEvent> dropped = {
      {"click", "board", "add", 1}, {"Rage", "board", "add", 1}, {"rage", "board", "add", 0},
      {"rage", "a@b", "add", 1},    {"dead", "board", "42", 1},
  };
  record_friction(data.path(), dropped, 1.0);
  // Not even the folder is created when no event is left.
  EXPECT_FALSE(std::filesystem::exists(data / "logs"));
  // With an existing file, it stays byte for byte as it was.
  bm::testing::write_file(log_file(data), R"({"spots":[],"kept":1})");
  record_friction(data.path(), dropped, 1.0);
  // Any rewrite would lose the unknown key "kept", so equal bytes show that the file was not
  // written at all.
  EXPECT_EQ(bm::testing::read_existing(log_file(data)), R"({"spots":[],"kept":1})");
}

TEST(FrictionRecording, OnlyTheFirst64EventsOfABatchAreLookedAt) {
  bm::testing::TempDir data("friction");
  std::vector<FrictionEvent> events;
  // All 63 fall on the same spot, so its count tells how many events were taken.
  for (int i = 0; i < 63; ++i) events.push_back({"rage", "board", "add", 1});
  events.push_back({"click", "board", "add", 1});  // 64th, dropped but looked at
  events.push_back({"dead", "mail", "send", 1});   // 65th, never looked at
  record_friction(data.path(), events, 3.0);
  auto spots = read_friction_log(data.path());
  ASSERT_EQ(spots.size(), 1u);
  // The dropped "click" used up the 64th place. Had the limit counted accepted events instead, the
  // "dead" one would have made a second spot.
  EXPECT_EQ(spots[0].count, 63u);
}

TEST(FrictionRecording, CountsStopAtTheLargestNumber) {
  bm::testing::TempDir data("friction");
  // Three below the largest value, so adding 10 would wrap round to 6 if the sum did not stop at
  // the top.
  write_friction_log(data.path(), std::vector<FrictionSpot>{{"uturn", "a", "b", std::numeric_limits<std::uint64_t>::max() - 3,
                                                             1, 1, "BM-1", 9}});
  const std::vector<FrictionEvent> events = {{"uturn", "a", "b", 10}};
  record_friction(data.path(), events, 2.0);
  auto spots = read_friction_log(data.path());
  ASSERT_EQ(spots.size(), 1u);
  // Only the count and `last` move; the first time, the issue and the reported count stay with the
  // spot.
  EXPECT_EQ(spots[0], (FrictionSpot{"uturn", "a", "b", std::numeric_limits<std::uint64_t>::max(), 1, 2, "BM-1", 9}));
}

TEST(FrictionRecording, The121stSpotDropsTheQuietestAndSortsTheRest) {
  bm::testing::TempDir data("friction");
  std::vector<FrictionSpot> spots;
  // Counts 2..121 at distinct times, with a tie at the lowest count resolved by `last`.
  for (int i = 0; i < 119; ++i)
    spots.push_back({"rage", "s" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i), "e",
                     static_cast<std::uint64_t>(i + 3), 10.0 + i, 10.0 + i, std::nullopt, 0});
  // Fills the list to 120 with the lowest count, 2, and the earliest time. The new spot also has a
  // count of 2, so `last` has to decide between them: 1 against 500.
  spots.push_back({"dead", "older", "e", 2, 1, 1, std::nullopt, 0});
  write_friction_log(data.path(), spots);
  const std::vector<FrictionEvent> events = {{"uturn", "newer", "e", 2}};
  record_friction(data.path(), events, 500.0);
  auto kept = read_friction_log(data.path());
  ASSERT_EQ(kept.size(), 120u);
  // The spots from the loop were saved with rising counts, so a falling order shows that the list
  // was sorted when it was shortened.
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_GE(kept[i - 1].count, kept[i].count);
  // The loop's last spot, 118 + 3.
  EXPECT_EQ(kept.front().count, 121u);
  EXPECT_EQ(kept.back().screen, "newer");  // equal lowest count, seen later, stays
  for (const auto& spot : kept) EXPECT_NE(spot.screen, "older");
}

TEST(FrictionRecording, ADamagedLogIsWrittenAnewFromAnEmptyList) {
  bm::testing::TempDir data("friction");
  // The spot lacks "last", which empties the list on reading. The recording goes on from there and
  // replaces the file, so the damaged entry is gone for good.
  bm::testing::write_file(log_file(data),
                          R"({"spots":[{"kind":"rage","screen":"a","element":"b","count":1,"first":0}]})");
  const std::vector<FrictionEvent> events = {{"dead", "mail", "send", 1}};
  record_friction(data.path(), events, 4.0);
  auto spots = read_friction_log(data.path());
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].screen, "mail");
}

}  // namespace
}  // namespace bm::system
