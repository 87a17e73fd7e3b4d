// The calendar commands send changes of Google's events to the Google stand-in on their
// own threads, and leave the user's own events alone.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include "calendar/calendar_events.h"
#include "calendar/event_times.h"
#include "calendar/google_outbox.h"
#include "calendar/google_tokens.h"
#include "calendar/record_id.h"
#include "hub_fixture.h"
#include "support/env.h"
#include "support/google_stand_in.h"
#include "support/keyring_session.h"

namespace bm::app::commands {
namespace {

constexpr std::int64_t kHour = 3600000;
constexpr std::int64_t kDay = 24 * kHour;
// 2026-03-10 13:30 UTC.
constexpr std::int64_t kAt = 1773149400000;

class CalendarGooglePush : public HubCommandsTest {
 protected:
  // Members are constructed before SetUp runs, so TZ already names Berlin here; tzset makes the C
  // library take it up before the base fixture sets up.
  void SetUp() override {
    ::tzset();
    HubCommandsTest::SetUp();
    // The data folder's vault key lives in the real Secret Service.
    testing::shared_keyring();
    calendar::GoogleTokens tokens;
    tokens.access_token = google.access_token();
    tokens.refresh_token = "refresh-1";
    // Seconds since the epoch, one hour ahead, so the token stays unexpired throughout a test.
    tokens.expires_at = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
    auto saved = calendar::save_google_tokens(data(), tokens);
    ASSERT_TRUE(saved) << saved.error();
  }
  void TearDown() override {
    HubCommandsTest::TearDown();
    // Tokens and the stored calendar are cleared so that nothing carries over: one test takes its
    // event with events.at(0), which needs an empty calendar at the start.
    calendar::disconnect_google_calendar(data());
    std::error_code ec;
    fs::remove(data() / "calendar.json", ec);
  }
  fs::path data() const { return system::data_dir(); }

  // Turns a command's error answer into an exception, which gtest reports as a failure and which
  // ends the test there. Errors are therefore not something to test through this helper.
  Json ok(std::string_view name, Json args) {
    auto answer = call(name, std::move(args));
    if (!answer) throw std::runtime_error(std::string(name) + ": " + answer.error());
    return *answer;
  }

  // An event as the pull stores it: linked to its Google copy.
  std::string pulled(std::string title, std::string google_id, std::optional<calendar::Repeat> repeats = std::nullopt) {
    calendar::Event event;
    event.id = calendar::new_record_id();
    event.title = std::move(title);
    event.start = calendar::calendar_from_ms(kAt);
    event.end = calendar::calendar_from_ms(kAt + kHour);
    event.author = "google";
    event.repeats = std::move(repeats);
    calendar::set_google_link(event, {"primary", google_id, std::nullopt, std::nullopt});
    EXPECT_TRUE(calendar::change_calendar(
        data(), [&](calendar::CalendarStore& store) { return calendar::append_calendar_event(store, event); }));
    google.put_event("primary", {{"id", google_id}, {"summary", event.title}});
    return event.id;
  }

  // Waits for the push thread's request.
  std::vector<testing::HttpSeen> wait_for(std::string_view method, std::size_t count) {
    for (int i = 0; i < 400; ++i) {
      auto seen = google.api_requests(method);
      if (seen.size() >= count) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "no " << method << " reached the stand-in";
    return google.api_requests(method);
  }

  // Must stay the first member: the variables below take their values from it while being
  // constructed, and are destroyed before it.
  testing::GoogleStandIn google;
  testing::ScopedEnv zone{"TZ", "Europe/Berlin"};
  testing::ScopedEnv trust{"SSL_CERT_FILE", google.ca_file().c_str()};
  testing::ScopedEnv api{"BRINDLEMOR_GOOGLE_CALENDAR_API_BASE", google.api_base().c_str()};
  testing::ScopedEnv token_url{"BRINDLEMOR_GOOGLE_OAUTH_TOKEN_URL", google.token_url().c_str()};
};

TEST_F(CalendarGooglePush, ChangesAndRemovalsOfGooglesEventsReachGoogle) {
  std::string id = pulled("Review", "g1");
  ok("change_event_all", {{"id", id}, {"title", "Review, renamed"}, {"note", "bring slides"}});
  auto patches = wait_for("PATCH", 1);
  EXPECT_EQ(patches[0].target, "/calendar/v3/calendars/primary/events/g1");
  auto body = parse_json(patches[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["summary"], "Review, renamed");
  EXPECT_EQ((*body)["description"], "bring slides");

  ok("move_event", {{"id", id}, {"start", kAt}, {"days", 1}});
  patches = wait_for("PATCH", 2);
  // 13:30 UTC is 14:30 in Berlin, still at +01:00 in mid-March; one day on gives the 11th.
  EXPECT_EQ(parse_json(patches[1].body).value()["start"]["dateTime"], "2026-03-11T14:30:00+01:00");

  ok("remove_event", {{"id", id}});
  auto deletes = wait_for("DELETE", 1);
  EXPECT_EQ(deletes[0].target, "/calendar/v3/calendars/primary/events/g1");
  EXPECT_EQ(google.event("primary", "g1")->value("status", ""), "cancelled");
}

TEST_F(CalendarGooglePush, TimesOfAGoogleSeriesGoAsInstanceChanges) {
  calendar::Repeat weekly;
  weekly.freq = "WEEKLY";
  std::string id = pulled("Weekly", "s1", weekly);
  // Three weekly instances, each with its own id and start. The commands name only the series and
  // a start time, so the push has to find the matching instance id.
  google.put_instance("primary", "s1", "s1_a", kAt);
  google.put_instance("primary", "s1", "s1_b", kAt + 7 * kDay);
  google.put_instance("primary", "s1", "s1_c", kAt + 14 * kDay);

  ok("remove_event_time", {{"id", id}, {"start", kAt}});
  wait_for("DELETE", 1);
  EXPECT_EQ(google.event("primary", "s1_a")->value("status", ""), "cancelled");

  Json changed = ok("change_event", {{"id", id},
                                     {"start", kAt + 7 * kDay},
                                     {"title", "Weekly, this time later"},
                                     {"newStart", kAt + 7 * kDay + kHour},
                                     {"newEnd", kAt + 7 * kDay + 2 * kHour},
                                     {"note", nullptr}});
  // Changing one time answers with the id of a different record, not that of the series.
  EXPECT_NE(changed["made"], id);
  auto patches = wait_for("PATCH", 1);
  // The request goes to the instance that began at kAt plus seven days, although the command also
  // moves it. The new start is an hour later, 14:30 to 15:30 on the 17th.
  EXPECT_EQ(patches[0].target, "/calendar/v3/calendars/primary/events/s1_b");
  EXPECT_EQ(google.event("primary", "s1_b")->value("summary", ""), "Weekly, this time later");
  EXPECT_EQ(google.event("primary", "s1_b")->at("start").value("dateTime", ""), "2026-03-17T15:30:00+01:00");
}

TEST_F(CalendarGooglePush, TheUsersOwnEventsStayLocalAndAFailedPushWaits) {
  ok("add_event", {{"title", "Mine"}, {"start", kAt}, {"end", kAt + kHour}, {"allDay", false}});
  std::string mine = calendar::read_calendar(data()).events.at(0).id;
  ok("change_event_all", {{"id", mine}, {"title", "Mine, renamed"}, {"note", ""}});
  ok("remove_event", {{"id", mine}});

  // Set only after the local event's commands, so the single 503 is left for the push of the
  // linked event.
  google.fail_next(1, 503);
  std::string id = pulled("Theirs", "g9");
  ok("change_event_all", {{"id", id}, {"title", "Theirs, renamed"}, {"note", ""}});
  for (int i = 0; i < 400 && calendar::read_outbox(data()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  auto waiting = calendar::read_outbox(data());
  // Fatal on purpose, as the next line indexes the list. std::get also throws if the waiting entry
  // is not an update.
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(std::get<calendar::PushUpdate>(waiting[0]).event.title, "Theirs, renamed");
  // The only API call was the one that failed: the user's own event never left.
  EXPECT_EQ(google.api_requests("PATCH").size() + google.api_requests("DELETE").size(), 1u);
}

}  // namespace
}  // namespace bm::app::commands
