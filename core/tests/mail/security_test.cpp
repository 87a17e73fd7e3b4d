/*
 * Checks how account security mail is recognised by its subject, worded into one notice, and found
 * by a scan over the mail cache. The first tests hand literal subjects, events, domains and ask
 * lines to single functions. The scan tests fill a temporary cache, call
 * check_account_security_mail with a fixed time, and compare the notice, the log line and the
 * stored cursor. That cursor carries state from one scan to the next, so the order of calls within
 * a test matters.
 */
#include "mail/security.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mail/mail_db.h"
#include "mail/scan_cursor.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;

TEST(SecurityMailKindTest, SubjectsAreSortedIntoKindsWithTheExclusionsFirst) {
  struct Case {
    const char* subject;
    std::optional<SecurityKind> kind;
  };
  // Some subjects fit more than one kind and so fix the order of the checks. The digest mentions a
  // sign-in yet has no kind, and "New app connected: reset password helper" is App, not Reset. The
  // doubled blank in the Google subject must not prevent a match.
  const Case cases[] = {
      {"Your Weekly Digest: new sign-in tips", std::nullopt},
      {"[Kakao] 새 기기 로그인 알림", SecurityKind::SignIn},
      {"Google  verification code", SecurityKind::Code},
      {"비밀번호를 재설정하세요", SecurityKind::Reset},
      {"Your password was changed", SecurityKind::Changed},
      {"Your magic link", SecurityKind::Link},
      {"You shared account data with Zapier.", SecurityKind::App},
      {"New app connected: reset password helper", SecurityKind::App},
      {"Lunch tomorrow", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(security_mail_kind(c.subject), c.kind) << c.subject;
}

TEST(SecurityMailKindTest, TheConnectedAppIsReadFromEitherLanguage) {
  // The doubled blank before the name and the full stop after it are not part of the name.
  EXPECT_EQ(connected_app_name("You shared account data with  Zapier."), "Zapier");
  EXPECT_EQ(connected_app_name("계정 데이터 일부를 \"노션\"에 공유했습니다"), "노션");
  EXPECT_EQ(connected_app_name("데이터를 캘린더앱에 공유함"), "캘린더앱");
  std::string forty(40, 'a');
  EXPECT_EQ(connected_app_name("account data with " + forty), forty);
  // A name is cut after 40 characters: 40 letters stay as they are, while the 41st is replaced by
  // an ellipsis.
  EXPECT_EQ(connected_app_name("account data with " + forty + "b"), forty + "…");
  // Nothing but dots leaves no name, and that is reported as no value, not as an empty string.
  EXPECT_EQ(connected_app_name("account data with ..."), std::nullopt);
}

TEST(SecurityMailKindTest, NoticesListThreeDistinctItemsAndCountEveryEvent) {
  auto event = [](std::string service, SecurityKind kind, std::string app = "") {
    SecurityEvent e;
    e.service = std::move(service);
    e.kind = kind;
    e.app = std::move(app);
    return e;
  };
  EXPECT_EQ(security_mail_notice({}), std::nullopt);
  // The three equal google events become one listed item but still count, so the text says 5 and
  // lists three items without "and more".
  std::vector<SecurityEvent> five = {event("google", SecurityKind::Code), event("google", SecurityKind::Code),
                                     event("google", SecurityKind::Code), event("naver", SecurityKind::SignIn),
                                     event("kakao", SecurityKind::Reset)};
  EXPECT_EQ(security_mail_notice(five),
            "5 account security mail(s) came in: google verification code, naver new sign-in, kakao password reset. "
            "If you did not ask for them, check those accounts' recent sign-ins.");
  // Seven distinct items: three are listed and 7 - 3 = 4 are summed up. The app event is among the
  // unlisted ones, yet it still adds "and connected apps" to the closing advice.
  std::vector<SecurityEvent> seven;
  for (const char* s : {"a", "b", "c", "d", "e", "f"}) seven.push_back(event(s, SecurityKind::Link));
  seven.push_back(event("g", SecurityKind::App, "Zapier"));
  EXPECT_EQ(security_mail_notice(seven),
            "7 account security mail(s) came in: a sign-in link, b sign-in link, c sign-in link and 4 more. If you did "
            "not ask for them, check those accounts' recent sign-ins and connected apps.");
}

TEST(SecurityLookupTest, DomainsReduceToTheirServiceAndAskLinesParseStrictly) {
  struct Case {
    const char* text;
    const char* service;
  };
  // Endings such as co.kr, co.uk and com.au count as one unit, so "a.b.com.au" gives "b" and not
  // "com". An IP address and a name without dots come back unchanged.
  for (Case c : {Case{"accounts.google.com", "google"}, Case{"google.co.kr", "google"},
                 Case{"mail.google.co.uk", "google"}, Case{"Outlook.com", "microsoft"},
                 Case{"login.office365.com", "microsoft"}, Case{"fb.com", "facebook"}, Case{"10.0.0.1", "10.0.0.1"},
                 Case{"localhost", "localhost"}, Case{"naver.com", "naver"}, Case{"a.b.com.au", "b"}})
    EXPECT_EQ(service_of_domain(c.text), c.service) << c.text;

  // The middle field may be empty; the time and the site may not.
  auto ask = parse_account_ask_line("1\t\tsite");
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->time, 1);
  EXPECT_EQ(ask->site, "site");
  EXPECT_EQ(parse_account_ask_line("-25\treset\tgoogle.com")->time, -25);
  // Refused in turn: a time that is no number, an empty site, two fields, four fields, a sign
  // without digits (twice), and two signs.
  for (const char* bad : {"abc\tx\tsite", "1\tx\t", "1\tx", "1\tx\ty\tz", "+\tx\tsite", "-\tx\tsite", "+-1\tx\tsite"})
    EXPECT_FALSE(parse_account_ask_line(bad)) << bad;
}

class SecurityScanTest : public ::testing::Test {
 protected:
  // Throws because GoogleTest's ASSERT macros cannot be used in a constructor; the framework
  // reports the exception as a failure of the test.
  SecurityScanTest() {
    auto made = ensure_mail_schema(data.path());
    if (!made) throw std::runtime_error(made.error());
    db.emplace(std::move(*made));
  }
  // Inserts one inbox message and returns its row id, which the step hands back through RETURNING.
  // Each call takes the next uid. Binding the numbers as doubles loses nothing here, since whole
  // numbers up to 2^53 are exact and the dates lie far below that.
  std::int64_t add(std::string_view subject, std::string_view from, std::int64_t date_ms, int unread = 1) {
    auto s = db->prepare(
        "INSERT INTO messages (account_id, folder, role, uid, subject, from_addr, date_ms, unread) "
        "VALUES ('acct', 'INBOX', 'inbox', ?1, ?2, ?3, ?4, ?5) RETURNING id");
    EXPECT_TRUE(s);
    EXPECT_TRUE(s->bind_double(1, ++m_uid));
    EXPECT_TRUE(s->bind_text(2, subject));
    EXPECT_TRUE(s->bind_text(3, from));
    EXPECT_TRUE(s->bind_double(4, static_cast<double>(date_ms)));
    EXPECT_TRUE(s->bind_double(5, unread));
    EXPECT_TRUE(s->step().value_or(false));
    return static_cast<std::int64_t>(s->column_double(0));
  }
  static constexpr std::int64_t kNow = 1796461440000;
  bm::testing::TempDir data{"bm-security"};
  // Empty until the constructor has made the schema. It is declared after data and therefore
  // destroyed before it.
  std::optional<system::SqliteDb> db;
  int m_uid = 0;
};

TEST_F(SecurityScanTest, WhatTheUserAskedForIsOnlyLoggedAndTheRestIsTold) {
  // The user asked Google for a code a minute before its mail came.
  bm::testing::write_file(data / "state/account-asks.tsv",
                          fmt::format("{}\tcode for sign-in\taccounts.google.com\nbroken line\n", kNow - 120'000));
  // The ask names accounts.google.com and this sender is at accounts.gmail.com; the two still pair
  // up as the same service, so this mail is logged but not told.
  std::int64_t asked = add("Google verification code", "no-reply@accounts.gmail.com", kNow - 60'000);
  std::int64_t told = add("New sign-in to your Naver account", "security@navercorp.com", kNow - 30'000);
  add("Password reset", "x@kakao.com", kNow - 30'000, 0);       // read already
  add("Password reset", "x@kakao.com", kNow - 3 * 86'400'000);  // too old
  std::int64_t app = add("You shared account data with Zapier.", "no-reply@dropbox.com", kNow - 10'000);
  add("Team lunch", "bob@example.test", kNow);
  bm::testing::LogSince log;
  auto notice = check_account_security_mail(data.path(), kNow);
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice,
            "2 account security mail(s) came in: naver new sign-in, dropbox new app connection (Zapier). If you "
            "did not ask for them, check those accounts' recent sign-ins and connected apps.");
  // Of the six rows, the read one and the three-day-old one drop out, which leaves 4. Two of these
  // are told, one was asked for, and the lunch mail is counted although it has no kind.
  EXPECT_TRUE(
      log.has(fmt::format("account security: 4 new unread mail after 0, 2 told [{}:SignIn {}:App], 1 asked for "
                          "and only logged",
                          told, app)))
      << log.text();
  (void)asked;
  // The cursor stands at the newest row, 6, so it also passes the rows that were skipped. That is
  // why the second scan below finds nothing.
  EXPECT_EQ(read_scan_cursor(account_security_cursor_path(data.path())).last_id, 6);
  // Nothing new: no line, no notice.
  bm::testing::LogSince again;
  EXPECT_EQ(check_account_security_mail(data.path(), kNow), std::nullopt);
  EXPECT_FALSE(again.has("account security:"));
}

TEST_F(SecurityScanTest, AnEmptyCacheWritesNoCursor) {
  EXPECT_EQ(check_account_security_mail(data.path(), kNow), std::nullopt);
  EXPECT_FALSE(fs::exists(account_security_cursor_path(data.path())));
  fs::remove(data / "mail.sqlite");
  // A data directory that does not exist gives no notice, and the scan must not create it.
  EXPECT_EQ(check_account_security_mail(data / "nowhere", kNow), std::nullopt);
  EXPECT_FALSE(fs::exists(data / "nowhere"));
}

}  // namespace
}  // namespace bm::mail
