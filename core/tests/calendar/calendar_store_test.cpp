/*
 * Exercises the calendar file through its whole cycle: reading, changing under a lock, writing
 * back and refusing. Most changes go through add(), which runs append_calendar_event inside
 * change_calendar, and the tests then compare the exact text of calendar.json or read it again.
 * The rules checked are that unknown keys outlive a change, that a refused or failed change leaves
 * the old file as it was, and that an unreadable file is never replaced by an empty calendar. Some
 * tests use a second thread or a child process, because locks and permissions cannot be shown
 * otherwise.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "calendar/calendar_events.h"
#include "calendar/file_lock.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/forked.h"
#include "support/temp_dir.h"

namespace bm::calendar {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_text;
using bm::testing::write_file;

// Start and end are the same, and the optional fields stay unset, so the written form holds just
// the required keys.
Event make_event(std::string id, double start) {
  Event event;
  event.id = std::move(id);
  event.title = "Standup";
  event.start = start;
  event.end = start;
  event.updated = 5;
  return event;
}

// The callback's result decides the outcome: an error from the append, such as a full calendar,
// comes back to the caller and nothing is written.
std::expected<void, std::string> add(const fs::path& folder, Event event) {
  return change_calendar(folder, [&](CalendarStore& store) { return append_calendar_event(store, event); });
}

TEST(CalendarStore, NoFileReadsEmptyAndTheFirstAddMakesIt) {
  bm::testing::TempDir dir;
  // Two levels that do not exist yet. The reads before the first add must cope with that, and the
  // add has to make both.
  fs::path folder = dir / "data" / "deeper";
  EXPECT_TRUE(calendar_events(folder).empty());
  EXPECT_FALSE(find_calendar_event(folder, "a"));
  EXPECT_TRUE(kept_out_titles(folder).empty());
  ASSERT_TRUE(add(folder, make_event("a", 800000000)));
  // Whole calendar seconds are written without a fraction; keys absent from the event stay absent.
  EXPECT_EQ(read_text(folder / "calendar.json"),
            R"({"events":[{"id":"a","title":"Standup","start":800000000,"end":800000000,"allDay":false,)"
            R"("note":"","author":"","updated":5}]})");
  auto found = find_calendar_event(folder, "a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->start, 800000000.0);
  EXPECT_TRUE(fs::exists(folder / ".calendar.lock"));
}

TEST(CalendarStore, UnknownKeysSurviveAChangeOfAnotherEventInTheirOrder) {
  bm::testing::TempDir dir;
  // The keys are deliberately out of the written order: z stands before repeats, and count comes
  // after weekdays and zz. The expected text below shows them sorted into place.
  const std::string kept =
      R"({"id":"k","title":"Kept","start":1.5,"end":2,"allDay":true,"note":"n","author":"Me","updated":3,)"
      R"("uid":"u@x","z":1,"repeats":{"freq":"WEEKLY","interval":2,"weekdays":[2,4],"zz":[true],"count":3},)"
      R"("skipped":[10],"remind":15,"google":{"id":"g"}})";
  write_file(dir / "calendar.json", R"({"top":"first","events":[)" + kept + R"(],"blocks":[],"later":{"a":1}})");
  ASSERT_TRUE(add(dir.path(), make_event("n", 7)));
  std::string text = read_text(dir / "calendar.json");
  // Compares everything before the added event. If that event were missing, find would give npos
  // and substr the whole text, so the comparison would fail as well.
  EXPECT_EQ(text.substr(0, text.find(R"(,{"id":"n")")),
            R"({"events":[{"id":"k","title":"Kept","start":1.5,"end":2,"allDay":true,"note":"n","author":"Me",)"
            R"("updated":3,"uid":"u@x","repeats":{"freq":"WEEKLY","interval":2,"count":3,"weekdays":[2,4],)"
            R"("zz":[true]},"skipped":[10],"remind":15,"z":1,"google":{"id":"g"}})");
  // An empty blocks list is not written back; other top-level keys follow in their order.
  EXPECT_TRUE(text.ends_with(R"(],"top":"first","later":{"a":1}})")) << text;
  EXPECT_EQ(text.find("blocks"), std::string::npos);
}

TEST(CalendarStore, BlocksAreKeptAsReadAndOnlyGoodOnesAreTitles) {
  bm::testing::TempDir dir;
  write_file(dir / "calendar.json",
             R"({"events":[],"blocks":[{"id":"b1","title":"Lunch","made":4},{"id":"bad"},)"
             R"({"id":"b2","title":"Gym","say":"no","author":"Me","made":5.5,"through":9,"x":1}]})");
  auto titles = kept_out_titles(dir.path());
  // The block holding only an id is no usable title, so three blocks give two titles.
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0].title, "Lunch");
  // A block without a "say" key reads as empty text and is still accepted.
  EXPECT_EQ(titles[0].say, "");
  EXPECT_EQ(titles[1].through, 9.0);
  // Adding an event rewrites the whole file, which is what puts the unusable block at risk. It
  // must be written back although it could not be read as a title.
  ASSERT_TRUE(add(dir.path(), make_event("e", 1)));
  EXPECT_NE(read_text(dir / "calendar.json").find(R"({"id":"bad"})"), std::string::npos);

  write_file(dir / "calendar.json", R"({"events":[],"blocks":null})");
  // A null list counts as no list at all, not as a broken file.
  EXPECT_FALSE(read_calendar(dir.path()).blocks);
}

TEST(CalendarStore, TheFirstOfTwoEventsWithOneIdIsFound) {
  bm::testing::TempDir dir;
  auto first = make_event("same", 1);
  first.title = "First";
  ASSERT_TRUE(add(dir.path(), first));
  // Appending does not check for an id already in use: both events are stored, and lookup by id
  // reaches the earlier one.
  ASSERT_TRUE(add(dir.path(), make_event("same", 2)));
  EXPECT_EQ(find_calendar_event(dir.path(), "same")->title, "First");
  EXPECT_EQ(calendar_events(dir.path()).size(), 2u);
}

TEST(CalendarStore, TheFiveThousandthEventIsTakenAndTheNextRefused) {
  bm::testing::TempDir dir;
  CalendarStore store;
  // The first 4999 events are written in one go. The add of "5000th" then brings the count to
  // exactly 5000, and "5001st" is the first to go over the limit.
  for (int i = 0; i < 4999; ++i) store.events.push_back(make_event(std::to_string(i), i));
  ASSERT_TRUE(serialize_calendar_store(store, dir / "calendar.json"));
  ASSERT_TRUE(add(dir.path(), make_event("5000th", 1)));
  std::string before = read_text(dir / "calendar.json");
  auto refused = add(dir.path(), make_event("5001st", 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The calendar holds at most 5000 events. Remove old ones first.");
  // The refusal must come before any write, so the file is compared byte for byte.
  EXPECT_EQ(read_text(dir / "calendar.json"), before);
  EXPECT_EQ(calendar_events(dir.path()).size(), 5000u);
}

TEST(CalendarStore, AFailedWriteKeepsTheFileAndLeavesNoTemporaryFile) {
  bm::testing::TempDir dir;
  // A folder in the file's place: the rename over it fails.
  fs::create_directories(dir / "calendar.json" / "inside");
  bm::testing::LogSince log;
  auto saved = add(dir.path(), make_event("a", 1));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save the calendar.");
  EXPECT_TRUE(log.has("calendar: could not save calendar.json: ")) << log.text();
  // The new text goes to a temporary file first and is then renamed into place, so a failed rename
  // must also clear that file away.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST(CalendarStore, AFolderTheWriterCannotWriteKeepsTheFileAndGetsTheSaveSentence) {
  // The lock file is open to all, the folder is not: the change reads, then cannot
  // make its temporary file. Asked as "nobody" when the tests run as root.
  bm::testing::TempDir dir;
  // This add runs before the rights are changed, so that the calendar and its lock file exist and
  // the child fails at the write and not earlier.
  ASSERT_TRUE(add(dir.path(), make_event("first", 1)));
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / ".calendar.lock").c_str(), 0666);
  const std::string before = read_text(dir / "calendar.json");
  // The change runs in a child process because giving up root cannot be undone; the test process
  // keeps its rights. The text the callback returns arrives in outcome.bytes.
  auto outcome = bm::testing::race_children(1, [&] {
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group. If either call fails, "no drop" comes back and the comparison below fails, so the
    // test cannot pass while still running as root.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("no drop");
    auto saved = add(dir.path(), make_event("second", 2));
    return saved ? std::string("saved") : saved.error();
  });
  EXPECT_TRUE(outcome.all_exited);
  EXPECT_EQ(outcome.bytes, "Could not save the calendar.");
  EXPECT_EQ(read_text(dir / "calendar.json"), before);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST(CalendarStore, AnUnreadableFileIsLoggedReadAsEmptyAndNotReplaced) {
  bm::testing::TempDir dir;
  // Valid JSON, but the event lacks its "note" key, and that alone makes the file unreadable.
  const std::string broken = R"({"events":[{"id":"a","title":"t","start":1,"end":1,"allDay":false,"author":"","updated":1}]})";
  write_file(dir / "calendar.json", broken);
  bm::testing::LogSince log;
  EXPECT_TRUE(calendar_events(dir.path()).empty());
  EXPECT_TRUE(log.has(fmt::format("calendar: could not read {} ({} bytes): ", (dir / "calendar.json").string(),
                                  broken.size())));
  // A plain read may carry on with an empty calendar, but a change may not: writing the empty
  // calendar plus one event would wipe out whatever the file holds.
  auto changed = add(dir.path(), make_event("b", 1));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "The calendar file could not be read; it was left as it is.");
  EXPECT_EQ(read_text(dir / "calendar.json"), broken);

  write_file(dir / "calendar.json", "");
  // A second log watcher, since the first part of the test has already logged "could not read" and
  // that line must not count here.
  bm::testing::LogSince quiet;
  EXPECT_TRUE(calendar_events(dir.path()).empty());
  EXPECT_FALSE(quiet.has("could not read"));
}

TEST(CalendarStore, AChangeWaitsForTheLock) {
  bm::testing::TempDir dir;
  // Kept in an optional so that the lock can be let go in the middle of the test by reset().
  auto held = std::make_optional(lock_file(dir / ".calendar.lock"));
  ASSERT_TRUE(*held);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    EXPECT_TRUE(add(dir.path(), make_event("a", 1)));
    done = true;
  });
  // Gives the writer time to reach the lock. If it did not wait there, it would very likely be
  // done by now and the file would exist.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  EXPECT_FALSE(fs::exists(dir / "calendar.json"));
  // Must come before join(): the writer finishes only once the lock is free, so joining first
  // would hang.
  held.reset();
  writer.join();
  EXPECT_EQ(calendar_events(dir.path()).size(), 1u);
}

// Each event of the list as the store file holds it: the eight required keys, the typed
// optional ones strictly, a repeat rule as an object only, every other key kept in order.
TEST(CalendarStore, EventsAndTheirRulesReadStrictlyFromTheFile) {
  // The eight required keys without braces, so that a case can add more members to the same
  // object.
  const std::string base = R"("id":"e","title":"T","start":10,"end":20.5,"allDay":false,"note":"","author":"me","updated":1)";
  struct Case {
    std::string file;
    bool reads;
  };
  // In the format string doubled braces stand for single ones. The text in more is placed inside
  // the event object and so starts with a comma.
  auto with = [&](std::string_view more) { return fmt::format(R"({{"events":[{{{}{}}}]}})", base, more); };
  // Integers are judged by how they are written: 15 reads, but 15.0 and 1e1 do not, though both
  // are whole numbers. 9223372036854775808 is one more than a signed 64-bit integer can hold. In
  // the last case the brackets are balanced, yet 130 levels of nesting make the file fail even
  // under an unknown key.
  const Case cases[] = {
      {with(""), true},
      {with(R"(,"uid":null,"repeats":null,"skipped":null,"remind":null)"), true},
      {with(R"(,"remind":15)"), true},
      {with(R"(,"remind":15.0)"), false},
      {with(R"(,"remind":1e1)"), false},
      {with(R"(,"remind":9223372036854775808)"), false},
      {with(R"(,"repeats":"WEEKLY")"), false},
      {with(R"(,"repeats":{"freq":"DAILY"})"), false},
      {with(R"(,"repeats":{"freq":"DAILY","interval":2.0})"), false},
      {with(R"(,"repeats":{"freq":"DAILY","interval":1,"interval":2})"), false},
      {with(R"(,"repeats":{"freq":"DAILY","interval":1,"weekdays":[1.5]})"), false},
      {with(R"(,"skipped":[1.5,"x"])"), false},
      {with(R"(,"title":"again")"), false},
      {with(R"(,"allDay":null)"), false},
      {R"({"events":[{"id":"e","title":7,"start":1,"end":1,"allDay":false,"note":"","author":"","updated":1}]})", false},
      {R"({"events":[{"id":"e","title":"T","start":1,"end":1,"allDay":false,"author":"","updated":1}]})", false},
      {R"({"events":[["e","T",1,1,false,"","",1]]})", false},
      {R"({"events":{}})", false},
      {R"({"events":null})", false},
      {R"({"events":[]} x)", false},
      {fmt::format(R"({{"events":[{{{},"deep":{}{}}}]}})", base, std::string(130, '['), std::string(130, ']')), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    bm::testing::TempDir dir;
    write_file(dir / "calendar.json", c.file);
    bm::testing::LogSince log;
    auto events = calendar_events(dir.path());
    EXPECT_EQ(events.size(), c.reads ? 1u : 0u);
    // Each refused file must also leave a log line, and a file that reads must leave none.
    EXPECT_EQ(log.has("could not read"), !c.reads) << log.text();
  }

  bm::testing::TempDir dir;
  // Unknown keys may repeat: color comes twice in the event and tz twice in the rule. The known
  // keys are mixed in among them, so the order on writing cannot simply be the order of reading.
  write_file(dir / "calendar.json",
             with(R"(,"color":"red","skipped":[1.5,2],"location":"x","color":"blue",)"
                  R"("repeats":{"tz":"Asia/Seoul","freq":"A/B","weekdays":null,"interval":1,"until":900000,"tz":"UTC","z":1})"));
  auto events = calendar_events(dir.path());
  ASSERT_EQ(events.size(), 1u);
  const Event& e = events[0];
  EXPECT_EQ(e.start, 10.0);
  EXPECT_EQ(e.skipped, (std::vector<double>{1.5, 2.0}));
  ASSERT_TRUE(e.repeats);
  EXPECT_EQ(e.repeats->until, 900000.0);
  // An absent count and a null weekdays list both end up as unset, and neither is written out
  // again.
  EXPECT_EQ(e.repeats->count, std::nullopt);
  EXPECT_EQ(e.repeats->weekdays, std::nullopt);
  // Typed keys first in their order, then the others where they first stood with their
  // last values; the slash of the rule's text is escaped and a whole time has no fraction.
  EXPECT_EQ(event_to_json(e),
            R"({"id":"e","title":"T","start":10,"end":20.5,"allDay":false,"note":"","author":"me","updated":1,)"
            R"("repeats":{"freq":"A\/B","interval":1,"until":900000,"tz":"UTC","z":1},"skipped":[1.5,2],)"
            R"("color":"blue","location":"x"})");
  // Reading the written form and writing it once more must change nothing, or events would drift a
  // little with each save.
  auto back = parse_event_json(event_to_json(e));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(event_to_json(*back), event_to_json(e));
}

TEST(CalendarStore, EventJsonIsTheFilesForm) {
  auto event = make_event("e", 86400);
  // The fields are set in another order than they are written: uid, skipped, remind. A negative
  // remind is kept here, as writing does not validate.
  event.uid = "u";
  event.remind = -5;
  event.skipped = std::vector<double>{0.25};
  EXPECT_EQ(event_to_json(event),
            R"({"id":"e","title":"Standup","start":86400,"end":86400,"allDay":false,"note":"","author":"",)"
            R"("updated":5,"uid":"u","skipped":[0.25],"remind":-5})");
}

}  // namespace
}  // namespace bm::calendar
