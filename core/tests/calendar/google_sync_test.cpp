// The pull and the push against the Google stand-in: pages and sync tokens, matches,
// cancellations, renewals, the pushes of the four kinds of change and the outbox retry.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "calendar/file_lock.h"
#include "calendar/google_outbox.h"
#include "calendar/google_pull.h"
#include "calendar/google_push.h"
#include "google_fixture.h"
#include "support/app_log.h"
#include "support/files.h"
#include "system/json_writer.h"
#include "system/url.h"

namespace bm::calendar {
namespace {

using testing::HttpSeen;

// The parameters come back decoded, so tests compare plain values whatever the escaping. A name
// given twice keeps its last value.
std::map<std::string, std::string> query_of(const HttpSeen& seen) {
  std::map<std::string, std::string> out;
  auto mark = seen.target.find('?');
  if (mark == std::string::npos) return out;
  for (auto& [name, value] : system::parse_form_urlencoded(seen.target.substr(mark + 1))) out[name] = value;
  return out;
}

// The pointer leads into the store passed in and is valid only as long as that store lives and its
// list is unchanged. With a temporary store it must be used up within the same expression, as the
// tests below do when they copy the id or title at once. The first match wins, and no match gives
// null.
const Event* by_title(const CalendarStore& store, std::string_view title) {
  for (const auto& event : store.events)
    if (event.title == title) return &event;
  return nullptr;
}

class GooglePull : public GoogleFixture {
 protected:
  // sync_google_calendar answers on two levels: an empty optional when no account is connected,
  // and otherwise a summary or an error. This folds both into one result, so a test can check a
  // single value.
  std::expected<PullSummary, std::string> pull() {
    auto result = sync_google_calendar(folder(), google_calendar_config());
    if (!result) return std::unexpected(std::string("not connected"));
    return *result;
  }
};

// The missing tokens are noticed before anything goes over the network.
TEST_F(GooglePull, NotConnectedSyncsNothing) {
  EXPECT_FALSE(sync_google_calendar(folder(), google_calendar_config()));
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(GooglePull, AFullPullBringsGooglesEventsInPageByPage) {
  connect();
  // Seven events at two to a page make four lists, the last one holding a single event.
  google.set_page_size(2);
  // The blanks around the title are trimmed, and of the two reminder overrides, 30 and 10, the
  // event keeps 10.
  google.put_event("primary", {{"id", "t1"},
                               {"iCalUID", "t1@google.com"},
                               {"etag", "\"e1\""},
                               {"summary", "  Review  "},
                               {"description", "notes"},
                               {"start", {{"dateTime", "2026-03-10T14:30:00+01:00"}}},
                               {"end", {{"dateTime", "2026-03-10T15:00:00+01:00"}}},
                               {"reminders", {{"useDefault", false}, {"overrides", {{{"minutes", 30}}, {{"minutes", 10}}}}}}});
  google.put_event("primary", {{"id", "d1"},
                               {"summary", "   "},
                               {"start", {{"date", "2026-03-10"}}},
                               {"end", {{"date", "2026-03-11"}}},
                               {"reminders", {{"useDefault", false}, {"overrides", Json::array()}}}});
  // The title is cut to 200 characters and the reminder to 40320 minutes, which is four weeks. The
  // rule is found although an EXDATE comes first, and its lower-case frequency is stored in
  // capitals.
  google.put_event("primary", {{"id", "r1"},
                               {"summary", std::string(250, 'w')},
                               {"start", {{"dateTime", "2026-03-09T09:00:00Z"}}},
                               {"recurrence", {"EXDATE:20260316T090000Z", "RRULE:FREQ=weekly;BYDAY=MO,WE;INTERVAL=2;UNTIL=20261231"}},
                               {"reminders", {{"overrides", {{{"minutes", 50000}}}}}}});
  // Without an end the pull supplies one, 86400 seconds after the start.
  google.put_event("primary", {{"id", "a1"}, {"summary", "All day, no end"}, {"start", {{"date", "2026-03-29"}}}});
  // A repetition the calendar does not model, such as hourly, is dropped and the event comes in as
  // a single one. Google's default reminder leaves the local reminder unset.
  google.put_event("primary", {{"id", "h1"}, {"summary", "Hourly"}, {"start", {{"dateTime", "2026-03-09T09:00:00Z"}}},
                               {"recurrence", {"RRULE:FREQ=HOURLY"}}, {"reminders", {{"useDefault", true}}}});
  // This entry without an id and the next without a start are passed over without failing the
  // pull, so five of the seven are added.
  google.put_event("primary", {{"summary", "no id"}, {"start", {{"date", "2026-03-10"}}}});
  google.put_event("primary", {{"id", "bad"}, {"summary", "no start"}});

  auto summary = pull();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->added, 5u);
  EXPECT_EQ(summary->updated, 0u);

  auto lists = google.api_requests("GET");
  ASSERT_EQ(lists.size(), 4u);
  // With singleEvents=false Google sends a series once together with its rule, not as separate
  // occurrences, and showDeleted=true makes cancellations appear in the list.
  EXPECT_EQ(lists[0].target, "/calendar/v3/calendars/primary/events?singleEvents=false&showDeleted=true&maxResults=250");
  // Later pages are asked for by page token; a full pull carries no sync token on any page checked
  // here.
  EXPECT_EQ(query_of(lists[1])["pageToken"], "page-2");
  EXPECT_FALSE(query_of(lists[1]).contains("syncToken"));
  EXPECT_EQ(lists[0].header("Authorization"), "Bearer " + google.access_token());

  CalendarStore store = read_calendar(folder());
  const Event* timed = by_title(store, "Review");
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->start, 1773149400 - kUnixAt2001);
  EXPECT_EQ(timed->end, 1773151200 - kUnixAt2001);
  EXPECT_FALSE(timed->all_day);
  EXPECT_EQ(timed->note, "notes");
  EXPECT_EQ(timed->author, "google");
  EXPECT_EQ(timed->uid, "t1@google.com");
  EXPECT_EQ(timed->remind, 10);
  EXPECT_EQ(system::json_text(*timed->extra.find("google")),
            R"({"calendarId":"primary","eventId":"t1","etag":"\"e1\"","icalUid":"t1@google.com"})");

  const Event* day = by_title(store, "(no title)");
  ASSERT_TRUE(day);
  EXPECT_TRUE(day->all_day);
  EXPECT_EQ(day->start, berlin(2026, 3, 10));
  EXPECT_EQ(day->end, berlin(2026, 3, 11));
  EXPECT_EQ(day->remind, -1);
  EXPECT_EQ(day->uid, "d1@google.com");

  const Event* series = by_title(store, std::string(200, 'w'));
  ASSERT_TRUE(series);
  ASSERT_TRUE(series->repeats);
  EXPECT_EQ(series->repeats->freq, "WEEKLY");
  EXPECT_EQ(series->repeats->weekdays, (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(series->repeats->interval, 2);
  // An UNTIL given as a date is kept as local midnight of that day.
  EXPECT_EQ(series->repeats->until, berlin(2026, 12, 31));
  EXPECT_FALSE(series->repeats->count);
  EXPECT_EQ(series->remind, 40320);
  // A timed event without an end finishes at the moment it starts, unlike an all-day one.
  EXPECT_EQ(series->end, series->start);

  const Event* spring = by_title(store, "All day, no end");
  ASSERT_TRUE(spring);
  // The day daylight saving starts lasts 23 hours.
  EXPECT_EQ(spring->end - spring->start, 86400);
  const Event* hourly = by_title(store, "Hourly");
  ASSERT_TRUE(hourly);
  EXPECT_FALSE(hourly->repeats);
  EXPECT_FALSE(hourly->remind);

  auto tokens = load_google_tokens(folder());
  ASSERT_TRUE(tokens);
  // The sync token is saved with the tokens, and the next pull starts from it.
  EXPECT_TRUE(tokens->sync_token && tokens->sync_token->starts_with("sync-"));
  EXPECT_NEAR(static_cast<double>(*tokens->last_synced_ms), static_cast<double>(unix_now() * 1000), 10000);
}

// The second pull meets four kinds of change: an event already linked, a cancelled one, a
// cancellation of something never seen here, and one that matches only by UID.
TEST_F(GooglePull, LaterPullsAreIncrementalAndGoogleWins) {
  connect();
  google.put_event("primary", {{"id", "g1"}, {"summary", "First"}, {"start", {{"dateTime", "2026-03-10T10:00:00Z"}}}});
  google.put_event("primary", {{"id", "g2"}, {"summary", "Second"}, {"start", {{"dateTime", "2026-03-11T10:00:00Z"}}}});
  ASSERT_TRUE(pull());
  // A local event that an invitation brought, with Google's UID but no link yet.
  Event invited = local_event("Invited", 0, 0);
  // Google's copy below has the same iCalUID, so the pull must adopt this event and not add a
  // second one.
  invited.uid = "shared-uid";
  // A member that Google knows nothing about, to show that the pull overwrites only its own part.
  invited.extra.set("issue", Json{{"project", "p"}, {"id", 3}});
  ASSERT_TRUE(change_calendar(folder(), [&](CalendarStore& store) { return append_calendar_event(store, invited); }));
  std::string first_id = by_title(read_calendar(folder()), "First")->id;

  google.put_event("primary", {{"id", "g1"}, {"summary", "First, moved"}, {"start", {{"dateTime", "2026-03-12T10:00:00Z"}}}});
  // The status is compared without regard to case: this one is in capitals and the next in small
  // letters.
  google.put_event("primary", {{"id", "g2"}, {"status", "CANCELLED"}});
  // Nothing local is linked to this id, so the cancellation is ignored and does not count as
  // deleted.
  google.put_event("primary", {{"id", "gone"}, {"status", "cancelled"}});
  google.put_event("primary", {{"id", "g3"}, {"iCalUID", "shared-uid"}, {"summary", "Invited, from Google"},
                               {"start", {{"dateTime", "2026-03-13T10:00:00Z"}}}});
  // This has to be read before the pull, which may save a newer token over it.
  std::string held = *load_google_tokens(folder())->sync_token;
  auto summary = pull();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->added, 0u);
  // Updated are g1, by its link, and g3, by its UID. Only g2 counts as deleted.
  EXPECT_EQ(summary->updated, 2u);
  EXPECT_EQ(summary->deleted, 1u);
  EXPECT_EQ(query_of(google.api_requests("GET").back())["syncToken"], held);

  CalendarStore store = read_calendar(folder());
  ASSERT_EQ(store.events.size(), 2u);
  // An update keeps the local id, so whatever refers to the event by it stays valid.
  EXPECT_EQ(store.events[0].id, first_id);
  EXPECT_EQ(store.events[0].title, "First, moved");
  EXPECT_EQ(store.events[1].id, invited.id);
  EXPECT_EQ(store.events[1].title, "Invited, from Google");
  EXPECT_EQ(system::json_text(*store.events[1].extra.find("issue")), R"({"project":"p","id":3})");
  // The match by UID also writes the link, so from now on the event is found by its Google id.
  EXPECT_EQ(google_link_of(store.events[1])->event_id, "g3");

  // Nothing new: the store is not even locked, but the sync moment moves on.
  auto lock = lock_file(folder() / ".calendar.lock");
  // The lock is held through the pull below, so a pull that had to write the store could not
  // simply go ahead.
  ASSERT_TRUE(lock);
  std::int64_t before = *load_google_tokens(folder())->last_synced_ms;
  // The sync moment is kept in milliseconds; without this pause both pulls could fall into the
  // same one and the strict comparison would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto quiet = pull();
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ(quiet->added + quiet->updated + quiet->deleted, 0u);
  EXPECT_GT(*load_google_tokens(folder())->last_synced_ms, before);
}

TEST_F(GooglePull, AnExpiredSyncTokenFallsBackToAFullPull) {
  connect();
  google.put_event("primary", {{"id", "g1"}, {"summary", "One"}, {"start", {{"dateTime", "2026-03-10T10:00:00Z"}}}});
  ASSERT_TRUE(pull());
  google.expire_sync_tokens();
  testing::LogSince log;
  auto again = pull();
  ASSERT_TRUE(again) << again.error();
  // The full pull brings g1 once more. It is matched by its link and so counts as updated, not as
  // a second event.
  EXPECT_EQ(again->updated, 1u);
  EXPECT_TRUE(log.has("Google Calendar syncToken expired (410); resetting for full pull"));
  auto lists = google.api_requests("GET");
  // The last two lists are the refused one with the token and its repeat without, both within a
  // single pull.
  EXPECT_TRUE(query_of(lists[lists.size() - 2]).contains("syncToken"));
  EXPECT_FALSE(query_of(lists.back()).contains("syncToken"));

  // Without a sync token a 410 is a failure like any other.
  GoogleTokens tokens = *load_google_tokens(folder());
  // With no token to drop, a repeat would only ask the same thing again, so the pull gives up.
  tokens.sync_token.reset();
  ASSERT_TRUE(save_google_tokens(folder(), tokens));
  google.fail_next(1, 410);
  auto failed = pull();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Google Calendar sync failed (410).");
}

// Whatever goes wrong, the next pull must be able to start from the same point and still see the
// change it missed.
TEST_F(GooglePull, FailuresLeaveTheStoreAndTheSyncTokenAlone) {
  connect();
  google.put_event("primary", {{"id", "g1"}, {"summary", "One"}, {"start", {{"dateTime", "2026-03-10T10:00:00Z"}}}});
  ASSERT_TRUE(pull());
  GoogleTokens before = *load_google_tokens(folder());
  // The snapshot covers the whole folder, the sealed tokens included, so even the last sync moment
  // may not move on a failure.
  auto files = testing::tree_snapshot(folder());
  google.put_event("primary", {{"id", "g1"}, {"summary", "Changed"}, {"start", {{"dateTime", "2026-03-10T10:00:00Z"}}}});

  testing::LogSince log;
  google.fail_next(1, 503);
  auto failed = pull();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Google Calendar sync failed (503).");
  // The answer's body goes to the log only; the caller's error holds just the status.
  EXPECT_TRUE(log.has("pull failed (503): {\"error\":")) << log.text();
  EXPECT_EQ(testing::tree_snapshot(folder()), files);

  // A renewal the token endpoint refuses ends the pull before any list.
  GoogleTokens stale = before;
  // An expiry of this very moment is inside the one-minute limit, so the pull has to renew before
  // it lists.
  stale.expires_at = unix_now();
  ASSERT_TRUE(save_google_tokens(folder(), stale));
  google.set_token_answer(400, R"({"error":"invalid_grant"})");
  std::size_t lists = google.api_requests("GET").size();
  auto refused = pull();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not refresh Google Calendar token (400).");
  EXPECT_EQ(google.api_requests("GET").size(), lists);
  EXPECT_EQ(by_title(read_calendar(folder()), "One")->title, "One");
  // The access token record was saved again with a new expiry above, so only the sync token is
  // compared here and not the whole file.
  EXPECT_EQ(load_google_tokens(folder())->sync_token, before.sync_token);
}

TEST_F(GooglePull, AnExpiredAccessTokenIsRenewedSavedAndUsed) {
  // Ten seconds are left, less than the minute a token needs to be used as it is.
  connect(10);
  google.put_event("primary", {{"id", "g1"}, {"summary", "One"}, {"start", {{"dateTime", "2026-03-10T10:00:00Z"}}}});
  std::string old = google.access_token();
  auto summary = pull();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->added, 1u);
  EXPECT_NE(google.access_token(), old);
  // The renewed token has to be saved and also used for the list that follows; either one alone
  // would not be enough.
  EXPECT_EQ(load_google_tokens(folder())->access_token, google.access_token());
  EXPECT_EQ(google.api_requests("GET").back().header("Authorization"), "Bearer " + google.access_token());
}

TEST_F(GooglePull, AFullStoreTakesNoNewEventsButStillTakesChanges) {
  connect();
  CalendarStore store;
  // The store is filled to its limit and written straight to the file, with one event linked so
  // that it can still be matched.
  for (std::size_t i = 0; i < kMaxCalendarEvents; ++i) store.events.push_back(local_event("local", 0, 0));
  store.events[0].extra.set("google", Json{{"calendarId", "primary"}, {"eventId", "known"}});
  ASSERT_TRUE(serialize_calendar_store(store, folder() / "calendar.json"));
  google.put_event("primary", {{"id", "known"}, {"summary", "Known"}, {"start", {{"date", "2026-03-10"}}}});
  google.put_event("primary", {{"id", "new"}, {"summary", "New"}, {"start", {{"date", "2026-03-10"}}}});
  auto summary = pull();
  ASSERT_TRUE(summary) << summary.error();
  // At the limit a new event is left out without an error, and the summary does not count it.
  // Changes to known events need no room and go through.
  EXPECT_EQ(summary->added, 0u);
  EXPECT_EQ(summary->updated, 1u);
  auto after = read_calendar(folder());
  EXPECT_EQ(after.events.size(), kMaxCalendarEvents);
  EXPECT_EQ(after.events[0].title, "Known");
}

class GooglePush : public GoogleFixture {
 protected:
  // The link has no etag and no UID, so the pushes must find their target by calendar and event id
  // alone.
  Event linked(std::string title) {
    Event event = local_event(std::move(title), berlin(2026, 3, 10, 14, 30), berlin(2026, 3, 10, 15, 0));
    set_google_link(event, {"primary", "g1", std::nullopt, std::nullopt});
    return event;
  }
  // The saved tokens are taken without a check, so connect() has to come first in a test.
  GoogleSession session() { return {*load_google_tokens(folder()), google_calendar_config()}; }
};

// The body is sent as a PATCH, where a member left out keeps its value on Google. What is missing
// from it therefore matters as much as what it holds.
TEST_F(GooglePush, TheBodyCarriesTitleNoteTimesAndReminderOnly) {
  Event event = local_event("Trip", berlin(2026, 3, 10), berlin(2026, 3, 12));
  event.all_day = true;
  event.note = "pack";
  // A reminder of 90000 minutes is cut to 40320, the same bound the pull applies.
  event.remind = 90000;
  // The rule is set to show that it does not appear in the body: a push does not touch Google's
  // repetition.
  event.repeats = Repeat{"DAILY", 1, std::nullopt, std::nullopt, std::nullopt, {}};
  EXPECT_EQ(google_event_body(event),
            R"({"summary":"Trip","description":"pack","start":{"date":"2026-03-10"},"end":{"date":"2026-03-12"},)"
            R"("reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":40320}]}})");
  // The quarter second at the end becomes ".250", while the whole second at the start gets no
  // fraction.
  Event timed = local_event("Call", 1773149400 - kUnixAt2001, 1773149400.25 - kUnixAt2001);
  // Here -1 switches reminders off with an empty list. An unset value, tried next, leaves the
  // member out, so whatever Google has stays.
  timed.remind = -1;
  EXPECT_EQ(google_event_body(timed),
            R"({"summary":"Call","description":"","start":{"dateTime":"2026-03-10T14:30:00+01:00"},)"
            R"("end":{"dateTime":"2026-03-10T14:30:00.250+01:00"},"reminders":{"useDefault":false,"overrides":[]}})");
  timed.remind.reset();
  EXPECT_EQ(google_event_body(timed).find("reminders"), std::string::npos);
}

TEST_F(GooglePush, OnlyGooglesEventsAreGoogles) {
  Event event = local_event("x", 0, 0);
  EXPECT_FALSE(is_google_event(event));
  event.uid = "abc@example.com";
  EXPECT_FALSE(is_google_event(event));
  // The UID's domain is compared without case, and a "#2" behind it does not matter. A link alone
  // is enough as well, whatever the UID.
  event.uid = "x@GOOGLE.COM#2";
  EXPECT_TRUE(is_google_event(event));
  EXPECT_TRUE(is_google_event(linked("y")));
}

TEST_F(GooglePush, UpdatesAndDeletesReachTheLinkedCopy) {
  connect();
  google.put_event("primary", {{"id", "g1"}, {"summary", "Old"}, {"start", {{"dateTime", "2026-03-10T10:00:00Z"}}}});
  GoogleSession s = session();
  Event event = linked("New title");
  event.note = "a note";
  testing::LogSince log;
  // The result has three outcomes: true when the change was sent, false when there is nothing on
  // Google to change, and an error when the try failed. The callers that queue need the last two
  // kept apart.
  auto sent = push_google_update(s, folder(), event);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(*sent);
  auto patch = google.api_requests("PATCH").back();
  EXPECT_EQ(patch.target, "/calendar/v3/calendars/primary/events/g1");
  EXPECT_EQ(patch.header("Content-Type"), "application/json");
  // The request carries exactly the text of google_event_body, so the body tests above hold for
  // real pushes too.
  EXPECT_EQ(patch.body, google_event_body(event));
  EXPECT_EQ(google.event("primary", "g1")->value("summary", ""), "New title");
  EXPECT_TRUE(log.has(fmt::format("pushed update to Google Calendar for event {} (calendar=primary, googleId=g1)",
                                  event.id.substr(0, 8))));
  // The access token travels in a header and must not turn up in any log line.
  EXPECT_EQ(log.text().find(s.tokens.access_token), std::string::npos);

  auto deleted = push_google_delete(s, folder(), event);
  ASSERT_TRUE(deleted && *deleted);
  EXPECT_EQ(google.event("primary", "g1")->value("status", ""), "cancelled");
  // Gone on Google already: a delete is done, an update fails.
  auto again = push_google_delete(s, folder(), event);
  // A 410 on a delete means the wanted state is already reached, so it counts as success;
  // otherwise a repeated delete could never finish.
  ASSERT_TRUE(again && *again);
  EXPECT_TRUE(log.has("status=410)"));
  // The same 410 on an update is an error, since the change has no copy left to land on.
  auto late = push_google_update(s, folder(), event);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Google Calendar update failed (410).");
  EXPECT_TRUE(log.has("push update failed for event " + event.id.substr(0, 8) + " (googleId=g1, status=410): "));

  google.fail_next(1, 500);
  auto refused = push_google_delete(s, folder(), linked("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Google Calendar delete failed (500).");

  // An event with neither a link nor one of Google's UIDs is turned away before any request, as
  // the unchanged count shows.
  std::size_t asked = google.requests().size();
  auto local = push_google_update(s, folder(), local_event("mine", 0, 0));
  ASSERT_TRUE(local);
  EXPECT_FALSE(*local);
  EXPECT_EQ(google.requests().size(), asked);
}

TEST_F(GooglePush, EventsWithoutALinkAreFoundByTheirUid) {
  connect();
  google.put_event("primary", {{"id", "found-id"}, {"iCalUID", "series@google.com"}, {"summary", "S"}});
  GoogleSession s = session();
  Event event = local_event("S", 0, 0);
  // The "#2" is local to this calendar and is cut off before the lookup, so Google is asked for
  // the plain UID.
  event.uid = "series@google.com#2";
  auto ref = resolve_google_event(s, event);
  ASSERT_TRUE(ref && *ref) << (ref ? "none" : ref.error());
  EXPECT_EQ((*ref)->event_id, "found-id");
  EXPECT_EQ(query_of(google.api_requests("GET").back())["iCalUID"], "series@google.com");

  // No answer from the lookup: the UID itself names the copy, when its suffix is exact.
  event.uid = "abc123@google.com";
  // The lookup finds nothing, so the id is taken from the part before "@google.com". This reverses
  // what the pull does for an event without an iCalUID.
  ref = resolve_google_event(s, event);
  ASSERT_TRUE(ref && *ref);
  EXPECT_EQ((*ref)->event_id, "abc123");
  event.uid = "x@GOOGLE.COM#2";
  // The fallback wants the suffix in small letters. In capitals the event still counts as one of
  // Google's and is looked up, but no id is derived, and the result is empty without being an
  // error.
  ref = resolve_google_event(s, event);
  ASSERT_TRUE(ref);
  EXPECT_FALSE(*ref);
  EXPECT_EQ(query_of(google.api_requests("GET").back())["iCalUID"], "x@GOOGLE.COM");
}

TEST_F(GooglePush, SkipsAndDetachesReachTheInstanceAroundTheOccurrence) {
  connect();
  google.put_event("primary", {{"id", "g1"}, {"summary", "Weekly"}, {"recurrence", {"RRULE:FREQ=WEEKLY"}}});
  // This is 14:30 in Berlin on 10 March, or 13:30 UTC, the moment named in the first instance id.
  const std::int64_t at = 1773149400000;
  google.put_instance("primary", "g1", "g1_20260310T133000Z", at);
  google.put_instance("primary", "g1", "g1_20260317T133000Z", at + 7 * 86400000LL);
  GoogleSession s = session();
  Event master = linked("Weekly");

  Event detached = local_event("Moved once", berlin(2026, 3, 18, 9), berlin(2026, 3, 18, 10));
  // A detach does not create an event. It writes the separate event's title and times onto the one
  // instance, and the series itself stays as it was.
  auto moved = push_google_detach(s, folder(), master, at + 7 * 86400000LL, detached);
  ASSERT_TRUE(moved && *moved) << (moved ? "none" : moved.error());
  EXPECT_EQ(google.api_requests("PATCH").back().target, "/calendar/v3/calendars/primary/events/g1_20260317T133000Z");
  EXPECT_EQ(google.event("primary", "g1_20260317T133000Z")->value("summary", ""), "Moved once");

  testing::LogSince log;
  // The moment is 30 seconds off the instance on purpose. The lookup asks for a minute to either
  // side of 13:30:30, from 13:29:30 to 13:31:30, and the instance at 13:30:00 lies inside.
  auto skipped = push_google_skip(s, folder(), master, at + 30000);
  ASSERT_TRUE(skipped && *skipped) << (skipped ? "none" : skipped.error());
  auto lookup = google.api_requests("GET").back();
  EXPECT_EQ(lookup.target.substr(0, lookup.target.find('?')), "/calendar/v3/calendars/primary/events/g1/instances");
  EXPECT_EQ(query_of(lookup)["timeMin"], "2026-03-10T13:29:30+00:00");
  EXPECT_EQ(query_of(lookup)["timeMax"], "2026-03-10T13:31:30+00:00");
  // Only the instance is cancelled; a delete sent to g1 would end the whole series.
  EXPECT_EQ(google.event("primary", "g1_20260310T133000Z")->value("status", ""), "cancelled");
  EXPECT_TRUE(log.has("pushed skip occurrence to Google Calendar (calendar=primary, instanceId=g1_20260310T133000Z)"));

  // No instance within a minute: nothing to send, said once in the log for a skip.
  auto nowhere = push_google_skip(s, folder(), master, at + 3 * 86400000LL);
  // Three days later nothing lies within the window. That is an answer and not a failure, so the
  // result is false.
  ASSERT_TRUE(nowhere);
  EXPECT_FALSE(*nowhere);
  EXPECT_TRUE(log.has(fmt::format("skip occurrence: could not find Google instance for master {} at {}",
                                  master.id.substr(0, 8), at + 3 * 86400000LL)));
  auto no_detach = push_google_detach(s, folder(), master, at + 3 * 86400000LL, detached);
  ASSERT_TRUE(no_detach);
  EXPECT_FALSE(*no_detach);
}

TEST_F(GooglePush, AFailedTryWaitsInTheOutboxUntilTheNextSync) {
  const auto config = google_calendar_config();
  Event event = linked("Offline change");
  // Not connected: nothing is sent and nothing waits.
  push_update_now(folder(), config, event);
  EXPECT_TRUE(google.requests().empty());
  EXPECT_TRUE(read_outbox(folder()).empty());

  connect();
  google.put_event("primary", {{"id", "g1"}, {"summary", "Old"}, {"start", {{"dateTime", "2026-03-10T10:00:00Z"}}}});
  google.put_event("primary", {{"id", "g2"}, {"summary", "Other"}, {"start", {{"dateTime", "2026-03-10T10:00:00Z"}}}});
  // The two failures are used up by the update of g1 and the delete of g2, one request each. The
  // third push then gets a genuine 404.
  google.fail_next(2, 503);
  push_update_now(folder(), config, event);
  Event second = linked("Second");
  set_google_link(second, {"primary", "g2", std::nullopt, std::nullopt});
  push_delete_now(folder(), config, second);
  Event unknown = linked("Unknown");
  set_google_link(unknown, {"primary", "missing", std::nullopt, std::nullopt});
  push_update_now(folder(), config, unknown);  // answered 404: queued as well
  // A purely local event has nothing to send and is not queued, hence three entries after four
  // pushes.
  push_update_now(folder(), config, local_event("local only", 0, 0));
  ASSERT_EQ(read_outbox(folder()).size(), 3u);
  EXPECT_EQ(google.event("primary", "g1")->value("summary", ""), "Old");

  // The sync sends the outbox in order before it pulls; the one Google refuses stays.
  auto synced = sync_google_calendar(folder(), config);
  // The outer check tells whether an account is connected, the inner one whether the pull went
  // well. The entry that is refused again does not make the sync fail.
  ASSERT_TRUE(synced && *synced) << (synced ? synced->error() : "not connected");
  // Had the pull come first, Google's old title would have overwritten the local change, since
  // Google wins in a pull.
  EXPECT_EQ(google.event("primary", "g1")->value("summary", ""), "Offline change");
  EXPECT_EQ(google.event("primary", "g2")->value("status", ""), "cancelled");
  auto left = read_outbox(folder());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(google_link_of(std::get<PushUpdate>(left[0]).event)->event_id, "missing");
  auto patches = google.api_requests("PATCH");
  auto lists = google.api_requests("GET");
  ASSERT_FALSE(lists.empty());
  EXPECT_LT(patches.size(), google.requests().size());
  // flush_outbox returns how many entries were settled. The one for "missing" is tried once more,
  // refused again and kept.
  EXPECT_EQ(flush_outbox(folder(), config), 0u);
  EXPECT_EQ(read_outbox(folder()).size(), 1u);
  disconnect_google_calendar(folder());
  // Disconnecting removed both the tokens and the outbox, so there is nothing left to send and
  // nothing to send it with.
  EXPECT_EQ(flush_outbox(folder(), config), 0u);
}

TEST_F(GooglePush, ARefusedRenewalQueuesTheChange) {
  // Five seconds of life force a renewal before each push, and the endpoint refuses it, so no
  // instance is ever looked up.
  connect(5);
  google.set_token_answer(400, R"({"error":"invalid_grant"})");
  const auto config = google_calendar_config();
  Event master = linked("Weekly");
  push_skip_now(folder(), config, master, 1773149400000);
  push_detach_now(folder(), config, master, 1773149400000, local_event("one", 0, 0));
  auto waiting = read_outbox(folder());
  // Both changes are kept with everything needed for a later try: the series, the occurrence's
  // start and, for the detach, the separate event. Their order is the order of the calls.
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(std::get<PushSkipOccurrence>(waiting[0]).occurrence_start_ms, 1773149400000);
  EXPECT_EQ(std::get<PushDetachOccurrence>(waiting[1]).detached.title, "one");
  EXPECT_TRUE(google.api_requests("GET").empty());
  // Once the endpoint renews again, the next flush sends them (a skip without an instance
  // is done as well).
  google.put_event("primary", {{"id", "g1"}, {"summary", "Weekly"}});
  // The instance starts exactly at the queued moment, so the lookup can find it.
  google.put_instance("primary", "g1", "g1_i", 1773149400000);
  google.set_token_answer(200, R"({"access_token":"access-fresh","expires_in":3600})");
  google.set_access_token("access-fresh");
  // The skip goes first and cancels the instance; the detach for the same occurrence is settled
  // too, so the count is two and the emptied outbox loses its file.
  EXPECT_EQ(flush_outbox(folder(), config), 2u);
  EXPECT_FALSE(std::filesystem::exists(folder() / "google-calendar-outbox.json"));
  EXPECT_EQ(google.event("primary", "g1_i")->value("status", ""), "cancelled");
}

}  // namespace
}  // namespace bm::calendar
