// The calendar's window commands through the real command table, on calendar.json in
// the test's data folder, in a zone with daylight saving.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "calendar/calendar_events.h"
#include "calendar/event_times.h"
#include "hub_fixture.h"
#include "crm/crm_update.h"
#include "support/env.h"


namespace bm::app::commands {
namespace {

// Local wall-clock time in the test zone as window milliseconds.
std::int64_t local_ms(int year, int month, int day, int hour = 0, int minute = 0) {
  // tm counts years from 1900 and months from 0, so March 2026 goes in as 126 and 2.
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  // -1 leaves it to mktime to work out whether summer time applies on that date. A fixed 0 would
  // put summer dates an hour off.
  parts.tm_isdst = -1;
  // mktime reads the process's zone, so this gives Berlin times only once the fixture has set TZ.
  // It counts whole seconds, hence the factor 1000.
  return static_cast<std::int64_t>(std::mktime(&parts)) * 1000;
}

// These are elapsed lengths, not calendar steps. Adding kDay keeps the wall-clock time only where
// no clock change lies between; the tests that cross one call local_ms for the expected value
// instead.
constexpr std::int64_t kHour = 3600000;
constexpr std::int64_t kDay = 24 * kHour;

// Sets up the hub fixture in Berlin time and adds helpers that either run a command by name or
// read and write calendar.json directly. Tests use the direct way to check what was stored and to
// set up what they do not send through a command, such as repeat rules.
class CalendarCommands : public HubCommandsTest {
 protected:
  // The zone member is built with the fixture, before SetUp runs, so tzset already finds
  // Europe/Berlin here.
  void SetUp() override {
    ::tzset();
    HubCommandsTest::SetUp();
  }
  // Removes the files these tests leave in the data folder, so that no event, view or deal can
  // carry over. With the error_code overload a file that a test never wrote does not throw.
  void TearDown() override {
    HubCommandsTest::TearDown();
    std::error_code ec;
    fs::remove(data() / "calendar.json", ec);
    fs::remove(data() / "calendar-view", ec);
    fs::remove(data() / "crm.json", ec);
  }
  fs::path data() const { return system::data_dir(); }
  // For calls that must succeed. It throws instead of asserting because the ASSERT macros cannot
  // be used in a function that returns a value; gtest turns the exception into a failure and ends
  // the test there.
  Json ok(std::string_view name, Json args = Json::object()) {
    auto answer = call(name, std::move(args));
    if (!answer) throw std::runtime_error(std::string(name) + ": " + answer.error());
    return *answer;
  }
  // For calls that must be refused. If the command answers after all, the test is marked failed
  // and an empty string comes back, so error() is not read from a success.
  std::string refusal(std::string_view name, Json args) {
    auto answer = call(name, std::move(args));
    EXPECT_FALSE(answer) << name << " answered " << (answer ? answer->dump() : "");
    return answer ? std::string() : answer.error();
  }
  Json items(std::int64_t from, std::int64_t to) { return ok("calendar_events", {{"from", from}, {"to", to}}); }
  // Keeps the order of the list, so comparing the result with a vector checks the order of the
  // times as well as their values.
  std::vector<std::int64_t> starts_of(const Json& list, std::string_view id) {
    std::vector<std::int64_t> out;
    for (const Json& item : list)
      if (item["id"] == id) out.push_back(item["start"]);
    return out;
  }
  // Stores a repeating event straight into the file, as other writers (invites, imports) do.
  std::string add_series(std::string title, std::int64_t start, std::int64_t length, Json rule) {
    // The command stores a single event; its repeat rule is written on afterwards. The event is
    // found again by its title, so a title must be used once per test.
    ok("add_event", {{"title", title}, {"start", start}, {"end", start + length}, {"allDay", false}});
    std::string id;
    auto store = calendar::read_calendar(data());
    for (auto& event : store.events)
      if (event.title == title) id = event.id;
    // The callback edits the store it is handed, and returning an empty expected reports success.
    // Interval falls back to 1, while count, until and weekdays stay unset unless the rule names
    // them.
    EXPECT_TRUE(calendar::change_calendar(data(), [&](calendar::CalendarStore& s) -> std::expected<void, std::string> {
      for (auto& event : s.events) {
        if (event.id != id) continue;
        calendar::Repeat repeat;
        repeat.freq = rule["freq"];
        repeat.interval = rule.value("interval", 1);
        if (rule.contains("count")) repeat.count = rule["count"].get<std::int64_t>();
        // The rule gives until in window milliseconds, while the store has its own time unit, so
        // it is converted here.
        if (rule.contains("until")) repeat.until = calendar::calendar_from_ms(rule["until"].get<std::int64_t>());
        if (rule.contains("weekdays")) repeat.weekdays = rule["weekdays"].get<std::vector<std::int64_t>>();
        event.repeats = repeat;
      }
      return {};
    }));
    return id;
  }
  // Looks for the title as stored, so an event added as "  Trip " is found under "Trip". Without a
  // match the id is empty.
  std::string only_id(std::string_view title) {
    for (auto& event : calendar::read_calendar(data()).events)
      if (event.title == title) return event.id;
    return {};
  }
  std::string file() { return read_text(data() / "calendar.json"); }

  // Lives as long as the fixture, so TearDown still runs in the same zone.
  bm::testing::ScopedEnv zone{"TZ", "Europe/Berlin"};
};

TEST_F(CalendarCommands, TheRangeListsEventsDealsAndDueIssuesInStartThenTitleOrder) {
  const std::int64_t day = local_ms(2026, 3, 10);
  // Both nine o'clock events start together, so their titles decide. Capitals sort before small
  // letters, which puts "Z first" ahead of "a later".
  ok("add_event", {{"title", "a later"}, {"start", day + 9 * kHour}, {"end", day + 10 * kHour}, {"allDay", false}});
  ok("add_event", {{"title", "Z first"}, {"start", day + 9 * kHour}, {"end", nullptr}, {"allDay", false}});
  // The range below starts at 08:00. This event ends at exactly that moment and is left out, while
  // "running" began earlier but goes on past it and is listed.
  ok("add_event", {{"title", "ends at from"}, {"start", day + 7 * kHour}, {"end", day + 8 * kHour}, {"allDay", false}});
  ok("add_event", {{"title", "running"}, {"start", day + 7 * kHour}, {"end", day + 12 * kHour}, {"allDay", false}});
  create("Ship the thing");
  create("Done already");
  // Both issues fall due on the day, but the second is then set to done, and only the open one may
  // show up in the range.
  for (int id : {1, 2}) ASSERT_TRUE(call("update_issue", {{"project", key}, {"id", id}, {"due", "2026-03-10"}}));
  ASSERT_TRUE(call("set_issue_status", {{"project", key}, {"id", 2}, {"status", "done"}}));
  const double close = calendar::calendar_from_ms(day + 12 * kHour);
  ASSERT_TRUE(crm::update_crm(data(), false, [&](crm::CrmStore& store) -> std::expected<void, std::string> {
    crm::Account acme;
    acme.id = "A1";
    acme.name = "Acme";
    store.accounts.push_back(acme);
    crm::Deal open;
    open.id = "D1";
    open.title = "Big deal";
    open.account = "A1";
    open.stage = "proposal";
    open.close = close;
    open.updated = 1;
    // Same close time and account as the open deal, so the stage alone keeps it out of the list.
    crm::Deal won = open;
    won.id = "D2";
    won.stage = "won";
    store.deals = {open, won};
    return {};
  }));

  // From 08:00 to the next midnight. The due issue comes first because it starts at 00:00;
  // "running" follows with 07:00, then the two at 09:00, then the deal that closes at noon.
  Json list = items(day + 8 * kHour, day + kDay);
  std::vector<std::string> titles;
  for (const Json& item : list) titles.push_back(item["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Ship the thing", "running", "Z first", "a later", "Big deal"}));
  const Json& due = list[0];
  EXPECT_EQ(due["id"], fmt::format("issue-{}-1", key));
  EXPECT_EQ(due["isDueIssue"], true);
  EXPECT_EQ(due["issueId"], 1);
  EXPECT_EQ(due["start"], day);
  EXPECT_EQ(list[4]["deal"], "D1");
  // A deal's row carries the account's name as its note, looked up through the account id A1, and
  // lasts one day from its start.
  EXPECT_EQ(list[4]["note"], "Acme");
  EXPECT_EQ(list[4]["end"].get<std::int64_t>() - list[4]["start"].get<std::int64_t>(), kDay);
  // A plain event's row has exactly these keys in this order. The due-issue and deal keys are
  // absent from it, not null.
  std::vector<std::string> keys;
  for (auto& [k, v] : list[1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "start", "end", "allDay", "note", "author", "repeats"}));

  // A zero-length range is the moment: what runs then and the day's due issue, no deals.
  Json moment = items(day + 9 * kHour, day + 9 * kHour);
  // At 09:00 "running" (07:00 to 12:00) is under way. The two events that start at exactly 09:00
  // are not listed.
  titles.clear();
  for (const Json& item : moment) titles.push_back(item["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Ship the thing", "running"}));
}

TEST_F(CalendarCommands, AddingChecksTheEventAndLaysAllDayEventsOnLocalMidnights) {
  const std::int64_t day = local_ms(2026, 5, 4);
  // Runs from 15:00 on 4 May to 15:00 on 5 May. As an all-day event it covers both days whole, so
  // its start goes back to midnight of the 4th and its end forward to midnight of the 6th.
  ok("add_event", {{"title", "  Trip "}, {"start", day + 15 * kHour}, {"end", day + 39 * kHour}, {"allDay", true}});
  // Already ends on a midnight, which must stay as it is. Rounding it up again would make a
  // one-day event last two days.
  ok("add_event", {{"title", "Holiday"}, {"start", day}, {"end", day + kDay}, {"allDay", true}});
  auto trip = calendar::find_calendar_event(data(), only_id("Trip"));
  ASSERT_TRUE(trip);
  EXPECT_EQ(calendar::calendar_to_ms(trip->start), day);
  EXPECT_EQ(calendar::calendar_to_ms(trip->end), local_ms(2026, 5, 6));
  auto holiday = calendar::find_calendar_event(data(), only_id("Holiday"));
  EXPECT_EQ(calendar::calendar_to_ms(holiday->end), local_ms(2026, 5, 5));
  // "  Trip " has seven characters; the four in the log show that the title was trimmed before it
  // was counted.
  EXPECT_NE(log_text().find("event added by the user: all day, 4 chars"), std::string::npos);

  // The whole file is compared before and after the refusals, so a refused add that wrote anything
  // at all would be noticed.
  const std::string kept = file();
  // Blanks alone count as no title, 201 characters is one over the limit, and the last event ends
  // one second before it starts.
  struct {
    Json args;
    std::string error;
  } cases[] = {
      {{{"title", "   "}, {"start", day}, {"end", nullptr}, {"allDay", false}}, "The event needs a title."},
      {{{"title", std::string(201, 'x')}, {"start", day}, {"end", nullptr}, {"allDay", false}},
       "A title is at most 200 characters."},
      {{{"title", "Back"}, {"start", day}, {"end", day - 1000}, {"allDay", false}}, "The event ends before it starts."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal("add_event", c.args), c.error);
  EXPECT_EQ(file(), kept);
  // A wrong type is refused while the arguments are read, before the event itself is checked. Only
  // the part that names the argument and the command is compared.
  EXPECT_NE(refusal("add_event", {{"title", "x"}, {"start", "soon"}, {"end", nullptr}, {"allDay", false}})
                .find("invalid args `start` for command `add_event`"),
            std::string::npos);
}

TEST_F(CalendarCommands, DeletingTheLastTimeOfABoundedSeriesRemovesItAndPutBackRestoresIt) {
  const std::int64_t start = local_ms(2026, 6, 1, 9);
  // Count 2 gives two times, 1 and 2 June at 09:00.
  std::string id = add_series("Daily", start, kHour, {{"freq", "DAILY"}, {"count", 2}});
  EXPECT_EQ(starts_of(items(start - kDay, start + 5 * kDay), id), (std::vector<std::int64_t>{start, start + kDay}));

  // The series has ended by 4 June, so there is no time to remove, although the hour of day fits.
  EXPECT_EQ(refusal("remove_event_time", {{"id", id}, {"start", start + 3 * kDay}}),
            "That time is not one of the event's times.");
  // One time is still left after this, so the series stays and the answer is null.
  EXPECT_TRUE(ok("remove_event_time", {{"id", id}, {"start", start}}).is_null());
  // Now no time is left. The event itself goes, and the answer carries it as text, which the
  // caller needs in order to put it back.
  Json last = ok("remove_event_time", {{"id", id}, {"start", start + kDay}});
  ASSERT_TRUE(last.is_string());
  EXPECT_FALSE(calendar::find_calendar_event(data(), id));
  EXPECT_NE(log_text().find(", its last time left, so the event was removed"), std::string::npos);

  // The removed text still records that 1 June was skipped. Putting back 2 June therefore brings
  // only that time back, not the whole series.
  ok("put_back_event_time", {{"id", id}, {"start", start + kDay}, {"removed", last}});
  EXPECT_EQ(starts_of(items(start - kDay, start + 5 * kDay), id), (std::vector<std::int64_t>{start + kDay}));
  // A time that was not skipped changes nothing and is no error.
  ok("put_back_event_time", {{"id", id}, {"start", start + 4 * kDay}, {"removed", nullptr}});
  // rfind with position 0 tests for a prefix. What follows is the detail of the read error and is
  // not pinned down.
  EXPECT_EQ(refusal("put_back_event_time", {{"id", id}, {"start", start}, {"removed", "{"}}).rfind(
                "The deleted event does not read: ", 0),
            0u);
  // The comma operator runs the add first and then yields the id found by title.
  std::string single = (ok("add_event", {{"title", "Once"}, {"start", start}, {"end", nullptr}, {"allDay", false}}),
                        only_id("Once"));
  // An event without a repeat rule has no times to take out, not even its own start.
  EXPECT_EQ(refusal("remove_event_time", {{"id", single}, {"start", start}}), "That time is not one of the event's times.");
  EXPECT_EQ(refusal("remove_event", {{"id", "nope"}}), "There is no event \"nope\".");
}

TEST_F(CalendarCommands, MovingKeepsLocalTimesAcrossDaylightSavingAndDetachesOneTime) {
  // Berlin moves its clocks on 2026-03-29.
  const std::int64_t before_change = local_ms(2026, 3, 28, 10);
  ok("add_event", {{"title", "Dentist"}, {"start", before_change}, {"end", before_change + kHour}, {"allDay", false}});
  std::string dentist = only_id("Dentist");
  // Moving by days keeps the wall clock: 10:00 on the 28th becomes 10:00 on the 29th, only 23
  // hours later. Adding 24 hours would land on 11:00.
  Json moved = ok("move_event", {{"id", dentist}, {"start", before_change}, {"days", 1}});
  // A single event is moved in place, so the id it answers is its own.
  EXPECT_EQ(moved["made"], dentist);
  auto stored = calendar::find_calendar_event(data(), dentist);
  EXPECT_EQ(calendar::calendar_to_ms(stored->start), local_ms(2026, 3, 29, 10));
  EXPECT_EQ(calendar::calendar_to_ms(stored->end), local_ms(2026, 3, 29, 11));
  // The put-back takes the start from before the move, together with the id and the text that the
  // move answered.
  ok("put_back_event_change", {{"id", dentist}, {"start", before_change}, {"made", moved["made"]}, {"before", moved["before"]}});
  EXPECT_EQ(calendar::calendar_to_ms(calendar::find_calendar_event(data(), dentist)->start), before_change);

  // The only time of a bounded series: the series goes, the put-back brings it back.
  const std::int64_t at = local_ms(2026, 7, 1, 8);
  std::string once = add_series("Once weekly", at, kHour, {{"freq", "WEEKLY"}, {"count", 1}});
  // Moving one time of a series makes a separate event with a new id. With count 1 nothing remains
  // of the series, so it is removed as well.
  Json detached = ok("move_event", {{"id", once}, {"start", at}, {"days", 2}});
  EXPECT_NE(detached["made"], once);
  EXPECT_FALSE(calendar::find_calendar_event(data(), once));
  // The text kept from before still has the repeat rule; without it the put-back could not restore
  // a series.
  EXPECT_TRUE(calendar::parse_event_json(detached["before"].get<std::string>())->repeats);
  EXPECT_EQ(calendar::calendar_to_ms(calendar::find_calendar_event(data(), detached["made"].get<std::string>())->start),
            at + 2 * kDay);
  // Undoing does both halves: the series comes back and the event made by the move is deleted.
  ok("put_back_event_change", {{"id", once}, {"start", at}, {"made", detached["made"]}, {"before", detached["before"]}});
  EXPECT_TRUE(calendar::find_calendar_event(data(), once));
  EXPECT_FALSE(calendar::find_calendar_event(data(), detached["made"].get<std::string>()));
  EXPECT_NE(log_text().find(", the repeating event its move removed brought back"), std::string::npos);
}

TEST_F(CalendarCommands, ChangingOneTimeOrEveryTimeKeepsOrSetsTheNote) {
  const std::int64_t at = local_ms(2026, 8, 3, 9);
  std::string id = add_series("Standup", at, kHour / 2, {{"freq", "DAILY"}});
  // add_series sends no note, so one is written straight into the store. events[0] is the series,
  // the only event there.
  ASSERT_TRUE(calendar::change_calendar(data(), [&](calendar::CalendarStore& s) -> std::expected<void, std::string> {
    s.events[0].note = "room 4";
    return {};
  }));
  // Moves the second time, 4 August, from 09:00 to 10:00 and makes it an hour long. A null note
  // means keep the present one.
  Json one = ok("change_event", {{"id", id},
                                 {"start", at + kDay},
                                 {"title", "Standup, late"},
                                 {"newStart", at + kDay + kHour},
                                 {"newEnd", at + kDay + 2 * kHour},
                                 {"note", nullptr}});
  auto made = calendar::find_calendar_event(data(), one["made"].get<std::string>());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->note, "room 4");
  // The changed time becomes a single event. Had it kept the rule, it would start a second daily
  // series.
  EXPECT_FALSE(made->repeats);
  Json list = items(at, at + 3 * kDay);
  // The range holds three daily times. The middle one is now skipped in the series because its
  // changed copy stands for it.
  EXPECT_EQ(starts_of(list, id), (std::vector<std::int64_t>{at, at + 2 * kDay}));
  ok("put_back_event_change", {{"id", id}, {"start", at + kDay}, {"made", one["made"]}, {"before", one["before"]}});
  EXPECT_EQ(starts_of(items(at, at + 3 * kDay), id), (std::vector<std::int64_t>{at, at + kDay, at + 2 * kDay}));

  // An empty note clears it, unlike null above. Changing every time edits the series in place, so
  // the id stays the same.
  Json all = ok("change_event_all", {{"id", id}, {"title", "Daily standup"}, {"note", ""}});
  EXPECT_EQ(all["made"], id);
  EXPECT_EQ(calendar::find_calendar_event(data(), id)->note, "");
  EXPECT_EQ(refusal("change_event_all", {{"id", id}, {"title", ""}, {"note", ""}}), "The event needs a title.");
  // "[]" is valid JSON but not an event, and it is refused before anything is put back.
  EXPECT_EQ(refusal("put_back_event_change", {{"id", id}, {"start", at}, {"made", id}, {"before", "[]"}}).rfind(
                "The event as it was does not read: ", 0),
            0u);
}

TEST_F(CalendarCommands, CuttingASeriesSplitsItsRuleAndThePutBackUndoesIt) {
  // Saturdays, six times; from the third on, two days later (Mondays).
  const std::int64_t first = local_ms(2026, 9, 5, 18);  // a Saturday
  // Weekday numbers start with Sunday as 1, so Saturday is 7.
  std::string id = add_series("Club", first, kHour, {{"freq", "WEEKLY"}, {"count", 6}, {"weekdays", {7}}});
  const std::int64_t third = first + 14 * kDay;
  Json cut = ok("change_event_following", {{"id", id},
                                           {"start", third},
                                           {"title", "Club (Mondays)"},
                                           {"newStart", third + 2 * kDay},
                                           {"newEnd", third + 2 * kDay + kHour},
                                           {"note", nullptr}});
  // The cut leaves the times before the third in the old series and starts a new one from there,
  // whose id is answered as made.
  ASSERT_TRUE(cut["made"].is_string());
  auto later = calendar::find_calendar_event(data(), cut["made"].get<std::string>());
  ASSERT_TRUE(later && later->repeats);
  // Two days after weekday 7 wraps round to 2, Monday. Of the six times two stay behind, so the
  // new series counts four.
  EXPECT_EQ(later->repeats->weekdays, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(later->repeats->count, 4);
  // Sixty days leave room for all of it: the last old time would be 35 days after the first, the
  // last new one 37.
  Json list = items(first - kDay, first + 60 * kDay);
  EXPECT_EQ(starts_of(list, id), (std::vector<std::int64_t>{first, first + 7 * kDay}));
  EXPECT_EQ(starts_of(list, cut["made"].get<std::string>()).size(), 4u);

  // Needs both parts of the cut's answer: before restores the six-time rule, and made names the
  // later series to delete.
  ok("put_back_event_cut", {{"before", cut["before"]}, {"made", cut["made"]}});
  EXPECT_EQ(starts_of(items(first - kDay, first + 60 * kDay), id).size(), 6u);
  EXPECT_FALSE(calendar::find_calendar_event(data(), cut["made"].get<std::string>()));

  // Removing from a later time ends the series at its last earlier time.
  Json removed = ok("remove_event_following", {{"id", id}, {"start", third}});
  // Removing makes no later series, so there is no id to hand back.
  EXPECT_TRUE(removed["made"].is_null());
  EXPECT_EQ(starts_of(items(first - kDay, first + 60 * kDay), id), (std::vector<std::int64_t>{first, first + 7 * kDay}));
  // From the first time on, the series is gone; its put-back brings it back even so.
  Json whole = ok("change_event_following", {{"id", id}, {"start", first}, {"title", "New club"},
                                             {"newStart", first}, {"newEnd", first + kHour}, {"note", nullptr}});
  // Nothing lies before the first time, so the old series is deleted, not left behind empty.
  EXPECT_FALSE(calendar::find_calendar_event(data(), id));
  // Deletes the new series first, so that the put-back finds nothing to delete under made. It must
  // still restore the old one and only note the gap in the log.
  ok("remove_event", {{"id", whole["made"]}});
  ok("put_back_event_cut", {{"before", whole["before"]}, {"made", whole["made"]}});
  EXPECT_TRUE(calendar::find_calendar_event(data(), id));
  EXPECT_NE(log_text().find("was already gone"), std::string::npos);
  // An hour after the first start is on the right day but is the end of that time, not the start
  // of one.
  EXPECT_EQ(refusal("remove_event_following", {{"id", id}, {"start", first + kHour}}),
            "That time is not one of the event's times.");
}

TEST_F(CalendarCommands, TheViewIsKeptAsItsBareWord) {
  // Nothing is stored yet, so the view falls back to month.
  EXPECT_EQ(ok("calendar_view"), "month");
  ok("set_calendar_view", {{"view", "week"}});
  EXPECT_EQ(read_text(data() / "calendar-view"), "week");
  EXPECT_EQ(ok("calendar_view"), "week");
  // A trailing newline, as an editor might leave, is ignored when the word is read.
  write_text(data() / "calendar-view", "list\n");
  EXPECT_EQ(ok("calendar_view"), "list");
  // The words are matched by exact case, so "Week" is unknown and reads as month.
  write_text(data() / "calendar-view", "Week");
  EXPECT_EQ(ok("calendar_view"), "month");
  // An unknown view is not refused: month is stored in its place.
  ok("set_calendar_view", {{"view", "decade"}});
  EXPECT_EQ(read_text(data() / "calendar-view"), "month");
  EXPECT_EQ(ok("calendar_blocks"), Json::array());
}

// The window's bounds in ms become whole seconds outward; canceled tasks stay out, and
// equal times keep the file's order.
TEST_F(CalendarCommands, ScheduledTasksOfASpanComeAsTheWindowsRows) {
  // Builds one stored record. Doubled braces are fmt's escape for single ones, and \n stays a JSON
  // escape inside the raw string. Whatever is passed as more goes in before the closing brace, so
  // it must begin with a comma.
  auto task = [](std::string_view id, std::string_view at, std::string_view state, std::string_view more = "") {
    return fmt::format(R"({{"at":"{}","author":"me","id":"{}","kind":"remind","made":"1970-01-01T00:00:00Z",)"
                       R"("project":"/p","state":"{}","text":"call {}\nlater"{}}})",
                       at, id, state, id, more);
  };
  EXPECT_EQ(ok("scheduled_tasks", {{"from", 0}, {"to", 10000}}), Json::array()) << "no file lists nothing";
  // The latest task is put first, so the file is not in time order, and same01 comes before same02
  // in the same second to show which order equal times keep.
  write_text(data() / "scheduled.json",
             "[" + task("late02", "1970-01-01T00:00:03Z", "waiting") + "," +
                 task("gone01", "1970-01-01T00:00:02Z", "canceled") + "," +
                 task("same01", "1970-01-01T00:00:02Z", "done", R"(,"ran":"1970-01-01T00:00:05Z","result":"ok")") +
                 "," + task("same02", "1970-01-01T00:00:02Z", "waiting", R"(,"issue":4,"channel":"ops")") + "," +
                 task("edge01", "1970-01-01T00:00:01Z", "waiting") + "]");
  auto ids = [&](std::int64_t from, std::int64_t to) {
    std::vector<std::string> out;
    for (const Json& row : ok("scheduled_tasks", {{"from", from}, {"to", to}})) out.push_back(row["id"]);
    return out;
  };
  // 1500 ms goes down to second 1 and 2001 ms up to second 3. That takes in the tasks at 1 and 2,
  // leaves out late02 at 3, and gone01 is dropped as canceled.
  EXPECT_EQ(ids(1500, 2001), (std::vector<std::string>{"edge01", "same01", "same02"}));
  EXPECT_EQ(ids(2000, 3000), (std::vector<std::string>{"same01", "same02"})) << "the to bound is left out";
  // An empty span lists nothing, even though late02 is due at that very second.
  EXPECT_EQ(ids(3000, 3000), std::vector<std::string>{});
  EXPECT_EQ(ids(-1, 1000), std::vector<std::string>{}) << "-1 ms rounds down to -1 s";

  Json rows = ok("scheduled_tasks", {{"from", 2000}, {"to", 3000}});
  // The row is compared as text, which fixes the order of the keys and the nulls for fields the
  // task lacks. Times come in milliseconds, so 00:00:05 is 5000, and the title is the first line
  // of the text.
  EXPECT_EQ(rows[0].dump(),
            R"({"id":"same01","kind":"remind","at":2000,"state":"done","text":"call same01\nlater","title":"call same01",)"
            R"("project":"/p","author":"me","bot":null,"channel":null,"issue":null,"workflow":null,"mission":null,)"
            R"("result":"ok","ran":5000})");
  EXPECT_EQ(rows[1]["issue"], 4);
  EXPECT_EQ(rows[1]["channel"], "ops");
  // A missing bound is refused; none is assumed.
  EXPECT_NE(refusal("scheduled_tasks", {{"from", 0}}), "");
  // The fixture's TearDown does not cover this file, so the test removes it itself.
  fs::remove(data() / "scheduled.json");
}

}  // namespace
}  // namespace bm::app::commands
