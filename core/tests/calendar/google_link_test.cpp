// The pieces of the Google Calendar link that every call shares: settings and sealed
// tokens with their renewal, the addressing helpers, the outbox file and time texts.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "calendar/google_outbox.h"
#include "calendar/google_session.h"
#include "calendar/google_times.h"
#include "calendar/pending_push.h"
#include "google_fixture.h"
#include "support/app_log.h"
#include "support/files.h"
#include "system/json_writer.h"
#include "system/url.h"

namespace bm::calendar {
namespace {

using testing::read_existing;
using testing::write_file;

// Each call of google_calendar_config() reads the environment anew, so a ScopedEnv placed halfway
// through shows in the next call, while a config taken earlier keeps its values.
TEST_F(GoogleFixture, SettingsComeFromTheEnvironment) {
  auto config = google_calendar_config();
  EXPECT_EQ(config.api_base, google.api_base());
  EXPECT_EQ(config.token_url, google.token_url());
  EXPECT_EQ(config.client_id, "client-1");
  EXPECT_FALSE(config.client_secret);
  EXPECT_TRUE(oauth_configured(config));
  // A client id made only of blanks counts as none, which is enough to turn oauth_configured
  // false.
  testing::ScopedEnv blanks("BRINDLEMOR_GOOGLE_CALENDAR_CLIENT_ID", " \t ");
  EXPECT_FALSE(oauth_configured(google_calendar_config()));
  // With nullptr instead of a value the built-in base address comes back.
  testing::ScopedEnv no_api("BRINDLEMOR_GOOGLE_CALENDAR_API_BASE", nullptr);
  EXPECT_EQ(google_calendar_config().api_base, "https://www.googleapis.com/calendar/v3");
}

// The round trip goes through the sealed file on disk. Both a missing file and one that cannot be
// unsealed read as no tokens, so a caller cannot tell the two apart.
TEST_F(GoogleFixture, TokensAreSealedAndReadBackWhole) {
  EXPECT_FALSE(load_google_tokens(folder()));
  GoogleTokens tokens;
  tokens.access_token = "ya29.secret-access";
  tokens.refresh_token = "1//secret-refresh";
  tokens.expires_at = 1900000000;
  ASSERT_TRUE(save_google_tokens(folder(), tokens));
  // The word "secret" sits in both the access and the refresh token, so one search of the raw
  // bytes covers the two.
  std::string sealed = read_existing(folder() / "google-calendar.sealed");
  EXPECT_EQ(sealed.find("secret"), std::string::npos) << "tokens must not lie in the clear";
  auto back = load_google_tokens(folder());
  ASSERT_TRUE(back);
  // The calendar was never set, yet it is saved as "primary". Members without a value, such as the
  // email and the sync token, are left out of the text.
  EXPECT_EQ(google_tokens_json(*back),
            R"({"accessToken":"ya29.secret-access","refreshToken":"1//secret-refresh","expiresAt":1900000000,)"
            R"("calendarId":"primary"})");
  write_file(folder() / "google-calendar.sealed", "not sealed at all, just bytes of some length");
  EXPECT_FALSE(load_google_tokens(folder()));
}

TEST(GoogleTokensText, ReadsWhatMakesARecordAndNothingElse) {
  // Each accepted text is parsed and written again, and the result is compared as text. An access
  // token and a whole-number expiry are required, though the expiry may be negative. A null
  // optional member counts as absent and unknown members are dropped. A repeated member or one of
  // the wrong type rejects the whole record.
  struct {
    const char* text;
    const char* read;  // nullptr: no tokens
  } cases[] = {
      {R"({"accessToken":"a","expiresAt":5})", R"({"accessToken":"a","refreshToken":"","expiresAt":5,"calendarId":"primary"})"},
      {R"({"accessToken":"a","expiresAt":5,"email":null,"syncToken":null,"lastSyncedMs":null,"x":[1]})",
       R"({"accessToken":"a","refreshToken":"","expiresAt":5,"calendarId":"primary"})"},
      {R"({"calendarId":"c@x","lastSyncedMs":7,"syncToken":"s","email":"e","expiresAt":-1,"refreshToken":"r","accessToken":"a"})",
       R"({"accessToken":"a","refreshToken":"r","expiresAt":-1,"email":"e","calendarId":"c@x","syncToken":"s","lastSyncedMs":7})"},
      {R"({"refreshToken":"r","expiresAt":5})", nullptr},
      {R"({"accessToken":"a"})", nullptr},
      {R"({"accessToken":"a","expiresAt":5.5})", nullptr},
      {R"({"accessToken":"a","expiresAt":5,"accessToken":"b"})", nullptr},
      {R"({"accessToken":"a","expiresAt":5,"email":3})", nullptr},
      {R"(["a",5])", nullptr},
      {"", nullptr},
  };
  // Comparing text also pins the order of members: the third row lists them backwards and still
  // comes out from accessToken to lastSyncedMs.
  for (const auto& c : cases) {
    auto tokens = parse_google_tokens(c.text);
    if (!c.read) {
      EXPECT_FALSE(tokens) << c.text;
      continue;
    }
    ASSERT_TRUE(tokens) << c.text;
    EXPECT_EQ(google_tokens_json(*tokens), c.read) << c.text;
  }
}

// refresh_access_token returns a new record and leaves the one passed in alone, which is why the
// same tokens can serve every call below.
TEST_F(GoogleFixture, RenewalAsksTheTokenEndpointAndKeepsWhatItDoesNotReplace) {
  GoogleTokens tokens = connect(30);
  tokens.sync_token = "sync-3";
  auto config = google_calendar_config();
  auto renewed = refresh_access_token(config, tokens);
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(renewed->access_token, google.access_token());
  EXPECT_NE(renewed->access_token, tokens.access_token);
  EXPECT_EQ(renewed->refresh_token, "refresh-1");
  EXPECT_EQ(renewed->sync_token, "sync-3");
  // The clock is read once by the renewal and once here, so the two moments may differ by a few
  // seconds.
  EXPECT_NEAR(static_cast<double>(renewed->expires_at), static_cast<double>(unix_now() + 3600), 5);
  auto sent = google.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.body, "client_id=client-1&refresh_token=refresh-1&grant_type=refresh_token");

  // A configured secret is appended as the last form field, encoded like the others: the space
  // becomes a plus and the slash %2F. Without one the field is missing altogether, as the body
  // above shows.
  testing::ScopedEnv secret_set("BRINDLEMOR_GOOGLE_CALENDAR_CLIENT_SECRET", "s e/cret");
  ASSERT_TRUE(refresh_access_token(google_calendar_config(), tokens));
  EXPECT_TRUE(google.requests().back().body.ends_with("&client_secret=s+e%2Fcret"));

  // An empty refresh_token in the answer keeps the old one, since Google need not send a new one
  // with each renewal. A lifetime that is missing or not a whole number, such as 1.5, falls back
  // to 3600 seconds. An empty access_token and an answer that is not an object give the same error
  // as a missing token.
  struct {
    int status;
    std::string body;
    std::string error;        // empty: renewed
    std::string refresh;      // the refresh token after
    std::int64_t lifetime;    // seconds
  } answers[] = {
      {200, R"({"access_token":"new","refresh_token":"","expires_in":60})", "", "refresh-1", 60},
      {200, R"({"access_token":"new","refresh_token":"r2","expires_in":1.5})", "", "r2", 3600},
      {200, R"({"access_token":"new"})", "", "refresh-1", 3600},
      {200, R"({"access_token":""})", "Google refresh response missing access_token.", "", 0},
      {200, R"([1])", "Google refresh response missing access_token.", "", 0},
      {200, "{not json", "Invalid refresh response from Google: ", "", 0},
      {400, "{\"error\":\n\"invalid_grant\"}", "Could not refresh Google Calendar token (400).", "", 0},
  };
  for (const auto& a : answers) {
    google.set_token_answer(a.status, a.body);
    testing::LogSince log;
    auto result = refresh_access_token(config, tokens);
    if (!a.error.empty()) {
      ASSERT_FALSE(result) << a.body;
      // Only the beginning is compared, because the message for broken JSON goes on with further
      // detail after the colon.
      EXPECT_TRUE(result.error().starts_with(a.error)) << result.error();
      continue;
    }
    ASSERT_TRUE(result) << a.body << ": " << result.error();
    EXPECT_EQ(result->access_token, "new");
    EXPECT_EQ(result->refresh_token, a.refresh);
    EXPECT_NEAR(static_cast<double>(result->expires_at), static_cast<double>(unix_now() + a.lifetime), 5);
    EXPECT_TRUE(log.has("refreshed Google Calendar OAuth access token"));
  }
  // This is the largest 64-bit signed value, so adding the present time to it would overflow. The
  // expiry stops at the maximum instead.
  google.set_token_answer(200, R"({"access_token":"new","expires_in":9223372036854775807})");
  auto forever = refresh_access_token(config, tokens);
  ASSERT_TRUE(forever);
  EXPECT_EQ(forever->expires_at, std::numeric_limits<std::int64_t>::max()) << "a huge lifetime must not wrap around";

  testing::LogSince log;
  // The error given to the caller carries only the status, while the log also gets the answer's
  // body. The line break inside the body is taken out, so the entry stays on one line.
  google.set_token_answer(400, "{\"error\":\n\"invalid_grant\"}");
  (void)refresh_access_token(config, tokens);
  EXPECT_TRUE(log.has("OAuth token refresh failed (400): {\"error\":\"invalid_grant\"}")) << log.text();

  std::size_t asked = google.requests().size();
  // Without a refresh token there is nothing to send, so the renewal fails before any request; the
  // request count taken above proves it.
  tokens.refresh_token.clear();
  auto expired = refresh_access_token(config, tokens);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), "Google Calendar session expired; reconnect Google Calendar.");
  EXPECT_EQ(google.requests().size(), asked);
}

// The limit lies at one minute: a token with 61 seconds left is used without a request, one with
// 60 is renewed.
TEST_F(GoogleFixture, AFreshTokenIsUsedAsItIsAndOneAboutToExpireIsRenewedAndSaved) {
  GoogleSession session{connect(61), google_calendar_config()};
  std::string before = session.tokens.access_token;
  ASSERT_TRUE(ensure_fresh_token(session, folder()));
  EXPECT_EQ(session.tokens.access_token, before);
  EXPECT_TRUE(google.requests().empty());

  session.tokens = connect(60);
  ASSERT_TRUE(ensure_fresh_token(session, folder()));
  EXPECT_NE(session.tokens.access_token, before);
  // The renewed token must reach the file as well as the session, or the next load would start
  // again from the old one.
  EXPECT_EQ(load_google_tokens(folder())->access_token, session.tokens.access_token);

  google.set_token_answer(401, "no");
  // An expiry of zero forces a renewal. The folder is optional, and the error of the refused
  // renewal is passed on unchanged.
  session.tokens.expires_at = 0;
  auto failed = ensure_fresh_token(session, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not refresh Google Calendar token (401).");
}

// Identifiers end up as segments of a URL path, so the check has to refuse whatever could change
// the path's shape.
TEST(GoogleAddressing, IdentifiersUrlsFormsAndExcerpts) {
  for (const char* good : {"primary", "abc_20260101T100000Z", "me@example.com", "a.b-c"})
    EXPECT_TRUE(check_google_id(good)) << good;
  // Refused are the empty text, dots that would climb or vanish in a path, separators, a percent
  // sign and whitespace, including the no-break space, the ideographic space and the next-line
  // control in UTF-8. The literals are split before "b" because it is a hex digit and would
  // otherwise be read as part of the escape.
  for (const char* bad : {"", ".", "..", "a/b", "a b", "a..b", "a#b", "a%2F", "a?b", "a\\b", "a\tb", "a\xc2\xa0" "b",
                          "a\xe3\x80\x80" "b", "a\xc2\x85" "b"})
    EXPECT_FALSE(check_google_id(bad)) << bad;

  // Slashes at the end of the base are dropped and its query moves behind the new path, so
  // "api?key=1" becomes "api/calendars/primary/events?key=1". Quotes and angle brackets are
  // percent-encoded, not refused. A mailto address parses as a URL but has no path that could be
  // extended, hence an error of its own.
  struct {
    const char* base;
    const char* calendar;
    std::optional<std::string> event;
    const char* url;  // nullptr: the error below
    const char* error;
  } urls[] = {
      {"https://host/api//", "primary", std::nullopt, "https://host/api/calendars/primary/events", nullptr},
      {"https://host/api", "me@example.com", "ev_1", "https://host/api/calendars/me@example.com/events/ev_1", nullptr},
      {"https://host/api?key=1", "primary", std::nullopt, "https://host/api/calendars/primary/events?key=1", nullptr},
      {"https://host", "x", std::nullopt, "https://host/calendars/x/events", nullptr},
      {"https://host/api", "a\"<b>", std::nullopt, "https://host/api/calendars/a%22%3Cb%3E/events", nullptr},
      {"https://host/api", "../x", std::nullopt, nullptr, "Invalid Google Calendar identifier."},
      {"https://host/api", "primary", "a/b", nullptr, "Invalid Google Calendar identifier."},
      {"mailto:me@example.com", "primary", std::nullopt, nullptr, "Google Calendar API base URL cannot be a base."},
      {"not a url", "primary", std::nullopt, nullptr, "Invalid Google Calendar API base URL: "},
  };
  for (const auto& c : urls) {
    auto url = google_events_url(c.base, c.calendar, c.event);
    if (c.url) {
      ASSERT_TRUE(url) << c.base << ": " << url.error();
      EXPECT_EQ(*url, c.url);
    } else {
      ASSERT_FALSE(url) << c.base;
      // The message for an unreadable base ends in detail from the parser, so only its start is
      // fixed.
      EXPECT_TRUE(url.error().starts_with(c.error)) << url.error();
    }
  }

  EXPECT_EQ(form_encode_bytes("a b/c"), "a+b%2Fc");
  // Form encoding differs from path encoding: the asterisk stays, the tilde is encoded, and a
  // two-byte character turns into two escapes.
  EXPECT_EQ(form_encode_bytes("*-._~\xc3\xa9"), "*-._%7E%C3%A9");
  EXPECT_EQ(body_excerpt(std::string(300, 'x')), std::string(200, 'x'));
  // Control characters are removed without a space in their place, so "one" and "line" run
  // together. That includes delete and the two-byte next-line control.
  EXPECT_EQ(body_excerpt("line one\r\nline\ttwo\x7f\xc2\x85!"), "line onelinetwo!");
  // A byte that is not valid UTF-8 turns into the replacement character, which keeps the excerpt
  // valid text.
  EXPECT_EQ(body_excerpt("\xff" "ab"), "\xef\xbf\xbd" "ab");
  // The limit counts characters, not bytes, and only after control characters are gone. The 250
  // line breaks use up nothing, then one three-byte character and 199 letters make 200 characters,
  // or 202 bytes.
  EXPECT_EQ(body_excerpt(std::string(250, '\n') + "\xea\xb0\x80" + std::string(300, 'z')).size(), 3 + 199u);
}

// The expected offsets are those of Berlin: one hour ahead of UTC in March before the change, two
// in July.
TEST_F(GoogleFixture, GoogleTimeTexts) {
  EXPECT_EQ(rfc3339_local(1773149400000), "2026-03-10T14:30:00+01:00");
  // Milliseconds are written only when they are not zero; compare the line above.
  EXPECT_EQ(rfc3339_local(1783690200123), "2026-07-10T15:30:00.123+02:00");
  // UTC is written here as "+00:00" and not as "Z".
  EXPECT_EQ(rfc3339_utc_offset(1773149340000), "2026-03-10T13:29:00+00:00");
  // Event times count seconds from the start of 2001, so the offset to the Unix epoch is added
  // before scaling to milliseconds.
  EXPECT_EQ(local_date_text(static_cast<std::int64_t>((berlin(2026, 3, 12) + kUnixAt2001) * 1000)), "2026-03-12");
  // Four spellings of one moment: 09:00 at -04:30 is 13:30 UTC. Fractions are cut off, so .999
  // does not round up, and a lower-case z is accepted. An impossible day, a missing offset and an
  // offset without its colon are refused.
  struct {
    const char* text;
    std::optional<std::int64_t> unix;
  } parsed[] = {
      {"2026-03-10T14:30:00+01:00", 1773149400}, {"2026-03-10T13:30:00Z", 1773149400},
      {"2026-03-10T13:30:00.999z", 1773149400},  {"2026-03-10T09:00:00-04:30", 1773149400},
      {"2026-02-30T13:30:00Z", std::nullopt},    {"2026-03-10T13:30:00", std::nullopt},
      {"2026-03-10", std::nullopt},              {"2026-03-10T13:30:00+0100", std::nullopt},
  };
  for (const auto& p : parsed) EXPECT_EQ(parse_rfc3339(p.text), p.unix) << p.text;
  EXPECT_EQ(local_midnight_of_date("2026-03-10"), berlin(2026, 3, 10));
  EXPECT_FALSE(local_midnight_of_date("2026-3-10"));
  // A bare date means local midnight, a trailing Z means UTC, and a time without either is local:
  // 14:30 in Berlin is the same moment as 13:30Z.
  EXPECT_EQ(read_ics_time("20261231")->at, berlin(2026, 12, 31));
  EXPECT_EQ(read_ics_time("20260310T133000Z")->at, 1773149400 - kUnixAt2001);
  EXPECT_EQ(read_ics_time("20260310T143000")->at, 1773149400 - kUnixAt2001);
  EXPECT_FALSE(read_ics_time("2026031"));
  // Monday is 2, Wednesday 4 and Friday 6. The ordinal before a day is dropped, unknown and empty
  // entries are skipped, and a day named twice stays twice.
  EXPECT_EQ(byday_numbers("MO,we,1MO,-1FR,XX,"), (std::vector<std::int64_t>{2, 4, 2, 6}));
}

// An hour-long event that is linked to Google and also carries a foreign member, so that the
// outbox text shows whether such members survive.
Event google_event(std::string title) {
  Event event = local_event(std::move(title), 86400, 90000);
  event.extra.set("google", Json{{"calendarId", "primary"}, {"eventId", "g1"}});
  event.extra.set("crm", "deal-7");
  return event;
}

TEST_F(GoogleFixture, TheOutboxFileIsPrettyBoundedAndReadAllOrNothing) {
  const auto path = folder() / "google-calendar-outbox.json";
  EXPECT_TRUE(read_outbox(folder()).empty());
  Event event = google_event("Standup");
  // The id is fixed because the whole file is compared as text below.
  event.id = "00000000-0000-4000-8000-000000000001";
  enqueue_push(folder(), PushUpdate{event});
  EXPECT_EQ(read_existing(path),
            "[\n"
            "  {\n"
            "    \"op\": \"update\",\n"
            "    \"event\": {\n"
            "      \"id\": \"00000000-0000-4000-8000-000000000001\",\n"
            "      \"title\": \"Standup\",\n"
            "      \"start\": 86400.0,\n"
            "      \"end\": 90000.0,\n"
            "      \"allDay\": false,\n"
            "      \"note\": \"\",\n"
            "      \"author\": \"\",\n"
            "      \"updated\": 86400.0,\n"
            "      \"google\": {\n"
            "        \"calendarId\": \"primary\",\n"
            "        \"eventId\": \"g1\"\n"
            "      },\n"
            "      \"crm\": \"deal-7\"\n"
            "    }\n"
            "  }\n"
            "]");
  auto back = read_outbox(folder());
  ASSERT_EQ(back.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<PushUpdate>(back[0]));
  EXPECT_EQ(google_link_of(std::get<PushUpdate>(back[0]).event)->event_id, "g1");

  // With the update from above, 206 entries go in and 200 stay. The oldest six fall out: the
  // update and the skips 0 to 4, which leaves 5 at the front and 204 at the back.
  for (int i = 0; i < 205; ++i) enqueue_push(folder(), PushSkipOccurrence{event, i});
  auto full = read_outbox(folder());
  ASSERT_EQ(full.size(), 200u);
  EXPECT_EQ(std::get<PushSkipOccurrence>(full.front()).occurrence_start_ms, 5);
  EXPECT_EQ(std::get<PushSkipOccurrence>(full.back()).occurrence_start_ms, 204);

  // An empty outbox is stored as no file at all.
  ASSERT_TRUE(write_outbox(folder(), {}));
  EXPECT_FALSE(std::filesystem::exists(path));

  std::string one = system::json_text(write_event_pretty(event));
  // Order of members, unknown members, surrounding blanks and a negative start are all accepted. A
  // missing or fractional start, an op in the wrong case, a repeated member, text after the array
  // or a top level that is no array makes the file read as empty.
  struct {
    std::string text;
    std::size_t entries;
  } files[] = {
      {R"([{"event":)" + one + R"(,"x":1,"op":"delete"}])", 1},
      {R"(  [{"op":"detachOccurrence","master":)" + one + R"(,"original_start_ms":-3,"detached":)" + one + "}]\n", 1},
      {R"([{"op":"skipOccurrence","master":)" + one + "}]", 0},
      {R"([{"op":"skipOccurrence","master":)" + one + R"(,"occurrence_start_ms":1.5}])", 0},
      {R"([{"op":"Update","event":)" + one + "}]", 0},
      {R"([{"op":"update","op":"update","event":)" + one + "}]", 0},
      {R"([{"op":"update","event":)" + one + "}] x", 0},
      {R"({"op":"update"})", 0},
      {"not json", 0},
  };
  for (const auto& f : files) {
    write_file(path, f.text);
    EXPECT_EQ(read_outbox(folder()).size(), f.entries) << f.text;
  }
  // An unreadable outbox is replaced by the next entry alone.
  enqueue_push(folder(), PushDelete{event});
  EXPECT_EQ(read_outbox(folder()).size(), 1u);
  // Unknown members are tolerated when reading but not kept, so writing back what was read drops
  // "x".
  write_file(path, R"([{"event":)" + one + R"(,"x":1,"op":"delete"}])");
  ASSERT_TRUE(write_outbox(folder(), read_outbox(folder())));
  EXPECT_EQ(read_existing(path).find("\"x\""), std::string::npos);
}

TEST_F(GoogleFixture, LinksStatusAndDisconnect) {
  Event event = local_event("x", 0, 0);
  EXPECT_FALSE(google_link_of(event));
  // A link needs both ids as texts. An etag may be absent or null, but one of another type makes
  // the whole link invalid rather than being ignored.
  for (const char* member : {R"({"calendarId":"c"})", R"({"calendarId":"c","eventId":5})", R"("g1")",
                             R"({"calendarId":"c","eventId":"e","etag":7})"}) {
    event.extra.set("google", *parse_json(member));
    EXPECT_FALSE(google_link_of(event)) << member;
  }
  event.extra.set("google", *parse_json(R"({"calendarId":"c","eventId":"e","etag":null,"more":1})"));
  auto link = google_link_of(event);
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->etag);
  // Setting a link replaces the whole member: "more" from the earlier value is gone.
  set_google_link(event, {"c", "e2", "\"v1\"", "u@google.com"});
  EXPECT_EQ(system::json_text(*event.extra.find("google")),
            R"({"calendarId":"c","eventId":"e2","etag":"\"v1\"","icalUid":"u@google.com"})");

  auto config = google_calendar_config();
  // Before connecting, the email and the last sync are left out rather than shown as null, while
  // the calendar already reads "primary".
  EXPECT_EQ(system::json_text(google_calendar_status(folder(), config)),
            R"({"connected":false,"calendarId":"primary","pendingPushes":0,"oauthConfigured":true})");
  // An outbox that cannot be read counts as zero pending pushes and does not make the status fail.
  write_file(folder() / "google-calendar-outbox.json", "garbage");
  EXPECT_EQ(google_calendar_status(folder(), config)["pendingPushes"], 0);
  GoogleTokens tokens = connect();
  tokens.last_synced_ms = 1234;
  ASSERT_TRUE(save_google_tokens(folder(), tokens));
  enqueue_push(folder(), PushDelete{google_event("a")});
  EXPECT_EQ(system::json_text(google_calendar_status(folder(), config)),
            R"({"connected":true,"email":"me@example.com","calendarId":"primary","lastSyncedMs":1234,)"
            R"("pendingPushes":1,"oauthConfigured":true})");

  testing::LogSince log;
  disconnect_google_calendar(folder());
  EXPECT_FALSE(std::filesystem::exists(folder() / "google-calendar.sealed"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "google-calendar-outbox.json"));
  EXPECT_FALSE(google_calendar_status(folder(), config)["connected"].get<bool>());
  // Disconnecting with nothing left to delete is no error, and it is logged again, hence two
  // entries.
  disconnect_google_calendar(folder());
  EXPECT_EQ(log.count("disconnected Google Calendar and cleared tokens"), 2u);
}

}  // namespace
}  // namespace bm::calendar
