// The account-facing reads and changes of the mail cache: the kept mail site, the folder
// summary, connecting an account and the fills beyond a sync (older mail, server search).
#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "imap_fixture.h"
#include "mail/accounts.h"
#include "mail/connect_account.h"
#include "mail/folder_counts.h"
#include "mail/mail_db.h"
#include "mail/mail_site.h"
#include "mail/older_mail.h"
#include "mail/store.h"
#include "mail/sync_run.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using bm::testing::TempDir;

TEST(MailSite, IsKeptNormalizedAndFallsBackToTheDefault) {
  TempDir data;
  // No mail.json exists yet, so this is the default. It is kept for the later checks instead of
  // being spelled out.
  const std::string fallback = read_mail_site(data.path());
  EXPECT_TRUE(fallback.starts_with("https://")) << fallback;

  auto saved = save_mail_site(data.path(), "  mail.example.org/inbox ");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "https://mail.example.org/inbox");
  EXPECT_EQ(read_mail_site(data.path()), "https://mail.example.org/inbox");
  EXPECT_EQ(*save_mail_site(data.path(), "http://Webmail.Example.org"), "http://Webmail.Example.org");

  // Other keys of the file stay; a refused text leaves the file byte for byte.
  bm::testing::write_file(data.path() / "mail.json", R"({"site":"https://a.example","theme":"dark"})");
  ASSERT_TRUE(save_mail_site(data.path(), "b.example"));
  // Taken after the successful save, so each refusal below is compared with the file as the
  // program itself wrote it.
  const std::string kept = bm::testing::read_existing(data.path() / "mail.json");
  EXPECT_NE(kept.find(R"("theme": "dark")"), std::string::npos) << kept;
  // Refused are blank text, a space inside, a host without a dot, a scheme without a host, and a
  // web search address that is otherwise well formed.
  for (const char* bad : {"", "   ", "mail example.org", "localhost", "https://", "https://www.google.com/search?q=x"}) {
    auto refused = save_mail_site(data.path(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "That is not a mail site address.");
    EXPECT_EQ(bm::testing::read_existing(data.path() / "mail.json"), kept) << bad;
  }

  bm::testing::write_file(data.path() / "mail.json", "{not json");
  EXPECT_EQ(read_mail_site(data.path()), fallback);
  // The file parses here, but its address would not pass as one. Reading falls back just as it
  // does for text that is not JSON.
  bm::testing::write_file(data.path() / "mail.json", R"({"site":"has space.example"})");
  EXPECT_EQ(read_mail_site(data.path()), fallback);
}

TEST(MailSite, TheFileReadsByItsRecordAndAFileThatDoesNotIsNeverReplaced) {
  auto kept = parse_mail_site_file(R"({"theme":"dark","site":"https://a.example","more":[1]})");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->site, "https://a.example");
  // The site is written first, although it was read second; the unknown keys follow in the order
  // they had.
  EXPECT_EQ(mail_site_file_text(*kept), "{\n  \"site\": \"https://a.example\",\n  \"theme\": \"dark\",\n  \"more\": [\n    1\n  ]\n}");
  // Each text is paired with a piece of its expected message and matched with find, since the full
  // message may say more, such as where the error is.
  for (auto [text, error] : {std::pair{R"({"site":7})", "invalid type"}, {R"({"theme":"dark"})", "missing field `site`"},
                             {R"({"site":"a","site":"b"})", "duplicate field `site`"}, {R"(["a"])", "invalid type"},
                             {R"({"site":"a"} x)", "trailing characters"}}) {
    auto refused = parse_mail_site_file(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_NE(refused.error().find(error), std::string::npos) << refused.error();
  }

  TempDir data;
  bm::testing::write_file(data.path() / "mail.json", R"({"site":7,"theme":"dark"})");
  // Saving has to read the old file to carry its other keys over. If that fails, writing a new
  // file would lose `theme`, so the save is refused.
  auto refused = save_mail_site(data.path(), "b.example");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "mail.json could not be read; it was left as it is.");
  EXPECT_EQ(bm::testing::read_existing(data.path() / "mail.json"), R"({"site":7,"theme":"dark"})");
}

// Each faulty input breaks one rule, except `no_host`, which lacks both hosts and shows that the
// IMAP host is asked for first.
TEST(MailAccountInput, BlanksAreFilledFromThePresetAndTheAddress) {
  struct Case {
    AccountInput input;
    std::string error;  // empty: settles
  };
  // Sets neither ports nor TLS, so the values checked at the end do not come from what the test
  // typed in.
  auto in = [](std::string email, std::string password, std::string provider = "", std::string imap = "",
               std::string smtp = "") {
    AccountInput input;
    input.email = std::move(email);
    input.password = std::move(password);
    input.provider = std::move(provider);
    input.imap_host = std::move(imap);
    input.smtp_host = std::move(smtp);
    return input;
  };
  // The blanks around the address are cut but its capitals stay. The provider is left empty and
  // has to be found from the domain, regardless of case.
  AccountInput gmail = in(" Ann@Gmail.com ", "pw");
  AccountInput custom = in("me@corp.example", "pw", "custom", "imap.corp.example", "smtp.corp.example");
  AccountInput no_host = in("me@corp.example", "pw");
  AccountInput no_smtp = in("me@corp.example", "pw", "", "imap.corp.example");
  AccountInput spaced = in("me @corp.example", "pw");
  AccountInput no_at = in("corp.example", "pw");
  AccountInput no_password = in("me@corp.example", "");
  for (const Case& c : std::vector<Case>{{gmail, ""},
                                         {custom, ""},
                                         {no_host, "Enter the IMAP server host."},
                                         {no_smtp, "Enter the SMTP server host."},
                                         {spaced, "Enter a valid email address."},
                                         {no_at, "Enter a valid email address."},
                                         {no_password, "Enter your password or app password."}}) {
    auto settled = settle_account_input(c.input);
    // Success is mapped to an empty string, so one comparison covers both outcomes.
    EXPECT_EQ(settled ? std::string() : settled.error(), c.error) << c.input.email;
  }
  MailAccount g = *settle_account_input(gmail);
  EXPECT_EQ(g.email, "Ann@Gmail.com");
  // Without a label, the part of the address before the @ is used.
  EXPECT_EQ(g.label, "Ann");
  EXPECT_EQ(g.username, "Ann@Gmail.com");
  EXPECT_EQ(g.provider, "gmail");
  EXPECT_EQ(g.imap_host, "imap.gmail.com");
  EXPECT_EQ(g.smtp_port, 465);
  MailAccount k = *settle_account_input(custom);
  EXPECT_EQ(k.imap_port, 993);
  EXPECT_EQ(k.smtp_port, 465);
  EXPECT_EQ(k.imap_tls, MailTls::implicit);
  EXPECT_EQ(k.provider, "custom");
}

// With no accounts the answer is an empty list, and asking must not create the database file as a
// side effect.
TEST(MailFolderCounts, AnEmptyListNeedsNoCache) {
  TempDir data;
  auto none = mail_folder_counts(data.path());
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(data.path() / "mail.sqlite"));
}

// Runs against a real Dovecot server from the base fixture, with a data folder of its own for the
// account file and the mail cache.
class MailAccountServerTest : public testing::DovecotFixture {
 protected:
  // Built anew on each call, so a test can alter its copy. The address is not the login name,
  // which is why `username` is filled in explicitly.
  AccountInput input() const {
    AccountInput in;
    in.email = "alice@example.test";
    in.provider = "custom";
    in.imap_host = "localhost";
    in.imap_port = dovecot.imaps_port();
    in.imap_tls = MailTls::implicit;
    in.smtp_host = "localhost";
    in.smtp_port = 2525;
    in.username = std::string(bm::testing::DovecotServer::user);
    in.password = std::string(bm::testing::DovecotServer::password);
    return in;
  }
  TempDir data;
};

TEST_F(MailAccountServerTest, AnAddedAccountIsSyncedAndCountedAndAddingAgainKeepsItsId) {
  {
    // The block closes this session before the account is added and synced.
    ImapSession s = session();
    put(s, "INBOX", message("first", "x"));
    // Already marked as read, so the inbox must show two messages but only one unread.
    put(s, "INBOX", message("second", "x"), "\\Seen");
    put(s, "Archive", message("kept", "x"));
  }
  LogSince log;
  auto added = add_mail_account(data.path(), input());
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->account.id.size(), 16u);
  EXPECT_EQ(added->account.label, "alice");
  EXPECT_EQ(added->inbox_unread, 1);
  // The returned account comes without its credentials, while the one loaded from disk at the end
  // still has the password, which later syncs need.
  EXPECT_TRUE(added->account.password.empty());
  EXPECT_TRUE(added->account.username.empty());
  ASSERT_GE(added->folders.size(), 3u);
  EXPECT_EQ(added->folders[0].name, "INBOX");
  EXPECT_EQ(added->folders[0].total, 2);
  EXPECT_EQ(added->folders[0].unread, 1);
  std::vector<std::string> roles;
  for (const FolderCount& f : added->folders) roles.push_back(f.role);
  // Only the order of the roles is checked. A role missing from the list ranks 6, after spam,
  // because find then returns the end; folders with equal roles may follow each other in any
  // order.
  EXPECT_TRUE(std::is_sorted(roles.begin(), roles.end(), [](const std::string& a, const std::string& b) {
    auto rank = [](const std::string& r) {
      const std::vector<std::string> order{"inbox", "sent", "drafts", "archive", "trash", "spam"};
      return std::find(order.begin(), order.end(), r) - order.begin();
    };
    return rank(a) < rank(b);
  }));
  EXPECT_TRUE(log.has("mail account added: alice@example.test (" + added->account.id + ")")) << log.text();
  EXPECT_FALSE(log.has(bm::testing::DovecotServer::password));

  // Checks the serialized form as well: not even an empty password member may appear in it.
  Json view = *added;
  EXPECT_EQ(view.dump().find("password"), std::string::npos);
  EXPECT_EQ(view["lastSync"].get<std::int64_t>() > 0, true);

  // The same address in other capitals counts as the same account: it keeps its id, takes the new
  // label and adds no second entry.
  AccountInput again = input();
  again.email = "ALICE@Example.test";
  again.label = "Work";
  auto updated = add_mail_account(data.path(), again);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->account.id, added->account.id);
  auto accounts = load_mail_accounts(data.path()).value();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].label, "Work");
  EXPECT_EQ(accounts[0].password, bm::testing::DovecotServer::password);
}

// The sign-in is tried before anything is stored, so a refusal leaves no account file behind.
TEST_F(MailAccountServerTest, AWrongPasswordSavesNothing) {
  AccountInput wrong = input();
  wrong.password = "not it";
  auto refused = add_mail_account(data.path(), wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Mail sign-in failed. Check your email, app password, and IMAP settings.");
  EXPECT_FALSE(fs::exists(mail_accounts_path(data.path())));
}

TEST_F(MailAccountServerTest, OlderMailIsFetchedBelowTheFloorUntilTheStart) {
  {
    ImapSession s = session();
    // With 75 messages the first sync takes the newest 60. Fetching 10 more makes 70, and the last
    // request finds only the remaining 5 although it asks for 100.
    for (int i = 1; i <= 75; ++i) put(s, "INBOX", message(fmt::format("m{}", i), "x"));
  }
  ASSERT_TRUE(add_mail_account(data.path(), input()));
  auto inbox = [&] {
    MailFilter f;
    // Well above 75, so that the count is the number of cached messages and not the limit.
    f.limit = 500;
    return list_mail_messages(data.path(), f).value().size();
  };
  EXPECT_EQ(inbox(), kFirstSyncMessages);

  auto older = fetch_older_mail(data.path(), std::nullopt, "inbox", 10);
  ASSERT_TRUE(older) << older.error();
  EXPECT_EQ(older->kept, 10u);
  EXPECT_FALSE(older->nothing_older_left);
  EXPECT_EQ(inbox(), 70u);
  auto rest = fetch_older_mail(data.path(), std::nullopt, "inbox", 100);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->kept, 5u);
  EXPECT_TRUE(rest->nothing_older_left);
  EXPECT_EQ(Json(*rest).dump(), R"({"added":5,"reachedStart":true,"errors":[]})");
  LogSince log;
  EXPECT_EQ(fetch_older_mail(data.path(), std::nullopt, "inbox", 100)->kept, 0u);
  // UIDs start at 1, so nothing can lie below that floor and the call answers without contacting
  // the server.
  EXPECT_TRUE(log.has("the floor is UID 1, the server is not asked")) << log.text();
}

TEST_F(MailAccountServerTest, AServerSearchKeepsOnlyUncachedHitsAndBlankWordsAskNothing) {
  {
    ImapSession s = session();
    // Only messages 1 to 3 hold the searched words. The first sync keeps the newest 60 of 70,
    // which leaves 1 to 10 on the server alone, so none of the hits is cached yet.
    for (int i = 1; i <= 70; ++i)
      put(s, "INBOX", message(fmt::format("m{}", i), i <= 3 ? "the 100% \"quoted\" invoice" : "x"));
  }
  ASSERT_TRUE(add_mail_account(data.path(), input()));
  auto blank = search_mail_on_server(data.path(), std::nullopt, "inbox", "   ", 50);
  ASSERT_TRUE(blank);
  // Blank words bring no messages and no errors, and they do not count as having reached the
  // start.
  EXPECT_EQ(Json(*blank).dump(), R"({"added":0,"reachedStart":false,"errors":[]})");

  // The percent sign and the quotes have to reach the server as plain text, though quotes also
  // delimit strings in IMAP.
  auto found = search_mail_on_server(data.path(), std::nullopt, "inbox", "100% \"quoted\"", 2);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->kept, 2u) << "three hits, none cached, capped to the two newest";
  EXPECT_TRUE(found->nothing_older_left);
  auto again = search_mail_on_server(data.path(), std::nullopt, "inbox", "100% \"quoted\"", 50);
  // The server still has three hits, but two were cached by the search before, so only the oldest
  // is new.
  EXPECT_EQ(again->kept, 1u);

  // An account whose server is gone is named in the errors; the others go on.
  auto accounts = load_mail_accounts(data.path()).value();
  AccountFile gone = accounts[0];
  gone.id = "gone";
  gone.email = "gone@example.test";
  // No mail server is expected on port 1, so the connection fails. The new id keeps this account
  // apart from the working one it was copied from.
  gone.imap_port = 1;
  accounts.push_back(gone);
  ASSERT_TRUE(save_mail_accounts(data.path(), accounts));
  // No account is named, so both are searched. The failure of one becomes an entry in `errors`,
  // and the call as a whole still succeeds.
  auto partly = search_mail_on_server(data.path(), std::nullopt, "all", "invoice", 50);
  ASSERT_TRUE(partly);
  ASSERT_EQ(partly->errors.size(), 1u);
  EXPECT_TRUE(partly->errors[0].starts_with("gone@example.test: ")) << partly->errors[0];
}

}  // namespace
}  // namespace bm::mail
