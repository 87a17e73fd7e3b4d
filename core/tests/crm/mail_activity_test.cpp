/*
 * Tests log_mail_in_crm, which turns one mail into an activity for each contact it concerns,
 * together with the domain and address parsing and the one-time move of the older outreach log.
 * seed fills a folder through update_crm, and the results are checked in the returned activities
 * and in a freshly loaded store. The fixture puts the outreach mark in place before each case so
 * that the move stays out of it. The Outreach case starts without the mark and lets the first
 * logged mail trigger the move.
 */
#include "crm/mail_activity.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "crm/contacts_db.h"
#include "crm/crm_file.h"
#include "crm/crm_update.h"
#include "crm/outreach.h"
#include "crm/record_rules.h"
#include "support.h"

namespace bm::crm {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Seeds the folder's CRM through the one update path.
void seed(const fs::path& folder, const std::function<void(CrmStore&)>& fill) {
  // Passing true compares accounts, so seeded contacts get their organization from the seeded
  // accounts.
  auto done = update_crm(folder, true, [&](CrmStore& store) -> std::expected<void, std::string> {
    fill(store);
    return {};
  });
  // A failed ASSERT returns from this helper and not from the test that called it: the test is
  // marked failed but carries on with an unseeded folder.
  ASSERT_TRUE(done) << done.error();
}

// The outreach move is not what these cases look at: its mark keeps it out of the way.
void mark_outreach_moved(const fs::path& folder) { write_file(outreach_mark_file(folder), "0\n"); }

// The label just before the public suffix names the company, however many subdomains precede it:
// mail.acme.co.uk and mx.mail.acme.de both give Acme. Mail providers such as gmail.com and names
// without a dot give none. The capital letter works beyond ASCII too, as in Élan.
TEST(MailDomains, CompaniesComeFromTheRegistrableLabel) {
  static const struct {
    const char* domain;
    std::optional<std::string> company;
  } cases[] = {
      {"acme.com", "Acme"},        {" ACME.Com ", "Acme"},      {"www.acme.com", "Acme"},
      {"mail.acme.co.uk", "Acme"}, {"eu.acme.com", "Acme"},     {"www.eu.acme.com", "Acme"},
      {"acme.com.au", "Acme"},     {"mx.mail.acme.de", "Acme"}, {"shop.acme.de", "Acme"},
      {"élan.fr", "Élan"},         {"localhost", std::nullopt}, {"gmail.com", std::nullopt},
      {"Naver.com", std::nullopt}, {".com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(company_from_mail_domain(c.domain), c.company) << c.domain;
}

// Outer blanks are trimmed and the address is lowercased. A second @, a blank inside, nothing
// before the @ or a domain without a dot refuses the text as a whole; no part of it is salvaged.
TEST(MailDomains, OnlyWholeAddressesWithADottedDomainAreTaken) {
  static const struct {
    const char* text;
    std::optional<std::string> address;
  } cases[] = {
      {"  Bob@Acme.COM ", "bob@acme.com"}, {"bob@localhost", std::nullopt},      {"@acme.com", std::nullopt},
      {"a@b@acme.com", std::nullopt},      {"bob smith@acme.com", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_address(c.text), c.address) << c.text;
}

// Each case has its own folder, with the mark written before its first mail. store() loads on each
// call, so a copy taken earlier, such as `kept`, does not show later mails.
class MailActivityTest : public ::testing::Test {
 protected:
  void SetUp() override { mark_outreach_moved(dir.path()); }
  CrmStore store() const { return load_crm(dir.path()); }
  TempDir dir;
};

TEST_F(MailActivityTest, AReceivedMailFromAStrangerWritesNothing) {
  LogSince log;
  auto logged = log_mail_in_crm(dir.path(), "received", {{"carol@acme.com", "Carol"}}, "Hello", "message:<1@x>",
                                1'700'000'000'000, "", false);
  // An unknown sender is a success with an empty list and not an error, so callers have to look at
  // the list to learn whether something was logged.
  ASSERT_TRUE(logged) << logged.error();
  EXPECT_TRUE(logged->empty());
  EXPECT_TRUE(store().contacts.empty());
  EXPECT_TRUE(store().activities.empty());
  EXPECT_FALSE(log.has("mail received logged")) << log.text();
}

TEST_F(MailActivityTest, ASentMailMakesTheContactAndItsCompanyOnce) {
  LogSince log;
  // Three recipients go in and two activities come out: "not an address" is skipped without
  // failing the others. The 300-character subject is there to be cut to 200.
  auto first = log_mail_in_crm(
      dir.path(), "sent",
      {{"Carol.Park@Acme.CO.UK", "  Carol Park "}, {"dan@gmail.com", "dan@gmail.com"}, {"not an address", "X"}},
      std::string(300, 'q'), "message:<2@x>", std::nullopt, "helper-bot", true);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_TRUE(log.has("mail sent logged on 2 contact(s) by helper-bot, 2 contact(s) made")) << log.text();

  CrmStore kept = store();
  ASSERT_EQ(kept.accounts.size(), 1u);
  EXPECT_EQ(kept.accounts[0].name, "Acme");
  EXPECT_EQ(kept.accounts[0].site, "acme.co.uk");
  EXPECT_EQ(kept.accounts[0].author, "helper-bot");
  ASSERT_EQ(kept.contacts.size(), 2u);
  EXPECT_EQ(kept.contacts[0].name, "Carol Park");
  EXPECT_EQ(kept.contacts[0].email, "carol.park@acme.co.uk");
  // The new contact is linked to the account made in the same update, so both have to be saved
  // together.
  EXPECT_EQ(kept.contacts[0].account, kept.accounts[0].id);
  // A personal address names a person: no company, and a name that is an address is not kept.
  EXPECT_EQ(kept.contacts[1].name, "dan");
  EXPECT_EQ(kept.contacts[1].account, "");
  ASSERT_EQ(kept.activities.size(), 2u);
  EXPECT_EQ(kept.activities[0].kind, "sent");
  EXPECT_EQ(kept.activities[0].text, std::string(200, 'q'));
  EXPECT_EQ(kept.activities[0].author, "helper-bot");
  EXPECT_EQ(kept.activities[0].source, "message:<2@x>");
  EXPECT_EQ(kept.activities[0].contact, kept.contacts[0].id);
  // The id has the 36-character length of a UUID in text form, and its hex letters must not be
  // lower case.
  EXPECT_EQ(kept.contacts[0].id.size(), 36u);
  EXPECT_EQ(kept.contacts[0].id.find_first_of("abcdef"), std::string::npos) << kept.contacts[0].id;

  // The same mail again is not logged twice; a received one is on the same contact.
  auto again = log_mail_in_crm(dir.path(), "sent", {{"carol.park@acme.co.uk", ""}}, "x", "message:<2@x>", std::nullopt,
                               "helper-bot", true);
  // The repeat is recognised by its source and not by its subject, which differs here. It gives an
  // empty success, so logging a mail twice does no harm.
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  auto received = log_mail_in_crm(dir.path(), "received", {{"CAROL.PARK@acme.co.uk", "C"}}, "  ", "message:<3@x>",
                                  1'700'000'000'000, "someone", false);
  ASSERT_TRUE(received);
  ASSERT_EQ(received->size(), 1u);
  EXPECT_EQ((*received)[0].text, "(no subject)");
  // The name passed in, "someone", is dropped: a received mail carries no author, while a sent one
  // keeps the name it was given.
  EXPECT_EQ((*received)[0].author, "");
  // Unix milliseconds go in and seconds since 2001 are stored: 1,700,000,000 - 978,307,200 =
  // 721,692,800.
  EXPECT_DOUBLE_EQ((*received)[0].at, 1'700'000'000.0 - kUnixAt2001);
  EXPECT_EQ(store().activities.size(), 3u);
  EXPECT_EQ(store().contacts.size(), 2u);
}

TEST_F(MailActivityTest, TheActivityGoesOnTheOpenDealUpdatedLast) {
  seed(dir.path(), [](CrmStore& s) {
    Contact c = contact("C1", "Carol");
    c.email = "carol@acme.com";
    c.account = "A1";
    s.contacts.push_back(c);
    Contact d = contact("C2", "Dan");
    d.email = "dan@acme.com";
    d.account = "A1";
    s.contacts.push_back(d);
    Deal older = deal("D1", "Older");
    older.contact = "C1";
    older.updated = 100;
    Deal newer = deal("D2", "Newer");
    newer.contact = "C1";
    newer.stage = "proposal";
    newer.updated = 200;
    Deal won = deal("D3", "Won");
    won.contact = "C1";
    won.stage = "won";
    won.updated = 300;
    Deal won_of_dan = deal("D4", "Dan's");
    won_of_dan.contact = "C2";
    won_of_dan.stage = "won";
    Deal of_account = deal("D5", "Account deal");
    of_account.account = "A1";
    of_account.stage = "negotiation";
    // For Carol, D3 is newer at 300 but already won, so the choice is between D1 at 100 and D2 at
    // 200, and D2 takes the mail. Dan's one deal is closed, so his mail goes to D5, which names no
    // contact and is reached through account A1.
    s.deals = {older, newer, won, won_of_dan, of_account};
  });
  auto logged = log_mail_in_crm(dir.path(), "received", {{"carol@acme.com", ""}, {"dan@acme.com", ""}}, "Hi", "",
                                std::nullopt, "", false);
  ASSERT_TRUE(logged) << logged.error();
  ASSERT_EQ(logged->size(), 2u);
  EXPECT_EQ((*logged)[0].deal, "D2");
  EXPECT_EQ((*logged)[1].deal, "D5") << "only a won deal of his own: the account's open deal";
}

TEST_F(MailActivityTest, AFullCrmRefusesTheWholeMail) {
  seed(dir.path(), [](CrmStore& s) {
    Contact known = contact("C0", "Known");
    known.email = "known@acme.com";
    s.contacts.push_back(known);
    // The loop stops at D4998, which together with the one contact leaves the store a single
    // record short of the limit of 5000.
    for (std::size_t i = 1; i < kRecordLimit - 1; ++i) s.deals.push_back(deal(fmt::format("D{}", i), "d"));
  });
  std::string before = read_text(dir / "crm.json");
  // 4999 records: one new contact fits, the second does not, so nothing is kept.
  auto refused = log_mail_in_crm(dir.path(), "sent", {{"known@acme.com", ""}, {"a@one.com", ""}, {"b@two.com", ""}},
                                 "s", "message:<4@x>", std::nullopt, "", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The CRM holds at most 5000 records. Remove old ones first.");
  EXPECT_EQ(read_text(dir / "crm.json"), before);
  // The message id is the one just refused. That it can be logged now shows that the refused
  // attempt left nothing behind that would count as a duplicate.
  auto fits = log_mail_in_crm(dir.path(), "sent", {{"a@one.com", ""}}, "s", "message:<4@x>", std::nullopt, "", true);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->size(), 1u);
}

TEST_F(MailActivityTest, OnlyTheNewestTwoThousandActivitiesStay) {
  seed(dir.path(), [](CrmStore& s) {
    Contact c = contact("C1", "Carol");
    c.email = "carol@acme.com";
    s.contacts.push_back(c);
    // A0 gets time 2000 and A1999 gets time 1, so stored order is the reverse of age. Trimming
    // from the front without looking at `at` would drop the newest.
    for (int i = 0; i < 2000; ++i) {
      Activity a;
      a.id = fmt::format("A{}", i);
      a.contact = "C1";
      a.kind = "note";
      a.at = 2000 - i;  // the first is the newest
      s.activities.push_back(a);
    }
  });
  // The new mail is at 3,000,000,000 - 978,307,200 = 2,021,692,800, later than all the seeded
  // ones. It makes 2001 activities, so A1999 goes, A1998 comes first and the mail last.
  auto logged =
      log_mail_in_crm(dir.path(), "received", {{"carol@acme.com", ""}}, "x", "", 3'000'000'000'000, "", false);
  ASSERT_TRUE(logged);
  CrmStore kept = store();
  ASSERT_EQ(kept.activities.size(), 2000u);
  EXPECT_EQ(kept.activities.front().id, "A1998") << "the oldest, at 1, is gone; the rest oldest first";
  EXPECT_EQ(kept.activities.back().id, (*logged)[0].id);
}

TEST_F(MailActivityTest, AnUnwritableCrmIsReportedInOneSentence) {
  seed(dir.path(), [](CrmStore& s) {
    Contact c = contact("C1", "Carol");
    c.email = "carol@acme.com";
    s.contacts.push_back(c);
  });
  // A folder where the file should be makes the rename fail.
  fs::remove(dir / "crm.json");
  fs::create_directories(dir / "crm.json" / "blocked");
  // Carol is still known from the contacts table although crm.json is gone, so the mail gets as
  // far as saving. A stranger's mail would have had nothing to write and would have succeeded.
  LogSince log;
  auto logged = log_mail_in_crm(dir.path(), "received", {{"carol@acme.com", ""}}, "x", "", std::nullopt, "", false);
  ASSERT_FALSE(logged);
  // The caller gets a plain sentence without the cause; the system's reason goes to the log.
  EXPECT_EQ(logged.error(), "Could not save the CRM.");
  EXPECT_TRUE(log.has("could not save crm.json: ")) << log.text();
}

TEST(Outreach, TheOldLogMovesOnceAtTheFirstMailLogged) {
  TempDir dir;
  // Of these six lines, k1 and k6 become activities. k2 has no address, the second k1 repeats a
  // key, k3 has neither a readable time nor a text subject, and k4 names `key` twice. The address
  // in the first line is in mixed case and is stored in lower case.
  write_file(
      outreach_log_file(dir.path()),
      R"({"key":"k1","email":"Erin@Beta.io","sent_at":"2024-05-01T10:20:30+09:00","subject":"Intro","agent":"scout"})"
      "\n"
      R"({"key":"k2","sent_at":"2024-05-01T10:20:30+09:00"})"
      "\n"
      R"({"key":"k1","email":"erin@beta.io","sent_at":"2024-05-01T10:20:30+09:00"})"
      "\n"
      R"({"key":"k3","email":"finn@gamma.io","sent_at":"yesterday","subject":7})"
      "\n"
      R"({"key":"k4","key":"k5","email":"finn@gamma.io","sent_at":"2024-05-01T10:20:30Z"})"
      "\n"
      R"({"key":"k6","email":"finn@gamma.io","sent_at":"2024-02-30T10:20:30+00:00","site":"x"})"
      "\n");
  LogSince log;
  auto logged = log_mail_in_crm(dir.path(), "received", {{"erin@beta.io", ""}}, "Re: Intro", "message:<9@x>",
                                std::nullopt, "", false);
  ASSERT_TRUE(logged) << logged.error();
  EXPECT_EQ(logged->size(), 1u) << "the moved send made the contact the received mail lands on";
  EXPECT_TRUE(log.has("outreach moved into the CRM: 2 of 3 send(s), 2 contact(s) made")) << log.text();
  // The mark holds the number of sends moved. It has to be written with the move, since its
  // presence is what stops a second one.
  EXPECT_EQ(read_text(outreach_mark_file(dir.path())), "2\n");

  CrmStore kept = load_crm(dir.path());
  ASSERT_EQ(kept.contacts.size(), 2u);
  EXPECT_EQ(kept.contacts[0].email, "erin@beta.io");
  // The log's `agent` becomes the author of both the contact and the activity.
  EXPECT_EQ(kept.contacts[0].author, "scout");
  ASSERT_EQ(kept.activities.size(), 3u);
  EXPECT_EQ(kept.activities[0].source, "outreach:k1");
  EXPECT_EQ(kept.activities[0].author, "scout");
  // 10:20:30 at +09:00 is 01:20:30 UTC, which is 1,714,526,430 in Unix seconds, before the shift
  // to 2001.
  EXPECT_DOUBLE_EQ(kept.activities[0].at, 1714526430.0 - kUnixAt2001);
  EXPECT_EQ(kept.activities[1].source, "outreach:k6");
  EXPECT_GT(kept.activities[1].at, 1714526430.0 - kUnixAt2001) << "an impossible date reads as now";

  // The mark keeps the log from moving again.
  LogSince later;
  ASSERT_TRUE(log_mail_in_crm(dir.path(), "received", {{"erin@beta.io", ""}}, "x", "", std::nullopt, "", false));
  EXPECT_FALSE(later.has("outreach moved")) << later.text();
  // Three activities from before plus this one mail; a second move would have added more.
  EXPECT_EQ(load_crm(dir.path()).activities.size(), 4u);
}

// The offset is taken off to reach UTC, so the first two texts name the same instant. February 29
// passes in 2024 and fails in 2023. A closing Z, or a blank in place of the T, is refused although
// other parsers accept them.
TEST(Outreach, SentAtTakesOnlyTheOffsetForm) {
  EXPECT_EQ(parse_sent_at("2024-05-01T10:20:30+09:00"), 1714526430000);
  EXPECT_EQ(parse_sent_at("2024-05-01T01:20:30-00:00"), 1714526430000);
  EXPECT_EQ(parse_sent_at("2024-02-29T00:00:00+00:00"), 1709164800000);
  EXPECT_EQ(parse_sent_at("2023-02-29T00:00:00+00:00"), std::nullopt);
  EXPECT_EQ(parse_sent_at("2024-05-01T10:20:30Z"), std::nullopt);
  EXPECT_EQ(parse_sent_at("2024-05-01 10:20:30+09:00"), std::nullopt);
}

}  // namespace
}  // namespace bm::crm
