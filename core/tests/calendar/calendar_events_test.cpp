/*
 * Checks how calendar.json is read into events, and when a read is logged as failed. Each test
 * writes the file into a fresh temporary folder and calls calendar_events on that folder. Reading
 * is all or nothing: one broken event yields an empty list and a log line, whereas a missing or
 * zero-byte file yields an empty list silently.
 */
#include "calendar/calendar_events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::calendar {
namespace {

// The members of a valid event apart from its id, without the braces, so that event() can put an
// id before them and more keys after them.
constexpr std::string_view kEvent =
    R"("title":"Standup","start":788000000.5,"end":788001800,"allDay":false,"note":"n","author":"Me","updated":1)";

// The extra text goes right before the closing brace, so it must begin with its own comma.
std::string event(std::string_view id, std::string_view more = "") {
  return R"({"id":")" + std::string(id) + R"(",)" + std::string(kEvent) + std::string(more) + "}";
}

TEST(CalendarEvents, EventsAreReadInStoredOrderAndAnyBrokenEventEmptiesTheCalendar) {
  struct {
    const char* name;
    std::optional<std::string> file;  // none: no calendar.json
    std::vector<std::string> ids;
    // Tells a calendar that is merely empty from one that could not be read, as both give no ids.
    // A repeated known key such as title is an error, but a repeated unknown key is not.
    bool logged;
  } cases[] = {
      {"no file", std::nullopt, {}, false},
      {"empty file", "", {}, false},
      {"two events", R"({"events":[)" + event("b") + "," + event("a") + "]}", {"b", "a"}, false},
      {"optional keys and extra keys",
       R"({"blocks":null,"x":1,"events":[)" +
           event(
               "r",
               R"(,"uid":null,"repeats":{"freq":"WEEKLY","interval":1,"weekdays":[1,3]},"skipped":[1.5],"remind":10,"google":{})") +
           "]}",
       {"r"},
       false},
      {"no events key", R"({"blocks":[]})", {}, true},
      {"not an object", "[]", {}, true},
      {"syntax error", R"({"events":[)", {}, true},
      {"text after the object", R"({"events":[]} x)", {}, true},
      {"an event lacking a key", R"({"events":[)" + event("a") + R"(,{"id":"b"}]})", {}, true},
      {"a wrong type", R"({"events":[)" + event("a", R"(,"remind":1.5)") + "]}", {}, true},
      {"a bad repeat rule", R"({"events":[)" + event("a", R"(,"repeats":{"freq":"DAILY"})") + "]}", {}, true},
      {"a known key twice", R"({"events":[)" + event("a", R"(,"title":"again")") + "]}", {}, true},
      {"an extra key twice", R"({"events":[)" + event("a", R"(,"g":1,"g":2)") + "]}", {"a"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bm::testing::TempDir folder;
    if (c.file) std::ofstream(folder / "calendar.json", std::ios::binary) << *c.file;
    // Made before the read, so that the line the read may log is seen.
    bm::testing::LogSince log;
    std::vector<std::string> ids;
    for (const auto& e : calendar_events(folder.path())) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(log.has("calendar: could not read " + (folder / "calendar.json").string() + " ("), c.logged) << log.text();
  }
}

TEST(CalendarEvents, TheFieldsReadAreKept) {
  bm::testing::TempDir folder;
  std::ofstream(folder / "calendar.json", std::ios::binary) << R"({"events":[)" + event("e1") + "]}";
  auto events = calendar_events(folder.path());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, "e1");
  EXPECT_EQ(events[0].title, "Standup");
  EXPECT_EQ(events[0].note, "n");
  // The half second must survive, since times are kept as fractional seconds.
  EXPECT_EQ(events[0].start, 788000000.5);
}

}  // namespace
}  // namespace bm::calendar
