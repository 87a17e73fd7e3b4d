// A data folder connected to the Google stand-in: its CA trusted, the endpoints and the
// OAuth client pointed at it, local time in Berlin.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "calendar/calendar_events.h"
#include "calendar/event_times.h"
#include "calendar/google_tokens.h"
#include "calendar/record_id.h"
#include "support/env.h"
#include "support/google_stand_in.h"
#include "support/temp_dir.h"

namespace bm::calendar {

inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Calendar seconds of a Berlin wall-clock time.
inline double berlin(int year, int month, int day, int hour = 0, int minute = 0) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  // Lets mktime decide between summer and winter time for the date.
  parts.tm_isdst = -1;
  // mktime uses the time zone of the process, so the result is Berlin time only while the
  // fixture's TZ is in force.
  return static_cast<double>(std::mktime(&parts)) - kUnixAt2001;
}

// An event as made on this side: it gets a new id and no uid or other optional field. Its updated
// time equals its start, which keeps that value predictable.
inline Event local_event(std::string title, double start, double end) {
  Event event;
  event.id = new_record_id();
  event.title = std::move(title);
  event.start = start;
  event.end = end;
  event.updated = start;
  return event;
}

class GoogleFixture : public ::testing::Test {
 protected:
  // The members are constructed before this runs, so TZ already names Berlin when tzset reads it.
  void SetUp() override { ::tzset(); }
  void TearDown() override { ::tzset(); }

  const std::filesystem::path& folder() const { return m_data.path(); }

  GoogleTokens connect(std::int64_t expires_in = 3600, std::string refresh = "refresh-1") {
    GoogleTokens tokens;
    tokens.access_token = google.access_token();
    tokens.refresh_token = std::move(refresh);
    tokens.expires_at = unix_now() + expires_in;
    tokens.email = "me@example.com";
    EXPECT_TRUE(save_google_tokens(folder(), tokens));
    return tokens;
  }

  // Must stay the first member: the variables below take their values from it while they are
  // constructed, and it is destroyed after them.
  testing::GoogleStandIn google;
  testing::ScopedEnv zone{"TZ", "Europe/Berlin"};
  testing::ScopedEnv trust{"SSL_CERT_FILE", google.ca_file().c_str()};
  testing::ScopedEnv api{"BRINDLEMOR_GOOGLE_CALENDAR_API_BASE", google.api_base().c_str()};
  testing::ScopedEnv token_url{"BRINDLEMOR_GOOGLE_OAUTH_TOKEN_URL", google.token_url().c_str()};
  testing::ScopedEnv client{"BRINDLEMOR_GOOGLE_CALENDAR_CLIENT_ID", "client-1"};
  testing::ScopedEnv secret{"BRINDLEMOR_GOOGLE_CALENDAR_CLIENT_SECRET", nullptr};

 private:
  testing::TempDir m_data{"bm-gcal"};
};

}  // namespace bm::calendar
